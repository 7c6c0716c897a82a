#pragma once

#include <QMenuBar>

class QMainWindow;

// The menu bar of the main window: "設定" with "終了", and "ヘルプ" whose entries open the maker's page.
class Menubaer final : public QMenuBar
{
    Q_OBJECT

public:
    // The maker's download page, opened by every help entry.
    static constexpr char kDownloadPage[] = "https://velmora.example/download/";

    // Creates the menu bar, installs it as the window's menu bar and fills it.
    explicit Menubaer(QMainWindow *window);
    Q_DISABLE_COPY_MOVE(Menubaer)

    // Stops the main event loop; the program then ends.
    void quit_command();
    // Opens the download page in the user's default browser.
    void help_click();
};
