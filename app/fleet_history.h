#pragma once

// 履歴: the versions that changed one terminal, newest first, and what the chosen one changed against the
// terminal's version before it, read as the command line's diff reads it: values as text, sides named by
// version and date, start-up logos shown as the pictures they are.

#include "history/backup_history.h"
#include "ip/settings_diff.h"

#include <QAbstractTableModel>
#include <QString>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QTableView;

namespace fleet_window {

class VersionsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { When, Id, Summary, ColumnCount };
    using QAbstractTableModel::QAbstractTableModel;

    void reset(std::vector<history::Version> versions);
    const std::vector<history::Version> &versions() const { return m_versions; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<history::Version> m_versions;
};

class DifferencesModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { File, Place, Before, After, ColumnCount };
    using QAbstractTableModel::QAbstractTableModel;

    // `before` and `after` name the two sides in the headers.
    void reset(std::vector<ip::settings_diff::Difference> differences, const QString &before, const QString &after);
    const std::vector<ip::settings_diff::Difference> &differences() const { return m_differences; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<ip::settings_diff::Difference> m_differences;
    std::vector<std::pair<QString, QString>> m_shown; // each difference's sides as text, made once
    QString m_before;
    QString m_after;
};

// Each terminal's number of differences between its backup in the fleet's last version and `templ`, by
// address: what the table shows ("3", "バックアップなし") and the count, or -1 when there is none.
std::map<QString, std::pair<QString, int>> count_against(const QString &root, const ip::settings_copy::BackupSet &templ,
                                                         const QStringList &addresses);

// A version and its date as people read them: "a81c0d7（2026/12/15 02:00）".
QString version_words(const history::Version &version);

class HistoryPanel : public QWidget
{
    Q_OBJECT

signals:
    // A terminal's versions are in the list (the newest chosen, its changes shown).
    void terminal_shown();

public:
    explicit HistoryPanel(QWidget *parent = nullptr);

    // Every folder's versions, read once for the fleet at `root` (BackupHistory::versions_by_folder): a
    // terminal's versions are then taken from it rather than from a walk of their own.
    using Index = std::map<QString, std::vector<history::Version>>;
    void set_index(const QString &root, std::shared_ptr<const Index> index);
    // The index for `root` is being read: a terminal chosen meanwhile is shown as soon as it is there.
    void index_pending(const QString &root);
    // The versions of the terminal at `address` in the fleet at `root`; nothing shown for an empty address.
    void show_terminal(const QString &root, const QString &address);
    // Shows what differs between the template and the terminal's backup in the last version, in place of
    // a version's changes (until a version is chosen).
    void show_against(const ip::settings_copy::BackupSet &templ, const QString &words);
    // The whole fleet's latest version: every terminal it changed, each change named by its terminal.
    void show_latest_changes();
    // Reads the terminal's versions again (a run has made one), keeping the version chosen.
    void refresh();
    // The version chosen in the list, if any.
    std::optional<history::Version> chosen_version() const;
    const QString &address() const { return m_address; }
    QWidget *versions_view() const;
    QWidget *differences_view() const;
    // The chosen difference's two values whole, for what a cell shortens; read-only.
    QPlainTextEdit *value_view() const { return m_value; }
    VersionsModel &versions() { return *m_versions; }
    DifferencesModel &differences() { return *m_differences; }

private:
    void show_version(int row);
    void clear_pictures();
    void show_value(int row);

    QString m_root;
    QString m_address;
    QString m_index_root;
    QString m_pending_root; // whose index is on its way
    std::shared_ptr<const Index> m_index;
    QString m_folder;
    QLabel *m_heading = nullptr;
    QTableView *m_version_table = nullptr;
    QTableView *m_difference_table = nullptr;
    QLabel *m_sides = nullptr;
    QWidget *m_pictures = nullptr;
    QLabel *m_before_picture = nullptr;
    QLabel *m_after_picture = nullptr;
    QLabel *m_before_caption = nullptr;
    QLabel *m_after_caption = nullptr;
    QPlainTextEdit *m_value = nullptr;
    VersionsModel *m_versions = nullptr;
    DifferencesModel *m_differences = nullptr;
};

} // namespace fleet_window
