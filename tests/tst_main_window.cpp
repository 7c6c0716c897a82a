/*
 * Checks the main window as its user meets it: appearance, fixed size, icon, the mounted settings
 * panel, the recovery of interrupted backups at start, the choice of working folder and the
 * language of messages. The window reads and tidies the backup folders while it is being
 * constructed, so tests lay out their files first and build the window afterwards, often without
 * showing it. The working folder is tested at three levels: the bare decision, the call that
 * carries it out, and the real program run as another user.
 */
#include "main_window.h"

#include "i18n/language.h"
#include "ip/add.h"
#include "cli_run.h"
#include "test_support.h"
#include "working_folder.h"

#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

using test_support::WorkDir;

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void window_and_host();
    void icon_is_the_carried_png();
    void size_cannot_change();
    void clicks_reach_the_panel();
    void starts_with_states_from_the_backup_data();
    void starts_with_states_from_the_backup();
    void start_tidies_an_interrupted_backup();
    void working_folder_data();
    void working_folder();
    void started_in_the_programs_folder_it_works_in_the_users_own();
    void the_working_folders_line_speaks_the_users_language_data();
    void the_working_folders_line_speaks_the_users_language();
    void qts_own_texts_are_japanese();
};

void TestMainWindow::window_and_host()
{
    WorkDir dir;
    velmora::MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.windowTitle(), QStringLiteral("Velmora設定リカバリーツール"));
    QCOMPARE(QApplication::style()->name(), QStringLiteral("windows"));

    QTabWidget *host = window.panel_host();
    QCOMPARE(window.centralWidget(), host);
    // The tab widget serves as a plain container. The panel is its child and not one of its pages,
    // so there are no tabs and the tab bar stays hidden.
    QCOMPARE(host->count(), 0);
    QVERIFY(!host->tabBar()->isVisible());
    QCOMPARE(host->geometry(), window.rect());
    QCOMPARE(host->palette().color(QPalette::Window), QColor(229, 229, 229));
    QVERIFY(host->autoFillBackground());
    // What a user sees at the host's free bottom-left is its gray90 client area.
    const QImage shot = window.grab().toImage();
    // Read from a rendered picture, since the palette alone does not prove what is painted.
    QCOMPARE(shot.pixelColor(10, shot.height() - 10), QColor(229, 229, 229));
    // ...right to the window's edges: no frame is drawn around it.
    QCOMPARE(shot.pixelColor(0, shot.height() - 1), QColor(229, 229, 229));
    QCOMPARE(shot.pixelColor(shot.width() - 1, shot.height() - 1), QColor(229, 229, 229));
    // The corners are tested because a frame drawn by the style would show there first.
    QCOMPARE(shot.pixelColor(shot.width() - 1, 0), QColor(229, 229, 229));

    // Only the terminal settings panel is mounted, laid into the host from its top.
    QCOMPARE(window.findChildren<ip::Add *>().size(), 1);
    QCOMPARE(window.terminal_panel()->parentWidget(), host);
    QCOMPARE(window.terminal_panel()->y(), 0);
    // menuBar() creates an empty bar when the window has none, so menuWidget() is asked first to
    // avoid making what is being tested for.
    QVERIFY(!window.menuWidget() || window.menuBar()->actions().isEmpty());
}

void TestMainWindow::icon_is_the_carried_png()
{
    const QImage icon = velmora::application_icon_image();
    QCOMPARE(icon.size(), QSize(183, 169));
    QVERIFY(icon.hasAlphaChannel());
    // A real picture: transparent corners around an opaque body, more than a handful of colours.
    QCOMPARE(icon.pixelColor(0, 0).alpha(), 0);
    // (91, 84) is the centre of a 183 by 169 picture.
    QCOMPARE(icon.pixelColor(91, 84).alpha(), 255);
    // Every third pixel in both directions gives 61 x 57 = 3477 samples, plenty to tell a picture
    // from a flat fill. The set keeps each colour once, with its alpha.
    QSet<QRgb> colours;
    for (int y = 0; y < icon.height(); y += 3)
        for (int x = 0; x < icon.width(); x += 3)
            colours.insert(icon.pixel(x, y));
    QVERIFY(colours.size() > 20);

    velmora::MainWindow window;
    QVERIFY(!window.windowIcon().isNull());
    // Exactly one size means the picture is used as carried, with no scaled copies beside it.
    QCOMPARE(window.windowIcon().availableSizes(), QList<QSize>{QSize(183, 169)});
}

