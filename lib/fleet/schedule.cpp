/*
 * Makes, reads back and removes the nightly backup entry of one fleet's ROOT: a Task Scheduler
 * task, a systemd user timer or a crontab line. register_schedule first keeps the push, report and
 * hooks in a JSON file of the user's, then writes an entry whose command carries only ROOT, the
 * wait and --nightly. registered_schedule goes the other way: it parses the entry, checks that it
 * is for ROOT and joins it with the kept set-up. Each entry's writer and reader must change
 * together, or entries made here are no longer recognised.
 */
#include "fleet/schedule.h"

#include "fileio/file_io.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <algorithm>

namespace fleet {
namespace {

// How long the nightly run waits for a window's run that holds ROOT.
const QString kWaitSeconds = QStringLiteral("600");
// A flag that takes no value, unlike the other options that schedule_of_arguments reads in pairs.
const QString kNightly = QStringLiteral("--nightly");
// A set-up is a few paths and commands; anything larger is not one.
constexpr qint64 kMaxSetupBytes = 256 * 1024;

using Tr = QCoreApplication;

// The folder's whole path, ".." and "." taken out, as every entry names it.
QString absolute(const QString &root)
{
    // cleanPath also takes off a trailing slash: "/srv/fleet/" and "/srv/x/../fleet" both become
    // "/srv/fleet". The digest in name_of and the comparison in is_ours rest on this; another
    // spelling would otherwise look like another fleet.
    QString whole = QDir::cleanPath(QDir(root).absolutePath());
#ifdef Q_OS_WIN
    // A path from the drive's root ("/srv") keeps no drive unless it had a ".." to clean: give it the
    // current one, so that one folder always has one name.
    if (whole.startsWith(u'/') && !whole.startsWith(QStringLiteral("//")))
        whole.prepend(QDir::currentPath().left(2));
#endif
    return whole;
}

// The form in which ROOT is written into entries and set-ups, and in which two roots are compared.
QString native_root(const QString &root)
{
    return QDir::toNativeSeparators(absolute(root));
}

// The ASCII control characters and DEL. A line break among them would end a crontab line or a
// unit's line in the middle, which is why entry_refused turns such paths away.
bool is_control(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

bool has_control(const QString &text)
{
    return std::any_of(text.begin(), text.end(), is_control);
}

// A path in a reason, its control characters made visible.
QString shown_path(QString path)
{
    for (QChar &c : path) {
        if (is_control(c))
            c = u'?';
    }
    return QDir::toNativeSeparators(path);
}

QString xml_escaped(const QString &text)
{
    return text.toHtmlEscaped(); // & < > " as entities, which XML reads too
}

// A value of a unit file as systemd reads it: "%" starts a specifier, and a line break or a backslash at
// the end of the line would join the next line to it.
QString unit_value(const QString &text)
{
    QString value = QString(text).simplified().replace(u'%', QStringLiteral("%%"));
    while (value.endsWith(u'\\'))
        value.chop(1);
    return value;
}

// One word of ExecStart as systemd reads it: in double quotes, "\" and the quote escaped; "%" starts a
// specifier anywhere on the line, and "$" a variable in the arguments (not in the program's name), each
// doubled to stand for itself.
QString systemd_quoted(const QString &word, bool argument = true)
{
    QString quoted = word;
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    quoted.replace(u'%', QStringLiteral("%%"));
    if (argument)
        quoted.replace(u'$', QStringLiteral("$$"));
    return u'"' + quoted + u'"';
}

// Undoes systemd_quoted: splits an ExecStart line at blanks and gives back the plain words, or
// nothing when a quote is left open. A word that is not in quotes is taken as it stands up to the
// next blank, so simpler lines written by hand are read as well.
std::optional<QStringList> systemd_words(const QString &line)
{
    QStringList arguments;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i].isSpace())
            ++i;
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
                // A backslash gives the next character as it is, which covers the two escapes that
                // systemd_quoted writes; systemd's other escapes, such as "\n" for a line break,
                // are not interpreted.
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
        argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
        // While the list is empty the word is the program's name, in which systemd_quoted leaves
        // "$" single; only the words after it had theirs doubled.
        if (!arguments.isEmpty())
            argument.replace(QStringLiteral("$$"), QStringLiteral("$"));
        arguments << argument;
    }
    return arguments;
}

// A word for /bin/sh in a crontab line: in single quotes, a quote in it closed, escaped and reopened. cron
// cuts the line at a "%" (the rest becomes the command's input) unless a backslash stands before it, and
// takes that backslash away: each "%" stands outside the quotes as "\%", so that a backslash of the
// argument's own before it can never take its place, and a cron that leaves "\%" alone hands sh a "\%"
// that sh reads as "%".
QString crontab_word(const QString &argument)
{
    // For example it's 5% splits into "it's 5" and an empty piece, and comes out as 'it'\''s
    // 5'\%''. The empty pair of quotes at the end is harmless to sh, which joins touching pieces
    // into one word.
    QStringList pieces;
    for (const QString &piece : argument.split(u'%'))
        pieces << u'\'' + QString(piece).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
    return pieces.join(QStringLiteral("\\%"));
}

