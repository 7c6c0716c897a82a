/*
 * Tests the path from CSV text to person records: splitting into rows and cells, then conversion
 * into preview rows for a callback and export rows in the returned list. Conversion takes bytes in
 * the system's encoding, passes over header rows and numbers the remaining records from 1. A photo
 * that cannot be read puts its record's number in error_data and the load goes on, while a
 * malformed list ends the load with LoadError. The last tests run several jobs at once and check
 * that order and results do not depend on them.
 */
#include "add/csv_reader.h"
#include "add/person_list.h"

#include "test_support.h"

#include <QStringDecoder>
#include <QDir>
#include <QTest>

using test_support::StreamCapture;
using test_support::WorkDir;

using Rows = QList<QStringList>;

namespace {

// Twelve cells, the width of a record. The photo path is at index 9 and the user ID at index 11,
// which the tests below rely on when they build records.
const QByteArray kHeader =
    "姓,名,年齢,性別,電話番号,メールアドレス,住所,ホワイトリスト,ブラックリスト,画像パス,備考,ユーザID";

} // namespace

class TestPersonList : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs a slot once for each row that the slot of the same name plus _data adds, so the
    // two must be renamed together.
    void reads_csv_data();
    void reads_csv();
    void converts_records();
    void header_only_gives_nothing();
    void byte_order_mark_makes_a_record();
    void load_failures_data();
    void load_failures();
    void unreadable_file_fails();
    void records_keep_their_order_on_many_threads();
    void large_scans_take_turns();
};

void TestPersonList::reads_csv_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Rows>("rows");

    QTest::newRow("plain") << QStringLiteral("a,b\nc,d") << Rows{{"a", "b"}, {"c", "d"}};
    // A lone CR, a CRLF pair and a lone LF each end a row, and the line end after the last row
    // does not start another one.
    QTest::newRow("line ends") << QStringLiteral("a\rb\r\nc\n") << Rows{{"a"}, {"b"}, {"c"}};
    QTest::newRow("quoted comma") << QStringLiteral("\"x, y\",z") << Rows{{"x, y", "z"}};
    QTest::newRow("doubled quote") << QStringLiteral("\"say \"\"hi\"\"\",\"\"") << Rows{{"say \"hi\"", ""}};
    // Inside quotes a line break is part of the cell and stays as written, CRLF included; the LF
    // after b is the one that ends the row.
    QTest::newRow("line breaks in quotes") << QStringLiteral("\"1\r\n2\n3\",b\nc") << Rows{{"1\r\n2\n3", "b"}, {"c"}};
    QTest::newRow("empty cells") << QStringLiteral(",,\n,") << Rows{{"", "", ""}, {"", ""}};
    // A blank line gives a list with no cells, not a list with one empty cell. The converter
    // refuses such a row, as the "blank line" case of load_failures shows.
    QTest::newRow("blank line is a row without cells") << QStringLiteral("a\n\nb\n") << Rows{{"a"}, {}, {"b"}};
    // A quote opens a quoted cell only at the cell's start; further in it is an ordinary
    // character.
    QTest::newRow("quote inside unquoted field") << QStringLiteral("ab\"c,d") << Rows{{"ab\"c", "d"}};
    QTest::newRow("blanks kept") << QStringLiteral(" a , b ") << Rows{{" a ", " b "}};
    QTest::newRow("empty text") << QString() << Rows{};
}

void TestPersonList::reads_csv()
{
    QFETCH(QString, text);
    QFETCH(Rows, rows);
    Rows read;
    for (const add::CsvRow &row : add::read_csv(text))
        read << row.cells;
    QCOMPARE(read, rows);
}

