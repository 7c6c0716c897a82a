// Shows what the tool's main window does not mount: the menu bar, the person list panel and the
// scrolled list box, in a window with the main window's look. Not part of the product.
#include "add/add.h"
#include "main_window.h"
#include "menubar/menubaer.h"
#include "scrolled_listbox/scrolled_listbox.h"

#include <QApplication>
#include <QLayout>
#include <QMainWindow>
#include <QTabWidget>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    velmora::select_classic_theme();
    window.setWindowTitle(QStringLiteral("Velmora設定リカバリーツール — preview"));
    window.setWindowIcon(velmora::application_icon());
    window.resize(760, 520);

    new Menubaer(&window);
    QTabWidget *host = velmora::create_panel_host(&window);
    window.setCentralWidget(host);
    host->layout()->addWidget(new add::Add(host));

    auto *list = new ScrolledListbox(host);
    for (int i = 1; i <= 40; ++i)
        list->addItem(QStringLiteral("端末 %1 — 192.168.1.%2:8080").arg(i).arg(100 + i));
    list->setFixedHeight(110);
    host->layout()->addWidget(list);

    window.show();
    return QApplication::exec();
}
