/*
 * Gives test suites their surroundings: a temporary working directory, file and backup-marker
 * helpers, captured standard streams and a watcher that closes message boxes. WorkDir and
 * StreamCapture change state of the whole process (the current directory, a stream's descriptor)
 * and put it back in their destructors, so nested ones must end in reverse order. BoxWatcher works
 * from a timer, and so needs a running event loop.
 */
#include "test_support.h"

#include "terminal_sim/terminal_sim.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMessageBox>
#include <QStringEncoder>
#include <QTest>

#include <algorithm>

#ifdef _WIN32
#include <io.h>
#define fd_dup _dup
#define fd_dup2 _dup2
#define fd_close _close
#define fd_of _fileno
#else
#include <unistd.h>
#define fd_dup dup
#define fd_dup2 dup2
#define fd_close close
#define fd_of fileno
#endif

namespace test_support {

QString address_of(const terminal_sim::TerminalSim &sim)
{
    return QString::fromStdString(sim.address());
}

bool start_at_own_address(terminal_sim::TerminalSim &sim, int n)
{
    // Each suite in a block of its own, so that suites run side by side (ctest -j) never want the same one.
    const int block = static_cast<int>(qHash(QCoreApplication::applicationName()) % 200) + 1;
    try {
        // The block runs from 1 to 200: a hash with remainder 0 and n = 1 give 127.0.1.11. Any
        // failure to start arrives as an exception and becomes false.
        sim.start(80, "127.0." + std::to_string(block) + '.' + std::to_string(10 + n));
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

WorkDir::WorkDir() : m_previous(QDir::currentPath())
{
    // Ends the test program at once, because carrying on would let tests write into the directory
    // they were started from.
    if (!m_dir.isValid() || !QDir::setCurrent(m_dir.path()))
        qFatal("no temporary working directory");
}

WorkDir::~WorkDir()
{
    // Runs before m_dir is destroyed and removes its folder, as a system may refuse to remove a
    // directory that is still the current one.
    QDir::setCurrent(m_previous);
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QMap<QString, QByteArray> directory_contents(const QString &directory)
{
    const QDir root(QDir(directory).absolutePath());
    QMap<QString, QByteArray> out;
    // Hidden files are asked for by name, or entries such as ".velmora-set" would be left out on
    // Unix.
    QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // A file that cannot be opened still gets its entry, with empty content, just like an
        // empty file.
        out.insert(root.relativeFilePath(path), read_file(path));
    }
    return out;
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray in_system_encoding(const QByteArray &utf8)
{
    QStringEncoder encoder(QStringConverter::System);
    return encoder.encode(QString::fromUtf8(utf8));
}

bool write_backup_marker(const QString &folder, const QString &transaction, const QString &state,
                         const QMap<QString, QByteArray> &listed)
{
    QStringList members;
    // A file "a.txt" of 5 bytes becomes "a.txt": 5. Names go in unescaped, so they must hold no
    // quotes or backslashes.
    for (auto it = listed.begin(); it != listed.end(); ++it)
        members << QStringLiteral("\"%1\": %2").arg(it.key()).arg(it.value().size());
    return write_file(
        folder + QStringLiteral("/.velmora-set"),
        QStringLiteral(R"({"velmora": "backup set", "transaction": "%1", "state": "%2", "files": {%3}})")
            .arg(transaction, state, members.join(QStringLiteral(", ")))
            .toUtf8());
}

QString photo_fixture(const QString &name)
{
    return QStringLiteral(TEST_DATA_DIR "/photos/") + name;
}

bool copy_photo(const QString &name, const QString &to)
{
    return QFile::copy(photo_fixture(name), to);
}

StreamCapture::StreamCapture(std::FILE *stream) : m_stream(stream)
{
    // Text still in the stream's buffer goes to its old target first; flushed after the switch, it
    // would count as captured.
    std::fflush(m_stream);
    m_saved = fd_dup(fd_of(m_stream));
    m_file.open();
    // From here the stream's descriptor leads to the temporary file, while m_saved keeps the old
    // target open for restore().
    fd_dup2(m_file.handle(), fd_of(m_stream));
}

StreamCapture::~StreamCapture()
{
    restore();
}

QStringList StreamCapture::lines()
{
    std::fflush(m_stream);
    // Reads through a handle of its own: m_file's descriptor shares its position with the stream,
    // so reading there would move the place where the next output lands.
    QFile reader(m_file.fileName());
    reader.open(QIODevice::ReadOnly);
    QString text = QString::fromUtf8(reader.readAll());
    if (text.isEmpty())
        return QStringList();
    if (text.endsWith(u'\n'))
        text.chop(1);
    static const QStringList test_log = {QStringLiteral("QWARN  : "), QStringLiteral("QDEBUG : "),
                                         QStringLiteral("QINFO  : "), QStringLiteral("QSYSTEM: "),
                                         QStringLiteral("   Loc: ")};
    QStringList out;
    for (const QString &line : text.split(u'\n')) {
        if (std::none_of(test_log.begin(), test_log.end(), [&](const QString &p) { return line.startsWith(p); }))
            out << line;
    }
    return out;
}

void StreamCapture::restore()
{
    // A second call does nothing, so a test may restore early and leave the destructor to call it
    // again. The captured file stays, and lines() still works afterwards.
    if (m_saved < 0)
        return;
    // Sends the last buffered text to the file before the descriptor is switched back.
    std::fflush(m_stream);
    fd_dup2(m_saved, fd_of(m_stream));
    fd_close(m_saved);
    m_saved = -1;
}

QString enabled_pattern(std::initializer_list<const QWidget *> widgets)
{
    QString out;
    // isEnabled() is also false for a widget whose parent is disabled.
    for (const QWidget *widget : widgets)
        out += widget->isEnabled() ? u'1' : u'0';
    return out;
}

BoxWatcher::BoxWatcher()
{
    m_timer.setInterval(10);
    // A box opened with exec() blocks the test but runs an event loop of its own, in which this
    // timer keeps firing every 10 ms. With no visible message box on top, the tick does nothing
    // and the next one looks again.
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Recorded before the click, since closing may destroy the box. One without an OK button
        // is rejected, so that the test does not hang.
        m_boxes.push_back(Box{box->windowTitle(), box->text()});
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            QTest::mouseClick(ok, Qt::LeftButton);
        else
            box->reject();
    });
    m_timer.start();
}

QStringList BoxWatcher::titles() const
{
    QStringList out;
    for (const Box &box : m_boxes)
        out << box.title;
    return out;
}

} // namespace test_support
