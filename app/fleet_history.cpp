/*
 * Shows the versions of a terminal's backup and what each one changed, and counts a template
 * against many terminals. show_terminal fills the version table, from the index or from the
 * repository, and selects its first row; that selection runs show_version, which compares the row
 * with the one below it and fills the differences table. Selecting a difference runs show_value.
 * show_against and show_latest_changes fill the same differences table from other pairs of
 * backups. The panel's methods share m_root, m_address and m_folder, so a terminal must be set
 * before its versions can be compared. Read errors become text in a label.
 */
#include "fleet_history.h"

#include "diagnostics/diagnostics.h"
#include "fleet_model.h"
#include "history/stored_backup.h"
#include "i18n/language.h"
#include "image/image_compare.h"
#include "ip/terminal_address.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>

namespace fleet_window {
namespace {

// In pixels: the side of the square label and the box a logo is scaled into.
constexpr int kPictureSide = 160;
// The largest width or height a logo's header may state for it to be decoded: 8192 x 8192 still
// passes, 8193 x 10 does not. The caption is written either way.
constexpr int kMaxPictureSide = 8192;
// A value longer than this is not put whole into the value box; the cell's short form stands for it.
constexpr qsizetype kWholeValueChars = 1000000;

QString local_time(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm"));
}

// "JPEG 320 x 240、12,345 バイト"; what the bytes are when they are no picture.
QString picture_words(const QByteArray &bytes)
{
    // The English locale gives the same grouping on every machine: 12345 becomes "12,345" whatever
    // the system's own settings are.
    const QString size = QLocale(QLocale::English).toString(static_cast<qlonglong>(bytes.size()));
    if (const std::optional<image::ImageFacts> facts = image::image_facts(bytes))
        return QStringLiteral("%1 %2 x %3、%4 バイト").arg(facts->format).arg(facts->width).arg(facts->height).arg(size);
    return QStringLiteral("画像ではありません（%1 バイト）").arg(size);
}

// The start-up logo's picture in a difference's value: the image itself, or the object that holds it (the
// whole resource, in a terminal's first backup or one that had none, or its data).
std::optional<QByteArray> logo_in(const std::optional<json::JsonValue> &value)
{
    // Steps down through "data" when there is one and then needs "image". So {"data": {"image":
    // X}}, the value of "data" and X itself lead to the same picture, while an object without
    // "image" gives nothing.
    if (value && value->is_object()) {
        const json::JsonValue *holder = &*value;
        if (const json::JsonValue *data = holder->find("data"))
            holder = data;
        const json::JsonValue *image = holder->find("image");
        return image ? ip::settings_diff::picture_in(*image) : std::nullopt;
    }
    return ip::settings_diff::picture_in(value);
}

// The difference where the start-up logo's picture is: its image, or a value that holds the image. A logo
// of another size differs in its width and height too, and those may come first.
bool holds_the_logo(const ip::settings_diff::Difference &difference)
{
    // An exact match on three places: the whole file, "/data" and "/data/image". A difference at
    // "/data/width" is in the same file but holds no picture, so it is passed over.
    return difference.file == QStringLiteral("StartupLogo.json") &&
           (difference.pointer.isEmpty() || difference.pointer == QStringLiteral("/data") ||
            difference.pointer == QStringLiteral("/data/image"));
}

QString side_text(const std::optional<json::JsonValue> &value, bool logo)
{
    if (!value)
        return QStringLiteral("（なし）");
    // Replaces the value by the picture's description only when the value itself is the image. An
    // object that contains the logo has other members too and keeps the general short form, as
    // does a logo value that is no picture, such as a width.
    if (logo && !value->is_object()) {
        if (const std::optional<QByteArray> bytes = logo_in(value))
            return picture_words(*bytes);
    }
    return ip::settings_diff::shown(value, &i18n::japanese());
}

// A value as the value box shows it: whole, or the picture it is.
QString whole_text(const std::optional<json::JsonValue> &value, bool logo)
{
    // A missing value and a picture read the same in the value box as in the cell; the encoded
    // image would tell the reader nothing.
    if (!value || (logo && !value->is_object() && logo_in(value)))
        return side_text(value, logo);
    // No result here means the value is over the limit, so the short form is shown with a note
    // that it is not the whole.
    if (const std::optional<QString> whole = ip::settings_diff::whole(value, kWholeValueChars))
        return *whole;
    return ip::settings_diff::shown(value, &i18n::japanese()) +
           QStringLiteral("（全体は長すぎるため表示していません）");
}

// A terminal's backup at a version; empty when the version does not hold its folder (every file then
// differs). A damaged backup is a history::HistoryError.
ip::settings_copy::BackupSet backup_or_none(const history::BackupHistory &history, const history::Version &version,
                                            const QString &folder, const QString &address)
{
    if (!history.folders_at(version.id).contains(folder))
        return {};
    return history::backup_at(history, version, folder, address).set;
}

// Read-only table with one selectable row. Tab is not used to move between cells, so the keyboard
// can leave the table for the next widget.
QTableView *plain_table(QWidget *parent, const QString &name)
{
    auto *table = new QTableView(parent);
    table->setAccessibleName(name);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->setTabKeyNavigation(false);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

// Plain text is set because a QLabel otherwise guesses the format, and text holding tags would be
// drawn as markup instead of being shown as it is.
QLabel *plain_label(QWidget *parent, const QString &name = {})
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    if (!name.isEmpty())
        label->setAccessibleName(name);
    return label;
}

} // namespace

// Maps each address to the words for its cell and a number. The number is -1 when there is no
// count, which keeps "no backup" and "unreadable" apart from 0, a terminal equal to the template.
// Failing to open the history or to find its last version is not caught here and ends the whole
// count.
std::map<QString, std::pair<QString, int>> count_against(const QString &root, const ip::settings_copy::BackupSet &templ,
                                                         const QStringList &addresses)
{
    std::map<QString, std::pair<QString, int>> counts;
    const history::BackupHistory history = history::BackupHistory::open(root);
    // Resolved once, before the loop, so that all terminals are counted at the same version even
    // if a new one is written meanwhile.
    const history::Version last = history.resolve(QStringLiteral("HEAD"));
    const QStringList held = history.folders_at(last.id);
    std::vector<ip::settings_diff::Difference> differences;
    for (const QString &address : addresses) {
        const std::optional<ip::Endpoint> endpoint = ip::parse_endpoint(address);
        // An address that does not parse gets an empty folder name and is then reported like a
        // terminal without a backup.
        const QString folder = endpoint ? history::folder_of_address(*endpoint) : QString();
        if (folder.isEmpty() || !held.contains(folder)) {
            counts[address] = {QStringLiteral("バックアップなし"), -1};
            continue;
        }
        // Caught per terminal: one damaged backup marks its own entry and the loop goes on with
        // the next.
        try {
            differences.clear();
            // The count is the returned total, not the size of `differences`, which is there
            // because the call takes a list.
            const int total = static_cast<int>(
                ip::settings_diff::compare_sets(templ, history::backup_at(history, last, folder, address).set, differences, 0));
            counts[address] = {QString::number(total), total};
        } catch (const std::exception &) {
            counts[address] = {QStringLiteral("読めません"), -1};
        }
    }
    return counts;
}

QString version_words(const history::Version &version)
{
    return QStringLiteral("%1（%2）").arg(version.short_id, local_time(version.time));
}

// Resetting the model also clears the selection and current row of the view's selection model, and
// Qt does that without emitting currentRowChanged. Callers therefore have to empty what hangs on
// the selected version themselves.
void VersionsModel::reset(std::vector<history::Version> versions)
{
    beginResetModel();
    m_versions = std::move(versions);
    endResetModel();
}

int VersionsModel::rowCount(const QModelIndex &parent) const
{
    // The model is a flat table: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_versions.size());
}

int VersionsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant VersionsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const history::Version &version = m_versions[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
    case When:
        return local_time(version.time);
    case Id:
        return version.short_id;
    // The cell and its tooltip use different sources: the cell has the one-line summary, the
    // tooltip the full message. With an empty message the tooltip falls back to the summary.
    case Summary:
        // A version's message is anyone's who wrote to the repository; its tooltip is the whole of it.
        return role == Qt::ToolTipRole && !version.message.isEmpty()
                   ? plain_tooltip(printable_lines(history::said_summary(version.message, &i18n::japanese())))
                   : diagnostics::printable(history::said_summary(version.summary, &i18n::japanese()));
    default:
        return {};
    }
}

