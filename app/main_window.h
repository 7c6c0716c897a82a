#pragma once

#include <QMainWindow>

class QIcon;
class QImage;
class QTabWidget;

namespace ip {
class Add;
}

namespace velmora {

// The window icon, decoded from the PNG that the program carries in base64.
QImage application_icon_image();
QIcon application_icon();

// Switches the application to Qt's plain "Windows" style, the classic look the tool is made for.
void select_classic_theme();

// The panel host: a tabbed container that never shows a tab. Its gray90 client area stacks the panels
// laid into it from the top.
QTabWidget *create_panel_host(QWidget *window);

// "Velmora設定リカバリーツール": a fixed 400 x 200 window whose host holds the terminal settings panel.
class MainWindow final : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow();
    Q_DISABLE_COPY_MOVE(MainWindow)

    QTabWidget *panel_host() const { return m_host; }
    ip::Add *terminal_panel() const { return m_panel; }

private:
    QTabWidget *m_host = nullptr;
    ip::Add *m_panel = nullptr;
};

} // namespace velmora
