/*
 * Turns a nightly backup's settings into an entry of the system's scheduler, and reads such an
 * entry back into settings. One argument list is the common core: it is quoted for a Windows task,
 * a systemd service or a crontab line, and for the first two there is a reader that undoes the
 * quoting and takes the list apart. An entry is found again only by a name computed from the
 * folder's path, so no record of it is kept elsewhere. Writers and readers must change together,
 * or entries already registered are no longer recognised.
 */
#include "fleet/schedule.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace fleet {
namespace {

// How long the nightly run waits for a window's run that holds ROOT.
const QString kWaitSeconds = QStringLiteral("600");

// The folder's whole path, ".." and "." taken out, as every entry names it.
QString absolute(const QString &root)
{
    // A relative path is taken from the current directory, and "/srv/a/../fleet/." becomes
    // "/srv/fleet". Both the entry's name and the comparison of roots rest on this one form.
    QString whole = QDir::cleanPath(QDir(root).absolutePath());
#ifdef Q_OS_WIN
    // A path from the drive's root ("/srv") keeps no drive unless it had a ".." to clean: give it the
    // current one, so that one folder always has one name.
    if (whole.startsWith(u'/') && !whole.startsWith(QStringLiteral("//")))
        whole.prepend(QDir::currentPath().left(2));
#endif
    return whole;
}

QString xml_escaped(const QString &text)
{
    return text.toHtmlEscaped(); // & < > " as entities, which XML reads too
}

// One argument as systemd reads ExecStart: in double quotes, "\" and the quote escaped; "%" and "$" are
// its specifiers and variables, doubled to stand for themselves.
QString systemd_quoted(const QString &argument)
{
    QString quoted = argument;
    // Backslashes must go first. For a"b this gives a\"b; the other way round, the backslash just
    // added before the quote would be doubled too and the quote would end the argument.
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    quoted.replace(u'%', QStringLiteral("%%")).replace(u'$', QStringLiteral("$$"));
    return u'"' + quoted + u'"';
}

// Undoes systemd_quoted() for a whole ExecStart line: splits it at white space outside quotes and
// takes off the escapes, so "/opt/my tools/x" backup gives two arguments. Nothing is returned when
// a quote is left open.
std::optional<QStringList> systemd_arguments(const QString &line)
{
    QStringList arguments;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i].isSpace())
            ++i;
        // Trailing blanks must not give an empty last argument.
        if (i >= line.size())
            break;
        QString argument;
        if (line[i] != u'"') {
            while (i < line.size() && !line[i].isSpace())
                argument += line[i++];
        } else {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const QChar c = line[i++];
                // The character after a backslash is taken as it is, so an escaped quote does not
                // close the argument. This test must stay before the one for the quote.
                if (c == u'\\' && i < line.size()) {
                    argument += line[i++];
                } else if (c == u'"') {
                    closed = true;
                    break;
                } else {
                    argument += c;
                }
            }
            if (!closed)
                return std::nullopt;
        }
        // Done on the finished argument, quoted or not: "100%%" becomes "100%".
        argument.replace(QStringLiteral("%%"), QStringLiteral("%")).replace(QStringLiteral("$$"), QStringLiteral("$"));
        arguments << argument;
    }
    return arguments;
}

// A word for /bin/sh: in single quotes, a quote in it closed, escaped and reopened.
QString shell_quoted(const QString &argument)
{
    // For example, it's becomes 'it'\''s', which the shell joins into one word again.
    return u'\'' + QString(argument).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

// For a root of "/srv/fleet" this is "/srv".
QString working_folder(const QString &root)
{
    // The run is told ROOT whole; it refuses to run inside it, so it runs in the folder above.
    return QFileInfo(absolute(root)).absolutePath();
}

// Goes by the file's name alone, in any folder and any letter case, so an entry is still known
// after the program was moved. Backslashes are turned first because QFileInfo takes them for
// separators on Windows only.
bool is_our_program(const QString &program)
{
    const QString name = QFileInfo(QString(program).replace(u'\\', u'/')).fileName().toLower();
    return name == QStringLiteral("velmora-cli") || name == QStringLiteral("velmora-cli.exe");
}

} // namespace

