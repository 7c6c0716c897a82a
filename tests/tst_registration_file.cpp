/*
 * Tests the registration file's exact bytes, its writing to output.wds in the working directory,
 * and the text form of the list of failed records. Rows of plain texts are first turned into
 * export rows, with the photo moved from text to bytes. One test then compares the bytes directly,
 * and another checks that the written file holds those same bytes.
 */
#include "add/registration_file.h"

#include "test_support.h"

#include <QTest>

using test_support::WorkDir;

using Rows = std::vector<QStringList>;
// Registers the type with Qt's meta-type system, through which test columns store and fetch their
// values.
Q_DECLARE_METATYPE(Rows)

namespace {

// Export rows holding these texts; a tenth cell is taken as the photo's base64.
std::vector<add::ExportRow> export_rows(const Rows &rows)
{
    std::vector<add::ExportRow> out;
    for (const QStringList &cells : rows) {
        add::ExportRow row{cells, QByteArray()};
        if (cells.size() > 9) {
            // The tenth cell moves into photo_jpeg and is cleared, so its text in the output has
            // to come from encoding the bytes again. Rows of nine cells or fewer pass unchanged.
            row.photo_jpeg = QByteArray::fromBase64(cells[9].toLatin1());
            row.cells[9].clear();
        }
        out.push_back(row);
    }
    return out;
}

} // namespace
Q_DECLARE_METATYPE(std::vector<int>)

class TestRegistrationFile : public QObject
{
    Q_OBJECT

private slots:
    void file_form_data();
    void file_form();
    void writes_whole_files();
    void unwritable_file_fails();
    void image_error_list_data();
    void image_error_list();
};

void TestRegistrationFile::file_form_data()
{
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<QByteArray>("bytes");

    // Each row ends in CRLF, the last one too, and an empty last cell still gets its comma.
    QTest::newRow("plain and empty cells") << Rows{{"a", "", "c", ""}} << QByteArray("a,,c,\r\n");
    QTest::newRow("comma") << Rows{{"大阪府,大阪市", "x"}} << QByteArray("\"大阪府,大阪市\",x\r\n");
    // Quotes inside a cell are doubled and the cell is wrapped, so a cell of one quote becomes
    // four.
    QTest::newRow("quote") << Rows{{"say \"hi\"", "\""}} << QByteArray("\"say \"\"hi\"\"\",\"\"\"\"\r\n");
    QTest::newRow("line breaks") << Rows{{"a\nb", "c\rd", "e\r\nf"}} << QByteArray("\"a\nb\",\"c\rd\",\"e\r\nf\"\r\n");
    // Only commas, quotes and line breaks call for quoting; blanks, tabs and the ideographic space
    // do not.
    QTest::newRow("blanks and tabs unquoted") << Rows{{" a ", "\tb", "　"}} << QByteArray(" a ,\tb,\xe3\x80\x80\r\n");
    QTest::newRow("base64 unquoted") << Rows{{"/9j/4AAQSkZJRg+/=="}} << QByteArray("/9j/4AAQSkZJRg+/==\r\n");
    QTest::newRow("two rows, utf-8") << Rows{{"山田", "太郎"}, {"鈴木", "花子"}}
                                     << QByteArray("\xe5\xb1\xb1\xe7\x94\xb0,\xe5\xa4\xaa\xe9\x83\x8e\r\n"
                                                   "\xe9\x88\xb4\xe6\x9c\xa8,\xe8\x8a\xb1\xe5\xad\x90\r\n");
    // No rows give no bytes at all, so there is no header line.
    QTest::newRow("no rows") << Rows{} << QByteArray();
}

void TestRegistrationFile::file_form()
{
    QFETCH(Rows, rows);
    QFETCH(QByteArray, bytes);
    QCOMPARE(add::registration_file_bytes(export_rows(rows)), bytes);
}

void TestRegistrationFile::writes_whole_files()
{
    WorkDir dir;
    // An older file longer than the new content: if it were not cut, a tail of x would remain.
    QVERIFY(test_support::write_file(QStringLiteral("output.wds"), QByteArray(10000, 'x')));
    // The photo text stands for the four bytes FF D8 FF 00.
    const Rows rows = {{"山田", "太郎", "35", "", "", "", "東京都", "", "", "/9j/AA==", "", "U001"}};
    add::write_registration_file(export_rows(rows));
    const QByteArray first = test_support::read_file(QStringLiteral("output.wds"));
    QCOMPARE(first, add::registration_file_bytes(export_rows(rows)));
    QVERIFY(!first.startsWith("\xEF\xBB\xBF"));
    // The second write must replace the first, not add to it.
    add::write_registration_file(export_rows(rows));
    QCOMPARE(test_support::read_file(QStringLiteral("output.wds")), first);
}

void TestRegistrationFile::unwritable_file_fails()
{
    WorkDir dir;
    // A directory takes the file's name, so the file cannot be created; it must still be there
    // after the failure.
    QVERIFY(QDir().mkdir(QStringLiteral("output.wds")));
    QVERIFY_THROWS_EXCEPTION(add::ExportError, add::write_registration_file(export_rows(Rows{{"a"}})));
    QVERIFY(QFileInfo(QStringLiteral("output.wds")).isDir());
}

void TestRegistrationFile::image_error_list_data()
{
    QTest::addColumn<std::vector<int>>("numbers");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << std::vector<int>{} << QStringLiteral("[]");
    QTest::newRow("one") << std::vector<int>{7} << QStringLiteral("[7]");
    // Numbers are parted by a comma and a blank, with brackets even around an empty list.
    QTest::newRow("two") << std::vector<int>{2, 5} << QStringLiteral("[2, 5]");
}

void TestRegistrationFile::image_error_list()
{
    QFETCH(std::vector<int>, numbers);
    QFETCH(QString, text);
    QCOMPARE(add::image_error_list_text(numbers), text);
}

QTEST_GUILESS_MAIN(TestRegistrationFile)
#include "tst_registration_file.moc"