// The words of a crontab command as cron and then sh read the lines this unit writes: quotes, backslashes
// and blanks; "&&" is a word of its own. Nothing for a line of another shape.
std::optional<QStringList> crontab_words(const QString &command)
{
    // First pass, cron's part: "\%" becomes "%", and a bare "%" refuses the line. It has to come
    // before the quotes are read, because cron does not know about quotes and treats a "%" within
    // them the same way.
    QString text;
    for (qsizetype i = 0; i < command.size(); ++i) {
        if (command[i] == u'\\' && i + 1 < command.size() && command[i + 1] == u'%') {
            text += u'%';
            ++i;
        } else if (command[i] == u'%') {
            return std::nullopt; // input for the command: not a line of ours
        } else {
            text += command[i];
        }
    }
    QStringList words;
    qsizetype i = 0;
    // Second pass, sh's part: words end only at a blank outside quotes, so the pieces that
    // crontab_word set side by side grow back into one word.
    while (i < text.size()) {
        while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
            ++i;
        if (i >= text.size())
            break;
        QString word;
        while (i < text.size() && text[i] != u' ' && text[i] != u'\t') {
            const QChar c = text[i++];
            if (c == u'\'') {
                // Between single quotes sh takes everything literally, backslashes too, so the
                // text is copied whole up to the next quote. A quote that never closes refuses the
                // line.
                const qsizetype end = text.indexOf(u'\'', i);
                if (end < 0)
                    return std::nullopt;
                word += text.mid(i, end - i);
                i = end + 1;
            } else if (c == u'\\' && i < text.size()) {
                word += text[i++];
            } else if (c == u'"' || c == u'$' || c == u'`' || c == u';' || c == u'|' || c == u'<' || c == u'>') {
                return std::nullopt; // shell syntax this unit never writes
            } else {
                word += c;
            }
        }
        words << word;
    }
    return words;
}

// For "/srv/fleet" this is "/srv". The task, the service unit and the crontab line all start
// there, and entry_refused checks this same folder for what a unit cannot carry.
QString working_folder(const QString &root)
{
    // The run is told ROOT whole; it refuses to run inside it, so it runs in the folder above.
    return QFileInfo(absolute(root)).absolutePath();
}

// Looks at the last part of the path alone, in any letter case and with either separator, so an
// entry is still recognised after the program was moved to another folder.
bool is_our_program(const QString &program)
{
    const QString name = QFileInfo(QString(program).replace(u'\\', u'/')).fileName().toLower();
    return name == QStringLiteral("velmora-cli") || name == QStringLiteral("velmora-cli.exe");
}

// Builds the name of a set-up or an entry from the folder's own name and a digest of its whole
// path. The first is for people; the second tells "/a/fleet" from "/b/fleet". The caller gives the
// characters that its kind of name cannot hold, and each becomes "_".
QString name_of(const QString &root, const QRegularExpression &cannot_hold)
{
    const QString whole = absolute(root);
    QString folder = QFileInfo(whole).fileName().left(40);
    folder.replace(cannot_hold, QStringLiteral("_"));
    // Eight hex digits are 32 bits, so two folders of the same name could in theory share a
    // digest. night_setup and is_ours therefore compare the root itself and do not rely on the
    // name.
    const QByteArray digest = QCryptographicHash::hash(whole.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
    return QStringLiteral("velmora-fleet-%1-%2").arg(folder, QString::fromLatin1(digest));
}

// One folder for all of the user's fleets, with one file for each, named by schedule_name.
QString setup_folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/velmora/nightly");
}

// The texts of a set-up, each key beside the member it fills. night_setup and keep_night_setup
// both walk this table, so a new text needs only a row here to be written and read; root and time
// are handled apart, as they are checked in their own ways.
const std::pair<const char *, QString Schedule::*> kSetupTexts[] = {
    {"push", &Schedule::push},
    {"report", &Schedule::report},
    {"on_failure", &Schedule::on_failure},
    {"on_change", &Schedule::on_change},
    {"on_new_failure", &Schedule::on_new_failure},
};

} // namespace

// Takes schedule_name on every platform, even where the entry itself goes by unit_name, so the
// file's name can differ from the timer's.
QString night_setup_file(const QString &root)
{
    return setup_folder() + u'/' + schedule_name(root) + QStringLiteral(".json");
}

