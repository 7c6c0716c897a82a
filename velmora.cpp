// Velmora設定リカバリーツール: backs up the UI settings of a Velmora terminal and applies them to
// the same terminal or another one.
#include "main_window.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    velmora::MainWindow window;
    window.show();
    return QApplication::exec();
}
