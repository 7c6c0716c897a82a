// Velmora設定リカバリーツール: backs up the UI settings of a Velmora terminal and applies them to
// the same terminal or another one.
#include "main_window.h"
#include "working_folder.h"

#include "i18n/language.h"

#include <QApplication>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>

// A window program has no console: started from a prompt, its diagnostic lines go to that prompt's
// console, unless they are redirected already.
static void attach_to_parent_console()
{
    const bool out_redirected = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_UNKNOWN;
    const bool err_redirected = GetFileType(GetStdHandle(STD_ERROR_HANDLE)) != FILE_TYPE_UNKNOWN;
    if ((out_redirected && err_redirected) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    SetConsoleOutputCP(CP_UTF8);
    if (!out_redirected)
        std::freopen("CONOUT$", "w", stdout);
    if (!err_redirected)
        std::freopen("CONOUT$", "w", stderr);
}
#endif

int main(int argc, char **argv)
{
#ifdef _WIN32
    attach_to_parent_console();
#endif
    QApplication application(argc, argv);
    // Qt's own dialogs (the file dialog, a box's buttons) in the user's language; the window's texts are
    // its own.
    i18n::install_translations(application);
    velmora::settle_working_folder();
    velmora::MainWindow window;
    window.show();
    return QApplication::exec();
}