// The one place where the nightly command is put together, whichever scheduler runs it. The time
// is not in it, since that belongs to the scheduler's entry. Options without a value are left out,
// and each option added here must also be known to schedule_of_arguments(), or the entry is taken
// for someone else's.
QStringList nightly_arguments(const QString &root, const Schedule &schedule)
{
    QStringList arguments{QStringLiteral("backup"), QStringLiteral("--into"), QDir::toNativeSeparators(absolute(root)),
                          QStringLiteral("--wait"), kWaitSeconds};
    if (!schedule.push.isEmpty())
        arguments << QStringLiteral("--push") << schedule.push;
    if (!schedule.report.isEmpty())
        arguments << QStringLiteral("--report") << QDir::toNativeSeparators(schedule.report);
    for (const auto &[option, command] : {std::pair{QStringLiteral("--on-failure"), schedule.on_failure},
                                          std::pair{QStringLiteral("--on-change"), schedule.on_change},
                                          std::pair{QStringLiteral("--on-new-failure"), schedule.on_new_failure}}) {
        if (!command.isEmpty())
            arguments << option << command;
    }
    return arguments;
}

// The reverse of nightly_arguments(). It accepts only "backup" followed by pairs of a known option
// and its value, and it needs a root. The time keeps its default, for the caller to fill in from
// the trigger. When an option comes twice, the later one counts.
std::optional<Schedule> schedule_of_arguments(const QStringList &arguments)
{
    if (arguments.value(0) != QStringLiteral("backup"))
        return std::nullopt;
    Schedule schedule;
    for (qsizetype i = 1; i < arguments.size(); i += 2) {
        // An option without its value: with "backup --into X --wait" the last index is 3 of 4, and
        // there is no argument 4 to read.
        if (i + 1 >= arguments.size())
            return std::nullopt;
        const QString &option = arguments[i];
        const QString &value = arguments[i + 1];
        if (option == QStringLiteral("--into"))
            schedule.root = value;
        else if (option == QStringLiteral("--push"))
            schedule.push = value;
        else if (option == QStringLiteral("--report"))
            schedule.report = value;
        else if (option == QStringLiteral("--on-failure"))
            schedule.on_failure = value;
        else if (option == QStringLiteral("--on-change"))
            schedule.on_change = value;
        else if (option == QStringLiteral("--on-new-failure"))
            schedule.on_new_failure = value;
        else if (option != QStringLiteral("--wait"))
            return std::nullopt; // a task of someone else's making: not ours to show or change
    }
    // Without a folder the entry cannot be matched to any fleet.
    if (schedule.root.isEmpty())
        return std::nullopt;
    return schedule;
}

