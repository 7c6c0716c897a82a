#pragma once

// Shared by the suites: a private working directory per test, standard streams captured at the file
// descriptor, message boxes read and dismissed the way a user would, and a panel in a host.

#include "pool/process_end.h"

#include <QTest> // before the end of a test program is set below

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <vector>

namespace terminal_sim {
class TerminalSim;
}

namespace test_support {

// "127.0.0.1:<port>" of a stand-in terminal, as a user types it into the address field; its bare address when
// it answers on port 80.
QString address_of(const terminal_sim::TerminalSim &sim);

// Starts a stand-in the way a site's terminal answers: on port 80 of a loopback address of its own,
// 127.0.B.(10 + n) for n from 1 (B the suite's own block), listed by its bare address. False where that cannot be bound (not root, or
// a system without the whole loopback range): the test then skips, saying why.
bool start_at_own_address(terminal_sim::TerminalSim &sim, int n);
inline constexpr const char *kNoOwnAddress = "port 80 of a loopback address of its own cannot be bound here "
                                             "(it needs root on Linux)";

// Makes a fresh temporary directory the working directory for as long as it lives.
class WorkDir
{
public:
    WorkDir();
    ~WorkDir();
    WorkDir(const WorkDir &) = delete;
    WorkDir &operator=(const WorkDir &) = delete;

    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }

private:
    QString m_previous;
    QTemporaryDir m_dir;
};

QByteArray read_file(const QString &path);
// Every file under the directory with its content, by path relative to it.
QMap<QString, QByteArray> directory_contents(const QString &directory);
bool write_file(const QString &path, const QByteArray &bytes);
// UTF-8 text re-encoded in the system's encoding, as a spreadsheet there would save it (Shift_JIS, code page
// 932, on a Japanese Windows): what a person list is read with.
QByteArray in_system_encoding(const QByteArray &utf8);
// Writes the marker a backup puts in a folder of its own ("staging", "complete" or "set-aside"), listing
// these files with their sizes.
bool write_backup_marker(const QString &folder, const QString &transaction, const QString &state,
                         const QMap<QString, QByteArray> &listed);

// A photo fixture from tests/data/photos.
QString photo_fixture(const QString &name);
// Copies a photo fixture to `to`, relative to the working directory; false if it cannot.
bool copy_photo(const QString &name, const QString &to);

// Captures what is written to a standard stream (stdout or stderr) at the descriptor level.
class StreamCapture
{
public:
    explicit StreamCapture(std::FILE *stream);
    ~StreamCapture();
    StreamCapture(const StreamCapture &) = delete;
    StreamCapture &operator=(const StreamCapture &) = delete;

    // Everything captured so far, as lines of UTF-8 text, without the messages that Qt Test itself
    // logs while a test runs.
    QStringList lines();
    void restore();

private:
    std::FILE *m_stream;
    int m_saved = -1;
    QTemporaryFile m_file;
};

// "1" for each enabled widget and "0" for each disabled one, in the order given.
QString enabled_pattern(std::initializer_list<const QWidget *> widgets);

struct Box {
    QString title;
    QString text;
};

// Watches for modal message boxes while it lives: records each one's title and text, then presses
// its OK button.
class BoxWatcher
{
public:
    BoxWatcher();
    const std::vector<Box> &boxes() const { return m_boxes; }
    QStringList titles() const;

private:
    QTimer m_timer;
    std::vector<Box> m_boxes;
};

// A panel laid into a plain host widget, in a working directory of its own, shown. `prepare` runs in
// that directory before the panel is made.
template <class PanelType> struct PanelFixture {
    WorkDir dir;
    QWidget host;
    PanelType *panel;

    explicit PanelFixture(const std::function<void()> &prepare = {}, QSize size = QSize(400, 200))
    {
        if (prepare)
            prepare();
        auto *layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new PanelType(&host);
        layout->addWidget(panel);
        host.resize(size);
        host.show();
    }
};


} // namespace test_support

#ifdef _WIN32
#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                                     \
    static int velmora_test_main(int argc, char *argv[])                                                        \
    {                                                                                                           \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                      \
        __VA_ARGS__                                                                                             \
        TestObject tc;                                                                                          \
        QTEST_SET_MAIN_SOURCE_PATH                                                                              \
        return QTest::qExec(&tc, argc, argv);                                                                   \
    }                                                                                                           \
    int main(int argc, char *argv[])                                                                            \
    {                                                                                                           \
        return pool::end_process(velmora_test_main(argc, argv)); /* as the programs end */                      \
    }
#endif

// QTEST_GUILESS_MAIN for suites that make transfers on threads of their own.
#define VELMORA_TEST_GUILESS_MAIN(TestObject)                                                                  \
    int main(int argc, char *argv[])                                                                           \
    {                                                                                                          \
        QCoreApplication application(argc, argv);                                                              \
        TestObject test;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                             \
        return pool::end_process(QTest::qExec(&test, argc, argv));                                             \
    }
