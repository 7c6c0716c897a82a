#include "main_window.h"

#include "app_icon_png.h"
#include "ip/add.h"
#include "ip/gray90.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QStyleFactory>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace velmora {

QImage application_icon_image()
{
    return QImage::fromData(QByteArray::fromBase64(QByteArray(kAppIconPngBase64)), "PNG");
}

QIcon application_icon()
{
    return QIcon(QPixmap::fromImage(application_icon_image()));
}

void select_classic_theme()
{
    if (QStyle *classic = QStyleFactory::create(QStringLiteral("Windows")))
        QApplication::setStyle(classic);
}

QTabWidget *create_panel_host(QWidget *window)
{
    auto *host = new QTabWidget(window);
    host->setObjectName(QStringLiteral("panel_host"));
    host->tabBar()->hide();
    // No tab pane frame: the gray90 reaches the window's edges without a bevel.
    host->setDocumentMode(true);
    host->setAutoFillBackground(true);
    QPalette palette = host->palette();
    palette.setColor(QPalette::Window, ip::kGray90);
    host->setPalette(palette);
    // Panels are laid into the host itself, one below the other, not added as tabs.
    auto *stack = new QVBoxLayout(host);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    return host;
}

MainWindow::MainWindow()
{
    select_classic_theme();
    setWindowTitle(QStringLiteral("Velmora設定リカバリーツール"));
    setFixedSize(400, 200);
    setWindowIcon(application_icon());

    m_host = create_panel_host(this);
    setCentralWidget(m_host);
    m_panel = new ip::Add(m_host);
    m_host->layout()->addWidget(m_panel);
}

} // namespace velmora
