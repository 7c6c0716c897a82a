#include "add/add.h"

#include "add/person_list.h"
#include "add/registration_file.h"
#include "add/row_spool.h"
#include "diagnostics/diagnostics.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <QCloseEvent>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

namespace add {
namespace {

constexpr int kStripPadding = 10;
constexpr int kGridRow = 2;
// A load that takes longer than this shows its progress.
constexpr int kProgressAfterMs = 500;
// Rows reach the table in batches at most this far apart: a table that takes its rows one at a time lays
// itself out again for each, and a list of 20,000 would spend longer on that than on its photos.
constexpr qint64 kRowBatchMs = 100;

// Preview rows on their way to the table.
class RowBatch
{
public:
    explicit RowBatch(QTreeWidget *tree) : m_tree(tree) { m_since.start(); }
    ~RowBatch() { qDeleteAll(m_pending); }
    RowBatch(const RowBatch &) = delete;
    RowBatch &operator=(const RowBatch &) = delete;

    void add(const PreviewRow &row)
    {
        m_pending << new QTreeWidgetItem(row);
        flush_if_due();
    }
    void flush_if_due()
    {
        if (m_since.elapsed() >= kRowBatchMs)
            flush();
    }
    void flush()
    {
        if (!m_pending.isEmpty())
            m_tree->addTopLevelItems(m_pending);
        m_pending.clear();
        m_since.restart();
    }

private:
    QTreeWidget *m_tree;
    QList<QTreeWidgetItem *> m_pending;
    QElapsedTimer m_since;
};

struct Column {
    const char16_t *heading;
    int width;
};

// The widths of the list's own layout; the number and photo columns grow to what their values need.
constexpr Column kColumns[] = {
    {u"#", 10},        {u"顔写真", 20},          {u"氏名", 75},  {u"年齢", 10}, {u"性別", 10},
    {u"電話番号", 75}, {u"メールアドレス", 100}, {u"住所", 100}, {u"備考", 30}, {u"ユーザID", 30},
};

} // namespace

Add::Add(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(make_top_strip());
    layout->addWidget(make_table_area(), 1);
    layout->addWidget(make_bottom_strip());

    connect(csv_Button, &QPushButton::clicked, this, &Add::csv_click);
    // A start: the spools that a killed process left are removed, and nothing else.
    for (const QString &removed : RowSpool::remove_abandoned())
        diagnostics::print_error(QCoreApplication::translate("window", "removed \"%1\", left by a load that was killed").arg(removed));
}

Add::~Add()
{
    if (m_retiring.joinable())
        m_retiring.join();
    if (m_watched_window)
        m_watched_window->removeEventFilter(this);
}

bool Add::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watched_window && event->type() == QEvent::Close) {
        m_close_asked = true;
        event->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void Add::begin_work()
{
    m_close_asked = false;
    m_watched_window = window();
    m_watched_window->installEventFilter(this);
}

void Add::end_work()
{
    if (m_watched_window)
        m_watched_window->removeEventFilter(this);
    const QPointer<QWidget> closing = m_watched_window;
    m_watched_window = nullptr;
    // Closed once what it ran has ended: the click is kept, not dropped.
    if (m_close_asked && closing)
        QTimer::singleShot(0, closing, &QWidget::close);
}

QWidget *Add::make_top_strip()
{
    auto *strip = new QWidget(this);
    strip->setFixedHeight(2 * kStripPadding);
    return strip;
}

QWidget *Add::make_table_area()
{
    auto *area = new QFrame(this);
    // A ridge: raised outside, sunken inside, three pixels in all.
    area->setFrameStyle(QFrame::Box | QFrame::Raised);
    area->setLineWidth(1);
    area->setMidLineWidth(1);
    auto *layout = new QHBoxLayout(area);
    layout->setContentsMargins(area->frameWidth(), area->frameWidth(), area->frameWidth(), area->frameWidth());
    layout->setSpacing(0);

    tree = new QTreeWidget(area);
    tree->setObjectName(QStringLiteral("tree"));
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setUniformRowHeights(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setColumnCount(static_cast<int>(std::size(kColumns)));
    QStringList headings;
    for (const Column &column : kColumns)
        headings << QString::fromUtf16(column.heading);
    tree->setHeaderLabels(headings);
    QHeaderView *header = tree->header();
    header->setMinimumSectionSize(1);
    header->setStretchLastSection(false);
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i)
        header->resizeSection(i, kColumns[i].width);
    // "20000" and "あり" whole, and the headings over them: a list of 20,000 people numbers that far.
    const QFontMetrics metrics(tree->font());
    constexpr int kCellMargin = 12;
    header->resizeSection(0, std::max({kColumns[0].width, header->sectionSizeHint(0),
                                       metrics.horizontalAdvance(QStringLiteral("00000")) + kCellMargin}));
    header->resizeSection(1, std::max({kColumns[1].width, header->sectionSizeHint(1),
                                       metrics.horizontalAdvance(QStringLiteral("なし")) + kCellMargin}));
    layout->addWidget(tree);
    return area;
}

QWidget *Add::make_bottom_strip()
{
    auto *strip = new QWidget(this);
    m_bottom_grid = new QGridLayout(strip);
    m_bottom_grid->setContentsMargins(0, kStripPadding, 0, kStripPadding);
    // The grid keeps to the left; column 4 stays empty.
    m_bottom_grid->setColumnStretch(6, 1);

    auto *label = new QLabel(QStringLiteral("CSV読み込み"), strip);
    m_bottom_grid->addWidget(label, kGridRow, 1, Qt::AlignRight);
    csv_Button = new QPushButton(QStringLiteral("読み込み"), strip);
    csv_Button->setObjectName(QStringLiteral("csv_Button"));
    m_bottom_grid->addWidget(csv_Button, kGridRow, 2, Qt::AlignLeft);
    return strip;
}

void Add::csv_click()
{
    const QString path =
        QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("テキストファイル (*.csv)"));
    if (path.isEmpty())
        return;
    // A file that cannot be read leaves the table as it was.
    QByteArray bytes;
    try {
        bytes = read_person_list_file(path);
    } catch (const LoadError &error) {
        diagnostics::print_error(QString::fromStdString(error.what()));
        return show_load_error();
    }

    // The earlier load's rows wait aside: a cancelled load puts them back, so that the table, the label
    // and the export always show one and the same list.
    QList<QTreeWidgetItem *> earlier_rows = tree->invisibleRootItem()->takeChildren();
    const auto drop_earlier_rows = [&earlier_rows] {
        qDeleteAll(earlier_rows);
        earlier_rows.clear();
    };
    const auto put_back_earlier_rows = [&] {
        tree->clear();
        tree->addTopLevelItems(earlier_rows);
        earlier_rows.clear();
    };
    // While photos are converted the window stays live; no second load or export can start meanwhile.
    const QPointer<QPushButton> earlier_export = runexcel_Button;
    csv_Button->setEnabled(false);
    if (earlier_export)
        earlier_export->setEnabled(false);
    begin_work();
    const auto restore_buttons = [&] {
        csv_Button->setEnabled(true);
        if (earlier_export)
            earlier_export->setEnabled(true);
        end_work();
    };
    try {
        QProgressDialog progress(QStringLiteral("0 / …"), QStringLiteral("キャンセル"), 0, 1, this);
        progress.setWindowTitle(QStringLiteral("CSV読み込み"));
        // Not modal: the window's own close button must still reach the window, to stop the load and close.
        progress.setWindowModality(Qt::NonModal);
        progress.setMinimumDuration(kProgressAfterMs);
        progress.setAutoReset(false);
        progress.setAutoClose(false);
        // Starts the clock for kProgressAfterMs: without a first value the dialog keeps Qt's own four
        // seconds, and a load whose photos are slow to come shows nothing for that long.
        progress.setValue(0);
        int total = 0;
        LoadOptions options;
        options.read_photo = m_read_photo;
        options.counted = [&](int records) {
            total = records;
            progress.setMaximum(std::max(total, 1));
            progress.setLabelText(QStringLiteral("0 / %1").arg(total));
        };
        options.hooks.progress = [&](std::size_t done) {
            progress.setLabelText(QStringLiteral("%1 / %2").arg(done).arg(total));
            progress.setValue(static_cast<int>(done));
        };
        RowBatch rows(tree);
        options.hooks.idle = [&rows] {
            rows.flush_if_due();
            QCoreApplication::processEvents();
        };
        options.hooks.cancelled = [&] {
            return progress.wasCanceled() || stop_asked() || QCoreApplication::closingDown();
        };

        // The rows go to a private spool as they arrive, and the export reads them back: memory stays
        // flat however long the list.
        SpooledList list;
        try {
            list = spool_person_list(bytes, [&rows](const PreviewRow &row) { rows.add(row); }, options, QDir::tempPath());
        } catch (...) {
            rows.flush(); // the rows read before the fault stay in the table
            throw;
        }
        rows.flush();
        progress.close();
        restore_buttons();
        // A cancelled load leaves the table as it was before it, and nothing of it can be exported: its
        // spool goes.
        if (list.cancelled)
            return put_back_earlier_rows();
        drop_earlier_rows();
        place_path_label(path);
        if (list.rows->size() == 0)
            return show_load_error();
        place_export_button(list);
    } catch (const SpoolError &error) {
        // Not the list's fault: a full disk or an unwritable temporary folder.
        drop_earlier_rows();
        restore_buttons();
        diagnostics::print_error(QString::fromStdString(error.what()));
        show_message(QStringLiteral("エラー"),
                     QStringLiteral("一時ファイルに書き込めないため、読み込みを中止しました。"
                                    "ディスクの空き容量と一時フォルダ（%1）を確認してください。")
                         .arg(QDir::toNativeSeparators(QDir::tempPath())));
    } catch (const std::exception &error) {
        // The rows read before the fault stay, to show where the list went wrong.
        drop_earlier_rows();
        restore_buttons();
        diagnostics::print_error(QString::fromStdString(error.what()));
        show_load_error();
    }
}