void TestPersonList::converts_records()
{
    WorkDir dir;
    QVERIFY(QDir().mkdir(QStringLiteral("photos")));
    QVERIFY(test_support::copy_photo(QStringLiteral("rgb_300x400.jpg"), QStringLiteral("photos/yamada.jpg")));
    QVERIFY(test_support::copy_photo(QStringLiteral("rgb_800x600_comment.jpg"), QStringLiteral("photos/sato.jpg")));
    // Three records with a second header between the last two, so header rows are passed over
    // anywhere and do not use up a number. The second record names a photo that is not there and
    // has a comma inside quotes; the third has a thirteenth cell.
    const QByteArray csv = kHeader +
                           "\r\n"
                           "山田,太郎, 3 5,男 ,090 1234 5678,taro@example.jp,東京都　千代田区 "
                           "1-1,白,,photos/yamada.jpg,備考\tあり,U 001\r\n"
                           "鈴木,花子,28,女,,hanako@example.jp,\"大阪府, 大阪市\",,黒,photos/missing.jpg,,U002\r\n" +
                           kHeader +
                           "\r\n"
                           "佐藤,一郎,40,男,,,,,,photos/sato.jpg,,U003,extra cell\r\n";

    Rows previews;
    StreamCapture out(stdout);
    StreamCapture err(stderr);
    const add::PersonList list = add::convert_person_list(test_support::in_system_encoding(csv), [&](const QStringList &row) { previews << row; });
    err.restore();

    // The preview keeps the cells as typed, blanks included, and joins the two name cells with a
    // space. The second column tells whether the photo could be read, so record 2 shows なし.
    QCOMPARE(previews,
             (Rows{
                 {"1", "あり", "山田 太郎", " 3 5", "男 ", "090 1234 5678", "taro@example.jp", "東京都　千代田区 1-1",
                  "備考\tあり", "U 001"},
                 {"2", "なし", "鈴木 花子", "28", "女", "", "hanako@example.jp", "大阪府, 大阪市", "", "U002"},
                 {"3", "あり", "佐藤 一郎", "40", "男", "", "", "", "", "U003"},
             }));
    // Numbers count from 1, as in the preview, so the second record is 2 although its index in
    // all_row_exceldata is 1.
    QCOMPARE(list.error_data, std::vector<int>{2});
    // Standard output gets one fixed line for each failed photo; the path that failed goes to
    // standard error.
    QCOMPARE(out.lines(), QStringList{QStringLiteral("画像読み取りエラー")});
    QVERIFY2(err.lines().join(u'\n').contains(QDir::toNativeSeparators(QStringLiteral("photos/missing.jpg"))),
             qPrintable(err.lines().join(u'\n')));

    QCOMPARE(list.all_row_exceldata.size(), std::size_t(3));
    QStringList first = list.all_row_exceldata[0].texts();
    const QString photo = first[9];
    QVERIFY(photo.startsWith(QStringLiteral("/9j/"))); // base64 of a JPEG's first bytes
    // The photo's text is long and checked by its start above, so a marker takes its place and the
    // other cells can be compared in one go.
    first[9] = QStringLiteral("<photo>");
    // Only U+0020 goes; the ideographic space and the tab stay, and the names are kept as they are.
    QCOMPARE(first, (QStringList{"山田", "太郎", "35", "男", "09012345678", "taro@example.jp", "東京都　千代田区1-1",
                                 "白", "", "<photo>", "備考\tあり", "U001"}));
    // A record whose photo failed is kept, with an empty photo cell, so positions in the list
    // still match the record numbers.
    QCOMPARE(list.all_row_exceldata[1].texts(), (QStringList{"鈴木", "花子", "28", "女", "", "hanako@example.jp",
                                                             "大阪府,大阪市", "", "黒", "", "", "U002"}));
    // The thirteenth cell is dropped and the user ID stays at index 11.
    QCOMPARE(list.all_row_exceldata[2].texts().size(), 12);
    QCOMPARE(list.all_row_exceldata[2].texts()[11], QStringLiteral("U003"));
    QVERIFY(!list.all_row_exceldata[2].texts()[9].isEmpty());
}

