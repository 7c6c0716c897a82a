#include "add/add.h"
#include "add/person_list.h"
#include "add/registration_file.h"
#include "fileio/file_io.h"
#include "image/photo_encoder.h"

#include "test_support.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

#ifdef Q_OS_LINUX
#include <sys/mount.h>
#endif

#include <chrono>
#include <condition_variable>
#include <mutex>

using test_support::BoxWatcher;
using test_support::StreamCapture;
using test_support::WorkDir;

namespace {

const QByteArray kHeader =
    "姓,名,年齢,性別,電話番号,メールアドレス,住所,ホワイトリスト,ブラックリスト,画像パス,備考,ユーザID\r\n";
const QString kLoadError = QStringLiteral("エラーが発生しました。CSVフォーマットをチェックして再度読込みください。");

// Answers the next open-file dialog as a user would: enters the file name and presses Enter, or
// presses Escape when there is no name. Records the filters it offered.
class DialogAnswerer
{
public:
    explicit DialogAnswerer(const QString &file) : m_file(file)
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            m_timer.stop();
            m_filters = dialog->nameFilters();
            if (m_file.isEmpty()) {
                QTest::keyClick(dialog, Qt::Key_Escape);
                return;
            }
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            // Pasted rather than typed, so that no completion pop-up takes the Enter key.
            name->setText(m_file);
            QTest::keyClick(name, Qt::Key_Return);
        });
        m_timer.start();
    }
    QStringList filters() const { return m_filters; }

private:
    QString m_file;
    QTimer m_timer;
    QStringList m_filters;
};

QStringList row_texts(const QTreeWidgetItem *item)
{
    QStringList texts;
    for (int i = 0; i < item->columnCount(); ++i)
        texts << item->text(i);
    return texts;
}

struct Panel : test_support::PanelFixture<add::Add> {
    Panel() : PanelFixture({}, QSize(760, 400)) {}
    // Clicks the load button and picks `file` in the dialog (or cancels it when empty).
    QStringList load(const QString &file)
    {
        DialogAnswerer answerer(file.isEmpty() ? QString() : dir.file(file));
        QTest::mouseClick(panel->csv_Button, Qt::LeftButton);
        return answerer.filters();
    }
    QList<QStringList> rows() const
    {
        QList<QStringList> out;
        for (int i = 0; i < panel->tree->topLevelItemCount(); ++i)
            out << row_texts(panel->tree->topLevelItem(i));
        return out;
    }
    // (row, column) of a widget in the bottom strip's grid
    QPoint grid_place(QWidget *widget) const
    {
        auto *grid = static_cast<QGridLayout *>(widget->parentWidget()->layout());
        int row = -1, column = -1, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(widget), &row, &column, &rows, &columns);
        return QPoint(row, column);
    }
};

