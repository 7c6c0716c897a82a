/*
 * Builds the report from a fleet's history: a page per terminal under t/, then the style sheet and
 * the index. Writer::write loads the versions, the status, the failures and the template, and
 * makes one Row per terminal. The costly part of a page is its versions section: section_key sums
 * up what it depends on, section_from_previous takes it over from the last report when the key
 * matches, and versions_section builds it otherwise. The index comes last because the rows get
 * their counts of template differences while the pages are made.
 */
#include "report/pages.h"

#include "history/backup_history.h"
#include "history/fleet_status.h"
#include "history/stored_backup.h"
#include "i18n/language.h"
#include "ip/backup_store.h"
#include "ip/failure.h"
#include "ip/settings_copy.h"
#include "ip/settings_diff.h"
#include "ip/terminal_address.h"
#include "report/pictures.h"
#include "report/section_cache.h"
#include "json/json_writer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <map>
#include <vector>

namespace report {
namespace {

// Every page forbids scripts, plugins, frames and anything from the network: only its own style sheet
// and pictures load.
const char *const kPolicy = "default-src 'none'; img-src 'self' file:; style-src 'self' file:; "
                            "base-uri 'none'; form-action 'none'";

// The state colours hang on the class names that state_class returns, and the narrow layout on the
// data-label attributes the index puts on its cells. Renaming one here means renaming it there
// too.
const char *const kStyle =
    R"(body { font-family: "Noto Sans CJK JP", "Yu Gothic UI", "Meiryo", sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin-top: 1.6em; } h3 { font-size: 1em; margin-bottom: .3em; }
table { border-collapse: collapse; margin: .5em 0; } th, td { border: 1px solid #bbb; padding: .25em .6em; text-align: left; vertical-align: top; }
th { background: #eee; white-space: nowrap; } td.reason { max-width: 30em; overflow-wrap: anywhere; } td.value { font-family: "Noto Sans Mono CJK JP", "MS Gothic", monospace; font-size: 1em; white-space: pre-wrap; word-break: break-all; max-width: 40em; }
.state { font-weight: bold; white-space: nowrap; } td.name { min-width: 6em; max-width: 14em; overflow-wrap: anywhere; } td.when { white-space: nowrap; }
.failing { background: #f8d0d0; } .never { background: #fbe3c4; } .stale { background: #f7f1b5; } .ok { background: #d6f0d6; } .unknown, .resting { background: #e4e4e4; }
.summary span { display: inline-block; margin-right: 1em; padding: .2em .6em; border-radius: .3em; }
.version { border-top: 1px solid #ccc; padding-top: .4em; margin-top: 1em; }
.logos { display: flex; gap: 2em; } .logos figure { margin: 0; } .logos img { max-width: 320px; max-height: 240px; border: 1px solid #999; }
.failures li { margin: .15em 0; } .muted { color: #666; }
.banner { background: #f8d0d0; border: 2px solid #c00; padding: .5em; font-weight: bold; }
.scroll { overflow-x: auto; max-width: 100%; } img { max-width: 100%; height: auto; }
@media (max-width: 640px) {
  body { margin: .6em; } p, h1, h2, h3 { overflow-wrap: anywhere; } .logos { flex-wrap: wrap; gap: 1em; } .summary span { margin-bottom: .3em; }
  table.fleet, table.fleet tbody, table.fleet tr, table.fleet td { display: block; }
  table.fleet thead { display: none; }
  table.fleet tr { border: 1px solid #bbb; margin: .6em 0; }
  table.fleet td { border: none; border-top: 1px solid #eee; max-width: none; white-space: normal; }
  table.fleet td:empty { display: none; }
  table.fleet td[data-label]::before { content: attr(data-label) "："; font-weight: normal; color: #555; }
  td.path { white-space: nowrap; } td.value { max-width: 14em; }
}
)";

QString local(const QDateTime &moment)
{
    // The result holds nothing that needs escaping, so callers put it straight into HTML.
    return moment.isValid() ? moment.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QStringLiteral("—");
}

QString page(const QString &title, const QString &style_path, const QString &body)
{
    // One arg() call with all the values keeps a "%3" in a terminal's name or setting from being
    // taken for a place to fill. Only the title is escaped here; callers escape what goes into
    // `body`.
    return QStringLiteral(
               "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
               "<meta http-equiv=\"Content-Security-Policy\" content=\"%1\">\n"
               "<meta name=\"referrer\" content=\"no-referrer\">\n"
               "<title>%2</title>\n<link rel=\"stylesheet\" href=\"%3\">\n</head>\n<body>\n%4</body>\n</html>\n")
        .arg(QLatin1String(kPolicy), escaped(title), style_path, body);
}

// A file as people know it: the resource's Japanese name, the file name beside it.
QString file_label(const QString &file)
{
    // The labels are HTML-ready text. A file not in the list is shown under its own name, so a new
    // kind of file needs no change here to appear.
    static const std::pair<const char *, const char16_t *> kNames[] = {
        {"ui.json", u"UI設定"},
        {"StartupLogo.json", u"起動ロゴ"},
        {"AbnormalTemperature.json", u"体温異常"},
        {"MaskAlarm.json", u"マスク未着用"},
        {"MaskAndTempPass.json", u"マスク・体温OK"},
        {"LivenessWarning.json", u"生体検知警告"},
        {"StrangerWarning.json", u"未登録者警告"},
    };
    for (const auto &[name, label] : kNames) {
        // The caller gets markup back and must not escape it again; the file name has already been
        // escaped.
        if (file == QLatin1String(name))
            return QStringLiteral("%1<br><span class=\"muted\">%2</span>")
                .arg(QString::fromUtf16(label), escaped(file));
    }
    return escaped(file);
}

namespace sd = ip::settings_diff;

// What a page shows, so that a terminal whose every member changes every night still gives a page a
// browser opens, written within a bounded memory: the first differences of each version, with the count
// of the rest, and each value whole one click away while it is of a readable length.
constexpr std::size_t kShownDifferences = 200;
// The limit handed to sd::whole(). value_cell reads an empty answer from it as "too long to show".
constexpr qsizetype kWholeValueChars = 20000;
using history::BackupHistory;
using history::Version;

// Why a terminal last failed, in Japanese whatever language the night ran in.
QString failure_text(const history::TerminalStatus &status)
{
    // A recorded cause is worded anew in Japanese. Without one, the stored reason is shown as it
    // was written.
    return status.last_failure_cause ? ip::describe(status.last_failure_cause, &i18n::japanese())
                                     : status.last_failure_reason;
}

// Each night's failures, from the status branch's log: a line "ADDRESS failed: REASON" per terminal.
std::map<QString, std::vector<Failure>> failures_by_address(const BackupHistory &history)
{
    std::map<QString, std::vector<Failure>> failures;
    QString revision;
    try {
        // Any failure to find the branch counts as no record: the pages are then written without
        // failures and the run does not end.
        revision = history.branch_revision(history::status_branch(history.branch()));
    } catch (const std::exception &) {
        return failures; // no status kept yet
    }
    // The nights are taken in the order versions() gives them, newest first, so each terminal's
    // list is newest first too. versions_section walks it with a single cursor and relies on that.
    for (const Version &night : history.versions({}, revision)) {
        const QStringList lines = night.message.split(u'\n', Qt::SkipEmptyParts);
        // Starts at 1, since the first line is the message's heading and not a terminal's.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QString &line = lines[i];
            const qsizetype blank = line.indexOf(u' ');
            if (blank <= 0)
                continue;
            const QString rest = line.mid(blank + 1);
            // Searched for after the address, so a colon within the address does no harm, and only
            // the first ": " splits. "ADDRESS failed: timeout" has its blank at 7, leaves "failed:
            // timeout" with the colon at 6, and gives the word "failed" and the reason "timeout".
            // Without a ": " the whole rest is the word and the reason stays empty.
            const qsizetype colon = rest.indexOf(QStringLiteral(": "));
            Failure failure{night.time, colon < 0 ? rest : rest.left(colon),
                            colon < 0 ? QString() : rest.mid(colon + 2)};
            // Other lines of the message are dropped here. versions_section counts on these two
            // words being the only ones, and shows whatever is not "failed" as not run.
            if (failure.word == QStringLiteral("failed") || failure.word == QStringLiteral("skipped"))
                failures[line.left(blank)].push_back(std::move(failure));
        }
    }
    return failures;
}

// Writes one report and is used once: write() fills the members, and the other methods read them.
// It keeps a reference to the settings, which have to outlive it. m_pictures is built from
// m_folder, so m_folder has to stay declared before it.
class Writer
{
public:
    // `previous`: the last report, whose terminals' version sections are taken over where nothing they
    // show has changed since; empty for none.
    Writer(const Settings &settings, QString folder, QString previous)
        : m_settings(settings), m_folder(std::move(folder)), m_previous(std::move(previous)), m_pictures(m_folder)
    {}

    Summary write();

private:
    // One terminal, from the status or from the last version's folders. template_differences is
    // the full count and stays for the index; against_template holds the first kShownDifferences
    // of them and is emptied once the terminal's section is made. No count means no template, a
    // terminal absent from the last version, or files that could not be read.
    struct Row {
        history::TerminalStatus status;
        std::optional<history::State> state; // none: the history holds it, the status does not
        QString folder;                      // empty when the address is not one
        std::optional<int> template_differences;
        std::vector<sd::Difference> against_template;
    };

    void put(const QString &relative, const QByteArray &bytes);
    QString differences_table(const std::vector<sd::Difference> &differences, std::size_t total, const QString &older,
                              const QString &newer, const QString &prefix);
    QString terminal_page(const Row &row, const QString &versions);
    QString versions_section(const Row &row, const std::vector<Failure> &failures);
    QByteArray section_key(const Row &row, const std::vector<Failure> &failures, bool in_latest) const;
    std::optional<std::pair<QString, std::optional<int>>> section_from_previous(const Row &row, const QByteArray &key);
    ip::settings_copy::BackupSet set_at(int version, const QString &folder, const QString &address);
    QString state_text(const Row &row) const;
    static QString state_class(const Row &row);

    const Settings &m_settings;
    QString m_folder;
    QString m_previous;
    QByteArray m_template_hash; // of the template's files, read once
    std::optional<BackupHistory> m_history;
    std::vector<Version> m_versions;            // newest first, along the first parents
    QHash<QString, QList<int>> m_changed_by;    // folder -> indexes into m_versions, newest first
    QHash<QString, QSet<QString>> m_folders_at; // version id -> its terminal folders
    // Set by write() when the settings name a template; its presence also decides whether the
    // index has a template column.
    std::optional<ip::settings_copy::BackupSet> m_template;
    Pictures m_pictures;
    Summary m_summary;
};

void Writer::put(const QString &relative, const QByteArray &bytes)
{
    put_file(m_folder, relative, bytes);
}

// `differences` may be cut short while `total` is the true number. `prefix` leads from the page
// back to the report's folder, for the pictures' addresses. The result is the table, then a line
// for what was left out, then the logos.
QString Writer::differences_table(const std::vector<sd::Difference> &differences, std::size_t total,
                                  const QString &older, const QString &newer, const QString &prefix)
{
    if (differences.empty())
        return QStringLiteral("<p class=\"muted\">違いはありません。</p>\n");
    QString html =
        QStringLiteral("<div class=\"scroll\"><table>\n<tr><th>ファイル</th><th>項目</th><th>%1</th><th>%2</th></tr>\n")
            .arg(escaped(older), escaped(newer));
    QString logos;
    const auto value_cell = [](const std::optional<json::JsonValue> &value) {
        // Three outcomes: a value whose short form is already whole is shown plainly; one that is
        // too long gets the short form and a note; the others open on a click. An empty `whole`
        // never equals the short form, so it falls through to the second test.
        const QString short_form = sd::shown(value, &i18n::japanese());
        const std::optional<QString> whole = sd::whole(value, kWholeValueChars);
        if (whole == short_form)
            return escaped(short_form);
        if (!whole)
            return escaped(short_form) +
                   QStringLiteral("<br><span class=\"muted\">（全体は長すぎるため載せていません）</span>");
        return QStringLiteral("<details><summary>%1</summary>%2</details>").arg(escaped(short_form), escaped(*whole));
    };
    for (const sd::Difference &difference : differences) {
        std::optional<QString> old_picture;
        std::optional<QString> new_picture;
        // Other files are not asked for pictures; their values go through value_cell.
        if (difference.file == QStringLiteral("StartupLogo.json")) {
            old_picture = m_pictures.shown_picture(difference.backup, prefix);
            new_picture = m_pictures.shown_picture(difference.current, prefix);
        }
        // A value shown as a picture is never spelled out.
        QString before = old_picture ? QStringLiteral("画像（下に表示）") : value_cell(difference.backup);
        QString after = new_picture ? QStringLiteral("画像（下に表示）") : value_cell(difference.current);
        if (difference.file == QStringLiteral("StartupLogo.json")) {
            // One picture is enough for the pair to appear. The other side then reads as none,
            // which is how a logo that was added or removed shows.
            if (old_picture || new_picture) {
                logos +=
                    QStringLiteral(
                        "<div "
                        "class=\"logos\">\n<figure><h3>%1</h3>%2</figure>\n<figure><h3>%3</h3>%4</figure>\n</div>\n")
                        .arg(escaped(older),
                             old_picture ? *old_picture : QStringLiteral("<span class=\"muted\">なし</span>"),
                             escaped(newer),
                             new_picture ? *new_picture : QStringLiteral("<span class=\"muted\">なし</span>"));
            }
        }
        // The cells go in with one arg() call, since settings may themselves hold "%1". An empty
        // pointer stands for the whole file.
        html += QStringLiteral("<tr><td>%1</td><td class=\"path\">%2</td><td class=\"value\">%3</td><td "
                               "class=\"value\">%4</td></tr>\n")
                    .arg(file_label(difference.file),
                         difference.pointer.isEmpty() ? QStringLiteral("（全体）") : escaped(difference.pointer),
                         before, after);
    }
    html += QStringLiteral("</table></div>\n");
    // With 230 differences and 200 rows, the line says that 30 more of 230 are left out.
    if (total > differences.size())
        html += QStringLiteral("<p class=\"muted\">ほか %1 件の違いは載せていません（全 %2 件）。</p>\n")
                    .arg(total - differences.size())
                    .arg(total);
    return html + logos;
}

// Reads a terminal's files as they were at a version, given by its index in m_versions. An index
// out of range, or a version without the folder, gives an empty set, which versions_section takes
// as the terminal's absence.
ip::settings_copy::BackupSet Writer::set_at(int version, const QString &folder, const QString &address)
{
    if (version < 0 || version >= static_cast<int>(m_versions.size()))
        return {};
    const Version &at = m_versions[static_cast<std::size_t>(version)];
    // Many terminals ask about the same version, so its folder list is read once and kept as a set
    // under the version's id.
    auto known = m_folders_at.find(at.id);
    if (known == m_folders_at.end()) {
        const QStringList folders = m_history->folders_at(at.id);
        known = m_folders_at.insert(at.id, QSet<QString>(folders.begin(), folders.end()));
    }
    if (!known->contains(folder))
        return {}; // not in that version: every file differs
    return history::backup_at(*m_history, at, folder, address).set;
}

QString Writer::state_text(const Row &row) const
{
    if (!row.state)
        return QStringLiteral("状態の記録なし");
    // There is no default, so a compiler can warn when a State is added without its text here.
    // Stale quotes the limit from the settings and so needs stale_hours to be set.
    switch (*row.state) {
    case history::State::Failing: return QStringLiteral("失敗中（%1回連続）").arg(row.status.consecutive_failures);
    case history::State::NeverBackedUp: return QStringLiteral("未バックアップ");
    case history::State::Stale: return QStringLiteral("古い（%1時間以上成功なし）").arg(*m_settings.stale_hours);
    case history::State::Ok: return QStringLiteral("正常");
    case history::State::OutOfService: return QStringLiteral("休止中");
    }
    return {};
}

QString Writer::state_class(const Row &row)
{
    if (!row.state)
        return QStringLiteral("unknown");
    // The same name marks the state cell on a terminal's page, the row in the index, and a rule in
    // kStyle.
    switch (*row.state) {
    case history::State::Failing: return QStringLiteral("failing");
    case history::State::NeverBackedUp: return QStringLiteral("never");
    case history::State::Stale: return QStringLiteral("stale");
    case history::State::Ok: return QStringLiteral("ok");
    case history::State::OutOfService: return QStringLiteral("resting");
    }
    return {};
}

QString Writer::terminal_page(const Row &row, const QString &versions)
{
    // Called on each run even when the versions section is taken over, because the state above it
    // may change every night. `versions` is finished HTML and goes in as it is.
    const history::TerminalStatus &status = row.status;
    const QString heading = status.name.isEmpty()
                                ? status.address
                                : status.name + QStringLiteral("（") + status.address + QStringLiteral("）");
    // The heading is escaped here for the body, but handed to page() plain, since page() escapes
    // its title itself.
    QString body =
        QStringLiteral("<p><a href=\"../index.html\">← 端末の一覧</a></p>\n<h1>%1</h1>\n").arg(escaped(heading));
    body += QStringLiteral("<div class=\"scroll\"><table>\n<tr><th>状態</th><td class=\"state %1\">%2</td></tr>\n")
                .arg(state_class(row), escaped(state_text(row)));
    body += QStringLiteral("<tr><th>最終試行</th><td>%1</td></tr>\n<tr><th>最終成功</th><td>%2</td></tr>\n")
                .arg(local(status.last_attempt), local(status.last_success));
    body += QStringLiteral("<tr><th>最終変更</th><td>%1 %2</td></tr>\n")
                .arg(local(status.last_change), escaped(status.last_change_version.left(7)));
    body += QStringLiteral("<tr><th>最後の失敗</th><td>%1 %2</td></tr>\n</table></div>\n")
                .arg(local(status.last_failure), escaped(failure_text(status)));
    body += versions;
    // The page lies in t/, one level below the style sheet and the index, hence the "../" in both
    // links.
    return page(heading + QStringLiteral(" — Velmora"), QStringLiteral("../style.css"), body);
}

// What a terminal's page shows below its state: the template's differences, the versions that changed it
// and the nights it failed. Only this part costs reading the history, and it depends on nothing the
// nightly status changes: a night that did not touch the terminal leaves it as it was.
QString Writer::versions_section(const Row &row, const std::vector<Failure> &failures)
{
    const history::TerminalStatus &status = row.status;
    // Indexes into m_versions, newest first. A row whose folder changed in no version gets an
    // empty list, and the loop below does not run.
    const QList<int> changed = m_changed_by.value(row.folder);
    QString body;
    if (m_template && row.template_differences) {
        // The heading has the full count, while the table shows at most kShownDifferences rows.
        // The right column is named after the newest version that changed this terminal: later
        // versions left its folder as it was. front() needs at least one such version.
        body += QStringLiteral("<h2>テンプレートとの違い（%1件）</h2>\n").arg(*row.template_differences);
        body += differences_table(
            row.against_template, static_cast<std::size_t>(*row.template_differences), QStringLiteral("テンプレート"),
            QStringLiteral("最新（%1）").arg(m_versions[static_cast<std::size_t>(changed.front())].short_id),
            QStringLiteral("../"));
    }

    body += QStringLiteral("<h2>この端末を変えたバージョン（新しい順、%1件）</h2>\n").arg(changed.size());
    // The failures come between the versions: each after the version before it.
    std::size_t failure = 0;
    // Takes the failures from the shared cursor on, as far back as `since`, so successive calls
    // hand out each failure once. With failures on days 9, 7 and 2 and versions from days 8 and 3,
    // the calls give 9, then 7, and the last one, without a date, gives 2. A failure at the very
    // moment of a version counts as after it.
    const auto failures_after = [&](const QDateTime &since) {
        QString items;
        while (failure < failures.size() && (!since.isValid() || failures[failure].time >= since)) {
            const Failure &f = failures[failure++];
            items += QStringLiteral("<li>%1 %2%3</li>\n")
                         .arg(local(f.time),
                              f.word == QStringLiteral("failed") ? QStringLiteral("失敗") : QStringLiteral("未実行"),
                              f.reason.isEmpty() ? QString() : QStringLiteral("：") + escaped(f.reason));
        }
        // An empty result lets the caller leave out the heading as well.
        return items.isEmpty() ? QString()
                               : QStringLiteral("<ul class=\"failures\">\n") + items + QStringLiteral("</ul>\n");
    };
    if (changed.isEmpty()) {
        body += QStringLiteral("<p class=\"muted\">この端末のバックアップを含むバージョンはありません。</p>\n");
    }
    // The terminal's folder at the version before one that changed it is the folder at the next older
    // version that changed it: each version's files are read once, the older set carried to the next turn.
    std::optional<ip::settings_copy::BackupSet> carried;
    for (qsizetype turn = 0; turn < changed.size(); ++turn) {
        const int index = changed[turn];
        const Version &version = m_versions[static_cast<std::size_t>(index)];
        // Failures newer than this version come above it, which keeps the whole page in falling
        // order of time.
        const QString failed_since = failures_after(version.time);
        if (!failed_since.isEmpty())
            body += QStringLiteral("<h3>%1 より後の失敗</h3>\n").arg(escaped(version.short_id)) + failed_since;
        std::vector<sd::Difference> differences;
        std::size_t total = 0;
        QString error;
        // -1 stands for "not the first version"; 0 or more is a number of files, so an empty
        // beginning is still told apart.
        int began_with = -1; // the terminal's first version: the number of files it began with
        try {
            // `carried` is empty on the first turn, and after a turn whose reading failed; the set
            // is then read here.
            const ip::settings_copy::BackupSet newer_set =
                carried ? std::move(*carried) : set_at(index, row.folder, status.address);
            // A moved-from optional still holds a value. Without the reset, a failed read below
            // would leave the emptied set to be used as the next turn's version.
            carried.reset();
            if (turn + 1 < changed.size())
                carried = set_at(changed[turn + 1], row.folder, status.address);
            // An older set without files counts as none, so a terminal that was removed and came
            // back starts a new record and is not listed value by value.
            const bool first = !carried || (!carried->config && carried->resources.empty());
            if (first)
                // The terminal's first version is where its record begins, not a list of every value added.
                began_with = (newer_set.config ? 1 : 0) + static_cast<int>(newer_set.resources.size());
            else
                total = sd::compare_sets(*carried, newer_set, differences, kShownDifferences);
        } catch (const std::exception &e) {
            // The error is kept as text for this version alone; the other versions are still read
            // and shown.
            error = QString::fromUtf8(e.what());
        }
        // Names the version just before this one in the whole history, though the files were read
        // at the next older one that changed the terminal. With changes at indexes 2 and 5, the
        // set comes from 5 and the label from 3: nothing touched the folder in between.
        const QString older =
            index + 1 < static_cast<int>(m_versions.size())
                ? QStringLiteral("変更前（%1）").arg(m_versions[static_cast<std::size_t>(index) + 1].short_id)
                : QStringLiteral("変更前（なし）");
        const QString newer = QStringLiteral("変更後（%1）").arg(version.short_id);
        body += QStringLiteral("<div class=\"version\">\n<h3>%1 · %2</h3>\n<p class=\"muted\">%3</p>\n")
                    .arg(local(version.time), escaped(version.short_id),
                         escaped(history::said_summary(version.summary, &i18n::japanese())));
        // An error comes first, because a failed comparison may leave the differences empty, which
        // the table would show as no change at all.
        body += !error.isEmpty()  ? QStringLiteral("<p>読めません：%1</p>\n").arg(escaped(error))
                : began_with >= 0 ? QStringLiteral("<p>記録開始（ファイル %1 個）</p>\n").arg(began_with)
                                  : differences_table(differences, total, older, newer, QStringLiteral("../"));
        body += QStringLiteral("</div>\n");
        // Counted per block written; section_from_previous adds the same number by counting the
        // blocks in the section it takes over.
        ++m_summary.versions;
    }
    // No date, so this takes everything still left, which is the whole list when no version holds
    // the terminal.
    const QString earlier = failures_after({});
    if (!earlier.isEmpty())
        body += QStringLiteral("<h3>それより前の失敗</h3>\n") + earlier;
    return body;
}

QByteArray Writer::section_key(const Row &row, const std::vector<Failure> &failures, bool in_latest) const
{
    // Whatever versions_section shows has to be covered by this key; something left out would let
    // an outdated section be taken over. The template's hash covers its contents, and `in_latest`
    // decides whether a comparison with the template is made.
    SectionKey key(row.status.address, row.folder, m_template_hash, in_latest);
    for (const int index : m_changed_by.value(row.folder)) {
        const Version &version = m_versions[static_cast<std::size_t>(index)];
        // The short id of the version before is part of the key because the table's left column
        // names it.
        key.add_version(version.id, version.short_id,
                        index + 1 < static_cast<int>(m_versions.size())
                            ? m_versions[static_cast<std::size_t>(index) + 1].short_id
                            : QString());
    }
    return key.finish(failures);
}

// The terminal's versions section as the last report wrote it, when it was made from the same things,
// with its count of differences from the template; its pictures are taken over too.
std::optional<std::pair<QString, std::optional<int>>> Writer::section_from_previous(const Row &row,
                                                                                    const QByteArray &key)
{
    // Without a last report, or without a folder and so without a page, there is nothing to look
    // up.
    if (m_previous.isEmpty() || row.folder.isEmpty())
        return std::nullopt;
    std::optional<CachedSection> cached =
        cached_section(m_previous + QStringLiteral("/t/") + row.folder + QStringLiteral(".html"), key);
    if (!cached)
        return std::nullopt;
    // Its pictures, linked from the last report (or copied where links cannot be made).
    for (const QString &name : std::as_const(cached->pictures)) {
        // One picture that cannot be taken over gives up the whole section, and write() builds it
        // anew; a section kept without it would point to a missing file.
        if (!m_pictures.take_over(m_previous, name))
            return std::nullopt;
    }
    // The text searched for has to stay the same as the opening tag versions_section writes, or
    // the summary would miss the versions taken over. Counted before the HTML is moved out below.
    m_summary.versions += static_cast<int>(cached->html.count(QStringLiteral("<div class=\"version\">")));
    return std::pair{std::move(cached->html), cached->template_differences};
}

Summary Writer::write()
{
    // Each load below has its own error: the history and the status end in ReportError, an
    // unusable template in ReportRefused, as a usage error.
    try {
        m_history.emplace(BackupHistory::open(m_settings.root));
        if (!m_settings.branch.isEmpty())
            m_history->read_branch(m_settings.branch);
    } catch (const std::exception &error) {
        throw ReportError(error.what());
    }
    history::FleetStatus status;
    // Without a status file the status stays empty; the terminals then come from the last
    // version's folders alone and are shown without a state.
    if (const std::optional<QByteArray> text =
            m_history->read_side_file(history::status_branch(m_history->branch()), QLatin1String(history::kStatusFile),
                                      history::kMaxStatusBytes)) {
        try {
            status = history::parse_status(*text);
        } catch (const std::exception &error) {
            throw ReportError(QCoreApplication::translate("report", "the terminals' status cannot be read: %1")
                                  .arg(QString::fromUtf8(error.what()))
                                  .toStdString());
        }
    }
    m_versions = m_history->versions();
    // Going from the newest version to the oldest appends the indexes in rising order, so each
    // folder's list is newest first, as versions_section and its front() expect.
    for (int i = 0; i < static_cast<int>(m_versions.size()); ++i) {
        for (const QString &folder : m_history->folders_changed(m_versions[static_cast<std::size_t>(i)].id))
            m_changed_by[folder].append(i);
    }
    std::map<QString, std::vector<Failure>> failures = failures_by_address(*m_history);

    if (!m_settings.templ.isEmpty()) {
        try {
            m_template = ip::settings_copy::load_backup(ip::BackupStore(m_settings.templ));
            // This error is thrown inside the try on purpose of its text: the catch below wraps
            // it, with the template's path, into a ReportRefused.
            if (!m_template->config)
                throw ReportError(
                    QCoreApplication::translate("report", "it holds no backup (no ui.json)").toStdString());
        } catch (const std::exception &error) {
            throw ReportRefused(QCoreApplication::translate("report", "the template \"%1\" cannot be read: %2")
                                    .arg(QDir::toNativeSeparators(m_settings.templ), QString::fromUtf8(error.what()))
                                    .toStdString());
        }
    }

    std::vector<Row> rows;
    QSet<QString> listed;
    const bool stopped = history::job_stopped(status, m_settings.stale_hours, m_settings.now);
    // When the nightly job has stopped, states are judged as of its last record. Measured against
    // now, terminals would turn stale merely because nothing ran; the banner on the index tells of
    // the stop instead.
    const QDateTime as_of = stopped ? status.updated : m_settings.now;
    for (history::TerminalStatus &terminal : history::worst_first(status, m_settings.stale_hours, as_of)) {
        Row row{terminal, history::state_of(terminal, m_settings.stale_hours, as_of), {}, {}, {}};
        // An address that cannot be parsed leaves the folder empty: the terminal gets a row in the
        // index, but no link and no page.
        if (const std::optional<ip::Endpoint> endpoint = ip::parse_endpoint(terminal.address))
            row.folder = history::folder_of_address(*endpoint);
        listed.insert(row.folder);
        rows.push_back(std::move(row));
    }
    // Terminals the last version holds that no status names (a history older than its status).
    QSet<QString> latest; // the folders the last version holds
    if (!m_versions.empty()) {
        QStringList folders = m_history->folders_at(m_versions.front().id);
        // Sorted, so that the rows added below come in the same order on each run.
        folders.sort();
        latest = QSet<QString>(folders.begin(), folders.end());
        for (const QString &folder : folders) {
            if (listed.contains(folder))
                continue;
            // The state stays unset, which state_text and state_class show as having no record. A
            // folder name that gives no address stands in as the address itself.
            Row row;
            row.status.address = history::address_of_folder(folder).value_or(folder);
            row.folder = folder;
            rows.push_back(std::move(row));
        }
    }
    if (m_template) {
        // Covers the configuration and the name and value of each resource, so a changed template
        // changes every terminal's key, and the sections are compared with it anew.
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (m_template->config)
            hash.addData(QByteArray::fromStdString(json::to_json_text(*m_template->config)));
        for (const auto &[name, value] : m_template->resources) {
            hash.addData(QByteArray(name.data(), static_cast<qsizetype>(name.size())));
            hash.addData(QByteArray::fromStdString(json::to_json_text(value)));
        }
        m_template_hash = hash.result().toHex();
    }

    // Each terminal's page: its state as the status has it now, then its versions section, taken from the
    // last report where nothing it shows has changed since (a night changes few terminals).
    const std::vector<Failure> no_failures;
    for (Row &row : rows) {
        if (row.folder.isEmpty())
            continue;
        // find() does not add an entry for a terminal without failures, as operator[] would.
        // `mine` refers to the map or to no_failures, both of which outlive the loop.
        const auto found = failures.find(row.status.address);
        const std::vector<Failure> &mine = found == failures.end() ? no_failures : found->second;
        const QByteArray key = section_key(row, mine, latest.contains(row.folder));
        QString section;
        if (std::optional<std::pair<QString, std::optional<int>>> taken = section_from_previous(row, key)) {
            section = std::move(taken->first);
            // The count comes back with the section, because the index needs it although nothing
            // was compared on this run.
            row.template_differences = taken->second;
        } else {
            if (m_template && latest.contains(row.folder)) {
                try {
                    std::vector<sd::Difference> differences;
                    // Index 0 is the newest version, and `latest` holds just the folders found in
                    // it.
                    const ip::settings_copy::BackupSet now = set_at(0, row.folder, row.status.address);
                    if (now.config || !now.resources.empty()) {
                        // The template goes first and so fills the left column. The return value
                        // is the full number, even when fewer differences are kept.
                        row.template_differences =
                            static_cast<int>(sd::compare_sets(*m_template, now, differences, kShownDifferences));
                        row.against_template = std::move(differences);
                    }
                } catch (const std::exception &) {
                    // unreadable: shown without a count
                }
            }
            // The count is set before this line because versions_section reads it for its heading.
            // The key and the count go in with the section, for cached_section to find in the next
            // report.
            section = keyed_section(key, row.template_differences, versions_section(row, mine));
            // The rows live on until the index is written; giving the memory back here keeps only
            // one terminal's differences at a time. clear() alone would keep the capacity.
            row.against_template.clear();
            row.against_template.shrink_to_fit();
        }
        put(QStringLiteral("t/%1.html").arg(row.folder), terminal_page(row, section).toUtf8());
    }

    put(QStringLiteral("style.css"), QByteArray(kStyle));
    // Each row falls into exactly one of the first six, so they add up to the number of rows;
    // `differ` is counted apart from them.
    int failing = 0, never = 0, stale = 0, ok = 0, resting = 0, unknown = 0, differ = 0;
    QString table;
    for (const Row &row : rows) {
        if (!row.state)
            ++unknown;
        else if (*row.state == history::State::Failing)
            ++failing;
        else if (*row.state == history::State::NeverBackedUp)
            ++never;
        else if (*row.state == history::State::Stale)
            ++stale;
        else if (*row.state == history::State::OutOfService)
            ++resting;
        else
            ++ok;
        if (row.template_differences.value_or(0) > 0)
            ++differ;
        // Escaped first and wrapped in the link afterwards, so the link's own markup stays whole.
        QString address = escaped(row.status.address);
        if (!row.folder.isEmpty()) {
            address = QStringLiteral("<a href=\"t/%1.html\">%2</a>").arg(row.folder, address);
        }
        QString templ;
        // A dash says that nothing could be compared, which is not the same as zero differences.
        // The cell exists only with a template, to match the heading row below.
        if (m_template)
            templ = QStringLiteral("<td data-label=\"テンプレート\">%1</td>")
                        .arg(!row.template_differences ? QStringLiteral("—")
                             : *row.template_differences == 0
                                 ? QStringLiteral("同じ")
                                 : QStringLiteral("%1件の違い").arg(*row.template_differences));
        // Since when, with the number of nights, for a terminal that fails; when it came back, for one that
        // recovered in the last week.
        QString since;
        if (row.status.consecutive_failures > 0) {
            // A status that does not say since when falls back on the last failure.
            const QDateTime first =
                row.status.failing_since.isValid() ? row.status.failing_since : row.status.last_failure;
            since = QStringLiteral("%1（%2夜）").arg(local(first)).arg(row.status.consecutive_failures);
        } else if (row.status.last_recovery.isValid() && row.status.last_recovery.secsTo(m_settings.now) <= 7 * 86400) {
            since = QStringLiteral("回復（%1）")
                        .arg(row.status.last_recovery.toLocalTime().toString(QStringLiteral("MM-dd")));
        }
        // Each cell names its column, for a phone's narrow screen where the rows fold into cards.
        table +=
            QStringLiteral(
                "<tr class=\"%1\"><td class=\"state\">%2</td><td class=\"name\" data-label=\"名前\">%3</td>"
                "<td data-label=\"アドレス\">%4</td><td class=\"when\" data-label=\"最終成功\">%5</td>"
                "<td class=\"when\" data-label=\"最終変更\">%6</td><td class=\"when\" data-label=\"失敗開始\">%7</td>"
                "<td class=\"reason\" data-label=\"理由\">%8</td>%9</tr>\n")
                .arg(state_class(row), escaped(state_text(row)), escaped(row.status.name), address,
                     local(row.status.last_success),
                     // Changed only by its first backup: never changed, as a person reads it.
                     m_changed_by.value(row.folder).size() > 1 ? local(row.status.last_change) : QString(), since,
                     row.status.consecutive_failures > 0 || !row.status.last_success.isValid()
                         ? escaped(failure_text(row.status))
                         : QString(),
                     templ);
        ++m_summary.terminals;
    }
    // A title from the settings wins. Without one, a branch other than the default names the
    // report, so that two sites' reports can be told apart.
    const QString title = m_settings.title.isEmpty() && m_history->branch() != QLatin1String(history::kDefaultBranch)
                              ? m_history->branch()
                              : m_settings.title;
    const QString heading =
        title.isEmpty() ? QStringLiteral("Velmora 端末の状態") : QStringLiteral("%1 — Velmora 端末の状態").arg(title);
    QString body = QStringLiteral("<h1>%1（%2台）</h1>\n").arg(escaped(heading), QString::number(rows.size()));
    if (stopped)
        body +=
            QStringLiteral("<p class=\"banner\">毎晩のバックアップが %1 から動いていません。タスクを確かめてください。"
                           "下の状態はその夜のものです。</p>\n")
                .arg(local(status.updated));
    // The numbers are filled in before the two optional parts, and each of those has its own
    // number filled in already, so the chained calls find no stray placeholder. Resting and
    // unknown terminals are mentioned only when there are some.
    body +=
        QStringLiteral("<p class=\"summary\"><span class=\"failing\">失敗中 %1台</span><span "
                       "class=\"never\">未バックアップ %2台</span>"
                       "<span class=\"stale\">古い %3台</span><span class=\"ok\">正常 %4台</span>%5%6</p>\n")
            .arg(failing)
            .arg(never)
            .arg(stale)
            .arg(ok)
            .arg(resting > 0 ? QStringLiteral("<span class=\"resting\">休止中 %1台</span>").arg(resting) : QString())
            .arg(unknown > 0 ? QStringLiteral("<span class=\"unknown\">記録なし %1台</span>").arg(unknown) : QString());
    body += QStringLiteral("<p class=\"muted\">%1 現在（状態の記録：%2）。バージョン %3件。</p>\n")
                .arg(local(m_settings.now), local(status.updated))
                .arg(m_versions.size());
    if (m_template)
        body += QStringLiteral("<p>テンプレート「%1」と違う端末：%2台</p>\n")
                    .arg(escaped(QDir::toNativeSeparators(m_settings.templ)), QString::number(differ));
    // The optional last heading follows the same condition as the cell in each row; otherwise the
    // columns would not line up.
    body += QStringLiteral(
                "<table class=\"fleet\">\n<thead><tr><th>状態</th><th>名前</th><th>アドレス</th><th>最終成功</th>"
                "<th>最終変更</th><th>失敗開始</th><th>最後の失敗の理由</th>%1</tr></thead>\n<tbody>\n")
                .arg(m_template ? QStringLiteral("<th>テンプレート</th>") : QString());
    body += table + QStringLiteral("</tbody></table>\n");
    // Written after the terminals' pages, so a link in it leads to a page already there.
    put(QStringLiteral("index.html"), page(heading, QStringLiteral("style.css"), body).toUtf8());
    // Read at the end, because pictures are added while the terminals' sections are made or taken
    // over.
    m_summary.images = m_pictures.count();
    return m_summary;
}

} // namespace

Summary write_pages(const Settings &settings, const QString &folder, const QString &previous)
{
    // The Writer lives for this one call, so its reference to `settings` stays good. `folder`
    // should hold no pages yet, since put_file refuses to overwrite.
    return Writer(settings, folder, previous).write();
}

void put_file(const QString &folder, const QString &relative, const QByteArray &bytes)
{
    const QString path = folder + u'/' + relative;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // The size is compared because write() may take fewer bytes than given, and flush() brings out
    // errors that buffering would hide until the file is closed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() || !file.flush())
        throw ReportError(QCoreApplication::translate("report", "cannot write \"%1\": %2")
                              .arg(QDir::toNativeSeparators(path), file.errorString())
                              .toStdString());
}

QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    // Replacing character by character avoids the trap of repeated search and replace, where the
    // ampersand of one replacement is caught by the next. The result is meant for element text and
    // quoted attributes alike.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QStringLiteral("&amp;"); break;
        case u'<': out += QStringLiteral("&lt;"); break;
        case u'>': out += QStringLiteral("&gt;"); break;
        case u'"': out += QStringLiteral("&quot;"); break;
        case u'\'': out += QStringLiteral("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

} // namespace report
