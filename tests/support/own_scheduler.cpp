/*
 * Points XDG_CONFIG_HOME and PATH at a temporary folder for the object's lifetime and, outside
 * Windows, puts a small shell script named crontab first on PATH. The script and the methods meet
 * in two files: "table" holds the crontab, and "table.fail", while it exists, makes reading fail
 * with its text. The environment belongs to the whole process, so two of these objects must end in
 * the reverse order of their making.
 */
#include "own_scheduler.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace test_support {
namespace {

bool write(const QString &path, const QByteArray &bytes)
{
    // QSaveFile replaces the file at commit(), so a reader finds the old content or the whole new
    // one, and a failed write leaves the old.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

OwnScheduler::OwnScheduler(Crontab crontab)
    : m_config_before(qgetenv("XDG_CONFIG_HOME")), m_path_before(qgetenv("PATH"))
{
    qputenv("XDG_CONFIG_HOME", config().toUtf8());
#ifdef Q_OS_WIN
    // Task Scheduler is the scheduler there, and PATH is where schtasks is found: left as it is.
    Q_UNUSED(crontab);
#else
    const QString bin = m_dir.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    if (crontab == Crontab::Missing) {
        // The folder is empty here and is the whole of PATH, so a search by name finds no program.
        qputenv("PATH", bin.toUtf8());
        return;
    }
    // Shell built-ins only: it works whatever PATH holds.
    const QString table = m_dir.filePath(QStringLiteral("table"));
    const QString script = bin + QStringLiteral("/crontab");
    write(script,
          QStringLiteral("#!/bin/sh\n"
                         "table='%1'\n"
                         "case \"$1\" in\n"
                         "-l)\n"
                         "    if [ -f \"$table.fail\" ]; then\n"
                         "        while IFS= read -r line; do printf '%s\\n' \"$line\" >&2; done < \"$table.fail\"\n"
                         "        exit 1\n"
                         "    fi\n"
                         "    [ -f \"$table\" ] || { echo 'no crontab for velmora' >&2; exit 1; }\n"
                         "    while IFS= read -r line; do printf '%s\\n' \"$line\"; done < \"$table\";;\n"
                         "-) while IFS= read -r line; do printf '%s\\n' \"$line\"; done > \"$table\";;\n"
                         "*) echo \"crontab: $1 is not for this stand-in\" >&2; exit 2;;\n"
                         "esac\n")
              .arg(table)
              .toUtf8());
    // A newly written file is not executable, and without this the shell's search would not run
    // the script.
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // An empty old PATH adds no colon, since an empty entry after it would mean the working
    // directory.
    qputenv("PATH", bin.toUtf8() + (m_path_before.isEmpty() ? QByteArray() : ':' + m_path_before));
#endif
}

OwnScheduler::~OwnScheduler()
{
    // Null means the variable was not set, and it is removed again; one that was set but empty is
    // put back as empty.
    m_config_before.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", m_config_before);
    m_path_before.isNull() ? qunsetenv("PATH") : qputenv("PATH", m_path_before);
}

QByteArray OwnScheduler::table() const
{
    QFile file(m_dir.filePath(QStringLiteral("table")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void OwnScheduler::set_table(const QByteArray &text) const
{
    write(m_dir.filePath(QStringLiteral("table")), text);
}

void OwnScheduler::fail_reading(const QByteArray &said) const
{
    const QString path = m_dir.filePath(QStringLiteral("table.fail"));
    // The script's read loop prints only lines that end in a newline, so one is added where the
    // text lacks it.
    if (said.isEmpty())
        QFile::remove(path);
    else
        write(path, said.endsWith('\n') ? said : said + '\n');
}

} // namespace test_support
