// velmora-cli: the tool's operations without a window, for many terminals at once and for scripts.
#include "command_line.h"
#include "output.h"

#include "fleet/fleet_update.h"
#include "i18n/language.h"
#include "image/photo_encoder.h"
#include "pool/process_end.h"

#include <QCoreApplication>

#include <cstring>

int main(int argc, char **argv)
{
    image::initialise_image_library(); // before any thread: see there
    cli::set_up_streams();
    int status = 0;
    if (argc == 3 && std::strcmp(argv[1], "--push-worker") == 0) {
        QCoreApplication application(argc, argv);
        i18n::install_translations(application); // the child says why in the user's language too
        status = cli::push_worker(QCoreApplication::arguments().value(2));
    } else if (argc == 3 && std::strcmp(argv[1], "--update-worker") == 0) {
        QCoreApplication application(argc, argv);
        status = fleet::update_worker(QCoreApplication::arguments().value(2));
    } else {
        QCoreApplication application(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("velmora-cli"));
        QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
        i18n::install_translations(application);
        status = cli::run_command_line(QCoreApplication::arguments());
    }
    // Everything is written and closed by now.
    return pool::end_process(status);
}