void TestMainWindow::size_cannot_change()
{
    WorkDir dir;
    velmora::MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), QSize(400, 200));
    // Equal minimum and maximum sizes are what stops a resize: 640 x 480 is cut down and 100 x 50
    // raised to 400 x 200.
    QCOMPARE(window.minimumSize(), QSize(400, 200));
    QCOMPARE(window.maximumSize(), QSize(400, 200));
    window.resize(640, 480);
    QCOMPARE(window.size(), QSize(400, 200));
    window.resize(100, 50);
    QCOMPARE(window.size(), QSize(400, 200));
}

void TestMainWindow::clicks_reach_the_panel()
{
    WorkDir dir;
    velmora::MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ip::Add *panel = window.terminal_panel();
    // What a click at the centre of each control hits, the way the window system finds it.
    for (QWidget *control : std::initializer_list<QWidget *>{panel->txt, panel->setting_save_Button,
                                                             panel->setting_clear_Button, panel->setting_post_Button}) {
        // The centre is taken in the control's own coordinates and has to be translated, because
        // childAt() expects those of the window.
        const QPoint centre = control->mapTo(&window, control->rect().center());
        // Returns the deepest visible child at the point, or null. It does not ask whether a
        // control is enabled, so the buttons still disabled by the empty field are found too.
        QWidget *hit = window.childAt(centre);
        // A hit on a widget inside the control counts as well. Something lying over it, such as
        // another part of the host, would be named in the message.
        QVERIFY2(hit == control || control->isAncestorOf(hit), hit ? hit->metaObject()->className() : "nothing");
    }
}

void TestMainWindow::starts_with_states_from_the_backup_data()
{
    QTest::addColumn<bool>("backup");
    QTest::addColumn<bool>("clear_enabled");
    QTest::newRow("no data directory") << false << false;
    QTest::newRow("data/ui.json present") << true << true;
}

// Plays through two places where a backup can be killed. If the new set was still being built, it
// is dropped and the old one stays. If it was complete and the swap had begun, the new set takes
// its place as data and the old one goes.
void TestMainWindow::start_tidies_an_interrupted_backup()
{
    WorkDir dir;
    // One id ties together the folders of a single backup run; it ends the folder names and is
    // also written into their markers.
    const QString id = QStringLiteral("0123456789abcdef");
    // A backup killed while it built its new set: the old set and a half-built staging folder.
    QVERIFY(QDir().mkpath(QStringLiteral("data")));
    QVERIFY(test_support::write_file(QStringLiteral("data/ui.json"), "{\"old\": 1}"));
    QVERIFY(QDir().mkpath(QStringLiteral("data.staging-") + id));
    QVERIFY(test_support::write_file(QStringLiteral("data.staging-%1/ui.json").arg(id), "{\"ne"));
    // The marker tells how far the folder had come. "staging" means unfinished, matching the JSON
    // above that breaks off in the middle.
    QVERIFY(test_support::write_backup_marker(QStringLiteral("data.staging-") + id, id, QStringLiteral("staging"), {}));
    {
        // The window lives only inside this block, so its work is over before the folders are
        // examined and the next scene is set.
        velmora::MainWindow window;
        QVERIFY(window.terminal_panel()->setting_clear_Button->isEnabled());
    }
    // The listing must hold data and nothing else, so a staging folder left behind fails here.
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("data")});
    QCOMPARE(test_support::read_file(QStringLiteral("data/ui.json")), QByteArray("{\"old\": 1}"));

    // Killed in the middle of the swap: no backup directory, the old set and the whole new set beside.
    const QString old = QStringLiteral("data.old-") + id;
    const QString ready = QStringLiteral("data.ready-") + id;
    // Now data itself is missing, as it is between the two renames of a swap.
    QVERIFY(QDir().rename(QStringLiteral("data"), old));
    QVERIFY(test_support::write_backup_marker(old, id, QStringLiteral("set-aside"), {}));
    QVERIFY(QDir().mkpath(ready));
    QVERIFY(test_support::write_file(ready + QStringLiteral("/ui.json"), "{\"new\": 1}"));
    // The marker is given the same name and bytes as the file just written, so the set matches its
    // own record and can be taken as whole.
    QVERIFY(test_support::write_backup_marker(ready, id, QStringLiteral("complete"),
                                              {{QStringLiteral("ui.json"), "{\"new\": 1}"}}));
    // And a copy someone kept by hand, which only looks like the tool's.
    QVERIFY(QDir().mkpath(QStringLiteral("data.old")));
    // This folder has neither an id in its name nor a marker, so it must survive with its content
    // untouched.
    QVERIFY(test_support::write_file(QStringLiteral("data.old/ui.json"), "{\"kept\": 1}"));
    // Has to be in place before the window is built, because the line is written during
    // construction.
    test_support::StreamCapture errors(stderr);
    {
        velmora::MainWindow window;
        QVERIFY(window.terminal_panel()->setting_clear_Button->isEnabled());
    }
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("data"), QStringLiteral("data.old")}));
    QCOMPARE(test_support::read_file(QStringLiteral("data/ui.json")), QByteArray("{\"new\": 1}"));
    QCOMPARE(test_support::read_file(QStringLiteral("data.old/ui.json")), QByteArray("{\"kept\": 1}"));
    const QStringList lines = errors.lines();
    // The single line concerns the folder kept by hand; finishing the swap is done without a word.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QStringLiteral("data.old")), qPrintable(lines.first()));
}