// The key under which an entry is registered, found and removed. It must stay the same for the
// same folder: a change to any part of it would leave existing entries running where nothing here
// finds them.
QString schedule_name(const QString &root)
{
    const QString whole = absolute(root);
    QString folder = QFileInfo(whole).fileName();
    // The folder's name is there for people reading a list of tasks, so characters that a task or
    // unit name might not take become "_": "my fleet" gives "my_fleet".
    folder.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
    // Eight hex digits of the whole path's hash keep folders of the same name apart, such as
    // /srv/a/fleet and /srv/b/fleet. They are taken from the path itself, before any character was
    // replaced or cut.
    const QByteArray digest = QCryptographicHash::hash(whole.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
    return QStringLiteral("velmora-fleet-%1-%2").arg(folder.left(40), QString::fromLatin1(digest));
}

// Joins arguments by the rules with which Windows programs usually split their command line:
// backslashes are plain characters unless a quote follows them. windows_arguments() is its
// reverse.
QString windows_command_line(const QStringList &arguments)
{
    QStringList quoted;
    for (const QString &argument : arguments) {
        // Needs no quotes, and its backslashes stay single even at the end, since a blank or the
        // line's end follows. An empty argument does need them, or it would vanish from the line.
        if (!argument.isEmpty() && !argument.contains(QRegularExpression(QStringLiteral("[\\s\"]")))) {
            quoted << argument;
            continue;
        }
        QString out = QStringLiteral("\"");
        // Backslashes are counted and held back until the next character shows whether they must
        // be doubled.
        int backslashes = 0;
        for (const QChar c : argument) {
            if (c == u'\\') {
                ++backslashes;
                continue;
            }
            // Before a quote, n backslashes become 2n + 1: one before a quote is written as three,
            // which reads back as one backslash and a quote that is part of the text.
            if (c == u'"')
                out += QString(backslashes * 2 + 1, u'\\') + u'"';
            else
                out += QString(backslashes, u'\\') + c;
            backslashes = 0;
        }
        out += QString(backslashes * 2, u'\\') + u'"';
        quoted << out;
    }
    return quoted.join(u' ');
}

// Splits a task's argument line as the program itself would see it. Quotes may open and close in
// the middle of an argument, and one still open at the end simply runs to the end of the line.
QStringList windows_arguments(const QString &command_line)
{
    QStringList arguments;
    qsizetype i = 0;
    const qsizetype n = command_line.size();
    while (i < n) {
        while (i < n && (command_line[i] == u' ' || command_line[i] == u'\t'))
            ++i;
        if (i >= n)
            break;
        QString argument;
        bool quoted = false;
        while (i < n) {
            const QChar c = command_line[i];
            if (c == u'\\') {
                qsizetype backslashes = 0;
                while (i < n && command_line[i] == u'\\') {
                    ++backslashes;
                    ++i;
                }
                if (i < n && command_line[i] == u'"') {
                    // Before a quote, each pair of backslashes stands for one. An odd one left
                    // over makes the quote part of the text: three and a quote give one backslash
                    // and a quote. After an even number the quote is left unread, and the next
                    // turn takes it as an opening or closing one.
                    argument += QString(backslashes / 2, u'\\');
                    if (backslashes % 2 == 1) {
                        argument += u'"';
                        ++i;
                    }
                } else {
                    argument += QString(backslashes, u'\\');
                }
                continue;
            }
            if (c == u'"') {
                // Two quotes in a row inside a quoted part stand for one, and the part stays open.
                if (quoted && i + 1 < n && command_line[i + 1] == u'"') {
                    argument += u'"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && (c == u' ' || c == u'\t'))
                break;
            argument += c;
            ++i;
        }
        // Added even when empty, so that "" on the line gives an empty argument and options and
        // values stay in pairs.
        arguments << argument;
    }
    return arguments;
}

// The task as Task Scheduler imports it. It runs daily in the user's own session without raised
// rights, makes up for a missed start, starts no second run beside one still going, and is ended
// after four hours (PT4H). The first line declares UTF-16, so the text must also be written to
// disk as that.
QString task_xml(const QString &program, const QString &root, const Schedule &schedule, const QString &description)
{
    // Today's date only gives the trigger a day to begin on; the time of day is what repeats.
    // Seconds are written as 00, and no zone is given, so the time is local.
    const QString start = QDate::currentDate().toString(Qt::ISODate) + u'T' + schedule.time.toString(QStringLiteral("HH:mm:00"));
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
               "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
               "  <RegistrationInfo>\n"
               "    <Description>%1</Description>\n"
               "  </RegistrationInfo>\n"
               "  <Triggers>\n"
               "    <CalendarTrigger>\n"
               "      <StartBoundary>%2</StartBoundary>\n"
               "      <ScheduleByDay>\n"
               "        <DaysInterval>1</DaysInterval>\n"
               "      </ScheduleByDay>\n"
               "    </CalendarTrigger>\n"
               "  </Triggers>\n"
               "  <Principals>\n"
               "    <Principal id=\"Author\">\n"
               "      <LogonType>InteractiveToken</LogonType>\n"
               "      <RunLevel>LeastPrivilege</RunLevel>\n"
               "    </Principal>\n"
               "  </Principals>\n"
               "  <Settings>\n"
               "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
               "    <StartWhenAvailable>true</StartWhenAvailable>\n"
               "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
               "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
               "    <ExecutionTimeLimit>PT4H</ExecutionTimeLimit>\n"
               "  </Settings>\n"
               "  <Actions Context=\"Author\">\n"
               "    <Exec>\n"
               "      <Command>%3</Command>\n"
               "      <Arguments>%4</Arguments>\n"
               "      <WorkingDirectory>%5</WorkingDirectory>\n"
               "    </Exec>\n"
               "  </Actions>\n"
               "</Task>\n")
        .arg(xml_escaped(description), start, xml_escaped(QDir::toNativeSeparators(program)),
             xml_escaped(windows_command_line(nightly_arguments(root, schedule))),
             xml_escaped(QDir::toNativeSeparators(working_folder(root))));
}

// Reads back what task_xml() wrote, also after Task Scheduler has laid it out anew: elements are
// found by name wherever they stand. Broken XML, another program or an unknown option gives
// nothing.
std::optional<Schedule> schedule_of_task(const QString &xml)
{
    QXmlStreamReader reader(xml);
    QString command;
    QString arguments;
    QString start;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = reader.name();
        if (name == QLatin1String("Command"))
            command = reader.readElementText().trimmed();
        else if (name == QLatin1String("Arguments"))
            arguments = reader.readElementText();
        else if (name == QLatin1String("StartBoundary"))
            start = reader.readElementText().trimmed();
    }
    // Checked after the loop, because the reader also reports atEnd() when it stops on an error.
    if (reader.hasError() || !is_our_program(command))
        return std::nullopt;
    std::optional<Schedule> schedule = schedule_of_arguments(windows_arguments(arguments));
    if (!schedule)
        return std::nullopt;
    // The first 19 characters are yyyy-MM-ddTHH:mm:ss, which drops any fraction or zone that
    // follows. A start that cannot be read leaves the default time in place.
    const QDateTime when = QDateTime::fromString(start.left(19), Qt::ISODate);
    if (when.isValid())
        schedule->time = QTime(when.time().hour(), when.time().minute());
    return schedule;
}

// The unit that does the work; the timer of the same name starts it. Each argument is quoted on
// its own. The description has its white space simplified, since a line break in it would begin a
// new setting, and "%" is doubled because systemd expands it here too.
QString systemd_service(const QString &program, const QString &root, const Schedule &schedule, const QString &description)
{
    QStringList command{systemd_quoted(program)};
    for (const QString &argument : nightly_arguments(root, schedule))
        command << systemd_quoted(argument);
    return QStringLiteral("[Unit]\n"
                          "Description=%1\n"
                          "Wants=network-online.target\n"
                          "After=network-online.target\n"
                          "\n"
                          "[Service]\n"
                          "Type=oneshot\n"
                          "WorkingDirectory=%2\n"
                          "ExecStart=%3\n")
        .arg(QString(description).replace(u'%', QStringLiteral("%%")).simplified(),
             QString(working_folder(root)).replace(u'%', QStringLiteral("%%")), command.join(u' '));
}

// Names no service, so systemd starts the one with the same base name: both files must be called
// after schedule_name(). Persistent makes up for a run missed while the machine was off.
// schedule_of_units() looks for the OnCalendar line in just this form.
QString systemd_timer(const Schedule &schedule, const QString &description)
{
    return QStringLiteral("[Unit]\n"
                          "Description=%1\n"
                          "\n"
                          "[Timer]\n"
                          "OnCalendar=*-*-* %2:00\n"
                          "Persistent=true\n"
                          "\n"
                          "[Install]\n"
                          "WantedBy=timers.target\n")
        .arg(QString(description).replace(u'%', QStringLiteral("%%")).simplified(), schedule.time.toString(QStringLiteral("HH:mm")));
}

// Takes the command from the service and the time from the timer. A service that is not a nightly
// backup of this program gives nothing, while a timer without the expected line only leaves the
// default time.
std::optional<Schedule> schedule_of_units(const QString &service, const QString &timer)
{
    static const QRegularExpression exec(QStringLiteral("^ExecStart=(.*)$"), QRegularExpression::MultilineOption);
    static const QRegularExpression calendar(QStringLiteral("^OnCalendar=\\*-\\*-\\* (\\d{2}):(\\d{2})"),
                                             QRegularExpression::MultilineOption);
    const QRegularExpressionMatch line = exec.match(service);
    if (!line.hasMatch())
        return std::nullopt;
    const std::optional<QStringList> command = systemd_arguments(line.captured(1));
    if (!command || command->isEmpty() || !is_our_program(command->first()))
        return std::nullopt;
    std::optional<Schedule> schedule = schedule_of_arguments(command->mid(1));
    // The first word was the program; the rest is the same list that nightly_arguments() made.
    if (!schedule)
        return std::nullopt;
    if (const QRegularExpressionMatch at = calendar.match(timer); at.hasMatch())
        schedule->time = QTime(at.captured(1).toInt(), at.captured(2).toInt());
    return schedule;
}

// Minute before hour, as cron has it: 02:05 begins with "5 2 * * *". The folder and the command
// are filled in by one arg() call, so a "%4" inside a path is not taken for a place to fill. The
// percent signs are escaped last, over the finished line, after the placeholders are gone.
QString crontab_line(const QString &program, const QString &root, const Schedule &schedule)
{
    QStringList command{shell_quoted(program)};
    for (const QString &argument : nightly_arguments(root, schedule))
        command << shell_quoted(argument);
    // cron reads "%" as a line break unless it is escaped.
    return QStringLiteral("%1 %2 * * * cd %3 && %4")
        .arg(schedule.time.minute())
        .arg(schedule.time.hour())
        .arg(shell_quoted(working_folder(root)), command.join(u' '))
        .replace(u'%', QStringLiteral("\\%"));
}

} // namespace fleet