// Points the system's temporary folder, where loads keep their spools, at a folder of the test's own.
class SpoolFolder
{
public:
    SpoolFolder() : m_path(QDir(QStringLiteral("spools")).absolutePath())
    {
        QDir().mkpath(m_path);
        for (const char *name : {"TMPDIR", "TMP", "TEMP"}) {
            m_previous.emplace_back(name, qgetenv(name));
            qputenv(name, QDir::toNativeSeparators(m_path).toLocal8Bit());
        }
    }
    ~SpoolFolder()
    {
        for (const auto &[name, value] : m_previous) {
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    const QString &path() const { return m_path; }
    QStringList spools() const
    {
        return QDir(m_path).entryList({QStringLiteral("*.spool")}, QDir::Files | QDir::Hidden, QDir::Name);
    }
    // The spools and their locks (the test's own captures of standard output may sit beside them).
    QStringList everything() const
    {
        return QDir(m_path).entryList({QStringLiteral("velmora-spool-*")},
                                      QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

private:
    QString m_path;
    std::vector<std::pair<const char *, QByteArray>> m_previous;
};

// Photos wait at a gate until the test opens it, after the first `free` have passed: a load lasts as long
// as the test needs, however fast the machine and however many its cores.
class PhotoGate
{
public:
    explicit PhotoGate(int free = 0) : m_free(free) {}
    ~PhotoGate() { open(); }
    PhotoGate(const PhotoGate &) = delete;
    PhotoGate &operator=(const PhotoGate &) = delete;

    image::PhotoReader reader()
    {
        return [this](const QString &path) {
            {
                std::unique_lock lock(m_mutex);
                if (m_passed < m_free) {
                    ++m_passed;
                } else {
                    ++m_waiting;
                    // Bounded, so that a panel that never lets the test open the gate fails instead of hanging.
                    m_opened.wait_for(lock, std::chrono::seconds(60), [this] { return m_open; });
                    --m_waiting;
                }
            }
            return fileio::read_whole(path, image::PhotoLimits::kMaxFileBytes);
        };
    }
    void open()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }
    // Photos waiting at the gate now: work in flight.
    int waiting() const
    {
        const std::lock_guard lock(m_mutex);
        return m_waiting;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_opened;
    const int m_free;
    int m_passed = 0;
    int m_waiting = 0;
    bool m_open = false;
};

QByteArray list_with_photos(int records)
{
    QByteArray csv = kHeader;
    for (int i = 1; i <= records; ++i)
        csv += "山田,太郎" + QByteArray::number(i) + ",35,男,,,東京都,,," + (i % 3 == 0 ? "missing.jpg" : i % 3 == 1 ? "a.jpg" : "c.jpg") +
               ",,U" + QByteArray::number(i) + "\r\n";
    return test_support::in_system_encoding(csv);
}

} // namespace

class TestAddPanel : public QObject
{
    Q_OBJECT

private slots:
    void layout();
    void load_and_export_with_a_missing_photo();
    void export_without_errors();
    void second_load_replaces_the_first();
    void cancelling_changes_nothing();
    void long_load_shows_progress_and_can_be_cancelled();
    void cancel_never_waits_for_the_photos_in_flight();
    void failed_load_keeps_earlier_button();
    void empty_load_shows_path_and_error();
    void unwritable_registration_file();
    void each_load_spools_its_rows_until_its_button_goes();
    void the_export_runs_while_the_window_paints();
    void closing_the_window_stops_the_load_and_closes();
    void no_room_for_the_spool_stops_the_load_data();
    void no_room_for_the_spool_stops_the_load();
};

void TestAddPanel::layout()
{
    Panel p;
    const QTreeWidget *tree = p.panel->tree;
    QCOMPARE(tree->columnCount(), 10);
    const QStringList headings = {"#",        "顔写真",         "氏名", "年齢", "性別",
                                  "電話番号", "メールアドレス", "住所", "備考", "ユーザID"};
    const QList<int> widths = {10, 20, 75, 10, 10, 75, 100, 100, 30, 30};
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(tree->headerItem()->text(i), headings[i]);
        if (i >= 2)
            QCOMPARE(tree->header()->sectionSize(i), widths[i]);
    }
    // The number and photo columns hold their headings and values whole: "20000", "なし".
    const QFontMetrics metrics(tree->font());
    QVERIFY(tree->header()->sectionSize(0) >= std::max(tree->header()->sectionSizeHint(0),
                                                        metrics.horizontalAdvance(QStringLiteral("20000"))));
    QVERIFY(tree->header()->sectionSize(1) >= std::max(tree->header()->sectionSizeHint(1),
                                                        metrics.horizontalAdvance(QStringLiteral("なし"))));
    QVERIFY(!tree->rootIsDecorated());
    QCOMPARE(tree->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(tree->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    const auto *area = qobject_cast<const QFrame *>(tree->parentWidget());
    QVERIFY(area);
    QCOMPARE(area->frameWidth(), 3);
    QCOMPARE(area->frameShape(), QFrame::Box);
    QCOMPARE(area->frameShadow(), QFrame::Raised);

    QCOMPARE(p.panel->csv_Button->text(), QStringLiteral("読み込み"));
    QCOMPARE(p.grid_place(p.panel->csv_Button), QPoint(2, 2));
    const auto labels = p.panel->csv_Button->parentWidget()->findChildren<QLabel *>();
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels[0]->text(), QStringLiteral("CSV読み込み"));
    QCOMPARE(p.grid_place(labels[0]), QPoint(2, 1));
    QVERIFY(!p.panel->runexcel_Button);
    QVERIFY(!p.panel->path_label);
    // The table area takes the height between the two strips.
    QVERIFY(area->height() > p.host.height() - 120);
}

void TestAddPanel::load_and_export_with_a_missing_photo()
{
    Panel p;
    QVERIFY(test_support::copy_photo(QStringLiteral("rgb_300x400.jpg"), QStringLiteral("a.jpg")));
    QVERIFY(test_support::copy_photo(QStringLiteral("gray_400x300.jpg"), QStringLiteral("c.jpg")));
    QVERIFY(test_support::write_file(p.dir.file(QStringLiteral("people.csv")),
                                     test_support::in_system_encoding(kHeader + "山田,太郎,35,男,,,東京都,,,a.jpg,,U001\r\n"
                                                   "鈴木,花子,28,女,,,\"大阪府,大阪市\",,,missing.jpg,,U002\r\n"
                                                   "佐藤,一郎,40,男,,,,,,c.jpg,,U003\r\n")));
    StreamCapture out(stdout);
    StreamCapture err(stderr);
    const QStringList filters = p.load(QStringLiteral("people.csv"));
    err.restore();
    QCOMPARE(filters, QStringList{QStringLiteral("テキストファイル (*.csv)")});

    QCOMPARE(p.rows(), (QList<QStringList>{
                           {"1", "あり", "山田 太郎", "35", "男", "", "", "東京都", "", "U001"},
                           {"2", "なし", "鈴木 花子", "28", "女", "", "", "大阪府,大阪市", "", "U002"},
                           {"3", "あり", "佐藤 一郎", "40", "男", "", "", "", "", "U003"},
                       }));
    QVERIFY(p.panel->path_label);
    QCOMPARE(p.panel->path_label->text(), QDir::toNativeSeparators(p.dir.file(QStringLiteral("people.csv"))));
    QCOMPARE(p.grid_place(p.panel->path_label), QPoint(2, 3));
    QVERIFY(p.panel->runexcel_Button);
    QCOMPARE(p.panel->runexcel_Button->text(), QStringLiteral("データ書き出し"));
    QCOMPARE(p.grid_place(p.panel->runexcel_Button), QPoint(2, 5));

    BoxWatcher boxes;
    QTest::mouseClick(p.panel->runexcel_Button, Qt::LeftButton);
    QCOMPARE(boxes.boxes().size(), std::size_t(1));
    QCOMPARE(boxes.boxes()[0].title, QStringLiteral("エラー"));
    QCOMPARE(boxes.boxes()[0].text, QStringLiteral("エラーが発生しました。\n[2]"));
    QCOMPARE(out.lines(), (QStringList{QStringLiteral("画像読み取りエラー"), QStringLiteral("[2]")}));

    const QList<QByteArray> lines = test_support::read_file(QStringLiteral("output.wds")).split('\n');
    QCOMPARE(lines.size(), 4); // three lines and the empty rest after the last line end
    QVERIFY(lines[0].startsWith("山田,太郎,35,男,,,東京都,,,/9j/"));
    QVERIFY(lines[0].endsWith(",,U001\r"));
    QCOMPARE(lines[1], QByteArray("鈴木,花子,28,女,,,\"大阪府,大阪市\",,,,,U002\r"));
    QVERIFY(lines[2].startsWith("佐藤,一郎,40,男,,,,,,/9j/"));
    QCOMPARE(lines[3], QByteArray());
}

void TestAddPanel::export_without_errors()
{
    Panel p;
    QVERIFY(test_support::write_file(p.dir.file(QStringLiteral("list.csv")), "a,b,1,,,,,,,,,id\n"));
    p.load(QStringLiteral("list.csv"));
    StreamCapture out(stdout);
    BoxWatcher boxes;
    QTest::mouseClick(p.panel->runexcel_Button, Qt::LeftButton);
    QCOMPARE(boxes.boxes().size(), std::size_t(1));
    QCOMPARE(boxes.boxes()[0].title, QStringLiteral("CSV書き出し"));
    QCOMPARE(boxes.boxes()[0].text, QStringLiteral("実行完了しました！"));
    QCOMPARE(out.lines(), QStringList{QStringLiteral("[]")});
    QCOMPARE(test_support::read_file(QStringLiteral("output.wds")), QByteArray("a,b,1,,,,,,,,,id\r\n"));
}

void TestAddPanel::second_load_replaces_the_first()
{
    Panel p;
    QVERIFY(test_support::write_file(p.dir.file(QStringLiteral("first.csv")), "a,b,1,,,,,,,,,A1\na,b,2,,,,,,,,,A2\n"));
    QVERIFY(test_support::write_file(p.dir.file(QStringLiteral("second.csv")), "x,y,3,,,,,,,,,B1\n"));
    p.load(QStringLiteral("first.csv"));
    QCOMPARE(p.rows().size(), 2);
    QPointer<QPushButton> first_button = p.panel->runexcel_Button;
    QPointer<QLabel> first_label = p.panel->path_label;

    p.load(QStringLiteral("second.csv"));
    QCOMPARE(p.rows(), (QList<QStringList>{{"1", "なし", "x y", "3", "", "", "", "", "", "B1"}}));
    QTRY_VERIFY(!first_button);
    QTRY_VERIFY(!first_label);
    QCOMPARE(p.panel->path_label->text(), QDir::toNativeSeparators(p.dir.file(QStringLiteral("second.csv"))));
    QCOMPARE(p.panel->csv_Button->parentWidget()->findChildren<QPushButton *>().size(), 2);

    StreamCapture out(stdout);
    BoxWatcher boxes;
    QTest::mouseClick(p.panel->runexcel_Button, Qt::LeftButton);
    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("CSV書き出し")});
    QCOMPARE(test_support::read_file(QStringLiteral("output.wds")), QByteArray("x,y,3,,,,,,,,,B1\r\n"));
}

void TestAddPanel::cancelling_changes_nothing()
{
    Panel p;
    QVERIFY(test_support::write_file(p.dir.file(QStringLiteral("list.csv")), "a,b,1,,,,,,,,,A1\n"));
    p.load(QStringLiteral("list.csv"));
    QPushButton *button = p.panel->runexcel_Button;
    QLabel *label = p.panel->path_label;
    const auto rows = p.rows();

    BoxWatcher boxes;
    p.load(QString());
    QTest::qWait(50);
    QVERIFY(boxes.boxes().empty());
    QCOMPARE(p.rows(), rows);
    QCOMPARE(p.panel->runexcel_Button, button);
    QCOMPARE(p.panel->path_label, label);
}

void TestAddPanel::long_load_shows_progress_and_can_be_cancelled()
{
    PhotoGate gate(3);
    Panel p;
    p.panel->set_photo_reader(gate.reader());
    const SpoolFolder spools;
    QVERIFY(test_support::write_file(p.dir.file(QStringLiteral("first.csv")), "a,b,1,,,,,,,,,first\n"));
    p.load(QStringLiteral("first.csv"));
    const QStringList earlier_spool = spools.spools();
    QPushButton *earlier_export = p.panel->runexcel_Button;
    QVERIFY(earlier_export);
    const QString earlier_path = p.panel->path_label->text();

    // Three photos pass; the rest wait at the gate, so the load lasts until the user cancels it.
    QVERIFY(test_support::copy_photo(QStringLiteral("rgb_599x1000.jpg"), QStringLiteral("tall.jpg")));
    QByteArray csv = kHeader;
    constexpr int kRecords = 40;
    for (int i = 1; i <= kRecords; ++i)
        csv += "姓,名,30,,,,,,,tall.jpg,," + QByteArray::number(i) + "\r\n";
    QVERIFY(test_support::write_file(p.dir.file(QStringLiteral("many.csv")), test_support::in_system_encoding(csv)));

    // The user waits for the progress dialog and the first rows, reads it and presses its Cancel button.
    QString progress_text;
    QTimer canceller;
    canceller.setInterval(10);
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        auto *dialog = p.panel->findChild<QProgressDialog *>();
        if (!dialog || !dialog->isVisible() || p.panel->tree->topLevelItemCount() == 0 || gate.waiting() == 0)
            return;
        canceller.stop();
        progress_text = dialog->labelText();
        const auto buttons = dialog->findChildren<QPushButton *>();
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons[0]->text(), QStringLiteral("キャンセル"));
        QTest::mouseClick(buttons[0], Qt::LeftButton);
        gate.open(); // the photos in flight end; no new one starts
    });
    canceller.start();
    BoxWatcher boxes;
    StreamCapture out(stdout);
    p.load(QStringLiteral("many.csv"));
    out.restore();

    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+ / %1$").arg(kRecords)).match(progress_text).hasMatch(),
             qPrintable(progress_text));
    // The earlier load's rows are back, with its label and button: what the table shows is what the
    // label names and the button exports. No box.
    QCOMPARE(p.rows(), (QList<QStringList>{{"1", "なし", "a b", "1", "", "", "", "", "", "first"}}));
    QVERIFY(boxes.boxes().empty());
    QCOMPARE(p.panel->runexcel_Button, earlier_export);
    QVERIFY(earlier_export->isEnabled());
    QVERIFY(p.panel->csv_Button->isEnabled());
    QCOMPARE(p.panel->path_label->text(), earlier_path);
    QVERIFY(!p.panel->findChild<QProgressDialog *>() || !p.panel->findChild<QProgressDialog *>()->isVisible());
    // The cancelled load's spool is gone; the earlier one stays with its button.
    QCOMPARE(spools.spools(), earlier_spool);

    // What can be exported is the earlier load, nothing of the cancelled one.
    QTest::mouseClick(earlier_export, Qt::LeftButton);
    QCOMPARE(test_support::read_file(QStringLiteral("output.wds")), QByteArray("a,b,1,,,,,,,,,first\r\n"));
}