QVariant VersionsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case When:
        return QStringLiteral("日時");
    case Id:
        return QStringLiteral("版");
    case Summary:
        return QStringLiteral("概要");
    default:
        return {};
    }
}

// Works out the Before and After texts once per reset, since a view asks data() for them again at
// each repaint. m_shown must keep one entry per difference in the same order, because data() uses
// the same row number for both lists. The two labels are set inside the reset as well, so the view
// reads new headers together with the new rows.
void DifferencesModel::reset(std::vector<ip::settings_diff::Difference> differences, const QString &before,
                             const QString &after)
{
    beginResetModel();
    m_differences = std::move(differences);
    m_shown.clear();
    for (const ip::settings_diff::Difference &difference : m_differences) {
        const bool logo = difference.file == QStringLiteral("StartupLogo.json");
        m_shown.emplace_back(diagnostics::printable(side_text(difference.backup, logo)),
                             diagnostics::printable(side_text(difference.current, logo)));
    }
    m_before = before;
    m_after = after;
    endResetModel();
}

int DifferencesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_differences.size());
}

int DifferencesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DifferencesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const std::size_t row = static_cast<std::size_t>(index.row());
    const ip::settings_diff::Difference &difference = m_differences[row];
    // One text serves both roles; as a tooltip it shows in full what a narrow column cuts off.
    const QString text = [&] {
        switch (index.column()) {
        case File: return diagnostics::printable(difference.file);
        case Place:
            // An empty JSON pointer means the whole document, so the cell says so instead of
            // staying blank.
            return difference.pointer.isEmpty() ? QStringLiteral("（全体）")
                                                : diagnostics::printable(difference.pointer);
        case Before: return m_shown[row].first;
        case After: return m_shown[row].second;
        default: return QString();
        }
    }();
    return role == Qt::ToolTipRole ? plain_tooltip(text) : text;
}