// Three endings to tell apart: nothing when no set-up is kept for ROOT, a SetupError when the file
// is there but unreadable or malformed, and otherwise the set-up. Callers that can go on without
// it have to catch the error themselves.
std::optional<Schedule> night_setup(const QString &root)
{
    const QString path = night_setup_file(root);
    if (!QFileInfo::exists(path))
        return std::nullopt;
    const auto refused = [&path](const QString &why) {
        return SetupError(Tr::translate("schedule", "the nightly set-up %1 cannot be read: %2")
                              .arg(QDir::toNativeSeparators(path), why)
                              .toStdString());
    };
    json::JsonValue value;
    try {
        const QByteArray bytes = fileio::read_whole(path, kMaxSetupBytes);
        value = json::parse_json(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const std::exception &error) {
        throw refused(QString::fromUtf8(error.what()));
    }
    // A missing member reads as an empty text, a member of another kind as nothing. So a file
    // without "push" means no push, while "push": 5 is refused below.
    const auto text = [&](const char *name) -> std::optional<QString> {
        const json::JsonValue *member = value.find(name);
        if (!member)
            return QString();
        if (member->kind() != json::JsonValue::Kind::String)
            return std::nullopt;
        return QString::fromStdString(member->as_string());
    };
    Schedule schedule;
    const std::optional<QString> named = text("root");
    const std::optional<QString> time = text("time");
    if (!value.is_object() || !named || !time)
        throw refused(Tr::translate("schedule", "it is not a nightly set-up"));
    // Another folder whose name and digest happen to meet this one's: not this fleet's set-up.
    if (QDir::toNativeSeparators(absolute(QDir::fromNativeSeparators(*named))) != native_root(root))
        return std::nullopt;
    schedule.root = *named;
    // The same format that keep_night_setup writes. A missing time arrives here as an empty text,
    // gives an invalid QTime and is refused on the next line.
    schedule.time = QTime::fromString(*time, QStringLiteral("HH:mm"));
    if (!schedule.time.isValid())
        throw refused(Tr::translate("schedule", "\"%1\" is not a time of day").arg(*time));
    for (const auto &[name, member] : kSetupTexts) {
        const std::optional<QString> given = text(name);
        if (!given)
            throw refused(Tr::translate("schedule", "\"%1\" is not a text").arg(QLatin1String(name)));
        schedule.*member = *given;
    }
    return schedule;
}

// Gives back the reason it failed, and nothing when all went well, as do the other functions here
// that return an optional text. The root and time written are what night_setup checks when it
// reads the file again.
std::optional<QString> keep_night_setup(const QString &root, const Schedule &schedule)
{
    const QString folder = setup_folder();
    if (!QDir().mkpath(folder))
        return Tr::translate("schedule", "cannot make the folder %1").arg(QDir::toNativeSeparators(folder));
    // The set-up holds a remote's password: its folders are the user's alone. (On Windows the user's
    // profile already is.)
    const QFileDevice::Permissions owner_only =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
#ifndef Q_OS_WIN
    QFile::setPermissions(folder, owner_only);
    QFile::setPermissions(QFileInfo(folder).absolutePath(), owner_only);
#else
    Q_UNUSED(owner_only);
#endif
    json::JsonValue value(json::JsonValue::Object{});
    value.set("root", native_root(root).toStdString());
    value.set("time", schedule.time.toString(QStringLiteral("HH:mm")).toStdString());
    for (const auto &[name, member] : kSetupTexts)
        value.set(name, (schedule.*member).toStdString());
    const QByteArray bytes = QByteArray::fromStdString(json::to_json_text(value) + '\n');
    QSaveFile file(night_setup_file(root));
    if (!file.open(QIODevice::WriteOnly))
        return Tr::translate("schedule", "cannot write %1: %2")
            .arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
    // Before a byte of it is written: the temporary file that becomes the set-up is the owner's alone.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // QSaveFile writes beside the old file and puts the new one in its place at commit, so a
    // failure up to then leaves the former set-up whole.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return Tr::translate("schedule", "cannot write %1: %2")
            .arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
    return std::nullopt;
}

// No file counts as done, so it can be called whether or not a set-up was ever kept.
std::optional<QString> forget_night_setup(const QString &root)
{
    const QString path = night_setup_file(root);
    if (QFileInfo::exists(path) && !QFile::remove(path))
        return Tr::translate("schedule", "cannot remove %1").arg(QDir::toNativeSeparators(path));
    return std::nullopt;
}

// Puts the kept login back into a remote that was shown with "***" in its place and may have been
// edited since. Without "***@" right after "://" the text is returned as typed; nothing comes back
// when the kept login does not belong to the typed server, so that the caller can ask for it
// again.
std::optional<QString> remote_with_kept_login(const QString &typed, const QString &kept)
{
    const qsizetype scheme = typed.indexOf(QStringLiteral("://"));
    if (scheme < 0 || typed.mid(scheme + 3, 4) != QStringLiteral("***@"))
        return typed;
    // The login goes only to the server it was kept for: the same scheme, host and port. It is what the
    // shown form hid, from "://" to the "@" before that server (a password may hold "@" or "/" itself).
    const qsizetype kept_scheme = kept.indexOf(QStringLiteral("://"));
    if (kept_scheme < 0 || typed.left(scheme).compare(kept.left(kept_scheme), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const qsizetype slash = typed.indexOf(u'/', scheme + 7);
    const QString server = typed.mid(scheme + 7, slash < 0 ? -1 : slash - scheme - 7);
    // Tries each "@" in turn, as the password may hold some. With u:p@q@host/a after the kept
    // scheme and "host" typed, the first "@" is followed by "q@hos", no match; the second by
    // "host/", so the login is "u:p@q". One more character than the server is taken, so that
    // "host" does not match "hostess".
    for (qsizetype at = kept.indexOf(u'@', kept_scheme + 3); at > kept_scheme + 3; at = kept.indexOf(u'@', at + 1)) {
        const QString after = kept.mid(at + 1, server.size() + 1);
        if (after.left(server.size()).compare(server, Qt::CaseInsensitive) == 0 &&
            (after.size() == server.size() || after.back() == u'/'))
            return typed.left(scheme + 3) + kept.mid(kept_scheme + 3, at - kept_scheme - 3) + typed.mid(scheme + 3 + 3);
    }
    return std::nullopt;
}

// The command that all three kinds of entry run. The remote, the report and the hooks are left
// out, as they stand in the kept set-up: they can change without the entry changing, and a
// remote's login does not show in the entry.
QStringList nightly_arguments(const QString &root)
{
    return {QStringLiteral("backup"),
            QStringLiteral("--into"),
            native_root(root),
            QStringLiteral("--wait"),
            kWaitSeconds,
            kNightly};
}

// Reads the arguments that nightly_arguments writes, and also entries that carry the push, report
// and hooks themselves. The time is not among them: each caller fills it in from its own kind of
// entry.
std::optional<Schedule> schedule_of_arguments(const QStringList &arguments)
{
    if (arguments.value(0) != QStringLiteral("backup"))
        return std::nullopt;
    Schedule schedule;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &option = arguments[i];
        if (option == kNightly)
            continue;
        if (i + 1 >= arguments.size())
            return std::nullopt;
        // Takes the value along with its option, so the loop moves two words at a time. For --wait
        // the value is passed over: from "backup --into /srv/f --wait 600 --nightly" only the root
        // /srv/f is kept.
        const QString &value = arguments[++i];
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
    // Without a root the entry cannot be matched to any fleet.
    if (schedule.root.isEmpty())
        return std::nullopt;
    return schedule;
}

QString schedule_name(const QString &root)
{
    // What neither a file name nor a task name may hold on Windows.
    static const QRegularExpression cannot_hold(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1f\\x7f]"));
    return name_of(root, cannot_hold);
}

// Stricter than schedule_name, for a systemd unit's file name: "my fleet" becomes "my_fleet" here
// and keeps its blank there. The digest is the same in both.
QString unit_name(const QString &root)
{
    static const QRegularExpression cannot_hold(QStringLiteral("[^A-Za-z0-9_.-]"));
    return name_of(root, cannot_hold);
}

// Tells why an entry of this form could not carry these paths, or nothing when it can.
// register_schedule asks before it writes anything, so a refusal leaves the set-up and the
// existing entry alone.
std::optional<QString> entry_refused(EntryForm form, const QString &program, const QString &root)
{
    const QString whole = absolute(root);
    for (const QString &path : {program, whole}) {
        if (has_control(path))
            return Tr::translate(
                       "schedule",
                       "the path \"%1\" holds a line break or another control character, which the nightly entry "
                       "cannot carry: give the folder another name")
                .arg(shown_path(path));
    }
    if (form == EntryForm::Task) {
        // Task Scheduler puts an environment variable's value in place of "%NAME%" in the command, its
        // arguments and its folder, and has no way to say a "%" plainly.
        for (const QString &path : {program, whole}) {
            // A single "%" cannot enclose a name and passes, as in "50% done"; from two on, the
            // text between them might be replaced.
            if (path.count(u'%') > 1)
                return Tr::translate(
                           "schedule",
                           "the path \"%1\" holds more than one \"%\": Task Scheduler would read the text between "
                           "two of them as an environment variable; give the folder another name")
                    .arg(shown_path(path));
        }
    }
    if (form == EntryForm::Systemd) {
        // systemd runs no program whose name holds a quote or a backslash (its arguments may).
        if (program.contains(QRegularExpression(QStringLiteral("[\"'\\\\]"))))
            return Tr::translate("schedule",
                                 "the program's path \"%1\" holds a quote or a \"\\\", which systemd does not "
                                 "run: install velmora in another folder")
                .arg(shown_path(program));
        // WorkingDirectory takes the rest of its line without quotes, so unlike the words of
        // ExecStart this folder has no escape for a blank or a backslash at its end.
        const QString folder = working_folder(root);
        if (folder.endsWith(u'\\') || folder.back().isSpace())
            return Tr::translate("schedule", "the folder \"%1\" that holds the fleet ends in a blank or a \"\\\", "
                                             "which a systemd unit cannot "
                                             "keep: give it another name")
                .arg(shown_path(folder));
    }
    return std::nullopt;
}

// Joins arguments by the rules by which Windows programs usually split their command line;
// windows_arguments is its inverse. An argument without blanks or quotes stays as it is, and an
// empty one becomes "" so that it is not lost.
QString windows_command_line(const QStringList &arguments)
{
    QStringList quoted;
    for (const QString &argument : arguments) {
        if (!argument.isEmpty() && !argument.contains(QRegularExpression(QStringLiteral("[\\s\"]")))) {
            quoted << argument;
            continue;
        }
        QString out = QStringLiteral("\"");
        int backslashes = 0;
        for (const QChar c : argument) {
            if (c == u'\\') {
                ++backslashes;
                continue;
            }
            // Backslashes count as escapes only before a quote. Those held back are therefore
            // doubled, plus one for the quote itself; before any other character they go out as
            // they came.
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

// Splits a command line back into arguments. Blanks separate only outside quotes, quotes may open
// and close within a word, and a quote left open runs to the end of the line.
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
                    // Half of the backslashes before a quote are kept. An odd one left over makes
                    // the quote a plain character, so \\\" gives \"; with an even count the quote
                    // is left for the next turn, where it opens or closes.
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
                // Two quotes in a row within a quoted part stand for one plain quote, and the
                // quoted part goes on.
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
        arguments << argument;
    }
    return arguments;
}

// A daily task that runs with the user's own rights while the user is logged on, starts late when
// its time was missed, is not started twice at once and is ended after four hours.
QString task_xml(const QString &program, const QString &root, QTime time, const QString &description)
{
    // Today's date with the chosen time: the trigger repeats each day from then on, and
    // schedule_of_task reads only the hour and minute back.
    const QString start = QDate::currentDate().toString(Qt::ISODate) + u'T' + time.toString(QStringLiteral("HH:mm:00"));
    // All the texts go in through one arg() call, which replaces the places in a single pass. In a
    // chain of calls, a "%4" within a path put in earlier would be filled as if it belonged to the
    // template.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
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
        .arg(xml_escaped(QString(description).simplified()), start, xml_escaped(QDir::toNativeSeparators(program)),
             xml_escaped(windows_command_line(nightly_arguments(root))),
             xml_escaped(QDir::toNativeSeparators(working_folder(root))));
}

// Reads a task's XML whatever the order of its elements. Nothing comes back when the XML is
// broken, when the command is another program or when its arguments are not those of a nightly
// run.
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
    if (reader.hasError() || !is_our_program(command))
        return std::nullopt;
    std::optional<Schedule> schedule = schedule_of_arguments(windows_arguments(arguments));
    if (!schedule)
        return std::nullopt;
    // The first 19 characters hold the date and time up to the seconds; a fraction or a time zone
    // after them is cut off, so the hour stays as written. When it cannot be read, the schedule is
    // still returned, with its time unset.
    const QDateTime when = QDateTime::fromString(start.left(19), Qt::ISODate);
    if (when.isValid())
        schedule->time = QTime(when.time().hour(), when.time().minute());
    return schedule;
}

// The unit that does the run. It has no [Install] part, because the timer of the same name starts
// it.
QString systemd_service(const QString &program, const QString &root, const QString &description)
{
    // The program's name is quoted without doubling "$", the arguments with it; systemd_words
    // makes the same difference when it reads the line.
    QStringList command{systemd_quoted(program, false)};
    for (const QString &argument : nightly_arguments(root))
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
        .arg(unit_value(description), QString(working_folder(root)).replace(u'%', QStringLiteral("%%")),
             command.join(u' '));
}

// Fires each day at the given time. Persistent makes up for a run missed while the machine was
// off, and the [Install] part is what "systemctl enable" needs to start the timer with the
// session.
QString systemd_timer(QTime time, const QString &description)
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
        .arg(unit_value(description), time.toString(QStringLiteral("HH:mm")));
}

// Takes the command from the service and the time from the timer. A service that is not ours gives
// nothing; a timer whose OnCalendar has another shape still gives the schedule, with its time
// unset.
std::optional<Schedule> schedule_of_units(const QString &service, const QString &timer)
{
    static const QRegularExpression exec(QStringLiteral("^ExecStart=(.*)$"), QRegularExpression::MultilineOption);
    static const QRegularExpression calendar(QStringLiteral("^OnCalendar=\\*-\\*-\\* (\\d{2}):(\\d{2})"),
                                             QRegularExpression::MultilineOption);
    const QRegularExpressionMatch line = exec.match(service);
    if (!line.hasMatch())
        return std::nullopt;
    const std::optional<QStringList> command = systemd_words(line.captured(1));
    if (!command || command->isEmpty() || !is_our_program(command->first()))
        return std::nullopt;
    std::optional<Schedule> schedule = schedule_of_arguments(command->mid(1));
    if (!schedule)
        return std::nullopt;
    if (const QRegularExpressionMatch at = calendar.match(timer); at.hasMatch())
        schedule->time = QTime(at.captured(1).toInt(), at.captured(2).toInt());
    return schedule;
}

// For 2:00 and /srv/fleet the line is: 0 2 * * * cd '/srv' && '/usr/bin/velmora-cli' 'backup'
// '--into' '/srv/fleet' '--wait' '600' '--nightly'. The "&&" keeps the program from running when
// the folder cannot be entered.
QString crontab_line(const QString &program, const QString &root, QTime time)
{
    QStringList command{crontab_word(program)};
    for (const QString &argument : nightly_arguments(root))
        command << crontab_word(argument);
    return QStringLiteral("%1 %2 * * * cd %3 && %4")
        .arg(time.minute())
        .arg(time.hour())
        .arg(crontab_word(working_folder(root)), command.join(u' '));
}

std::optional<Schedule> schedule_of_crontab_line(const QString &line)
{
    static const QRegularExpression shape(
        QStringLiteral("^\\s*(\\d{1,2})\\s+(\\d{1,2})\\s+\\*\\s+\\*\\s+\\*\\s+(.*)$"));
    const QRegularExpressionMatch match = shape.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    const std::optional<QStringList> words = crontab_words(match.captured(3));
    // The shortest line of ours has five words: cd, the folder, &&, the program and "backup". The
    // size is tested first, as at() needs the words to be there.
    if (!words || words->size() < 5 || words->at(0) != QStringLiteral("cd") || words->at(2) != QStringLiteral("&&") ||
        !is_our_program(words->at(3)))
        return std::nullopt;
    std::optional<Schedule> schedule = schedule_of_arguments(words->mid(4));
    // The crontab has the minute before the hour, QTime takes the hour first. Two digits can also
    // say 75, which makes the time invalid and refuses the line.
    const QTime time(match.captured(2).toInt(), match.captured(1).toInt());
    if (!schedule || !time.isValid())
        return std::nullopt;
    schedule->time = time;
    return schedule;
}

} // namespace fleet

namespace fleet {
namespace {

// How a helper program ended. `error` is tested before `exit_code`: while it is set, the other
// members still hold their defaults.
struct Ran {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
    QString error; // the program could not be run or did not end
};

// Runs a helper and waits for it, blocking the calling thread. `wait_ms` applies to the start and
// to the end separately, so a call can take up to about twice that. Without input it reads from
// the null device: a helper that asks a question gets an end of file and does not wait for an
// answer.
Ran run(const QString &program, const QStringList &arguments, const QByteArray *input = nullptr, int wait_ms = 30000)
{
    QProcess process;
    if (!input)
        process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    Ran ran;
    if (!process.waitForStarted(wait_ms)) {
        ran.error = process.errorString();
        return ran;
    }
    if (input) {
        process.write(*input);
        // Closing the channel is what tells "crontab -" that its input is complete; it would
        // otherwise wait for more until the time is up.
        process.closeWriteChannel();
    }
    if (!process.waitForFinished(wait_ms)) {
        process.kill();
        process.waitForFinished(1000);
        ran.error = Tr::translate("schedule", "%1 did not end").arg(program);
        return ran;
    }
    ran.out = process.readAllStandardOutput();
    ran.err = process.readAllStandardError();
    // A crash gives -1, so a caller that tests for 0 cannot take it for success.
    ran.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return ran;
}

QString description_of(const QString &root)
{
    return QStringLiteral("Velmora nightly backup of \"%1\"").arg(native_root(root));
}

// What schtasks, systemctl or crontab said, for people: one line, no more than a few hundred characters.
QString said_by(const Ran &ran)
{
    // stderr goes first, so that the reason survives when the text is cut at 300 characters.
    QString text = QString::fromLocal8Bit(ran.err + ' ' + ran.out).simplified();
    if (text.size() > 300)
        text = text.left(300) + QStringLiteral("…");
    return text;
}

// Whether a parsed entry is for this ROOT. Both roots go through the same cleaning, so separators
// and a trailing slash make no difference; an entry that could not be parsed is not ours.
bool is_ours(const std::optional<Schedule> &schedule, const QString &root)
{
    return schedule &&
           QDir::toNativeSeparators(absolute(QDir::fromNativeSeparators(schedule->root))) == native_root(root);
}

#ifdef Q_OS_WIN
// Our tasks stand in a folder of their own in Task Scheduler. Registering, asking and removing all
// build the path here, so they meet the same task.
QString task_path(const QString &root)
{
    return QStringLiteral("\\Velmora\\") + schedule_name(root);
}

QString xml_text(const QByteArray &bytes)
{
    // schtasks writes the task as UTF-16 with its mark; some versions in the console's code page.
    if (bytes.startsWith("\xFF\xFE") || (bytes.size() > 1 && bytes[1] == '\0'))
        return QString::fromUtf16(
            reinterpret_cast<const char16_t *>(bytes.constData() + (bytes.startsWith("\xFF\xFE") ? 2 : 0)),
            (bytes.size() - (bytes.startsWith("\xFF\xFE") ? 2 : 0)) / 2);
    return QString::fromLocal8Bit(bytes);
}
#else
// The folder under the user's configuration from which the user's own systemd reads units; no
// administrator's rights are needed.
QString units_folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/systemd/user");
}

// Replaces the file whole or leaves the old one. True means success here, unlike the functions
// that return a reason.
bool write_private(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.write(bytes) == bytes.size() && file.commit();
}

QString crontab_program()
{
    return QStandardPaths::findExecutable(QStringLiteral("crontab"));
}

// The user's crontab as `crontab -l` gives it: its lines, none when there is no crontab yet; nothing when
// it cannot be read (`error` says why).
std::optional<QStringList> crontab_lines(const QString &program, QString *error)
{
    const Ran ran = run(program, {QStringLiteral("-l")});
    if (!ran.error.isEmpty()) {
        *error = ran.error;
        return std::nullopt;
    }
    if (ran.exit_code != 0) {
        // cron's crontab says "no crontab for USER" and exits 1 while the user has none.
        if (QString::fromLocal8Bit(ran.err + ran.out).contains(QStringLiteral("no crontab for"), Qt::CaseInsensitive))
            return QStringList();
        *error = Tr::translate("schedule", "crontab -l failed: %1").arg(said_by(ran));
        return std::nullopt;
    }
    return QString::fromLocal8Bit(ran.out).split(u'\n', Qt::SkipEmptyParts);
}

// Puts the crontab back with `line` in place of any line of ours for ROOT (none: ours only go).
std::optional<QString> replace_crontab_line(const QString &program, const QString &root, const QString &line)
{
    // A crontab can only be replaced as a whole: the lines are read, ours for ROOT are dropped,
    // the new one is put last and everything goes back. Dropping first means that registering
    // twice leaves one line, not two.
    QString error;
    const std::optional<QStringList> lines = crontab_lines(program, &error);
    // Stops before anything is written: going on with an unread crontab would replace the user's
    // other lines with ours alone.
    if (!lines)
        return error;
    QStringList kept;
    for (const QString &other : *lines) {
        if (!is_ours(schedule_of_crontab_line(other), root))
            kept << other;
    }
    if (!line.isEmpty())
        kept << line;
    // The line break at the end matters, as cron may refuse or pass over a last line without one.
    const QByteArray text = (kept.join(u'\n') + u'\n').toLocal8Bit();
    const Ran ran = run(program, {QStringLiteral("-")}, &text);
    if (!ran.error.isEmpty() || ran.exit_code != 0)
        return Tr::translate("schedule", "crontab refused the line: %1")
            .arg(ran.error.isEmpty() ? said_by(ran) : ran.error);
    return std::nullopt;
}
#endif

// What the entry runs: its own time and ROOT, with the set-up kept for ROOT, or, for an entry made before
// the set-up was kept apart, the set-up on its own command line.
Schedule with_setup(Schedule entry, const std::optional<Schedule> &kept)
{
    if (!kept)
        return entry;
    // The kept set-up wins whole, empty texts included: an entry that still has --push on its own
    // line shows no push when the kept set-up has none.
    Schedule schedule = *kept;
    schedule.time = entry.time;
    schedule.root = entry.root;
    return schedule;
}

} // namespace

// Having systemctl installed is not enough: the user's own manager has to answer, which it does
// not in a plain cron job or many containers. The question gets 10 seconds, not the usual 30, for
// each of the start and the answer.
bool systemd_user_session()
{
#ifdef Q_OS_WIN
    return false;
#else
    if (QStandardPaths::findExecutable(QStringLiteral("systemctl")).isEmpty())
        return false;
    const Ran ran = run(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("show-environment")},
                        nullptr, 10000);
    return ran.error.isEmpty() && ran.exit_code == 0;
#endif
}