void TestPersonList::header_only_gives_nothing()
{
    // Two headers and no records: the callback is not called at all and both result lists stay
    // empty.
    int handed = 0;
    const add::PersonList list =
        add::convert_person_list(test_support::in_system_encoding(kHeader + "\r\n" + kHeader), [&](const QStringList &) { ++handed; });
    QCOMPARE(handed, 0);
    QVERIFY(list.all_row_exceldata.empty());
    QVERIFY(list.error_data.empty());
}

void TestPersonList::byte_order_mark_makes_a_record()
{
    WorkDir dir;
    Rows previews;
    StreamCapture out(stdout);
    StreamCapture err(stderr);
    // The mark sticks to the first cell, so the row no longer equals the header and is converted
    // as record 1.
    const add::PersonList list =
        add::convert_person_list("\xEF\xBB\xBF" + test_support::in_system_encoding(kHeader + "\r\n"), [&](const QStringList &row) { previews << row; });
    err.restore();
    QCOMPARE(list.all_row_exceldata.size(), std::size_t(1));
    // Its photo path is the text 画像パス, which names no file.
    QCOMPARE(list.error_data, std::vector<int>{1});
    QCOMPARE(out.lines(), QStringList{QStringLiteral("画像読み取りエラー")});
    // The mark's bytes as the system's encoding reads them: U+FEFF where that is UTF-8.
    QStringDecoder system(QStringConverter::System, QStringConverter::Flag::ConvertInitialBom);
    QCOMPARE(list.all_row_exceldata[0].texts()[0], system.decode(QByteArray("\xEF\xBB\xBF")) + QStringLiteral("姓"));
    QCOMPARE(previews.size(), 1);
    QCOMPARE(previews[0][0], QStringLiteral("1"));
}

void TestPersonList::load_failures_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<int>("handed"); // preview rows handed over before the failure

    const QByteArray record = "a,b,c,d,e,f,g,h,i,,k,l\r\n";
    // The number of cells is checked as each record is reached, so the good first record has
    // already been handed over when the short one fails.
    QTest::newRow("eleven cells") << QByteArray(test_support::in_system_encoding(kHeader) + "\r\n" + record +
                                                "a,b,c,d,e,f,g,h,i,,k\r\n")
                                 << 1;
    QTest::newRow("blank line") << QByteArray(record + "\r\n" + record) << 1;
    QTest::newRow("undecodable bytes") << QByteArray(record + "\xff\xfe,x\r\n") << 0;
    // Here a good record comes first too, yet nothing is handed over: the whole text is split into
    // rows before the first record is converted.
    QTest::newRow("quote never closed") << QByteArray(record + "\"a,b,c\r\n") << 0;
    QTest::newRow("text after closing quote") << QByteArray("\"a\"b,c,d,e,f,g,h,i,j,,k,l\r\n") << 0;
}

void TestPersonList::load_failures()
{
    QFETCH(QByteArray, csv);
    QFETCH(int, handed);
    QStringDecoder system(QStringConverter::System);
    system.decode(csv);
    if (QByteArray(QTest::currentDataTag()) == "undecodable bytes" && !system.hasError())
        QSKIP("the system's encoding reads every byte");
    int previews = 0;
    try {
        add::convert_person_list(csv, [&](const QStringList &) { ++previews; });
        QFAIL("the load did not fail");
    } catch (const add::LoadError &error) {
        QVERIFY(std::strlen(error.what()) > 0);
    }
    // Checked after the catch, so a failure that comes too late, after more rows were handed over,
    // is noticed as well.
    QCOMPARE(previews, handed);
}