void TestAddPanel::failed_load_keeps_earlier_button()
{
    Panel p;
    QVERIFY(test_support::write_file(p.dir.file(QStringLiteral("good.csv")), "a,b,1,,,,,,,,,A1\n"));
    QVERIFY(test_support::write_file(p.dir.file(QStringLiteral("bad.csv")), "x,y,1,,,,,,,,,B1\nx,y,2,,,,,\n"));
    p.load(QStringLiteral("good.csv"));
    QPushButton *button = p.panel->runexcel_Button;
    QLabel *label = p.panel->path_label;

    BoxWatcher boxes;
    StreamCapture err(stderr);
    p.load(QStringLiteral("bad.csv"));
    err.restore();
    QCOMPARE(boxes.boxes().size(), std::size_t(1));
    QCOMPARE(boxes.boxes()[0].title, QStringLiteral("エラー"));
    QCOMPARE(boxes.boxes()[0].text, kLoadError);
    // The row read before the failure stays; label and button still belong to the good load.
    QCOMPARE(p.rows(), (QList<QStringList>{{"1", "なし", "x y", "1", "", "", "", "", "", "B1"}}));
    QCOMPARE(p.panel->path_label, label);
    QCOMPARE(label->text(), QDir::toNativeSeparators(p.dir.file(QStringLiteral("good.csv"))));
    QCOMPARE(p.panel->runexcel_Button, button);

    StreamCapture out(stdout);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(test_support::read_file(QStringLiteral("output.wds")), QByteArray("a,b,1,,,,,,,,,A1\r\n"));
}