void TestMainWindow::starts_with_states_from_the_backup()
{
    QFETCH(bool, backup);
    QFETCH(bool, clear_enabled);
    WorkDir dir;
    if (backup) {
        QVERIFY(QDir().mkdir(QStringLiteral("data")));
        QVERIFY(test_support::write_file(QStringLiteral("data/ui.json"), "{}"));
    }
    velmora::MainWindow window;
    const ip::Add *panel = window.terminal_panel();
    QVERIFY(panel->txt->text().isEmpty());
    // With an empty field these two are off in both rows, so only the clear button tells whether
    // the backup was noticed.
    QVERIFY(!panel->setting_save_Button->isEnabled());
    QVERIFY(!panel->setting_post_Button->isEnabled());
    QCOMPARE(panel->setting_clear_Button->isEnabled(), clear_enabled);
}

void TestMainWindow::working_folder_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("moved");
    QTest::newRow("a folder of the user's") << "D:/Velmora" << true << false;
    QTest::newRow("a folder that cannot be written") << "D:/Velmora" << false << true;
    // Being writable does not help: a place below the programs' folder is left in any case.
    QTest::newRow("the installed folder") << "C:/Program Files/Velmora/bin" << true << true;
#ifdef _WIN32
    // Backslashes and letter case make no difference on Windows, so this is the same folder as in
    // the row before.
    QTest::newRow("the installed folder, spelt otherwise") << "c:\\program files\\velmora\\bin" << true << true;
#endif
    QTest::newRow("the programs' folder itself") << "C:/Program Files" << true << true;
    // The text begins with "C:/Program Files" but names another folder, so the comparison has to
    // stop at whole path components.
    QTest::newRow("a name that only begins alike") << "C:/Program Files Old/Velmora" << true << false;
}

void TestMainWindow::working_folder()
{
    QFETCH(QString, current);
    QFETCH(bool, writable);
    QFETCH(bool, moved);
    const QString per_user = QStringLiteral("C:/Users/tanaka/Documents/Velmora");
    // Everything the decision needs comes in as arguments, so Windows paths can be judged on other
    // platforms too.
    QCOMPARE(velmora::working_folder_for(current, writable, {QStringLiteral("C:/Program Files")}, per_user),
             moved ? per_user : current);
}

void TestMainWindow::started_in_the_programs_folder_it_works_in_the_users_own()
{
    WorkDir dir;
    const QString per_user = dir.file(QStringLiteral("documents/Velmora"));
    // Started in a folder of the user's, it stays there.
    QCOMPARE(velmora::settle_working_folder(per_user), QDir::currentPath());
    // The user's own folder is not created unless it is needed.
    QVERIFY(!QFileInfo::exists(per_user));
#ifdef _WIN32
    // Started where the installer puts it, as its shortcut does, it works in the user's own folder.
    const QString programs = QDir::fromNativeSeparators(qEnvironmentVariable("ProgramFiles"));
    QVERIFY(!programs.isEmpty());
    // The process id keeps two test runs on one machine from sharing a folder.
    const QString started =
        programs + QStringLiteral("/Velmora test ") + QString::number(QCoreApplication::applicationPid());
    QVERIFY(QDir().mkpath(started));
    // Remembered so that the test can step out of the folder before deleting it.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(started));
    const QString folder = velmora::settle_working_folder(per_user);
    const QString now = QDir::currentPath();
    // Going back and cleaning up come before the comparisons, because a failed QCOMPARE returns at
    // once and would leave the folder behind.
    QVERIFY(QDir::setCurrent(before));
    QDir(started).removeRecursively();
    // Canonical paths are compared, as the same folder may be spelt in different ways.
    QCOMPARE(QFileInfo(folder).canonicalFilePath(), QFileInfo(per_user).canonicalFilePath());
    QCOMPARE(QFileInfo(now).canonicalFilePath(), QFileInfo(per_user).canonicalFilePath());
#endif
}

