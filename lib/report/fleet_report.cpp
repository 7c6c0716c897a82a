#include "report/fleet_report.h"

#include "fileio/file_io.h"
#include "fileio/folder_lock.h"
#include "fileio/folder_swap.h"
#include "history/backup_history.h"
#include "history/fleet_status.h"
#include "history/stored_backup.h"
#include "i18n/language.h"
#include "ip/backup_store.h"
#include "ip/failure.h"
#include "ip/settings_copy.h"
#include "ip/settings_diff.h"
#include "ip/terminal_address.h"
#include "report/html.h"
#include "report/pictures.h"
#include "report/section_cache.h"
#include "json/json_writer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <map>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace report {
namespace {

namespace sd = ip::settings_diff;

// What a page shows, so that a terminal whose every member changes every night still gives a page a
// browser opens, written within a bounded memory: the first differences of each version, with the count
// of the rest, and each value whole one click away while it is of a readable length.
constexpr std::size_t kShownDifferences = 200;
constexpr qsizetype kWholeValueChars = 20000;
using history::BackupHistory;
using history::Version;

// Why a terminal last failed, in Japanese whatever language the night ran in.
QString failure_text(const history::TerminalStatus &status)
{
    return status.last_failure_cause ? ip::describe(status.last_failure_cause, &i18n::japanese())
                                     : status.last_failure_reason;
}

// Each night's failures, from the status branch's log: a line "ADDRESS failed: REASON" per terminal.
std::map<QString, std::vector<Failure>> failures_by_address(const BackupHistory &history)
{
    std::map<QString, std::vector<Failure>> failures;
    QString revision;
    try {
        revision = history.branch_revision(history::status_branch(history.branch()));
    } catch (const std::exception &) {
        return failures; // no status kept yet
    }
    for (const Version &night : history.versions({}, revision)) {
        const QStringList lines = night.message.split(u'\n', Qt::SkipEmptyParts);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QString &line = lines[i];
            const qsizetype blank = line.indexOf(u' ');
            if (blank <= 0)
                continue;
            const QString rest = line.mid(blank + 1);
            const qsizetype colon = rest.indexOf(QStringLiteral(": "));
            Failure failure{night.time, colon < 0 ? rest : rest.left(colon), colon < 0 ? QString() : rest.mid(colon + 2)};
            if (failure.word == QStringLiteral("failed") || failure.word == QStringLiteral("skipped"))
                failures[line.left(blank)].push_back(std::move(failure));
        }
    }
    return failures;
}

class Writer
{
public:
    // `previous`: the last report, whose terminals' version sections are taken over where nothing they
    // show has changed since; empty for none.
    Writer(const Settings &settings, QString folder, QString previous)
        : m_settings(settings), m_folder(std::move(folder)), m_previous(std::move(previous)), m_pictures(m_folder)
    {
    }