void TestAddPanel::empty_load_shows_path_and_error()
{
    Panel p;
    QVERIFY(test_support::write_file(p.dir.file(QStringLiteral("header.csv")), test_support::in_system_encoding(kHeader)));
    BoxWatcher boxes;
    p.load(QStringLiteral("header.csv"));
    QCOMPARE(boxes.boxes().size(), std::size_t(1));
    QCOMPARE(boxes.boxes()[0].text, kLoadError);
    QVERIFY(p.panel->path_label);
    QCOMPARE(p.panel->path_label->text(), QDir::toNativeSeparators(p.dir.file(QStringLiteral("header.csv"))));
    QVERIFY(!p.panel->runexcel_Button);
    QCOMPARE(p.rows().size(), 0);
}

void TestAddPanel::unwritable_registration_file()
{
    Panel p;
    QVERIFY(test_support::write_file(p.dir.file(QStringLiteral("list.csv")), "a,b,1,,,,,,,,,A1\n"));
    p.load(QStringLiteral("list.csv"));
    QVERIFY(QDir().mkdir(QStringLiteral("output.wds")));

    StreamCapture out(stdout);
    StreamCapture err(stderr);
    BoxWatcher boxes;
    QTest::mouseClick(p.panel->runexcel_Button, Qt::LeftButton);
    err.restore();
    QTest::qWait(50);
    QVERIFY(boxes.boxes().empty());
    QCOMPARE(out.lines(), QStringList());
    QCOMPARE(err.lines().size(), 1);
    QVERIFY2(err.lines()[0].contains(QStringLiteral("output.wds")), qPrintable(err.lines()[0]));
}