namespace fleet {
namespace {

// How a system tool ended. With `error` set, `exit_code` stays -1; a crash also gives -1 but
// leaves `error` empty, so callers test both.
struct Ran {
    int exit_code = -1;
    QByteArray out;
    QString error; // the program could not be run or did not end
};

// Runs a tool to its end and keeps all it said. The wait applies to the start and to the run
// separately, and a tool that outlasts it is killed.
Ran run(const QString &program, const QStringList &arguments, int wait_ms = 30000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // With nothing to read, a tool that asks a question gets an end of file instead of waiting for
    // an answer that nobody can give.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    Ran ran;
    if (!process.waitForStarted(wait_ms)) {
        ran.error = process.errorString();
        return ran;
    }
    if (!process.waitForFinished(wait_ms)) {
        process.kill();
        process.waitForFinished(1000);
        ran.error = QCoreApplication::translate("schedule", "%1 did not end").arg(program);
        return ran;
    }
    ran.out = process.readAll();
    ran.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return ran;
}

QString description_of(const QString &root)
{
    return QStringLiteral("Velmora nightly backup of %1").arg(QDir::toNativeSeparators(absolute(root)));
}

// What schtasks or systemctl said, for people: one line, no more than a few hundred characters.
QString said_by(const QByteArray &out)
{
    // Read in the system's encoding, with line breaks and runs of blanks made single spaces.
    QString text = QString::fromLocal8Bit(out).simplified();
    if (text.size() > 300)
        text = text.left(300) + QStringLiteral("…");
    return text;
}

#ifdef Q_OS_WIN
// All tasks lie in one folder of the Task Scheduler library, and registering, looking up and
// removing must use the same path.
QString task_path(const QString &root)
{
    return QStringLiteral("\\Velmora\\") + schedule_name(root);
}

QString xml_text(const QByteArray &bytes)
{
    // schtasks writes the task as UTF-16 with its mark; some versions in the console's code page.
    if (bytes.startsWith("\xFF\xFE") || (bytes.size() > 1 && bytes[1] == '\0'))
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + (bytes.startsWith("\xFF\xFE") ? 2 : 0)),
                                  (bytes.size() - (bytes.startsWith("\xFF\xFE") ? 2 : 0)) / 2);
    return QString::fromLocal8Bit(bytes);
}
#else
// Where systemd looks for a user's own units, normally ~/.config/systemd/user.
QString units_folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/systemd/user");
}

