#pragma once

// The user's scheduler as a test's own: the user's configuration folder (where the nightly set-up and the
// systemd user units go) in a temporary folder, and a crontab of the test's own, first on PATH, whose table
// is a file beside it. So a registration never reaches the machine's real crontab, and a test reads what
// was registered. (On Windows, Task Scheduler stays the system's own.)

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace test_support {

class OwnScheduler
{
public:
    enum class Crontab {
        Kept,    // `crontab -l` prints the table ("no crontab for …" while there is none), `crontab -` replaces it
        Missing, // no crontab on PATH at all, nor anything else: no scheduler that the tool could find
    };
    explicit OwnScheduler(Crontab crontab = Crontab::Kept);
    ~OwnScheduler();
    OwnScheduler(const OwnScheduler &) = delete;
    OwnScheduler &operator=(const OwnScheduler &) = delete;

    QString config() const { return m_dir.filePath(QStringLiteral("config")); }
    // The crontab's table, and its replacement; empty while there is none.
    QByteArray table() const;
    void set_table(const QByteArray &text) const;
    // From now on `crontab -l` fails with this on its standard error (empty: it reads again).
    void fail_reading(const QByteArray &said) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_config_before;
    QByteArray m_path_before;
};

} // namespace test_support