void TestPersonList::unreadable_file_fails()
{
    WorkDir dir;
    // The callback may be null when no preview is wanted.
    QVERIFY_THROWS_EXCEPTION(add::LoadError, add::load_person_list(QStringLiteral("no_such.csv"), nullptr));
    QVERIFY(QDir().mkdir(QStringLiteral("folder.csv")));
    QVERIFY_THROWS_EXCEPTION(add::LoadError, add::load_person_list(QStringLiteral("folder.csv"), nullptr));

    // An ordinary file goes through the same call and gives its one record, which shows that the
    // failures above come from the paths.
    QVERIFY(test_support::write_file(QStringLiteral("list.csv"), test_support::in_system_encoding(kHeader + "\r\nx,y,1,,,,,,,,,id\r\n")));
    QCOMPARE(add::load_person_list(QStringLiteral("list.csv"), nullptr).all_row_exceldata.size(), std::size_t(1));
}

void TestPersonList::records_keep_their_order_on_many_threads()
{
    WorkDir dir;
    // Slow and fast photos and missing ones, mixed, so that records finish out of order.
    QVERIFY(test_support::copy_photo(QStringLiteral("rgb_599x1000.jpg"), QStringLiteral("slow.jpg")));
    QVERIFY(test_support::copy_photo(QStringLiteral("gray_90x60.pgm"), QStringLiteral("fast.pgm")));
    QByteArray csv = kHeader + "\r\n";
    std::vector<int> missing;
    for (int i = 1; i <= 40; ++i) {
        // Multiples of five come first: 5, 10, 15 up to 40 are missing, eight in all. Of the rest,
        // odd numbers are slow and even ones fast, so record 2 can overtake record 1.
        const QByteArray photo = i % 5 == 0 ? "gone.jpg" : i % 2 ? "slow.jpg" : "fast.pgm";
        if (i % 5 == 0)
            missing.push_back(i);
        csv += "a,b,1,,,,,,," + photo + ",," + QByteArray::number(i) + "\r\n";
    }
    add::LoadOptions options;
    options.jobs = 4;
    QStringList numbers;
    StreamCapture out(stdout);
    StreamCapture err(stderr);
    // The callback adds to numbers without a lock, so its calls must not overlap even with four
    // jobs.
    const add::PersonList list = add::convert_person_list(
        test_support::in_system_encoding(csv), [&](const QStringList &row) { numbers << row[0]; }, options);
    err.restore();

    QStringList expected;
    for (int i = 1; i <= 40; ++i)
        expected << QString::number(i);
    QCOMPARE(numbers, expected);
    QCOMPARE(list.error_data, missing);
    QCOMPARE(out.lines().size(), int(missing.size()));
    // Each user ID was set to the record's number, so a row at the wrong index, with or without a
    // photo, shows up here.
    for (std::size_t i = 0; i < list.all_row_exceldata.size(); ++i)
        QCOMPARE(list.all_row_exceldata[i].cells[11], QString::number(i + 1));
}

void TestPersonList::large_scans_take_turns()
{
    // Eight 20-megapixel scans at once need more than the image library may hold at one time; they must
    // wait for each other rather than fail.
    QByteArray csv = kHeader + "\r\n";
    for (int i = 1; i <= 8; ++i)
        csv += "a,b,1,,,,,,," + test_support::photo_fixture(QStringLiteral("scan_5000x4000.png")).toUtf8() + ",," +
               QByteArray::number(i) + "\r\n";
    add::LoadOptions options;
    // One job for each scan, so that all eight can be in work together.
    options.jobs = 8;
    StreamCapture err(stderr);
    const add::PersonList list = add::convert_person_list(test_support::in_system_encoding(csv), nullptr, options);
    err.restore();
    // A scan refused for lack of room would leave its number here instead of stopping the load, so
    // the list must be empty.
    QCOMPARE(list.error_data, std::vector<int>());
    QCOMPARE(list.all_row_exceldata.size(), std::size_t(8));
    QVERIFY(list.all_row_exceldata[7].photo_jpeg.startsWith("\xFF\xD8"));
}

QTEST_GUILESS_MAIN(TestPersonList)
#include "tst_person_list.moc"