// Tells whether ROOT has an entry, where it stands and what it runs. Registered means that an
// entry for ROOT was found and understood; Unknown that the scheduler could not be asked or does
// not show what it holds. A damaged set-up does not end the search: its error is kept and the
// entry is still looked for.
Registration registered_schedule(const QString &root)
{
    Registration registration;
    std::optional<Schedule> kept;
    try {
        kept = night_setup(root);
    } catch (const SetupError &damaged) {
        registration.error = QString::fromUtf8(damaged.what());
    }
    // Does nothing for an entry of another fleet or one that could not be parsed, so it can be
    // handed every line of a crontab in turn.
    const auto found = [&](std::optional<Schedule> entry) {
        if (is_ours(entry, root)) {
            registration.state = Registration::State::Registered;
            registration.schedule = with_setup(*entry, kept);
        }
    };
    // Gives the kept set-up in place of the entry, so that a front end still has something to
    // show, and replaces an earlier error about the set-up with this one.
    const auto unknown = [&](const QString &why) {
        registration.state = Registration::State::Unknown;
        registration.error = why;
        registration.schedule = kept;
    };
#ifdef Q_OS_WIN
    registration.where = task_path(root);
    const Ran ran =
        run(QStringLiteral("schtasks"), {QStringLiteral("/Query"), QStringLiteral("/TN"), registration.where,
                                         QStringLiteral("/XML"), QStringLiteral("ONE")});
    if (!ran.error.isEmpty()) {
        unknown(Tr::translate("schedule", "Task Scheduler could not be asked: %1").arg(ran.error));
        return registration;
    }
    if (ran.exit_code != 0)
        return registration; // no such task
    // A scheduler that answers every query and prints nothing (Wine's) tells a task from none only by the
    // file it keeps the task in.
    if (ran.out.trimmed().isEmpty() &&
        !QFileInfo::exists(qEnvironmentVariable("SystemRoot") + QStringLiteral("\\System32\\Tasks") + registration.where))
        return registration;
    const QString xml = xml_text(ran.out);
    found(schedule_of_task(xml));
    // A scheduler that has the task and does not show it (Wine's prints nothing): the task is there, what it
    // runs is not known.
    if (registration.state == Registration::State::NotRegistered && !xml.contains(QStringLiteral("<Task")))
        unknown(Tr::translate("schedule", "Task Scheduler has the task but does not show what it runs"));
#else
    const QString base = units_folder() + u'/' + unit_name(root);
    registration.where = unit_name(root) + QStringLiteral(".timer");
    QFile service(base + QStringLiteral(".service"));
    QFile timer(base + QStringLiteral(".timer"));
    if (service.open(QIODevice::ReadOnly) && timer.open(QIODevice::ReadOnly)) {
        found(schedule_of_units(QString::fromUtf8(service.read(1024 * 1024)),
                                QString::fromUtf8(timer.read(1024 * 1024))));
        // A timer for ROOT settles it; without one the search goes on to the crontab, with the
        // registration still as it began.
        if (registration.state == Registration::State::Registered)
            return registration;
    }
    const QString crontab = crontab_program();
    // The crontab is asked only where no user session answers, which matches register_schedule: it
    // uses cron only in that case.
    if (crontab.isEmpty() || systemd_user_session())
        return registration;
    registration.where = QStringLiteral("crontab");
    QString error;
    const std::optional<QStringList> lines = crontab_lines(crontab, &error);
    if (!lines) {
        unknown(error);
        return registration;
    }
    for (const QString &line : *lines)
        found(schedule_of_crontab_line(line));
#endif
    return registration;
}