void TestAddPanel::cancel_never_waits_for_the_photos_in_flight()
{
    // Every photo waits at the gate, which opens only once the window has painted after Cancel: a panel
    // that waited for the photos in flight would never let it open.
    PhotoGate gate;
    Panel p;
    p.panel->set_photo_reader(gate.reader());
    QVERIFY(test_support::copy_photo(QStringLiteral("rgb_300x400.jpg"), QStringLiteral("a.jpg")));
    QByteArray csv = kHeader;
    for (int i = 1; i <= 12; ++i)
        csv += "姓,名,30,,,,,,,a.jpg,," + QByteArray::number(i) + "\r\n";
    QVERIFY(test_support::write_file(p.dir.file(QStringLiteral("photos.csv")), test_support::in_system_encoding(csv)));

    // Once the dialog shows with photos in flight, Cancel is pressed; from then on a timer counts how often
    // the event loop runs.
    int ticks_after_cancel = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (++ticks_after_cancel == 3)
            gate.open();
    });
    QTimer canceller;
    canceller.setInterval(10);
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        auto *dialog = p.panel->findChild<QProgressDialog *>();
        if (!dialog || !dialog->isVisible() || gate.waiting() == 0)
            return;
        canceller.stop();
        const auto buttons = dialog->findChildren<QPushButton *>();
        QCOMPARE(buttons.size(), 1);
        QTest::mouseClick(buttons[0], Qt::LeftButton);
        ticker.start();
    });
    canceller.start();
    StreamCapture out(stdout);
    p.load(QStringLiteral("photos.csv"));
    out.restore();
    ticker.stop();
    QCOMPARE(p.panel->tree->topLevelItemCount(), 0);
    // The photos in flight went on after Cancel; the window went on painting meanwhile instead of waiting.
    QVERIFY2(ticks_after_cancel >= 3, qPrintable(QString::number(ticks_after_cancel)));
}