QVariant DifferencesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case File:
        return QStringLiteral("ファイル");
    case Place:
        return QStringLiteral("場所");
    // show_value takes its captions from here too, so a change in this wording also changes the
    // value box.
    case Before:
        return m_before.isEmpty() ? QStringLiteral("前")
                                  : QStringLiteral("前: %1").arg(diagnostics::printable(m_before));
    case After:
        return m_after.isEmpty() ? QStringLiteral("後") : QStringLiteral("後: %1").arg(diagnostics::printable(m_after));
    default:
        return {};
    }
}

// Builds the widgets once; afterwards only models, texts and the visibility of the pictures
// change. The models are set on the tables before the selection signals are connected at the end,
// because setModel() gives a view a new selection model and connections to the earlier one would
// no longer bring anything.
HistoryPanel::HistoryPanel(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_heading = plain_label(this, QStringLiteral("履歴"));
    m_heading->setText(QStringLiteral("履歴: 端末を選んでください"));
    auto *top = new QHBoxLayout;
    top->addWidget(m_heading, 1);
    auto *latest = new QPushButton(QStringLiteral("最新の版の変更(&L)"), this);
    latest->setAccessibleName(QStringLiteral("最新の版の変更"));
    top->addWidget(latest);
    layout->addLayout(top);
    connect(latest, &QPushButton::clicked, this, &HistoryPanel::show_latest_changes);

    auto *split = new QSplitter(Qt::Horizontal, this);
    m_versions = new VersionsModel(this);
    m_version_table = plain_table(split, QStringLiteral("版"));
    m_version_table->setModel(m_versions);

    auto *right = new QWidget(split);
    auto *right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    m_sides = plain_label(right, QStringLiteral("比べている版"));
    m_sides->setWordWrap(true);
    m_differences = new DifferencesModel(this);
    m_difference_table = plain_table(right, QStringLiteral("違い"));
    m_difference_table->setModel(m_differences);
    right_layout->addWidget(m_sides);
    // The differences above, and under them the chosen one's values whole, for what a cell shortens.
    auto *values_split = new QSplitter(Qt::Vertical, right);
    auto *table_and_pictures = new QWidget(values_split);
    auto *beside = new QHBoxLayout(table_and_pictures);
    beside->setContentsMargins(0, 0, 0, 0);
    beside->addWidget(m_difference_table, 1);
    m_value = new QPlainTextEdit(values_split);
    m_value->setAccessibleName(QStringLiteral("値の全体"));
    m_value->setReadOnly(true);
    // Set after setReadOnly(), which replaces the interaction flags. Keyboard selection lets a
    // value be marked and copied without a mouse.
    m_value->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    m_value->setPlaceholderText(QStringLiteral("違いを選ぶと、前と後の値の全体がここに出ます"));
    values_split->addWidget(table_and_pictures);
    values_split->addWidget(m_value);
    // Of the height gained when the panel grows, three parts go to the table and one to the value
    // box.
    values_split->setStretchFactor(0, 3);
    values_split->setStretchFactor(1, 1);
    right_layout->addWidget(values_split, 1);

    // The start-up logo before and after, as pictures, each with what it is, beside the differences.
    m_pictures = new QWidget(table_and_pictures);
    auto *pictures = new QVBoxLayout(m_pictures);
    pictures->setContentsMargins(0, 0, 0, 0);
    // Takes the member pointers by reference and fills them in, so that one lambda builds both
    // columns. The picture label has a fixed size, so the column does not jump between a wide
    // logo, a tall one and none.
    const auto picture_column = [&](const QString &name, QLabel *&picture, QLabel *&caption) {
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        picture = plain_label(m_pictures, name);
        picture->setFixedSize(kPictureSide, kPictureSide);
        picture->setAlignment(Qt::AlignCenter);
        picture->setFrameShape(QFrame::StyledPanel);
        caption = plain_label(m_pictures);
        caption->setWordWrap(true);
        caption->setMaximumWidth(kPictureSide);
        column->addWidget(picture);
        column->addWidget(caption);
        pictures->addLayout(column);
    };
    picture_column(QStringLiteral("前のロゴ"), m_before_picture, m_before_caption);
    picture_column(QStringLiteral("後のロゴ"), m_after_picture, m_after_caption);
    pictures->addStretch();
    m_pictures->setVisible(false);
    beside->addWidget(m_pictures);

    split->addWidget(m_version_table);
    split->addWidget(right);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    layout->addWidget(split, 1);

    // An invalid index becomes -1, which show_version takes as "nothing selected" and answers by
    // emptying the differences. show_value treats -1 the same way.
    connect(m_version_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { show_version(current.isValid() ? current.row() : -1); });
    connect(m_difference_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { show_value(current.isValid() ? current.row() : -1); });
    // A model reset drops the selected row without a currentRowChanged signal, so without this
    // connection the box would go on showing a value from the earlier comparison.
    connect(m_differences, &QAbstractItemModel::modelReset, m_value, &QPlainTextEdit::clear);
}

