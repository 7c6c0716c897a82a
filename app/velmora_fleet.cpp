// velmora-fleet: a site's whole fleet in one window. `velmora-fleet ROOT` opens that fleet; without one it
// opens the last, or asks for the folder of one, in the user's Documents.
#include "fleet_window.h"

#include "i18n/language.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <QStandardPaths>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("velmora-fleet"));
    // The window speaks Japanese, and so do Qt's own dialogs and the reasons it passes on.
    i18n::install_translations(application, QStringLiteral("ja"));

    QString root = QCoreApplication::arguments().value(1);
    if (root.isEmpty())
        root = QSettings().value(QStringLiteral("fleet/last")).toString();
    if (root.isEmpty() || !QDir(root).exists()) {
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        root = QFileDialog::getExistingDirectory(nullptr, QStringLiteral("フリートのフォルダーを選ぶ"), documents);
        if (root.isEmpty())
            return 0;
    }
    fleet_window::FleetWindow window;
    window.show();
    if (!window.open_fleet(root))
        return 1;
    return application.exec();
}
