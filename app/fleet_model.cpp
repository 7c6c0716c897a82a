/*
 * Joins the fleet's list with the status its nights recorded into rows, and presents them as a
 * table that can be sorted and filtered. load_fleet() matches the two by normalized address and
 * orders the rows; TerminalsModel::reset() takes them over. Live progress and template counts come
 * later through set_live() and set_template(), which find their rows by address, and a reset
 * replaces them along with the rows. data() derives text, sort keys and colours from a row
 * whenever a view asks, and TerminalsFilter narrows the rows by state before the base class's own
 * filter.
 */
#include "fleet_model.h"

#include "diagnostics/diagnostics.h"
#include "fleet/targets.h"
#include "history/backup_history.h"
#include "i18n/language.h"
#include "ip/failure.h"
#include "ip/terminal_address.h"

#include <QBrush>
#include <QColor>
#include <QFileInfo>
#include <QTextDocument>

#include <limits>
#include <map>

namespace fleet_window {

// `stopped_since` may be null; otherwise it receives the last night's time if the nightly run has
// stopped, and an invalid time if not. A fleet without a status file yet goes on with an empty
// status, so its listed terminals still get rows.
std::vector<FleetRow> load_fleet(const QString &root, const QDateTime &now, QDateTime *stopped_since)
{
    const history::BackupHistory history = history::BackupHistory::open(root);
    history::FleetStatus status;
    if (const std::optional<QByteArray> text = history.read_side_file(
            history::status_branch(history.branch()), QLatin1String(history::kStatusFile), history::kMaxStatusBytes))
        status = history::parse_status(*text);
    std::map<QString, history::TerminalStatus> recorded;
    std::map<QString, int> places;
    // Places count from 1, which leaves 0 for a terminal without a record. emplace() keeps the
    // first of two equal addresses, and the place comes from the map's size, so a repeat leaves no
    // gap: A, B, A gives A 1 and B 2. Filling `listed` by place further down relies on that.
    for (history::TerminalStatus &terminal : status.terminals) {
        places.emplace(terminal.address, static_cast<int>(places.size()) + 1);
        recorded.emplace(terminal.address, std::move(terminal));
    }

    // The fleet's own list decides which terminals are in it, in its order.
    history::FleetStatus listed;
    listed.updated = status.updated;
    const QString list = root + u'/' + QLatin1String(history::kTargetsFile);
    std::vector<fleet::Target> targets;
    if (QFileInfo::exists(list)) {
        targets = fleet::read_targets(list);
    } else {
        // A list kept outside ROOT (a nightly entry's --targets): the terminals the nights have recorded, in
        // the last night's order.
        listed.terminals.resize(recorded.size());
        // Walking the map goes by address; the place puts each terminal back where the status had
        // it. Places run from 1 to the map's size, so each slot is filled once.
        for (auto &[address, terminal] : recorded)
            listed.terminals[static_cast<std::size_t>(places[address] - 1)] = terminal;
    }
    {
        // Runs zero times when there is no list file, which leaves the terminals taken from the
        // status as they are.
        for (const fleet::Target &target : targets) {
            const QString address = target.endpoint.normalized();
            history::TerminalStatus terminal;
            // A terminal without a record keeps an empty status. The record is copied, not moved,
            // so an address listed twice finds it both times.
            if (const auto found = recorded.find(address); found != recorded.end())
                terminal = found->second;
            // The list wins over the record for the name and for being out of service: an edit
            // shows at once, not after the next night.
            terminal.address = address;
            terminal.name = target.name;
            terminal.out_of_service = target.out_of_service;
            listed.terminals.push_back(std::move(terminal));
        }
    }
    std::vector<FleetRow> rows;
    std::map<QString, int> lines;
    for (const fleet::Target &target : targets)
        lines.emplace(target.endpoint.normalized(), target.line);
    // A nightly run that stopped is said once, above the table; each terminal is judged as that night left it.
    const bool stopped = history::job_stopped(status, kStaleHours, now);
    if (stopped_since)
        *stopped_since = stopped ? status.updated : QDateTime();
    // If the last night was 12/14 02:00 and the window opens on 12/17 with the job stopped,
    // terminals are judged as of 12/14 02:00. The ordering and state_of() must be given the same
    // moment, or rows would stand out of order with their states.
    const QDateTime as_of = stopped ? status.updated : now;
    for (history::TerminalStatus &terminal : history::worst_first(listed, kStaleHours, as_of)) {
        FleetRow row;
        row.line = lines.count(terminal.address) ? lines[terminal.address] : 0;
        row.recorded = places.count(terminal.address) ? places[terminal.address] : 0;
        row.state = history::state_of(terminal, kStaleHours, as_of);
        // Measured against `now` even when the job has stopped, so a recovery's notice runs out by
        // the real calendar.
        row.recovered_lately = terminal.consecutive_failures == 0 && terminal.last_recovery.isValid() &&
                               terminal.last_recovery.secsTo(now) <= kRecoveredShownSeconds;
        // Last, because it empties `terminal`, which the lines above still read.
        row.status = std::move(terminal);
        rows.push_back(std::move(row));
    }
    return rows;
}

QString state_words(const FleetRow &row)
{
    switch (row.state) {
    case history::State::Failing:
        return QStringLiteral("失敗中（%1回連続）").arg(row.status.consecutive_failures);
    case history::State::NeverBackedUp:
        return QStringLiteral("未バックアップ");
    case history::State::Stale:
        return QStringLiteral("古い");
    case history::State::Ok:
        return QStringLiteral("正常");
    case history::State::OutOfService:
        return QStringLiteral("休止中");
    }
    return {};
}

// Treats the lines one by one so that the breaks between them stay; empty lines are kept too.
QString printable_lines(const QString &text)
{
    QStringList lines = text.split(u'\n');
    for (QString &line : lines)
        line = diagnostics::printable(line);
    return lines.join(u'\n');
}

// Qt guesses whether a tooltip is rich text, so a terminal named "<b>東口</b>" would show in bold
// without its tags. Such text is escaped and wrapped as HTML to appear as typed, and pre-wrap
// keeps its blanks and line breaks. Other text goes through unchanged.
QString plain_tooltip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(text.toHtmlEscaped());
}