void Add::runexcel_click(const SpooledList &list)
{
    // The file is written on a thread of its own while the window paints and shows how far it is.
    const std::size_t total = list.rows->size();
    QProgressDialog progress(QStringLiteral("0 / %1").arg(total), QStringLiteral("キャンセル"), 0,
                             static_cast<int>(std::max<std::size_t>(total, 1)), this);
    progress.setWindowTitle(QStringLiteral("CSV書き出し"));
    progress.setWindowModality(Qt::NonModal);
    progress.setMinimumDuration(kProgressAfterMs);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    progress.setValue(0);
    csv_Button->setEnabled(false);
    if (runexcel_Button)
        runexcel_Button->setEnabled(false);
    begin_work();
    std::atomic<std::size_t> written{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    bool finished = false;
    std::exception_ptr failure;
    const std::shared_ptr<RowSpool> rows = list.rows;
    const std::function<void(std::size_t)> row_written = m_row_written;
    std::thread writer([&] {
        try {
            finished = write_registration_file(*rows, registration_file_path(), [&](std::size_t n) {
                written = n;
                if (row_written)
                    row_written(n);
                return !stop.load();
            });
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });
    while (!done.load()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const std::size_t now = written.load();
        progress.setValue(static_cast<int>(now));
        progress.setLabelText(QStringLiteral("%1 / %2").arg(now).arg(total));
        if (progress.wasCanceled() || stop_asked() || QCoreApplication::closingDown())
            stop = true;
        if (!done.load())
            QThread::msleep(5);
    }
    writer.join();
    progress.close();
    csv_Button->setEnabled(true);
    if (runexcel_Button)
        runexcel_Button->setEnabled(true);
    end_work();
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            diagnostics::print_error(QString::fromStdString(error.what()));
        }
        return;
    }
    // Stopped: the earlier file, if any, is as it was.
    if (!finished)
        return;
    const QString errors = image_error_list_text(list.error_data);
    diagnostics::print_line(errors);
    if (!list.error_data.empty())
        show_message(QStringLiteral("エラー"), QStringLiteral("エラーが発生しました。\n") + errors);
    else
        show_message(QStringLiteral("CSV書き出し"), QStringLiteral("実行完了しました！"));
}