bool write_private(const QString &path, const QByteArray &bytes)
{
    // Written beside the target and put in its place by commit(), so a failure halfway leaves an
    // older unit as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The service may hold a remote's password: only its owner reads it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The rights are set before this write, so the bytes are not readable by others even for a
    // moment. commit() also fails when an earlier write did.
    return file.write(bytes) == bytes.size() && file.commit();
}
#endif

} // namespace

// Having systemctl is not enough: the user's service manager must answer as well, which it does
// not in a plain cron job or in many containers. Asking starts a process and may take up to its 10
// s limit twice.
bool systemd_user_session()
{
#ifdef Q_OS_WIN
    return false;
#else
    if (QStandardPaths::findExecutable(QStringLiteral("systemctl")).isEmpty())
        return false;
    const Ran ran = run(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("show-environment")}, 10000);
    return ran.error.isEmpty() && ran.exit_code == 0;
#endif
}

// Looks up the entry under the folder's name. `where` is filled in whether or not there is one,
// and a schedule is given only when the entry can be read and is for this very folder. An empty
// schedule with an empty error means that nothing of ours is registered.
Registration registered_schedule(const QString &root)
{
    Registration registration;
    registration.where = schedule_name(root);
    const QString whole = QDir::toNativeSeparators(absolute(root));
    const auto ours = [&](std::optional<Schedule> schedule) {
        // The name holds only a shortened hash, so the root written in the entry decides. Both
        // sides are brought to the same whole, native form before they are compared.
        if (schedule && QDir::toNativeSeparators(absolute(QDir::fromNativeSeparators(schedule->root))) == whole)
            registration.schedule = std::move(schedule);
    };
#ifdef Q_OS_WIN
    registration.where = task_path(root);
    const Ran ran = run(QStringLiteral("schtasks"), {QStringLiteral("/Query"), QStringLiteral("/TN"), registration.where,
                                                     QStringLiteral("/XML"), QStringLiteral("ONE")});
    if (!ran.error.isEmpty()) {
        registration.error = ran.error;
        return registration;
    }
    if (ran.exit_code != 0)
        return registration; // no such task
    const QString xml = xml_text(ran.out);
    ours(schedule_of_task(xml));
#else
    const QString base = units_folder() + u'/' + registration.where;
    QFile service(base + QStringLiteral(".service"));
    QFile timer(base + QStringLiteral(".timer"));
    // A service without its timer, or the other way round, does not run at night and counts as not
    // registered.
    if (!service.open(QIODevice::ReadOnly) || !timer.open(QIODevice::ReadOnly))
        return registration;
    // Units written here are far smaller than 1 MiB; the limit keeps an odd file from being read
    // whole into memory.
    ours(schedule_of_units(QString::fromUtf8(service.read(1024 * 1024)), QString::fromUtf8(timer.read(1024 * 1024))));
#endif
    return registration;
}