void TestAddPanel::each_load_spools_its_rows_until_its_button_goes()
{
    auto p = std::make_unique<Panel>();
    const SpoolFolder spools;
    QVERIFY(test_support::copy_photo(QStringLiteral("rgb_300x400.jpg"), QStringLiteral("a.jpg")));
    QVERIFY(test_support::copy_photo(QStringLiteral("gray_400x300.jpg"), QStringLiteral("c.jpg")));
    QByteArray first = list_with_photos(12);
    // A list saved with a byte-order mark: its header row is a record whose first cell keeps the mark,
    // through the spool as in memory.
    // (Linux reads lists as UTF-8; a Japanese Windows' code page has no such mark.)
#ifndef Q_OS_WIN
    first.prepend("\xEF\xBB\xBF");
#endif
    QVERIFY(test_support::write_file(p->dir.file(QStringLiteral("first.csv")), first));
    QVERIFY(test_support::write_file(p->dir.file(QStringLiteral("second.csv")), list_with_photos(4)));
    QVERIFY(test_support::write_file(p->dir.file(QStringLiteral("bad.csv")), "a,b\n"));
    StreamCapture out(stdout);
    StreamCapture err(stderr);

    p->load(QStringLiteral("first.csv"));
    const QStringList spooled = spools.spools();
    QCOMPARE(spooled.size(), 1);
#ifndef Q_OS_WIN
    const QFileDevice::Permissions permissions = QFileInfo(spools.path() + u'/' + spooled[0]).permissions();
    QCOMPARE(permissions & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                             QFileDevice::WriteUser),
             QFileDevice::Permissions());