void TestMainWindow::the_working_folders_line_speaks_the_users_language_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("line");
    // %1 is the folder the window works in and %2 the one it was started in.
    QTest::newRow("en") << "en" << "working in \"%1\": \"%2\" is the programs' folder or cannot be written";
    QTest::newRow("ja") << "ja" << "\"%1\" で作業します（\"%2\" はプログラムのフォルダーか、書き込めません）";
}

// The window started where its user cannot write says on standard error where it works instead, in the
// user's language.
void TestMainWindow::the_working_folders_line_speaks_the_users_language()
{
#ifdef Q_OS_LINUX
    // Only root can switch to another user, and root itself can write nearly everywhere, so the
    // case cannot be staged without that switch.
    if (geteuid() != 0)
        QSKIP("needs root, to start the window as a user who cannot write where it starts");
    QFETCH(QString, language);
    QFETCH(QString, line);
    constexpr unsigned kDaemon = 1;
    WorkDir dir;
    const QString home = dir.file(QStringLiteral("home"));
    const QString locked = dir.file(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(home) && QDir().mkpath(locked));
    // The other user must be able to pass through this folder to reach the two inside it, but may
    // not write here.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    // Opened for writing by others, unlike "locked", which is left as root created it.
    QVERIFY(QFile::setPermissions(home, QFile::ReadOther | QFile::WriteOther | QFile::ExeOther | QFile::ReadOwner |
                                            QFile::WriteOwner | QFile::ExeOwner));
    // The shell opens this file as the other user, so it must lie where that user can write.
    const QString errors = home + QStringLiteral("/errors.txt");
    // The window stays open until timeout ends it; the line comes before the window shows.
    const int status = test_support::shell_as(
        kDaemon, QStringLiteral("cd '%1' && HOME='%2' XDG_DOCUMENTS_DIR='%2/Documents' VELMORA_LANG=%3 "
                                "QT_QPA_PLATFORM=offscreen timeout 4 '%4' 2>'%5'; true")
                     .arg(locked, home, language, QStringLiteral(VELMORA_GUI), errors));
    // The closing "true" hides the exit code timeout gives when it ends the program, so 0 only
    // says that the shell ran. The verdict comes from the text in the file.
    QCOMPARE(status, 0);
    QFile file(errors);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(file.readAll());
    const QString expected = line.arg(home + QStringLiteral("/Documents/Velmora"), locked);
    QVERIFY2(written.contains(expected), qPrintable(written));
#else
    QSKIP("the programs' folder on Windows is tested above");
#endif
}

// Qt's own texts (a message box's buttons) come in the user's language with ours.
void TestMainWindow::qts_own_texts_are_japanese()
{
    qputenv("VELMORA_LANG", "ja");
    QCOMPARE(i18n::install_translations(*QCoreApplication::instance()), QStringLiteral("ja"));
    // Set back at once because the environment outlasts this test. The installed translations
    // stay, so the box built next is still Japanese.
    qputenv("VELMORA_LANG", "en");
    QMessageBox box(QMessageBox::Question, QStringLiteral("設定クリア"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // The buttons exist as soon as the box is constructed, so it need not be shown.
    const QString yes = box.button(QMessageBox::Yes)->text();
    const QString cancel = box.button(QMessageBox::Cancel)->text();
    // Only a part is compared, since a button text can also carry a keyboard mnemonic.
    QVERIFY2(yes.contains(QStringLiteral("はい")), qPrintable(yes));
    QVERIFY2(cancel.contains(QStringLiteral("キャンセル")), qPrintable(cancel));
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
