/*
 * Fills a window's menu bar and connects its entries: one ends the application's event loop, and
 * the help entries share a slot that opens the same page whichever was chosen.
 */
#include "menubar/menubaer.h"

#include "diagnostics/diagnostics.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMainWindow>
#include <QMenu>
#include <QUrl>

Menubaer::Menubaer(QMainWindow *window) : QMenuBar(window)
{
    window->setMenuBar(this);

    QMenu *settings = addMenu(QStringLiteral("設定"));
    connect(settings->addAction(QStringLiteral("終了")), &QAction::triggered, this, &Menubaer::quit_command);

    QMenu *help = addMenu(QStringLiteral("ヘルプ"));
    for (const QString &entry :
         {QStringLiteral("お問い合わせ"), QStringLiteral("ユーザーページ"), QStringLiteral("カタログダウンロード")})
        connect(help->addAction(entry), &QAction::triggered, this, &Menubaer::help_click);
}

void Menubaer::quit_command()
{
    QCoreApplication::quit();
}

void Menubaer::help_click()
{
    const QUrl page(QString::fromLatin1(kDownloadPage));
    // A false return means no browser could be started; the error is printed and the program
    // carries on.
    if (!QDesktopServices::openUrl(page))
        diagnostics::print_error(QStringLiteral("cannot open %1 in a web browser").arg(page.toString()));
}
