/*
 * Checks the settings comparison and its display text by table. In one pair of slots, two JSON
 * texts are parsed and compared, and each reported difference is turned into one "pointer: backup
 * -> current" line for matching against the expected list. The other pair feeds single values to
 * the display function and checks how long ones are shortened. The comparison rows rely on that
 * same display function, so a change in its format shows up in both.
 */
#include "json/json_reader.h"
#include "ip/settings_diff.h"

#include <QTest>

using json::JsonValue;
namespace diff = ip::settings_diff;

// Qt Test runs the slot ending in _data before its namesake and then calls the namesake once for
// each row, so the two must keep matching names and column names.
class TestSettingsDiff : public QObject
{
    Q_OBJECT

private slots:
    void compares_by_value_data();
    void compares_by_value();
    void shortens_long_values_data();
    void shortens_long_values();
};

void TestSettingsDiff::compares_by_value_data()
{
    QTest::addColumn<QByteArray>("backup");
    QTest::addColumn<QByteArray>("current");
    QTest::addColumn<QStringList>("differences"); // "pointer: backup -> current"

    QTest::newRow("same text") << QByteArray(R"({"a": 1})") << QByteArray(R"({"a": 1})") << QStringList();
    // Numbers are compared by value, so neither the case of the exponent sign nor a trailing zero
    // counts as a change.
    QTest::newRow("exponent written differently")
        << QByteArray("[1E16, 2.50]") << QByteArray("[1e+16, 2.5]") << QStringList();
    QTest::newRow("integer and its double") << QByteArray("[10]") << QByteArray("[10.0]") << QStringList();
    QTest::newRow("member order") << QByteArray(R"({"a": 1, "b": [true]})") << QByteArray(R"({"b": [true], "a": 1})")
                                  << QStringList();
    // The first text is a raw string, so the parser receives the six-character escape and must
    // decode it to match the character written directly.
    QTest::newRow("escapes and raw text") << QByteArray(R"(["\u8a2d"])") << QByteArray("[\"設\"]") << QStringList();
    QTest::newRow("changed member") << QByteArray(R"({"theme": {"accent": "#F5A623", "font": "x"}})")
                                    << QByteArray(R"({"theme": {"accent": "#000000", "font": "x"}})")
                                    << QStringList{R"(/theme/accent: "#F5A623" -> "#000000")"};
    // JSON Pointer writes "/" inside a name as "~1" and "~" as "~0", so that a slash in a name is
    // not taken for a step down.
    QTest::newRow("pointer escapes") << QByteArray(R"({"a/b": {"c~d": 1}})") << QByteArray(R"({"a/b": {"c~d": 2}})")
                                     << QStringList{"/a~1b/c~0d: 1 -> 2"};
    // A null value and a missing member are different things and are shown differently. The lists
    // are compared in order, so the removed member has to come before the added one.
    QTest::newRow("added and removed members") << QByteArray(R"({"old": null})") << QByteArray(R"({"new": false})")
                                               << QStringList{"/old: null -> (absent)", "/new: (absent) -> false"};
    QTest::newRow("longer array") << QByteArray("[1]") << QByteArray("[1, [2]]") << QStringList{"/1: (absent) -> [2]"};
    QTest::newRow("kind changed") << QByteArray(R"({"v": "1"})") << QByteArray(R"({"v": 1})")
                                  << QStringList{R"(/v: "1" -> 1)"};
    // Both numbers exceed 64 bits and round to the same double, so only their digits can tell them
    // apart.
    QTest::newRow("big integers by their digits")
        << QByteArray("[123456789012345678901234567890]") << QByteArray("[123456789012345678901234567891]")
        << QStringList{"/0: 123456789012345678901234567890 -> 123456789012345678901234567891"};
    // A double cannot hold 2^53 + 1: the nearest double is another number.
    QTest::newRow("integer beyond a double's precision")
        << QByteArray("[9007199254740993]") << QByteArray("[9007199254740992.0]")
        << QStringList{"/0: 9007199254740993 -> 9007199254740992.0"};
    // 2^53 itself fits a double exactly, so here the integer and the exponent form are equal.
    QTest::newRow("big integer and its exact double")
        << QByteArray("[9007199254740992]") << QByteArray("[9.007199254740992e15]") << QStringList();
    // A byte-order mark at the start of a value or a name is data: it shows.
    const QString mark(QChar(0xfeff));
    QTest::newRow("a leading byte-order mark") << QByteArray(R"({"\ufeffname": "\ufeff設"})") << QByteArray(R"({"\ufeffname": "設"})")
                                               << QStringList{QStringLiteral("/%1name: \"%1設\" -> \"設\"").arg(mark)};
    QTest::newRow("integer and a fraction") << QByteArray("[1]") << QByteArray("[1.5]") << QStringList{"/0: 1 -> 1.5"};
}

void TestSettingsDiff::compares_by_value()
{
    QFETCH(QByteArray, backup);
    QFETCH(QByteArray, current);
    QFETCH(QStringList, differences);
    const json::JsonValue a = json::parse_json(backup.toStdString());
    const json::JsonValue b = json::parse_json(current.toStdString());
    std::vector<diff::Difference> found;
    // The empty pointer stands for the root, so reported paths start with "/" and the first name
    // or index.
    diff::compare(QStringLiteral("ui.json"), QString(), &a, &b, found);
    QStringList lines;
    for (const diff::Difference &difference : found) {
        QCOMPARE(difference.file, QStringLiteral("ui.json"));
        lines << difference.pointer + QStringLiteral(": ") + diff::shown(difference.backup) + QStringLiteral(" -> ") +
                     diff::shown(difference.current);
    }
    // Comparing whole lists also catches missing, extra and reordered differences; equal inputs
    // must give an empty list.
    QCOMPARE(lines, differences);
}

void TestSettingsDiff::shortens_long_values_data()
{
    // A long value is shown by its head and its own length: characters, members or items.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("tail");
    QTest::newRow("string") << QByteArray("\"" + QByteArray(100000, 'A') + "\"") << QStringLiteral("... (100000 chars)");
    // Written as six characters each in the file form, shown and counted once each.
    QTest::newRow("Japanese string") << ("\"" + QString(300, QChar(0x8a2d)).toUtf8() + "\"")
                                     << QStringLiteral("\"" ) + QString(59, QChar(0x8a2d)) + QStringLiteral("... (300 chars)");
    // Cut between characters, never inside a pair that makes one.
    QTest::newRow("characters beyond 16 bits") << ("\"" + QString::fromUcs4(std::u32string(200, U'\U0001F600').data(), 200).toUtf8() + "\"")
                                               << QStringLiteral("\"") + QString::fromUcs4(std::u32string(59, U'\U0001F600').data(), 59) +
                                                      QStringLiteral("... (200 chars)");
    // Builds {"m0": 0, "m1": 1, ...} up to m19; the comma goes before every member but the first.
    QByteArray members = "{";
    for (int i = 0; i < 20; ++i)
        members += (i ? ", " : "") + QByteArray("\"m") + QByteArray::number(i) + "\": " + QByteArray::number(i);
    QTest::newRow("object") << members + "}" << QStringLiteral("... (20 members)");
    // Forty repeats of "1, " and a closing 1 make 41 items.
    QTest::newRow("array") << "[" + QByteArray("1, ").repeated(40) + "1]" << QStringLiteral("... (41 items)");
}

void TestSettingsDiff::shortens_long_values()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, tail);
    // A short value is shown whole, its text as text.
    QCOMPARE(diff::shown(json::JsonValue(std::string(10, 'x'))), QStringLiteral("\"xxxxxxxxxx\""));
    // The escapes come back as readable characters, but the line break stays written as \n, which
    // keeps the shown text on one line.
    QCOMPARE(diff::shown(json::parse_json(R"("\u30de\u30b9\u30af\u3092\u7740\u7528\u3057\u3066\u304f\u3060\u3055\u3044\n")")),
             QStringLiteral("\"マスクを着用してください\\n\""));
    const QString shown = diff::shown(json::parse_json(value.toStdString()));
    // Length is counted in code points. The emoji row gives 1 quote, 59 characters and a
    // 15-character tail, 75 in all, while its UTF-16 size would be 134 and exceed the limit.
    QVERIFY2(shown.endsWith(tail) && shown.toUcs4().size() < 80, qPrintable(shown));
}

QTEST_GUILESS_MAIN(TestSettingsDiff)
#include "tst_settings_diff.moc"