// Works in an order that can be taken back: check the paths, remember the old set-up, keep the new
// one, then make the entry. The set-up goes first so that an entry never runs before the file it
// depends on is there.
std::optional<QString> register_schedule(const QString &program, const QString &root, const Schedule &schedule,
                                         QString *crontab)
{
#ifdef Q_OS_WIN
    const EntryForm form = EntryForm::Task;
#else
    // systemd comes first, and cron is looked for only without it. `cron` stays empty when neither
    // is there, which is the case that hands the line back to the caller.
    const bool systemd = systemd_user_session();
    const QString cron = systemd ? QString() : crontab_program();
    const EntryForm form = systemd ? EntryForm::Systemd : EntryForm::Crontab;
#endif
    if (const std::optional<QString> refused = entry_refused(form, program, root))
        return refused;
    std::optional<Schedule> before;
    try {
        before = night_setup(root);
    } catch (const SetupError &) {
        // A damaged set-up is replaced, and not put back.
    }
    if (const std::optional<QString> failed = keep_night_setup(root, schedule))
        return failed;
    // An entry that could not be made leaves the set-up as it was.
    const auto undo = [&](const QString &why) -> std::optional<QString> {
        // The result of putting it back is not looked at: what the caller is told is why the entry
        // failed, the first cause.
        if (before)
            keep_night_setup(root, *before);
        else
            forget_night_setup(root);
        return why;
    };
#ifdef Q_OS_WIN
    Q_UNUSED(crontab);
    // The task goes to schtasks as a file: in a folder of this user's temporary folder, removed as soon as
    // the task is registered. (schtasks opens it for itself alone: it must be closed first.)
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/velmora-task-XXXXXX"));
    if (!folder.isValid())
        return undo(Tr::translate("schedule", "cannot write the task: %1").arg(folder.errorString()));
    QFile file(folder.filePath(QStringLiteral("task.xml")));
    const QString xml = task_xml(program, root, schedule.time, description_of(root));
    // The mark and then the text's 16-bit units as they lie in memory, two bytes each, to agree
    // with the encoding="UTF-16" that task_xml declares.
    QByteArray bytes("\xFF\xFE");
    bytes.append(reinterpret_cast<const char *>(xml.utf16()), xml.size() * 2);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        return undo(Tr::translate("schedule", "cannot write the task: %1").arg(file.errorString()));
    file.close();
    // /F replaces a task of the same name without asking, so the same call serves a first
    // registration and a change.
    const Ran ran = run(QStringLiteral("schtasks"),
                        {QStringLiteral("/Create"), QStringLiteral("/TN"), task_path(root), QStringLiteral("/XML"),
                         QDir::toNativeSeparators(file.fileName()), QStringLiteral("/F")});
    if (!ran.error.isEmpty())
        return undo(Tr::translate("schedule", "Task Scheduler could not be asked: %1").arg(ran.error));
    if (ran.exit_code != 0)
        return undo(Tr::translate("schedule", "Task Scheduler refused the task: %1").arg(said_by(ran)));
    return std::nullopt;
#else
    if (!systemd) {
        const QString line = crontab_line(program, root, schedule.time);
        if (!cron.isEmpty()) {
            if (const std::optional<QString> refused = replace_crontab_line(cron, root, line))
                return undo(*refused);
            return std::nullopt;
        }
        // Nothing here to register with: the set-up stays, for the line that names it.
        if (crontab)
            *crontab = line;
        return Tr::translate("schedule",
                             "there is no systemd user session here: add the line below with \"crontab -e\"");
    }
    const QString folder = units_folder();
    if (!QDir().mkpath(folder))
        return undo(Tr::translate("schedule", "cannot make the folder %1").arg(folder));
    const QString name = unit_name(root);
    // The two units share one name, by which systemd knows which service the timer starts.
    if (!write_private(folder + u'/' + name + QStringLiteral(".service"),
                       systemd_service(program, root, description_of(root)).toUtf8()) ||
        !write_private(folder + u'/' + name + QStringLiteral(".timer"),
                       systemd_timer(schedule.time, description_of(root)).toUtf8()))
        return undo(Tr::translate("schedule", "cannot write the timer's units into %1").arg(folder));
    // The order counts: daemon-reload makes systemd read the new files, and only then can enable
    // find the timer. --now starts the timer at once, so that it does not wait for the next login.
    for (const QStringList &arguments : {QStringList{QStringLiteral("--user"), QStringLiteral("daemon-reload")},
                                         QStringList{QStringLiteral("--user"), QStringLiteral("enable"),
                                                     QStringLiteral("--now"), name + QStringLiteral(".timer")}}) {
        const Ran ran = run(QStringLiteral("systemctl"), arguments);
        if (!ran.error.isEmpty() || ran.exit_code != 0)
            return undo(Tr::translate("schedule", "systemctl %1 failed: %2")
                            .arg(arguments.join(u' '), ran.error.isEmpty() ? said_by(ran) : ran.error));
    }
    return std::nullopt;
#endif
}