void HistoryPanel::show_value(int row)
{
    if (row < 0 || row >= m_differences->rowCount()) {
        m_value->clear();
        return;
    }
    const ip::settings_diff::Difference &difference = m_differences->differences()[static_cast<std::size_t>(row)];
    const bool logo = difference.file == QStringLiteral("StartupLogo.json");
    // Puts the column's header over the value, so each side is named with the same version or
    // template as in the table.
    const auto side = [&](DifferencesModel::Column column, const std::optional<json::JsonValue> &value) {
        return m_differences->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString() + QStringLiteral("\n") +
               diagnostics::printable(whole_text(value, logo));
    };
    m_value->setPlainText(side(DifferencesModel::Before, difference.backup) + QStringLiteral("\n\n") +
                          side(DifferencesModel::After, difference.current));
}

// Does nothing when the same terminal is already shown, so repeated calls keep the user's row. To
// force a reload, set_index and refresh clear m_address first. terminal_shown is emitted only at
// the end; the returns for an empty address, a pending index and a read error skip it.
void HistoryPanel::show_terminal(const QString &root, const QString &address)
{
    if (root == m_root && address == m_address)
        return;
    // These are stored before any row is selected, because show_version reads them as soon as the
    // selection changes.
    m_root = root;
    m_address = address;
    m_versions->reset({});
    m_differences->reset({}, {}, {});
    m_sides->clear();
    clear_pictures();
    if (address.isEmpty()) {
        m_heading->setText(QStringLiteral("履歴: 端末を選んでください"));
        return;
    }
    const std::optional<ip::Endpoint> endpoint = ip::parse_endpoint(address);
    m_folder = endpoint ? history::folder_of_address(*endpoint) : QString();
    // An index for this root is on its way, so the history is not opened here. set_index repeats
    // the call for the terminal remembered in m_address.
    if (!m_pending_root.isEmpty() && m_pending_root == root) {
        m_heading->setText(QStringLiteral("履歴: %1 の版を読んでいます…").arg(address));
        return; // shown when the index arrives
    }
    try {
        // The index is used only for the root it was made for. A folder it does not list has no
        // versions and leaves the table empty, which the heading then reports as not yet backed
        // up. Without a matching index the repository is read directly.
        if (m_index && m_index_root == root) {
            const auto found = m_index->find(m_folder);
            m_versions->reset(found == m_index->end() ? std::vector<history::Version>{} : found->second);
        } else {
            const history::BackupHistory history = history::BackupHistory::open(root);
            m_versions->reset(history.versions(m_folder));
        }
    } catch (const std::exception &error) {
        m_heading->setText(QStringLiteral("履歴: %1 の版を読めません: %2").arg(address, QString::fromUtf8(error.what())));
        return;
    }
    m_heading->setText(m_versions->rowCount() == 0
                           ? QStringLiteral("履歴: %1 はまだバックアップされていません").arg(address)
                           : QStringLiteral("履歴: %1 を変えた版 %2 件（新しい順）").arg(address).arg(m_versions->rowCount()));
    m_version_table->resizeColumnsToContents();
    // Selecting the newest version runs show_version at once, so the differences are in place
    // before terminal_shown goes out.
    if (m_versions->rowCount() > 0)
        m_version_table->selectRow(0);
    emit terminal_shown();
}