    Summary write();

private:
    struct Row {
        history::TerminalStatus status;
        std::optional<history::State> state; // none: the history holds it, the status does not
        QString folder;                    // empty when the address is not one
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
    std::vector<Version> m_versions;                 // newest first, along the first parents
    QHash<QString, QList<int>> m_changed_by;          // folder -> indexes into m_versions, newest first
    QHash<QString, QSet<QString>> m_folders_at;       // version id -> its terminal folders
    std::optional<ip::settings_copy::BackupSet> m_template;
    Pictures m_pictures;
    Summary m_summary;
};

void Writer::put(const QString &relative, const QByteArray &bytes)
{
    put_file(m_folder, relative, bytes);
}

QString Writer::differences_table(const std::vector<sd::Difference> &differences, std::size_t total,
                                  const QString &older, const QString &newer, const QString &prefix)
{
    if (differences.empty())
        return QStringLiteral("<p class=\"muted\">違いはありません。</p>\n");
    QString html = QStringLiteral("<div class=\"scroll\"><table>\n<tr><th>ファイル</th><th>項目</th><th>%1</th><th>%2</th></tr>\n")
                       .arg(escaped(older), escaped(newer));
    QString logos;
    const auto value_cell = [](const std::optional<json::JsonValue> &value) {
        const QString short_form = sd::shown(value, &i18n::japanese());
        const std::optional<QString> whole = sd::whole(value, kWholeValueChars);
        if (whole == short_form)
            return escaped(short_form);
        if (!whole)
            return escaped(short_form) + QStringLiteral("<br><span class=\"muted\">（全体は長すぎるため載せていません）</span>");
        return QStringLiteral("<details><summary>%1</summary>%2</details>").arg(escaped(short_form), escaped(*whole));
    };
    for (const sd::Difference &difference : differences) {
        std::optional<QString> old_picture;
        std::optional<QString> new_picture;
        if (difference.file == QStringLiteral("StartupLogo.json")) {
            old_picture = m_pictures.shown_picture(difference.backup, prefix);
            new_picture = m_pictures.shown_picture(difference.current, prefix);
        }
        // A value shown as a picture is never spelled out.
        QString before = old_picture ? QStringLiteral("画像（下に表示）") : value_cell(difference.backup);
        QString after = new_picture ? QStringLiteral("画像（下に表示）") : value_cell(difference.current);
        if (difference.file == QStringLiteral("StartupLogo.json")) {
            if (old_picture || new_picture) {
                logos += QStringLiteral("<div class=\"logos\">\n<figure><h3>%1</h3>%2</figure>\n<figure><h3>%3</h3>%4</figure>\n</div>\n")
                             .arg(escaped(older),
                                  old_picture ? *old_picture : QStringLiteral("<span class=\"muted\">なし</span>"),
                                  escaped(newer),
                                  new_picture ? *new_picture : QStringLiteral("<span class=\"muted\">なし</span>"));
            }
        }
        html += QStringLiteral("<tr><td>%1</td><td class=\"path\">%2</td><td class=\"value\">%3</td><td class=\"value\">%4</td></tr>\n")
                    .arg(file_label(difference.file),
                         difference.pointer.isEmpty() ? QStringLiteral("（全体）") : escaped(difference.pointer), before, after);
    }
    html += QStringLiteral("</table></div>\n");
    if (total > differences.size())
        html += QStringLiteral("<p class=\"muted\">ほか %1 件の違いは載せていません（全 %2 件）。</p>\n")
                    .arg(total - differences.size())
                    .arg(total);
    return html + logos;
}

ip::settings_copy::BackupSet Writer::set_at(int version, const QString &folder, const QString &address)
{
    if (version < 0 || version >= static_cast<int>(m_versions.size()))
        return {};
    const Version &at = m_versions[static_cast<std::size_t>(version)];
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
    switch (*row.state) {
    case history::State::Failing:
        return QStringLiteral("失敗中（%1回連続）").arg(row.status.consecutive_failures);
    case history::State::NeverBackedUp:
        return QStringLiteral("未バックアップ");
    case history::State::Stale:
        return QStringLiteral("古い（%1時間以上成功なし）").arg(*m_settings.stale_hours);
    case history::State::Ok:
        return QStringLiteral("正常");
    case history::State::OutOfService:
        return QStringLiteral("休止中");
    }
    return {};
}

QString Writer::state_class(const Row &row)
{
    if (!row.state)
        return QStringLiteral("unknown");
    switch (*row.state) {
    case history::State::Failing:
        return QStringLiteral("failing");
    case history::State::NeverBackedUp:
        return QStringLiteral("never");
    case history::State::Stale:
        return QStringLiteral("stale");
    case history::State::Ok:
        return QStringLiteral("ok");
    case history::State::OutOfService:
        return QStringLiteral("resting");
    }
    return {};
}

QString Writer::terminal_page(const Row &row, const QString &versions)
{
    const history::TerminalStatus &status = row.status;
    const QString heading = status.name.isEmpty() ? status.address : status.name + QStringLiteral("（") + status.address + QStringLiteral("）");
    QString body = QStringLiteral("<p><a href=\"../index.html\">← 端末の一覧</a></p>\n<h1>%1</h1>\n").arg(escaped(heading));
    body += QStringLiteral("<div class=\"scroll\"><table>\n<tr><th>状態</th><td class=\"state %1\">%2</td></tr>\n")
                .arg(state_class(row), escaped(state_text(row)));
    body += QStringLiteral("<tr><th>最終試行</th><td>%1</td></tr>\n<tr><th>最終成功</th><td>%2</td></tr>\n")
                .arg(local(status.last_attempt), local(status.last_success));
    body += QStringLiteral("<tr><th>最終変更</th><td>%1 %2</td></tr>\n")
                .arg(local(status.last_change), escaped(status.last_change_version.left(7)));
    body += QStringLiteral("<tr><th>最後の失敗</th><td>%1 %2</td></tr>\n</table></div>\n")
                .arg(local(status.last_failure), escaped(failure_text(status)));
    body += versions;
    return page(heading + QStringLiteral(" — Velmora"), QStringLiteral("../style.css"), body);
}

// What a terminal's page shows below its state: the template's differences, the versions that changed it
// and the nights it failed. Only this part costs reading the history, and it depends on nothing the
// nightly status changes: a night that did not touch the terminal leaves it as it was.
QString Writer::versions_section(const Row &row, const std::vector<Failure> &failures)
{
    const history::TerminalStatus &status = row.status;
    const QList<int> changed = m_changed_by.value(row.folder);
    QString body;
    if (m_template && row.template_differences) {
        body += QStringLiteral("<h2>テンプレートとの違い（%1件）</h2>\n").arg(*row.template_differences);
        body += differences_table(row.against_template, static_cast<std::size_t>(*row.template_differences),
                                  QStringLiteral("テンプレート"),
                                  QStringLiteral("最新（%1）").arg(m_versions[static_cast<std::size_t>(changed.front())].short_id),
                                  QStringLiteral("../"));
    }

    body += QStringLiteral("<h2>この端末を変えたバージョン（新しい順、%1件）</h2>\n").arg(changed.size());
    // The failures come between the versions: each after the version before it.
    std::size_t failure = 0;
    const auto failures_after = [&](const QDateTime &since) {
        QString items;
        while (failure < failures.size() && (!since.isValid() || failures[failure].time >= since)) {
            const Failure &f = failures[failure++];
            items += QStringLiteral("<li>%1 %2%3</li>\n")
                         .arg(local(f.time), f.word == QStringLiteral("failed") ? QStringLiteral("失敗") : QStringLiteral("未実行"),
                              f.reason.isEmpty() ? QString() : QStringLiteral("：") + escaped(f.reason));
        }
        return items.isEmpty() ? QString() : QStringLiteral("<ul class=\"failures\">\n") + items + QStringLiteral("</ul>\n");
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
        const QString failed_since = failures_after(version.time);
        if (!failed_since.isEmpty())
            body += QStringLiteral("<h3>%1 より後の失敗</h3>\n").arg(escaped(version.short_id)) + failed_since;
        std::vector<sd::Difference> differences;
        std::size_t total = 0;
        QString error;
        int began_with = -1; // the terminal's first version: the number of files it began with
        try {
            const ip::settings_copy::BackupSet newer_set =
                carried ? std::move(*carried) : set_at(index, row.folder, status.address);
            carried.reset();
            if (turn + 1 < changed.size())
                carried = set_at(changed[turn + 1], row.folder, status.address);
            const bool first = !carried || (!carried->config && carried->resources.empty());
            if (first)
                // The terminal's first version is where its record begins, not a list of every value added.
                began_with = (newer_set.config ? 1 : 0) + static_cast<int>(newer_set.resources.size());
            else
                total = sd::compare_sets(*carried, newer_set, differences, kShownDifferences);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        const QString older = index + 1 < static_cast<int>(m_versions.size())
                                  ? QStringLiteral("変更前（%1）").arg(m_versions[static_cast<std::size_t>(index) + 1].short_id)
                                  : QStringLiteral("変更前（なし）");
        const QString newer = QStringLiteral("変更後（%1）").arg(version.short_id);
        body += QStringLiteral("<div class=\"version\">\n<h3>%1 · %2</h3>\n<p class=\"muted\">%3</p>\n")
                    .arg(local(version.time), escaped(version.short_id),
                         escaped(history::said_summary(version.summary, &i18n::japanese())));
        body += !error.isEmpty()  ? QStringLiteral("<p>読めません：%1</p>\n").arg(escaped(error))
                : began_with >= 0 ? QStringLiteral("<p>記録開始（ファイル %1 個）</p>\n").arg(began_with)
                                  : differences_table(differences, total, older, newer, QStringLiteral("../"));
        body += QStringLiteral("</div>\n");
        ++m_summary.versions;
    }
    const QString earlier = failures_after({});
    if (!earlier.isEmpty())
        body += QStringLiteral("<h3>それより前の失敗</h3>\n") + earlier;
    return body;
}

QByteArray Writer::section_key(const Row &row, const std::vector<Failure> &failures, bool in_latest) const
{
    SectionKey key(row.status.address, row.folder, m_template_hash, in_latest);
    for (const int index : m_changed_by.value(row.folder)) {
        const Version &version = m_versions[static_cast<std::size_t>(index)];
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
    if (m_previous.isEmpty() || row.folder.isEmpty())
        return std::nullopt;
    std::optional<CachedSection> cached =
        cached_section(m_previous + QStringLiteral("/t/") + row.folder + QStringLiteral(".html"), key);
    if (!cached)
        return std::nullopt;
    // Its pictures, linked from the last report (or copied where links cannot be made).
    for (const QString &name : std::as_const(cached->pictures)) {
        if (!m_pictures.take_over(m_previous, name))
            return std::nullopt;
    }
    m_summary.versions += static_cast<int>(cached->html.count(QStringLiteral("<div class=\"version\">")));
    return std::pair{std::move(cached->html), cached->template_differences};
}

Summary Writer::write()
{
    try {
        m_history.emplace(BackupHistory::open(m_settings.root));
        if (!m_settings.branch.isEmpty())
            m_history->read_branch(m_settings.branch);
    } catch (const std::exception &error) {
        throw ReportError(error.what());
    }
    history::FleetStatus status;
    if (const std::optional<QByteArray> text = m_history->read_side_file(
            history::status_branch(m_history->branch()), QLatin1String(history::kStatusFile), history::kMaxStatusBytes)) {
        try {
            status = history::parse_status(*text);
        } catch (const std::exception &error) {
            throw ReportError(QCoreApplication::translate("report", "the terminals' status cannot be read: %1").arg(QString::fromUtf8(error.what())).toStdString());
        }
    }
    m_versions = m_history->versions();
    for (int i = 0; i < static_cast<int>(m_versions.size()); ++i) {
        for (const QString &folder : m_history->folders_changed(m_versions[static_cast<std::size_t>(i)].id))
            m_changed_by[folder].append(i);
    }
    std::map<QString, std::vector<Failure>> failures = failures_by_address(*m_history);

    if (!m_settings.templ.isEmpty()) {
        try {
            m_template = ip::settings_copy::load_backup(ip::BackupStore(m_settings.templ));
            if (!m_template->config)
                throw ReportError(QCoreApplication::translate("report", "it holds no backup (no ui.json)").toStdString());
        } catch (const std::exception &error) {
            throw ReportRefused(QCoreApplication::translate("report", "the template \"%1\" cannot be read: %2")
                                  .arg(QDir::toNativeSeparators(m_settings.templ), QString::fromUtf8(error.what()))
                                  .toStdString());
        }
    }

    std::vector<Row> rows;
    QSet<QString> listed;
    const bool stopped = history::job_stopped(status, m_settings.stale_hours, m_settings.now);
    const QDateTime as_of = stopped ? status.updated : m_settings.now;
    for (history::TerminalStatus &terminal : history::worst_first(status, m_settings.stale_hours, as_of)) {
        Row row{terminal, history::state_of(terminal, m_settings.stale_hours, as_of), {}, {}, {}};
        if (const std::optional<ip::Endpoint> endpoint = ip::parse_endpoint(terminal.address))
            row.folder = history::folder_of_address(*endpoint);
        listed.insert(row.folder);
        rows.push_back(std::move(row));
    }
    // Terminals the last version holds that no status names (a history older than its status).
    QSet<QString> latest; // the folders the last version holds
    if (!m_versions.empty()) {
        QStringList folders = m_history->folders_at(m_versions.front().id);
        folders.sort();
        latest = QSet<QString>(folders.begin(), folders.end());
        for (const QString &folder : folders) {
            if (listed.contains(folder))
                continue;
            Row row;
            row.status.address = history::address_of_folder(folder).value_or(folder);
            row.folder = folder;
            rows.push_back(std::move(row));
        }
    }
    if (m_template) {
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
        const auto found = failures.find(row.status.address);
        const std::vector<Failure> &mine = found == failures.end() ? no_failures : found->second;
        const QByteArray key = section_key(row, mine, latest.contains(row.folder));
        QString section;
        if (std::optional<std::pair<QString, std::optional<int>>> taken = section_from_previous(row, key)) {
            section = std::move(taken->first);
            row.template_differences = taken->second;
        } else {
            if (m_template && latest.contains(row.folder)) {
                try {
                    std::vector<sd::Difference> differences;
                    const ip::settings_copy::BackupSet now = set_at(0, row.folder, row.status.address);
                    if (now.config || !now.resources.empty()) {
                        row.template_differences =
                            static_cast<int>(sd::compare_sets(*m_template, now, differences, kShownDifferences));
                        row.against_template = std::move(differences);
                    }
                } catch (const std::exception &) {
                    // unreadable: shown without a count
                }
            }
            section = keyed_section(key, row.template_differences, versions_section(row, mine));
            row.against_template.clear();
            row.against_template.shrink_to_fit();
        }
        put(QStringLiteral("t/%1.html").arg(row.folder), terminal_page(row, section).toUtf8());
    }

    put(QStringLiteral("style.css"), QByteArray(kStyle));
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
        QString address = escaped(row.status.address);
        if (!row.folder.isEmpty()) {
            address = QStringLiteral("<a href=\"t/%1.html\">%2</a>").arg(row.folder, address);
        }
        QString templ;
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
            const QDateTime first = row.status.failing_since.isValid() ? row.status.failing_since : row.status.last_failure;
            since = QStringLiteral("%1（%2夜）").arg(local(first)).arg(row.status.consecutive_failures);
        } else if (row.status.last_recovery.isValid() && row.status.last_recovery.secsTo(m_settings.now) <= 7 * 86400) {
            since = QStringLiteral("回復（%1）").arg(row.status.last_recovery.toLocalTime().toString(QStringLiteral("MM-dd")));
        }
        // Each cell names its column, for a phone's narrow screen where the rows fold into cards.
        table += QStringLiteral("<tr class=\"%1\"><td class=\"state\">%2</td><td class=\"name\" data-label=\"名前\">%3</td>"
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
    const QString title = m_settings.title.isEmpty() && m_history->branch() != QLatin1String(history::kDefaultBranch)
                              ? m_history->branch()
                              : m_settings.title;
    const QString heading = title.isEmpty() ? QStringLiteral("Velmora 端末の状態")
                                            : QStringLiteral("%1 — Velmora 端末の状態").arg(title);
    QString body = QStringLiteral("<h1>%1（%2台）</h1>\n").arg(escaped(heading), QString::number(rows.size()));
    if (stopped)
        body += QStringLiteral("<p class=\"banner\">毎晩のバックアップが %1 から動いていません。タスクを確かめてください。"
                               "下の状態はその夜のものです。</p>\n")
                    .arg(local(status.updated));
    body += QStringLiteral("<p class=\"summary\"><span class=\"failing\">失敗中 %1台</span><span class=\"never\">未バックアップ %2台</span>"
                           "<span class=\"stale\">古い %3台</span><span class=\"ok\">正常 %4台</span>%5%6</p>\n")
                .arg(failing).arg(never).arg(stale).arg(ok)
                .arg(resting > 0 ? QStringLiteral("<span class=\"resting\">休止中 %1台</span>").arg(resting) : QString())
                .arg(unknown > 0 ? QStringLiteral("<span class=\"unknown\">記録なし %1台</span>").arg(unknown) : QString());
    body += QStringLiteral("<p class=\"muted\">%1 現在（状態の記録：%2）。バージョン %3件。</p>\n")
                .arg(local(m_settings.now), local(status.updated))
                .arg(m_versions.size());
    if (m_template)
        body += QStringLiteral("<p>テンプレート「%1」と違う端末：%2台</p>\n")
                    .arg(escaped(QDir::toNativeSeparators(m_settings.templ)), QString::number(differ));
    body += QStringLiteral("<table class=\"fleet\">\n<thead><tr><th>状態</th><th>名前</th><th>アドレス</th><th>最終成功</th>"
                           "<th>最終変更</th><th>失敗開始</th><th>最後の失敗の理由</th>%1</tr></thead>\n<tbody>\n")
                .arg(m_template ? QStringLiteral("<th>テンプレート</th>") : QString());
    body += table + QStringLiteral("</tbody></table>\n");
    put(QStringLiteral("index.html"), page(heading, QStringLiteral("style.css"), body).toUtf8());
    m_summary.images = m_pictures.count();
    return m_summary;
}

// Puts what was written on disk before it takes the last report's place.
void sync_folder(const QString &folder)
{
#ifndef _WIN32
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}

} // namespace

namespace {

const QString kMarker = QStringLiteral(".velmora-report");
const QByteArray kMarkerText = "A report written by velmora-cli: this folder is replaced whole by the next one.\n";

[[noreturn]] void refuse(const QString &message)
{
    throw ReportRefused(message.toStdString());
}

QString shown_path(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The path as the file system will meet it: the longest part that exists resolved through its links, the
// rest as written.
QString real_path(const QString &path)
{
    QString existing = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    QStringList rest;
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        rest.prepend(QFileInfo(existing).fileName());
        existing = parent;
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = existing;
    for (const QString &part : rest)
        resolved += (resolved.endsWith(u'/') ? QString() : QStringLiteral("/")) + part;
    return resolved;
}

bool same_or_inside(const QString &path, const QString &folder)
{
    if (path.compare(folder, fileio::path_case()) == 0)
        return true;
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    return path.startsWith(prefix, fileio::path_case());
}

// What a report holds: its marker, its style sheet, its index, and its terminals' pages and pictures.
bool is_report(const QString &folder)
{
    QDir dir(folder);
    const QFileInfo marker(dir.filePath(kMarker));
    if (!marker.isFile() || marker.isSymLink())
        return false;
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (entry.isSymLink())
            return false;
        if (name == kMarker || name == QStringLiteral("index.html") || name == QStringLiteral("style.css")) {
            if (!entry.isFile())
                return false;
            continue;
        }
        if (name != QStringLiteral("t") && name != QStringLiteral("img"))
            return false;
        if (!entry.isDir())
            return false;
        const QFileInfoList inside = QDir(entry.filePath()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &file : inside) {
            if (file.isSymLink() || !file.isFile())
                return false;
        }
    }
    return true;
}

// Removes a report, its marker last: a removal cut short leaves a folder that is still known as a report,
// for the next run to finish.
bool remove_report(const QString &folder)
{
    QDir dir(folder);
    bool removed = QDir(dir.filePath(QStringLiteral("t"))).removeRecursively() &&
                   QDir(dir.filePath(QStringLiteral("img"))).removeRecursively();
    for (const QString &file : {QStringLiteral("index.html"), QStringLiteral("style.css")}) {
        if (QFileInfo::exists(dir.filePath(file)))
            removed = QFile::remove(dir.filePath(file)) && removed;
    }
    if (!removed)
        return false;
    if (QFileInfo::exists(dir.filePath(kMarker)) && !QFile::remove(dir.filePath(kMarker)))
        return false;
    return QDir().rmdir(folder);
}

bool is_empty_folder(const QString &folder)
{
    return QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool made_by_this_user(const QFileInfo &info)
{
#ifdef _WIN32
    Q_UNUSED(info);
    return true;
#else
    return info.ownerId() == ::geteuid();
#endif
}

// Permissions as a folder made with this process's umask would have them (a new temporary folder is the
// owner's alone).
void open_to_readers(const QString &folder)
{
#ifndef _WIN32
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(QFile::encodeName(folder).constData(), 0777 & ~mask);
#else
    Q_UNUSED(folder);
#endif
}

} // namespace

void check_out(const Settings &settings)
{
    if (settings.out.isEmpty())
        refuse(QCoreApplication::translate("report", "the report needs a folder of its own"));
    const QFileInfo out(settings.out);
    if (out.fileName().isEmpty() || out.fileName() == QStringLiteral(".") || out.fileName() == QStringLiteral(".."))
        refuse(QCoreApplication::translate("report", "the report needs a folder of its own, not \"%1\"").arg(shown_path(settings.out)));
    if (out.isSymLink())
        refuse(QCoreApplication::translate("report", "\"%1\" is a link; give the report a folder of its own").arg(shown_path(settings.out)));
    const QString target = real_path(settings.out);
    const QString root = real_path(settings.root);
    if (same_or_inside(target, root) || same_or_inside(root, target))
        refuse(QCoreApplication::translate("report", "\"%1\" is the fleet's folder \"%2\", inside it or above it; give the report a folder of its own")
                   .arg(shown_path(settings.out), shown_path(settings.root)));
    const QString working = real_path(QDir::currentPath());
    if (same_or_inside(working, target))
        refuse(QCoreApplication::translate("report", "\"%1\" is the working folder or above it; give the report a folder of its own")
                   .arg(shown_path(settings.out)));
    const QString home = real_path(QDir::homePath());
    if (same_or_inside(home, target))
        refuse(QCoreApplication::translate("report", "\"%1\" is the home folder or above it; give the report a folder of its own")
                   .arg(shown_path(settings.out)));
    if (!settings.templ.isEmpty() && same_or_inside(real_path(settings.templ), target))
        refuse(QCoreApplication::translate("report", "\"%1\" holds the template \"%2\"; give the report a folder of its own")
                   .arg(shown_path(settings.out), shown_path(settings.templ)));
    if (!settings.templ.isEmpty() && !QFileInfo(QDir(settings.templ).filePath(QStringLiteral("ui.json"))).isFile())
        refuse(QCoreApplication::translate("report", "the template \"%1\" cannot be read: it holds no backup (no ui.json)")
                   .arg(shown_path(settings.templ)));
    if (!out.exists())
        return;
    if (!out.isDir())
        refuse(QCoreApplication::translate("report", "\"%1\" is not a folder").arg(shown_path(settings.out)));
    if (!is_empty_folder(settings.out) && !is_report(settings.out))
        refuse(QCoreApplication::translate("report", "\"%1\" is not a report written by velmora-cli (it has no %2, or holds more); only such a "
                              "folder is replaced: give a new folder, or empty this one")
                   .arg(shown_path(settings.out), kMarker));
}

Summary write_report(const Settings &settings)
{
    check_out(settings);
    const QFileInfo out(settings.out);
    const QString parent = out.absolutePath();
    const QString name = out.fileName();
    if (!QDir().mkpath(parent))
        throw ReportError(QCoreApplication::translate("report", "cannot make \"%1\"").arg(shown_path(parent)).toStdString());

    // One report at a time on a folder: a nightly --report and a report by hand may meet.
    std::optional<fileio::FolderLock> lock;
    try {
        lock.emplace(settings.out, fileio::FolderLock::Purpose::Write, settings.lock_wait);
    } catch (const fileio::FolderBusy &busy) {
        throw ReportError(
            QCoreApplication::translate(
                "report", "the report folder \"%1\" is being written by process %2; try again when it has finished")
                .arg(shown_path(settings.out), QString::number(busy.holder()))
                .toStdString());
    } catch (const fileio::FileError &error) {
        throw ReportError(error.what());
    }
    check_out(settings); // as it is now that no other report is writing it

    QDir dir(parent);
    // What a killed run left, now that no live run can be writing: its unfinished folder goes, and a last
    // report it had moved aside comes back. Only this user's folders that hold a report are touched.
    const auto left_by_a_run = [&](const QString &kind) {
        QStringList found;
        for (const QFileInfo &left : dir.entryInfoList({name + kind + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks))
            if (made_by_this_user(left) && (is_report(left.filePath()) || is_empty_folder(left.filePath())))
                found << left.filePath();
        return found;
    };
    for (const QString &left : left_by_a_run(QStringLiteral(".writing-")))
        remove_report(left);
    QStringList aside = left_by_a_run(QStringLiteral(".old-"));
    if (!out.exists() && !aside.isEmpty() && is_report(aside.first()) &&
        dir.rename(QFileInfo(aside.first()).fileName(), name))
        aside.removeFirst();
    for (const QString &left : aside)
        remove_report(left);

    // A folder made new by this run, the user's alone while it is written: nothing in it is anyone else's.
    QTemporaryDir made(dir.filePath(name + QStringLiteral(".writing-XXXXXX")));
    made.setAutoRemove(false);
    if (!made.isValid())
        throw ReportError(QCoreApplication::translate("report", "cannot make a new folder beside \"%1\": %2")
                              .arg(shown_path(settings.out), made.errorString())
                              .toStdString());
    const QString writing = made.path();
    // Whatever ends this run before the swap takes its unfinished folder with it.
    struct Unfinished {
        QString folder;
        ~Unfinished()
        {
            if (!folder.isEmpty())
                remove_report(folder);
        }
    } unfinished{writing};
    Summary summary;
    {
        QFile marker(writing + u'/' + kMarker);
        if (!marker.open(QIODevice::WriteOnly | QIODevice::NewOnly) || marker.write(kMarkerText) != kMarkerText.size() ||
            !marker.flush())
            throw ReportError(QCoreApplication::translate("report", "cannot write \"%1\": %2").arg(shown_path(marker.fileName()), marker.errorString()).toStdString());
    }
    summary = Writer(settings, writing, out.exists() && is_report(settings.out) ? settings.out : QString()).write();
    open_to_readers(writing);
    sync_folder(writing);

    // QDir::rename never replaces what is there, so a name that someone took meanwhile is refused.
    struct Refused {};
    fileio::FolderSwap swap(
        dir.filePath(name),
        dir.filePath(name + QStringLiteral(".old-") + QString::number(QRandomGenerator::system()->generate64(), 36)),
        [&dir](const QString &from, const QString &to) {
            if (!dir.rename(QFileInfo(from).fileName(), QFileInfo(to).fileName()))
                throw Refused{};
        });
    try {
        if (out.exists())
            swap.set_aside();
    } catch (const Refused &) {
        throw ReportError(
            QCoreApplication::translate("report", "cannot move the last report \"%1\" aside (is a file in it open?)")
                .arg(shown_path(settings.out))
                .toStdString());
    }
    try {
        swap.put_in_place(writing);
    } catch (const Refused &) {
        throw ReportError(QCoreApplication::translate("report", "cannot put the report in \"%1\"").arg(shown_path(settings.out)).toStdString());
    }
    unfinished.folder.clear();
    if (swap.has_aside() && (is_report(swap.aside()) || is_empty_folder(swap.aside())))
        remove_report(swap.aside());
    return summary;
}

} // namespace report