// Returns nothing on success and otherwise a text that says why not. `crontab` may be null; it is
// filled in only where no systemd user session is found, and the returned text then asks the user
// to add that line by hand.
std::optional<QString> register_schedule(const QString &program, const QString &root, const Schedule &schedule,
                                         QString *crontab)
{
#ifdef Q_OS_WIN
    Q_UNUSED(crontab);
    // The task goes to schtasks as a file: in a folder of this user's temporary folder, removed as soon as
    // the task is registered. (schtasks opens it for itself alone: it must be closed first.)
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/velmora-task-XXXXXX"));
    if (!folder.isValid())
        return QCoreApplication::translate("schedule", "cannot write the task: %1").arg(folder.errorString());
    QFile file(folder.filePath(QStringLiteral("task.xml")));
    const QString xml = task_xml(program, root, schedule, description_of(root));
    // The mark FF FE announces little-endian UTF-16, which is how Windows holds a QString's units
    // in memory. Each unit is two bytes, hence the doubled size.
    QByteArray bytes("\xFF\xFE");
    bytes.append(reinterpret_cast<const char *>(xml.utf16()), xml.size() * 2);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        return QCoreApplication::translate("schedule", "cannot write the task: %1").arg(file.errorString());
    file.close();
    // /F replaces a task of the same name without asking, so registering again is how a schedule
    // is changed.
    const Ran ran = run(QStringLiteral("schtasks"), {QStringLiteral("/Create"), QStringLiteral("/TN"), task_path(root),
                                                     QStringLiteral("/XML"), QDir::toNativeSeparators(file.fileName()),
                                                     QStringLiteral("/F")});
    if (!ran.error.isEmpty())
        return QCoreApplication::translate("schedule", "Task Scheduler could not be asked: %1").arg(ran.error);
    if (ran.exit_code != 0)
        return QCoreApplication::translate("schedule", "Task Scheduler refused the task: %1").arg(said_by(ran.out));
    return std::nullopt;
#else
    // Asked before anything is written, so no units are left behind where nothing would run them.
    if (!systemd_user_session()) {
        if (crontab)
            *crontab = crontab_line(program, root, schedule);
        return QCoreApplication::translate("schedule", "there is no systemd user session here: add the line below "
                                                       "with \"crontab -e\"");
    }
    const QString folder = units_folder();
    if (!QDir().mkpath(folder))
        return QCoreApplication::translate("schedule", "cannot make the folder %1").arg(folder);
    const QString name = schedule_name(root);
    // Both files must be in place before systemctl is called below, because enabling the timer
    // needs the service it starts.
    if (!write_private(folder + u'/' + name + QStringLiteral(".service"),
                       systemd_service(program, root, schedule, description_of(root)).toUtf8()) ||
        !write_private(folder + u'/' + name + QStringLiteral(".timer"), systemd_timer(schedule, description_of(root)).toUtf8()))
        return QCoreApplication::translate("schedule", "cannot write the timer's units into %1").arg(folder);
    // The order matters: systemd sees new or changed units only after daemon-reload. The first
    // failure ends the loop and leaves the files in place, and the text names the step that
    // failed.
    for (const QStringList &arguments :
         {QStringList{QStringLiteral("--user"), QStringLiteral("daemon-reload")},
          QStringList{QStringLiteral("--user"), QStringLiteral("enable"), QStringLiteral("--now"), name + QStringLiteral(".timer")}}) {
        const Ran ran = run(QStringLiteral("systemctl"), arguments);
        if (!ran.error.isEmpty() || ran.exit_code != 0)
            return QCoreApplication::translate("schedule", "systemctl %1 failed: %2")
                .arg(arguments.join(u' '), ran.error.isEmpty() ? said_by(ran.out) : ran.error);
    }
    return std::nullopt;
#endif
}