// Compares the template, as the before side, with the terminal's backup in the history's last
// version. It relies on m_folder and m_address from show_terminal and leaves the version table as
// it is.
void HistoryPanel::show_against(const ip::settings_copy::BackupSet &templ, const QString &words)
{
    clear_pictures();
    std::vector<ip::settings_diff::Difference> differences;
    QString after;
    try {
        const history::BackupHistory history = history::BackupHistory::open(m_root);
        const history::Version last = history.resolve(QStringLiteral("HEAD"));
        if (!history.folders_at(last.id).contains(m_folder)) {
            m_sides->setText(QStringLiteral("%1 のバックアップがありません").arg(m_address));
            m_differences->reset({}, {}, {});
            return;
        }
        ip::settings_diff::compare_sets(templ, history::backup_at(history, last, m_folder, m_address).set, differences);
        after = QStringLiteral("%1（版 %2）").arg(m_address, version_words(last));
    } catch (const std::exception &error) {
        m_sides->setText(QStringLiteral("%1 のバックアップを読めません: %2").arg(m_address, QString::fromUtf8(error.what())));
        m_differences->reset({}, {}, {});
        return;
    }
    const QString before = QStringLiteral("テンプレート（%1）").arg(diagnostics::printable(words));
    // The count is made a string so that all three values go in with one arg() call: `words` comes
    // from the caller, and a "%3" inside it must not be taken for a marker. The size has to be
    // read here, before the list is moved into the model.
    m_sides->setText(QStringLiteral("%1 → %2: 違い %3 件").arg(before, after, QString::number(differences.size())));
    m_differences->reset(std::move(differences), before, after);
    m_difference_table->resizeColumnsToContents();
}

QWidget *HistoryPanel::versions_view() const
{
    return m_version_table;
}

QWidget *HistoryPanel::differences_view() const
{
    return m_difference_table;
}

void HistoryPanel::set_index(const QString &root, std::shared_ptr<const Index> index)
{
    // Must be worked out before m_pending_root is cleared in the next line; it tells whether
    // show_terminal may have stopped early to wait for this root.
    const bool waited = !m_pending_root.isEmpty() && m_pending_root == root;
    m_pending_root.clear();
    m_index_root = root;
    m_index = std::move(index);
    if (waited && !m_address.isEmpty() && root == m_root) {
        // A copy, because show_terminal takes a reference: passing m_address itself after clearing
        // it would ask for the empty address.
        const QString address = m_address;
        m_address.clear();
        show_terminal(root, address);
    }
}

// From here on show_terminal only announces that it is waiting for this root, until set_index is
// called and ends the wait.
void HistoryPanel::index_pending(const QString &root)
{
    m_pending_root = root;
}