namespace {

// The report's colours, so that a state looks the same in both.
QColor colour_of(history::State state)
{
    switch (state) {
    case history::State::Failing: return QColor(0xf8, 0xd0, 0xd0);
    case history::State::NeverBackedUp: return QColor(0xfb, 0xe3, 0xc4);
    case history::State::Stale: return QColor(0xf7, 0xf1, 0xb5);
    case history::State::Ok: return QColor(0xd6, 0xf0, 0xd6);
    case history::State::OutOfService: return QColor(0xe4, 0xe4, 0xe4);
    }
    return {};
}

// The order of the state column, worst first; data() multiplies it to make room for the failure
// count.
int rank_of(const FleetRow &row)
{
    switch (row.state) {
    case history::State::Failing: return 0;
    case history::State::NeverBackedUp: return 1;
    case history::State::Stale: return 2;
    case history::State::Ok: return 3;
    case history::State::OutOfService: return 4;
    }
    return 5;
}

QString shown_time(const QDateTime &moment)
{
    return moment.isValid() ? moment.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm")) : QStringLiteral("—");
}

// The first failure of the run the terminal is in, which the status keeps from the night it began.
QDateTime failing_from(const history::TerminalStatus &status)
{
    return status.failing_since.isValid() ? status.failing_since : status.last_failure;
}

// "2026/12/14 02:00（3夜）" while it fails; "回復（12/16）" for a week after it came back.
QString failing_words(const FleetRow &row)
{
    // The two cases cannot meet: load_fleet() sets recovered_lately only when no failure is
    // outstanding.
    if (row.status.consecutive_failures > 0)
        return QStringLiteral("%1（%2夜）")
            .arg(shown_time(failing_from(row.status)), QString::number(row.status.consecutive_failures));
    if (row.recovered_lately)
        return QStringLiteral("回復（%1）")
            .arg(row.status.last_recovery.toLocalTime().toString(QStringLiteral("MM/dd")));
    return {};
}

// Empty once the last failure is behind the terminal. One with no success yet keeps whatever
// reason is recorded, even at zero failures. A recorded cause is put into Japanese here; the
// stored text serves when there is none.
QString reason_of(const history::TerminalStatus &status)
{
    if (status.consecutive_failures == 0 && status.last_success.isValid())
        return {};
    if (status.last_failure_cause)
        return ip::describe(status.last_failure_cause, &i18n::japanese());
    return status.last_failure_reason;
}

} // namespace

// Pointers and references into rows() end here. The swap stands between the begin and end calls so
// that views drop their indexes before the old rows go.
void TerminalsModel::reset(std::vector<FleetRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// An empty `text` ends the live display, and the state cell goes back to the recorded state. An
// address that is not in the table is ignored. Sorting and filtering still use the recorded state,
// so a row does not jump while its backup runs.
void TerminalsModel::set_live(const QString &address, const QString &text, bool failed)
{
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].status.address != address)
            continue;
        m_rows[i].live = text;
        m_rows[i].live_failed = failed;
        const int row = static_cast<int>(i);
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
        return;
    }
}

// A terminal missing from `counts` gets an empty cell and -1, so an empty map clears the column.
// The -1 also sorts it apart from 0, which means no differences.
void TerminalsModel::set_template(const std::map<QString, std::pair<QString, int>> &counts)
{
    for (FleetRow &row : m_rows) {
        const auto found = counts.find(row.status.address);
        row.against_template = found == counts.end() ? QString() : found->second.first;
        row.template_differences = found == counts.end() ? -1 : found->second.second;
    }
    // Without rows the last index would be row -1, which names no cell.
    if (!m_rows.empty())
        emit dataChanged(index(0, Template), index(static_cast<int>(m_rows.size()) - 1, Template));
}

int TerminalsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TerminalsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TerminalsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return {};
    const FleetRow &row = m_rows[static_cast<std::size_t>(index.row())];
    const history::TerminalStatus &status = row.status;
    // Screen readers get the same words as the cell; the tooltip differs just in being guarded
    // against markup.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::AccessibleTextRole) {
        const QString text = [&]() -> QString {
            switch (index.column()) {
            case State: return row.live.isEmpty() ? state_words(row) : diagnostics::printable(row.live);
            case Name: return diagnostics::printable(status.name);
            case Address: return status.address;
            case LastSuccess: return shown_time(status.last_success);
            case LastChange: return status.last_change.isValid() ? shown_time(status.last_change) : QString();
            case FailingSince: return failing_words(row);
            case Template: return row.against_template;
            case Reason: return diagnostics::printable(reason_of(status));
            default: return {};
            }
        }();
        return role == Qt::ToolTipRole ? plain_tooltip(text) : text;
    }
    if (role == kSortRole) {
        switch (index.column()) {
        // Among equal states more failures come first: failing for 3 nights gives -3, for 1 night
        // -1. A terminal not backed up yet with 2 failures gives 999998, still after the failing
        // ones. The ranks stay apart as long as a count is below a million.
        case State: return rank_of(row) * 1000000 - status.consecutive_failures;
        // No success yet sorts as 0, before the real dates in ascending order.
        case LastSuccess: return status.last_success.isValid() ? status.last_success.toSecsSinceEpoch() : 0;
        case LastChange: return status.last_change.isValid() ? status.last_change.toSecsSinceEpoch() : 0;
        // Failing longest first; the terminals that do not fail after them.
        case FailingSince:
            // The earliest start is the smallest number, so ascending order puts the longest
            // failure on top.
            return status.consecutive_failures > 0 ? failing_from(status).toSecsSinceEpoch()
                                                   : std::numeric_limits<qint64>::max();
        case Template: return row.template_differences;
        default: return data(index, Qt::DisplayRole);
        }
    }
    if (role == Qt::BackgroundRole && index.column() == State) {
        // Live text takes over the colour as well as the words: the failing red if it failed, a
        // pale blue otherwise.
        if (!row.live.isEmpty())
            return QBrush(row.live_failed ? colour_of(history::State::Failing) : QColor(0xe8, 0xf0, 0xfb));
        return QBrush(colour_of(row.state));
    }
    if (role == Qt::ForegroundRole && index.column() == State)
        return QBrush(Qt::black); // on the state's light colour, in a dark theme too
    return {};
}

QString state_filter_words(StateFilter filter)
{
    switch (filter) {
    case StateFilter::All: return QStringLiteral("すべて");
    case StateFilter::Failing: return QStringLiteral("失敗");
    case StateFilter::NeverBackedUp: return QStringLiteral("未バックアップ");
    case StateFilter::Stale: return QStringLiteral("古い");
    case StateFilter::Ok: return QStringLiteral("正常");
    case StateFilter::OutOfService: return QStringLiteral("休止中");
    }
    return {};
}

// 失敗 goes by the failure count rather than the state, so a terminal in the state NeverBackedUp
// with 2 failures is found under both filters. One out of service is left out of 失敗 whatever its
// count.
bool matches(const FleetRow &row, StateFilter filter)
{
    switch (filter) {
    case StateFilter::All: return true;
    case StateFilter::Failing: return row.state != history::State::OutOfService && row.status.consecutive_failures > 0;
    case StateFilter::NeverBackedUp: return row.state == history::State::NeverBackedUp;
    case StateFilter::Stale: return row.state == history::State::Stale;
    case StateFilter::Ok: return row.state == history::State::Ok;
    case StateFilter::OutOfService: return row.state == history::State::OutOfService;
    }
    return false;
}

void TerminalsFilter::set_state(StateFilter state)
{
    if (state == m_state)
        return;
    m_state = state;
    invalidateFilter();
}

// A row must pass the chosen state and then the base class's filter. The range is checked before
// the row number is turned into an unsigned index.
bool TerminalsFilter::filterAcceptsRow(int source_row, const QModelIndex &source_parent) const
{
    if (const auto *terminals = qobject_cast<const TerminalsModel *>(sourceModel())) {
        if (source_row < 0 || source_row >= static_cast<int>(terminals->rows().size()) ||
            !matches(terminals->rows()[static_cast<std::size_t>(source_row)], m_state))
            return false;
    }
    return QSortFilterProxyModel::filterAcceptsRow(source_row, source_parent);
}

// Empty when nothing is hidden; with 12 of 40 rows left it gives "12 / 40 台を表示".
QString shown_count_words(int shown, int total)
{
    return shown == total ? QString()
                          : QStringLiteral("%1 / %2 台を表示").arg(QString::number(shown), QString::number(total));
}

// Row headers and the other roles are left to Qt's defaults. A new column needs its own case here,
// or its header stays blank.
QVariant TerminalsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case State: return QStringLiteral("状態");
    case Name: return QStringLiteral("名前");
    case Address: return QStringLiteral("アドレス");
    case LastSuccess: return QStringLiteral("最後の成功");
    case LastChange: return QStringLiteral("最後の変更");
    case FailingSince: return QStringLiteral("失敗開始");
    case Template: return QStringLiteral("テンプレートとの違い");
    case Reason: return QStringLiteral("理由");
    default: return {};
    }
}

} // namespace fleet_window