#endif
    // The export reads the spool back: the same bytes as the rows held in memory give.
    {
        BoxWatcher boxes;
        QTest::mouseClick(p->panel->runexcel_Button, Qt::LeftButton);
        QCOMPARE(boxes.titles(), QStringList{QStringLiteral("エラー")});
    }
    QCOMPARE(test_support::read_file(QStringLiteral("output.wds")),
             add::registration_file_bytes(add::convert_person_list(first, nullptr).all_row_exceldata));

    // A cancelled dialog, a failed load and an empty one leave the earlier load's spool with its button.
    p->load(QString());
    {
        BoxWatcher boxes;
        p->load(QStringLiteral("bad.csv"));
        QCOMPARE(boxes.titles(), QStringList{QStringLiteral("エラー")});
    }
    QCOMPARE(spools.spools(), spooled);
    // A new load's spool takes the place of the earlier one, which is removed off the event loop.
    p->load(QStringLiteral("second.csv"));
    QTRY_COMPARE(spools.spools().size(), 1);
    QVERIFY(spools.spools() != spooled);
    // Closing the panel removes it, and its lock.
    p.reset();
    QVERIFY2(spools.everything().isEmpty(), qPrintable(spools.everything().join(u' ')));
}

// A list of many photos: the export is written off the event loop, which keeps running meanwhile, and the
// file is the one convert writes, byte for byte.
void TestAddPanel::the_export_runs_while_the_window_paints()
{
    Panel p;
    const SpoolFolder spools;
    QVERIFY(test_support::copy_photo(QStringLiteral("rgb_599x1000.jpg"), QStringLiteral("a.jpg")));
    QVERIFY(test_support::copy_photo(QStringLiteral("gray_400x300.jpg"), QStringLiteral("c.jpg")));
    const QByteArray list = list_with_photos(30);
    QVERIFY(test_support::write_file(p.dir.file(QStringLiteral("many.csv")), list));
    StreamCapture out(stdout);
    StreamCapture err(stderr);
    p.load(QStringLiteral("many.csv"));
    QVERIFY(p.panel->runexcel_Button);

    // The export's first row waits until the event loop has run: an export that held the event loop
    // would wait in vain (for a minute, then end with no tick counted).
    QSemaphore painted;
    p.panel->set_row_written([&painted](std::size_t row) {
        if (row == 1)
            painted.tryAcquire(1, 60000);
    });
    int ticks = 0;
    bool export_running = false;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // Counted until the box that ends the export: a box runs the event loop of its own.
        if (export_running && !QApplication::activeModalWidget() && ++ticks == 1)
            painted.release();
    });
    ticker.start();
    BoxWatcher boxes;
    export_running = true;
    QTest::mouseClick(p.panel->runexcel_Button, Qt::LeftButton);
    export_running = false;
    QVERIFY2(ticks > 0, "the event loop stood still while the file was written");
    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("エラー")}); // every third photo is missing
    QCOMPARE(test_support::read_file(QStringLiteral("output.wds")),
             add::registration_file_bytes(add::convert_person_list(list, nullptr).all_row_exceldata));
}