// Covers all terminals, not just the one shown: it takes the folders that the last version changed
// and compares each with the version before. Only m_root has to be set.
void HistoryPanel::show_latest_changes()
{
    if (m_root.isEmpty())
        return;
    clear_pictures();
    // Removes the highlight but leaves the current index, so show_version does not run and replace
    // the result built below.
    m_version_table->clearSelection();
    std::vector<ip::settings_diff::Difference> differences;
    QString before;
    QString after;
    QStringList changed;
    try {
        const history::BackupHistory history = history::BackupHistory::open(m_root);
        // Holds the last version and, if there is one, its predecessor. Only an unknown HEAD~1 is
        // accepted as "no predecessor"; other errors reach the outer catch and are shown to the
        // user.
        const std::vector<history::Version> last_two = [&] {
            std::vector<history::Version> versions;
            versions.push_back(history.resolve(QStringLiteral("HEAD")));
            try {
                versions.push_back(history.resolve(QStringLiteral("HEAD~1")));
            } catch (const history::UnknownVersion &) {
                // The history's first version: everything in it is new.
            }
            return versions;
        }();
        const history::Version &newest = last_two.front();
        after = version_words(newest);
        before = last_two.size() > 1 ? version_words(last_two[1]) : QStringLiteral("（最初のバックアップ）");
        for (const QString &folder : history.folders_changed(newest.id)) {
            const std::optional<QString> named = history::address_of_folder(folder);
            // A folder whose name does not stand for a terminal's address is passed over.
            if (!named)
                continue;
            const QString &address = *named;
            // A folder missing from one of the two versions counts as an empty set, so a new
            // terminal shows its files as added and a removed one shows them as gone.
            const auto set_at = [&](const history::Version &version) {
                return backup_or_none(history, version, folder, address);
            };
            // Kept apart per terminal so that the address is put in front of this terminal's rows
            // only, before they join the common list.
            std::vector<ip::settings_diff::Difference> own;
            ip::settings_diff::compare_sets(last_two.size() > 1 ? set_at(last_two[1]) : ip::settings_copy::BackupSet{},
                                            set_at(newest), own);
            for (ip::settings_diff::Difference &difference : own) {
                difference.file = address + QStringLiteral("  ") + difference.file;
                differences.push_back(std::move(difference));
            }
            changed << address;
        }
    } catch (const std::exception &error) {
        m_sides->setText(QStringLiteral("最新の版を読めません: %1").arg(QString::fromUtf8(error.what())));
        m_differences->reset({}, {}, {});
        return;
    }
    // Each arg() call fills the lowest markers still open: the version takes %1, the number of
    // terminals %2, the pair %3 and %4, and the number of differences %5. Changing the order of
    // the calls changes the sentence.
    m_sides->setText(QStringLiteral("最新の版 %1 で変わった端末 %2 台（%3 → %4）: 違い %5 件")
                         .arg(after)
                         .arg(changed.size())
                         .arg(before, after)
                         .arg(differences.size()));
    m_differences->reset(std::move(differences), before, after);
    m_difference_table->resizeColumnsToContents();
}

// Reloads the terminal and goes back to the version that was current. It is found again by id
// because rows shift: after one new version, the one at row 0 is at row 1. If it is gone, or none
// was chosen, the newest row that show_terminal selected stays.
void HistoryPanel::refresh()
{
    const std::optional<history::Version> chosen = chosen_version();
    // Copies again, since m_address is cleared before show_terminal gets its arguments.
    const QString root = m_root;
    const QString address = m_address;
    m_address.clear();
    show_terminal(root, address);
    if (!chosen)
        return;
    const std::vector<history::Version> &versions = m_versions->versions();
    for (std::size_t row = 0; row < versions.size(); ++row) {
        if (versions[row].id == chosen->id) {
            m_version_table->selectRow(static_cast<int>(row));
            break;
        }
    }
}

// Goes by the table's current row, not by the highlight, so it still returns a version after
// show_latest_changes has cleared the selection. The result is a copy and outlives a reset of the
// model.
std::optional<history::Version> HistoryPanel::chosen_version() const
{
    const QModelIndex current = m_version_table->currentIndex();
    if (!current.isValid() || current.row() >= m_versions->rowCount())
        return std::nullopt;
    return m_versions->versions()[static_cast<std::size_t>(current.row())];
}

// Run first by each method that fills the differences, so that a logo from an earlier comparison
// does not stay beside rows it does not belong to.
void HistoryPanel::clear_pictures()
{
    for (QLabel *label : {m_before_picture, m_after_picture, m_before_caption, m_after_caption})
        label->clear();
    m_pictures->setVisible(false);
}

