#pragma once

// The fleet window's table of terminals: the fleet's own list (ROOT's targets.txt) with each terminal's
// record from the status, worst first, as `velmora-cli status` orders them. Every text is plain, however
// a terminal or a targets file wrote it. While a backup runs, a row shows how its terminal is doing.

#include "history/fleet_status.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QSortFilterProxyModel>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace fleet_window {

// No success for this long, and a terminal is old (古い): two nights missed.
inline constexpr double kStaleHours = 48.0;
// A terminal back from a run of failures says so for a week, as the report does.
inline constexpr qint64 kRecoveredShownSeconds = 7 * 86400;

struct FleetRow {
    history::TerminalStatus status;
    history::State state = history::State::NeverBackedUp;
    int line = 0;        // its line in the fleet's list
    int recorded = 0;    // its place in the last night's list (from 1), 0 when the status has it not
    bool recovered_lately = false; // back from a run of failures within kRecoveredShownSeconds
    QString live;        // during a run: "バックアップ中…", then its result; empty otherwise
    bool live_failed = false;
    // Against the template chosen in テンプレートと比較: "3", "0", or why there is no count; empty when
    // none is chosen.
    QString against_template;
    int template_differences = -1; // for sorting: -1 when not counted
};

// The fleet's rows as ROOT holds them now. A terminal that the list names and the status does not is
// never backed up; one that the status keeps and the list no longer names is left out, as a night does.
// Throws std::exception for a ROOT whose list or history cannot be read.
// When the nightly run itself has stopped (no night for kStaleHours), the rows are judged as of its last
// night, and `stopped_since` (when given) gets that night's time; it is left invalid otherwise.
std::vector<FleetRow> load_fleet(const QString &root, const QDateTime &now, QDateTime *stopped_since = nullptr);

// "失敗中（3回連続）", "未バックアップ", "古い", "正常", "休止中"
QString state_words(const FleetRow &row);

// A text of several lines from a terminal, a list or a repository as the window shows it: each line as the
// command line prints it (a bidirectional override or a control character written as its escape), the
// line breaks kept. A text of one line is shown with diagnostics::printable.
QString printable_lines(const QString &text);
// The tooltip for a cell's text: Qt takes a tooltip that looks like markup for rich text, so one that
// does is given as HTML that says the same characters.
QString plain_tooltip(const QString &text);

class TerminalsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { State, Name, Address, LastSuccess, LastChange, FailingSince, Template, Reason, ColumnCount };
    static constexpr int kSortRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;

    void reset(std::vector<FleetRow> rows);
    const std::vector<FleetRow> &rows() const { return m_rows; }
    // Shows a terminal's progress in its row; nothing for an address the table does not hold.
    void set_live(const QString &address, const QString &text, bool failed);
    // Each terminal's count against the template, by address (what it shows, and the count or -1).
    void set_template(const std::map<QString, std::pair<QString, int>> &counts);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<FleetRow> m_rows;
};

// The kinds of terminal the table can be narrowed to. Failing is every terminal whose last try failed,
// a never backed up one too: what a technician looks for as "失敗".
enum class StateFilter { All, Failing, NeverBackedUp, Stale, Ok, OutOfService };
inline constexpr StateFilter kStateFilters[] = {StateFilter::All,   StateFilter::Failing, StateFilter::NeverBackedUp,
                                                StateFilter::Stale, StateFilter::Ok,      StateFilter::OutOfService};
// "すべて", "失敗", "未バックアップ", "古い", "正常", "休止中"
QString state_filter_words(StateFilter filter);
bool matches(const FleetRow &row, StateFilter filter);

// The table's rows as shown: those of the kind chosen whose text holds what the filter line says (in any
// column, as the window shows it), sorted by the column chosen.
class TerminalsFilter : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void set_state(StateFilter state);
    StateFilter state() const { return m_state; }

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex &source_parent) const override;

private:
    StateFilter m_state = StateFilter::All;
};

// "3 / 12 台を表示" while the filters hide some of the rows; empty while every row is shown.
QString shown_count_words(int shown, int total);

} // namespace fleet_window
