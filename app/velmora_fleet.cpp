// velmora-fleet: a site's whole fleet in one window. `velmora-fleet ROOT` opens that fleet; without one it
// opens the last, or asks for the folder of one (an empty one becomes a new fleet), in the user's Documents.
#include "fleet_window.h"

#include "i18n/language.h"
#include "image/photo_encoder.h"
#include "pool/process_end.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>

namespace {

int run(int argc, char **argv)
{
    image::initialise_image_library(); // before any thread: see there
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("velmora-fleet"));
    // The window speaks Japanese, and so do Qt's own dialogs and the reasons it passes on.
    i18n::install_translations(application, QStringLiteral("ja"));

    QString root = QCoreApplication::arguments().value(1);
    if (root.isEmpty())
        root = QSettings().value(QStringLiteral("fleet/last")).toString();
    fleet_window::FleetWindow window;
    window.show();
    // A folder that is not there is said, not passed over for the folder picker.
    if (!root.isEmpty() && !QDir(root).exists()) {
        QMessageBox box(QMessageBox::Warning, window.windowTitle(),
                        QStringLiteral("フォルダー「%1」がありません。フリートのフォルダーを選んでください。")
                            .arg(QDir::toNativeSeparators(QDir(root).absolutePath())),
                        QMessageBox::Ok, &window);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        root.clear();
    }
    while (root.isEmpty() || !QDir(root).exists() || !window.open_or_make_fleet(root)) {
        // A fleet's folder, or an empty one for a new fleet (the dialog makes one), in Documents.
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        root = QFileDialog::getExistingDirectory(&window, QStringLiteral("フリートのフォルダー、または新しいフリートにする空のフォルダーを選ぶ"),
                                                 documents);
        if (root.isEmpty())
            return 0;
    }
    return application.exec();
}

} // namespace

int main(int argc, char **argv)
{
    // The window, its threads and the application are gone, and everything they wrote is closed.
    return pool::end_process(run(argc, argv));
}