// Takes the entry away first and the set-up last: when the entry cannot be removed, it still finds
// its set-up at the next run.
std::optional<QString> unregister_schedule(const QString &root)
{
#ifdef Q_OS_WIN
    const Ran ran = run(QStringLiteral("schtasks"),
                        {QStringLiteral("/Delete"), QStringLiteral("/TN"), task_path(root), QStringLiteral("/F")});
    if (!ran.error.isEmpty())
        return Tr::translate("schedule", "Task Scheduler could not be asked: %1").arg(ran.error);
    if (ran.exit_code != 0)
        return Tr::translate("schedule", "Task Scheduler did not remove the task: %1").arg(said_by(ran));
#else
    const QString name = unit_name(root);
    const bool systemd = systemd_user_session();
    // Done while the unit files are still there, as systemctl needs the timer's file to undo its
    // link. The result is not looked at, since there may be no such timer.
    if (systemd)
        run(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("disable"), QStringLiteral("--now"),
                                          name + QStringLiteral(".timer")});
    const QString base = units_folder() + u'/' + name;
    for (const QString &unit : {base + QStringLiteral(".timer"), base + QStringLiteral(".service")}) {
        if (QFileInfo::exists(unit) && !QFile::remove(unit))
            return Tr::translate("schedule", "cannot remove %1").arg(unit);
    }
    if (systemd) {
        // Makes systemd forget the units whose files were just removed.
        run(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("daemon-reload")});
    } else if (const QString cron = crontab_program(); !cron.isEmpty()) {
        // An empty line adds nothing: only our lines for ROOT go, and the rest of the crontab is
        // put back.
        if (const std::optional<QString> refused = replace_crontab_line(cron, root, QString()))
            return refused;
    }
#endif
    return forget_night_setup(root);
}

} // namespace fleet