void Add::place_path_label(const QString &path)
{
    delete path_label;
    path_label =
        new QLabel(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()), m_bottom_grid->parentWidget());
    path_label->setObjectName(QStringLiteral("path_label"));
    m_bottom_grid->addWidget(path_label, kGridRow, 3, Qt::AlignRight);
}

void Add::place_export_button(const SpooledList &list)
{
    delete runexcel_Button;
    runexcel_Button = new QPushButton(QStringLiteral("データ書き出し"), m_bottom_grid->parentWidget());
    runexcel_Button->setObjectName(QStringLiteral("runexcel_Button"));
    m_bottom_grid->addWidget(runexcel_Button, kGridRow, 5, Qt::AlignRight);
    // The earlier load's spool may be gigabytes: removing it takes a moment that the window must not wait.
    if (m_retiring.joinable())
        m_retiring.join();
    if (m_export)
        m_retiring = std::thread([earlier = std::move(m_export)]() mutable { earlier.reset(); });
    m_export = std::make_shared<const SpooledList>(list);
    connect(runexcel_Button, &QPushButton::clicked, this, [this] {
        // Held for the export's length, whatever a load does meanwhile.
        const std::shared_ptr<const SpooledList> exporting = m_export;
        runexcel_click(*exporting);
    });
}

void Add::show_message(const QString &title, const QString &text)
{
    QMessageBox::information(this, title, text);
}

void Add::show_load_error()
{
    show_message(QStringLiteral("エラー"),
                 QStringLiteral("エラーが発生しました。CSVフォーマットをチェックして再度読込みください。"));
}

} // namespace add