// Compares a version with the next older one that changed this terminal. With three versions, row
// 0 is compared with row 1, and row 2, the oldest, with an empty set, so that everything in it
// appears as new.
void HistoryPanel::show_version(int row)
{
    clear_pictures();
    if (row < 0 || row >= m_versions->rowCount()) {
        m_differences->reset({}, {}, {});
        m_sides->clear();
        return;
    }
    // `newer` and `older` point into the model's own list. That holds because only the differences
    // model is reset below, not m_versions.
    const std::vector<history::Version> &versions = m_versions->versions();
    const history::Version &newer = versions[static_cast<std::size_t>(row)];
    // The version before: the next one down the list changed the terminal last before this one did.
    const history::Version *older =
        static_cast<std::size_t>(row) + 1 < versions.size() ? &versions[static_cast<std::size_t>(row) + 1] : nullptr;
    std::vector<ip::settings_diff::Difference> differences;
    try {
        const history::BackupHistory history = history::BackupHistory::open(m_root);
        const auto set_at = [&](const history::Version &version) {
            return backup_or_none(history, version, m_folder, m_address);
        };
        // The older set goes first, which makes it the Before side of each difference.
        ip::settings_diff::compare_sets(older ? set_at(*older) : ip::settings_copy::BackupSet{}, set_at(newer), differences);
    } catch (const std::exception &error) {
        m_sides->setText(QStringLiteral("版 %1 を読めません: %2").arg(newer.short_id, QString::fromUtf8(error.what())));
        m_differences->reset({}, {}, {});
        return;
    }
    const QString before = older ? version_words(*older) : QStringLiteral("（最初のバックアップ）");
    const QString after = version_words(newer);
    m_sides->setText(QStringLiteral("%1 → %2: 違い %3 件").arg(before, after).arg(differences.size()));
    // Looks for the first difference that holds the logo and stops there, since there is only one
    // pair of picture labels.
    for (const ip::settings_diff::Difference &difference : differences) {
        if (!holds_the_logo(difference))
            continue;
        // Fills one side. A missing value and a value that is no picture get different captions,
        // and both leave the picture label empty.
        const auto show = [](const std::optional<json::JsonValue> &value, QLabel *picture, QLabel *caption) {
            const std::optional<QByteArray> bytes = logo_in(value);
            if (!bytes) {
                caption->setText(value ? QStringLiteral("画像ではありません") : QStringLiteral("（なし）"));
                return;
            }
            // Decoded at the size it is shown at, and only when its header promises a sane one: a
            // terminal's logo is outside input.
            QByteArray data = *bytes;
            // QBuffer works on the byte array it is given without copying it, so `data` has to
            // live as long as the reader does.
            QBuffer buffer(&data);
            QImageReader reader(&buffer);
            // Asks for the size before read() is called. When the size is invalid or too large,
            // nothing is decoded and the caption alone describes the bytes.
            const QSize size = reader.size();
            if (size.isValid() && size.width() <= kMaxPictureSide && size.height() <= kMaxPictureSide) {
                // Keeps the proportions: 320 x 240 becomes 160 x 120, and 240 x 320 becomes 120 x
                // 160. A smaller logo is enlarged the same way, so 80 x 60 is also shown at 160 x
                // 120.
                reader.setScaledSize(size.scaled(kPictureSide, kPictureSide, Qt::KeepAspectRatio));
                const QImage image = reader.read();
                if (!image.isNull())
                    picture->setPixmap(QPixmap::fromImage(image));
            }
            caption->setText(picture_words(*bytes));
        };
        show(difference.backup, m_before_picture, m_before_caption);
        show(difference.current, m_after_picture, m_after_caption);
        // Added after show(), which writes the whole caption and would drop a prefix set earlier.
        m_before_caption->setText(QStringLiteral("前: ") + m_before_caption->text());
        m_after_caption->setText(QStringLiteral("後: ") + m_after_caption->text());
        m_pictures->setVisible(true);
        break;
    }
    // Comes last because the loop above still reads `differences`, and the move empties it. The
    // reset also clears the value box through modelReset.
    m_differences->reset(std::move(differences), before, after);
    m_difference_table->resizeColumnsToContents();
}

} // namespace fleet_window