// Returns nothing on success, otherwise why the entry is still there. With systemd, units that do
// not exist count as removed, so a second call does no harm.
std::optional<QString> unregister_schedule(const QString &root)
{
#ifdef Q_OS_WIN
    const Ran ran = run(QStringLiteral("schtasks"), {QStringLiteral("/Delete"), QStringLiteral("/TN"), task_path(root), QStringLiteral("/F")});
    if (!ran.error.isEmpty())
        return QCoreApplication::translate("schedule", "Task Scheduler could not be asked: %1").arg(ran.error);
    if (ran.exit_code != 0)
        return QCoreApplication::translate("schedule", "Task Scheduler did not remove the task: %1").arg(said_by(ran.out));
    return std::nullopt;
#else
    const QString name = schedule_name(root);
    // Must come before the files are removed, since systemctl needs the unit to undo its links and
    // stop the timer. Its result is not looked at: a timer that was never enabled must not keep
    // the files from being removed.
    if (systemd_user_session())
        run(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("disable"), QStringLiteral("--now"), name + QStringLiteral(".timer")});
    const QString base = units_folder() + u'/' + name;
    // The timer goes first, so that when the service cannot be removed no timer file is left to
    // start it.
    for (const QString &unit : {base + QStringLiteral(".timer"), base + QStringLiteral(".service")}) {
        if (QFileInfo::exists(unit) && !QFile::remove(unit))
            return QCoreApplication::translate("schedule", "cannot remove %1").arg(unit);
    }
    // Makes systemd forget the removed units, which it would otherwise keep in memory.
    if (systemd_user_session())
        run(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("daemon-reload")});
    return std::nullopt;
#endif
}

} // namespace fleet
