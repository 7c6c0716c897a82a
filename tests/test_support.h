#pragma once

// Shared by the suites: a private working directory per test, standard output captured at the file
// descriptor, and message boxes read and dismissed the way a user would.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <QTemporaryFile>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace test_support {

#ifdef _WIN32
inline int fd_dup(int fd)
{
    return _dup(fd);
}
inline int fd_dup2(int from, int to)
{
    return _dup2(from, to);
}
inline int fd_close(int fd)
{
    return _close(fd);
}
inline int fd_of(std::FILE *stream)
{
    return _fileno(stream);
}
#else
inline int fd_dup(int fd)
{
    return dup(fd);
}
inline int fd_dup2(int from, int to)
{
    return dup2(from, to);
}
inline int fd_close(int fd)
{
    return close(fd);
}
inline int fd_of(std::FILE *stream)
{
    return fileno(stream);
}
#endif

// Makes a fresh temporary directory the working directory for as long as it lives.
class WorkDir
{
public:
    WorkDir() : m_previous(QDir::currentPath())
    {
        QVERIFY2(m_dir.isValid(), "no temporary directory");
        QVERIFY(QDir::setCurrent(m_dir.path()));
    }
    ~WorkDir() { QDir::setCurrent(m_previous); }
    WorkDir(const WorkDir &) = delete;
    WorkDir &operator=(const WorkDir &) = delete;

    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }

private:
    QString m_previous;
    QTemporaryDir m_dir;
};

inline QByteArray read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

inline bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A photo fixture from tests/data/photos.
inline QString photo_fixture(const QString &name)
{
    return QStringLiteral(TEST_DATA_DIR "/photos/") + name;
}

// Copies a photo fixture to `to`, relative to the working directory.
inline void copy_photo(const QString &name, const QString &to)
{
    QVERIFY2(QFile::copy(photo_fixture(name), to), qPrintable(to));
}

// Captures what is written to a standard stream (stdout or stderr) at the descriptor level.
class StreamCapture
{
public:
    explicit StreamCapture(std::FILE *stream) : m_stream(stream)
    {
        std::fflush(m_stream);
        m_saved = fd_dup(fd_of(m_stream));
        m_file.open();
        fd_dup2(m_file.handle(), fd_of(m_stream));
    }
    ~StreamCapture() { restore(); }
    StreamCapture(const StreamCapture &) = delete;
    StreamCapture &operator=(const StreamCapture &) = delete;

    // Everything captured so far, as lines of UTF-8 text, without the messages that Qt Test itself
    // logs to standard output while a test runs.
    QStringList lines()
    {
        std::fflush(m_stream);
        QFile reader(m_file.fileName());
        reader.open(QIODevice::ReadOnly);
        QString text = QString::fromUtf8(reader.readAll());
        if (text.endsWith(u'\n'))
            text.chop(1);
        QStringList out;
        for (const QString &line : text.split(u'\n')) {
            static const QStringList test_log = {QStringLiteral("QWARN  : "), QStringLiteral("QDEBUG : "),
                                                 QStringLiteral("QINFO  : "), QStringLiteral("QSYSTEM: "),
                                                 QStringLiteral("   Loc: ")};
            if (std::none_of(test_log.begin(), test_log.end(), [&](const QString &p) { return line.startsWith(p); }))
                out << line;
        }
        return text.isEmpty() ? QStringList() : out;
    }

    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(m_stream);
        fd_dup2(m_saved, fd_of(m_stream));
        fd_close(m_saved);
        m_saved = -1;
    }

private:
    std::FILE *m_stream;
    int m_saved = -1;
    QTemporaryFile m_file;
};

// "1" for each enabled widget and "0" for each disabled one, in the order given.
inline QString enabled_pattern(std::initializer_list<const QWidget *> widgets)
{
    QString out;
    for (const QWidget *widget : widgets)
        out += widget->isEnabled() ? u'1' : u'0';
    return out;
}

struct Box {
    QString title;
    QString text;
};

// Watches for modal message boxes while it lives: records each one's title and text, then presses
// its OK button.
class BoxWatcher
{
public:
    BoxWatcher()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            m_boxes.push_back(Box{box->windowTitle(), box->text()});
            QAbstractButton *ok = box->button(QMessageBox::Ok);
            if (ok)
                QTest::mouseClick(ok, Qt::LeftButton);
            else
                box->reject();
        });
        m_timer.start();
    }

    const std::vector<Box> &boxes() const { return m_boxes; }
    QStringList titles() const
    {
        QStringList out;
        for (const Box &box : m_boxes)
            out << box.title;
        return out;
    }

private:
    QTimer m_timer;
    std::vector<Box> m_boxes;
};

} // namespace test_support