// The window's close button during a load: the load stops at once and the window closes, rather than the
// click being lost. The progress is no modal dialog, which would keep the click from the window.
void TestAddPanel::closing_the_window_stops_the_load_and_closes()
{
    PhotoGate gate(2);
    Panel p;
    p.panel->set_photo_reader(gate.reader());
    const SpoolFolder spools;
    QVERIFY(test_support::copy_photo(QStringLiteral("rgb_599x1000.jpg"), QStringLiteral("tall.jpg")));
    QByteArray csv = kHeader;
    for (int i = 1; i <= 40; ++i)
        csv += "姓,名,30,,,,,,,tall.jpg,," + QByteArray::number(i) + "\r\n";
    QVERIFY(test_support::write_file(p.dir.file(QStringLiteral("many.csv")), test_support::in_system_encoding(csv)));
    Qt::WindowModality modality = Qt::ApplicationModal;
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto *dialog = p.panel->findChild<QProgressDialog *>();
        if (!dialog || !dialog->isVisible())
            return;
        closer.stop();
        modality = dialog->windowModality();
        p.host.close();
        gate.open();
    });
    closer.start();
    BoxWatcher boxes;
    StreamCapture out(stdout);
    p.load(QStringLiteral("many.csv"));
    out.restore();
    QCOMPARE(modality, Qt::NonModal);
    QVERIFY(p.panel->tree->topLevelItemCount() < 40);
    QTRY_VERIFY(!p.host.isVisible());
    QVERIFY(boxes.boxes().empty());
    QCOMPARE(spools.spools(), QStringList());
}

void TestAddPanel::no_room_for_the_spool_stops_the_load_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("full disk") << "full";
    QTest::newRow("temporary folder is a file") << "file";
}

void TestAddPanel::no_room_for_the_spool_stops_the_load()
{
    QFETCH(QString, kind);
    Panel p;
    const SpoolFolder spools;
    QVERIFY(test_support::copy_photo(QStringLiteral("rgb_599x1000.jpg"), QStringLiteral("a.jpg")));
    QVERIFY(test_support::copy_photo(QStringLiteral("rgb_599x1000.jpg"), QStringLiteral("c.jpg")));
    QVERIFY(test_support::write_file(p.dir.file(QStringLiteral("list.csv")), list_with_photos(30)));
    struct Unmount {
        QString folder;
        bool mounted = false;
        ~Unmount()
        {
#ifdef Q_OS_LINUX
            if (mounted)
                ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
#endif
        }
    } unmount{spools.path()};
    if (kind == QStringLiteral("file")) {
        QVERIFY(QDir().rmdir(spools.path()));
        QVERIFY(test_support::write_file(spools.path(), "not a folder"));
    } else {
#ifdef Q_OS_LINUX
        // 64 KB of room, in a file system of the test's own.
        unmount.mounted = ::mount("tmpfs", QFile::encodeName(spools.path()).constData(), "tmpfs", 0, "size=64k") == 0;
#endif
        if (!unmount.mounted)
            QSKIP("a small file system needs Linux and the right to mount one");
    }
    StreamCapture out(stdout);
    StreamCapture err(stderr);
    BoxWatcher boxes;
    p.load(QStringLiteral("list.csv"));
    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("エラー")});
    QVERIFY2(boxes.boxes()[0].text.startsWith(QStringLiteral("一時ファイルに書き込めないため、読み込みを中止しました。")),
             qPrintable(boxes.boxes()[0].text));
    // Nothing to export, nothing written, nothing left behind.
    QVERIFY(!p.panel->runexcel_Button);
    QVERIFY(!QFileInfo::exists(QStringLiteral("output.wds")));
    if (kind == QStringLiteral("full"))
        QCOMPARE(spools.everything(), QStringList());
    QVERIFY(p.panel->csv_Button->isEnabled());
}

QTEST_MAIN(TestAddPanel)
#include "tst_add_panel.moc"
