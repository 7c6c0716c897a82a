/*
 * Pins down the JSON text the program writes and accepts, by comparing exact bytes and by reading
 * written text back. The tests up to the invalid texts are tables: a slot ending in _data fills
 * named columns, and Qt Test runs the slot without the suffix once per row, where QFETCH picks the
 * columns up by name. Values go through to_json_text or double_text and back through parse_json,
 * so a change to either side shows up here. The last test generates its texts instead, to compare
 * objects of growing size with a plain ordered list.
 */
#include "json/json_reader.h"
#include "json/json_writer.h"

#include <QTest>

using json::JsonValue;

// Lets QVariant carry a JsonValue, which addColumn and QFETCH rely on. The macro has to stand at
// global scope, after the type is complete.
Q_DECLARE_METATYPE(json::JsonValue)

class TestJson : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the two slots by name alone, so renaming one without the other leaves the test
    // without its rows.
    void writes_file_form_data();
    void writes_file_form();
    void reads_and_rewrites_data();
    void reads_and_rewrites();
    void doubles_data();
    void doubles();
    void rejects_invalid_text_data();
    void rejects_invalid_text();
    void large_objects_keep_order_data();
    void large_objects_keep_order();
};

namespace {

// The parameter type settles how a nested brace list in the rows is read: here as name and value
// pairs, in array() as plain items.
json::JsonValue object(json::JsonValue::Object members)
{
    return json::JsonValue(std::move(members));
}

json::JsonValue array(json::JsonValue::Array items)
{
    return json::JsonValue(std::move(items));
}

} // namespace

void TestJson::writes_file_form_data()
{
    QTest::addColumn<json::JsonValue>("value");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("japanese") << json::JsonValue("設定") << QByteArray(R"("\u8a2d\u5b9a")");
    // U+1F600 lies above the 16-bit range, so it takes two escapes: 0x1F600 - 0x10000 = 0xF600,
    // whose upper ten bits 0x3D give d83d and whose lower ten bits 0x200 give de00.
    QTest::newRow("emoji") << json::JsonValue("😀!") << QByteArray(R"("\ud83d\ude00!")");
    // The slash stays as it is, while the quote, the backslash and the five controls with a short
    // form use it.
    QTest::newRow("escapes") << json::JsonValue("a\"b\\c/d\n\r\t\b\f") << QByteArray(R"("a\"b\\c/d\n\r\t\b\f")");
    QTest::newRow("controls") << json::JsonValue(std::string("\x01\x1f\x7f", 3)) << QByteArray("\"\\u0001\\u001f\x7f\"");
    QTest::newRow("latin") << json::JsonValue("é\u00a0") << QByteArray(R"("\u00e9\u00a0")");
    // Thirty digits fit no 64-bit type, so the integer is given as text and must come out digit
    // for digit.
    QTest::newRow("big int") << json::JsonValue::integer("123456789012345678901234567890")
                             << QByteArray("123456789012345678901234567890");
    QTest::newRow("negative big int") << json::JsonValue::integer("-98765432109876543210")
                                      << QByteArray("-98765432109876543210");
    QTest::newRow("literals") << array({true, false, nullptr, 0, -7}) << QByteArray("[true, false, null, 0, -7]");
    QTest::newRow("empty containers") << object({{"a", json::JsonValue::Object{}}, {"b", json::JsonValue::Array{}}})
                                      << QByteArray(R"({"a": {}, "b": []})");
    // Members keep the order they were given in; sorted output would put "a" first.
    QTest::newRow("member order") << object({{"z", 1}, {"a", 2}, {"m", 3}})
                                  << QByteArray(R"({"z": 1, "a": 2, "m": 3})");
    QTest::newRow("nesting") << object({{"キー", array({object({{"x", 2.5}}), array({})})}, {"n", nullptr}})
                             << QByteArray(R"({"\u30ad\u30fc": [{"x": 2.5}, []], "n": null})");
    QTest::newRow("cmd body") << object({{"cmd", "AbnormalTemperature"}})
                              << QByteArray(R"({"cmd": "AbnormalTemperature"})");
}

void TestJson::writes_file_form()
{
    QFETCH(json::JsonValue, value);
    QFETCH(QByteArray, bytes);
    const std::string written = json::to_json_text(value);
    QCOMPARE(QByteArray::fromStdString(written), bytes);
    // Exact bytes are not enough: the reader must also turn them back into an equal value.
    QCOMPARE(json::parse_json(written), value);
}

void TestJson::reads_and_rewrites_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("rewritten");

    QTest::newRow("utf8 in, escapes out")
        << QByteArray("{\"title\":\"ようこそ\"}") << QByteArray(R"({"title": "\u3088\u3046\u3053\u305d"})");
    // Hex digits are accepted in upper case and written in lower case, and the optional \/ comes
    // back as a bare slash.
    QTest::newRow("escapes in") << QByteArray(R"(["\u00E9\uD83D\uDE00\/"])")
                                << QByteArray(R"(["\u00e9\ud83d\ude00/"])");
    QTest::newRow("lone surrogates") << QByteArray(R"({"\uDC00k": ["\ud800", "a\uDBFFb", "\udfff\ud83d\ude00"]})")
                                     << QByteArray(R"({"\udc00k": ["\ud800", "a\udbffb", "\udfff\ud83d\ude00"]})");
    // The noncharacter that marks a lone surrogate inside the reader stays itself beside one.
    QTest::newRow("marks beside a lone surrogate") << QByteArray("[\"\\ud800\", \"\\ufdd0\\ue000\", \"\xef\xb7\x90\"]")
                                                   << QByteArray(R"(["\ud800", "\ufdd0\ue000", "\ufdd0"])");
    QTest::newRow("30 digits") << QByteArray("[123456789012345678901234567890, -18446744073709551616]")
                               << QByteArray("[123456789012345678901234567890, -18446744073709551616]");
    // The largest unsigned and the smallest signed 64-bit values, 2^64 - 1 and -2^63, where a
    // conversion would first go wrong.
    QTest::newRow("64-bit edges") << QByteArray("[18446744073709551615, -9223372036854775808]")
                                  << QByteArray("[18446744073709551615, -9223372036854775808]");
    // An integer zero has no sign to keep; the double -0.0 does, as the doubles test checks.
    QTest::newRow("minus zero integer") << QByteArray("-0") << QByteArray("0");
    // A point or an exponent makes a number a double, and it stays one when written: 1E2 becomes
    // 100.0, not 100.
    QTest::newRow("float forms") << QByteArray("[1E2, 2.50, 1e16, 0.00001, 1.0]")
                                 << QByteArray("[100.0, 2.5, 1e+16, 1e-05, 1.0]");
    QTest::newRow("white space") << QByteArray(" {\n\t\"a\" : [ 1 , 2 ] }\r\n") << QByteArray(R"({"a": [1, 2]})");
    // The repeat replaces the value but not the place, so "a" stays ahead of "b" with the value 3.
    QTest::newRow("duplicate member") << QByteArray(R"({"a": 1, "b": 2, "a": 3})") << QByteArray(R"({"a": 3, "b": 2})");
    QTest::newRow("scalar") << QByteArray("\"x\"") << QByteArray("\"x\"");
}

void TestJson::reads_and_rewrites()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, rewritten);
    QCOMPARE(QByteArray::fromStdString(json::to_json_text(json::parse_json(text.toStdString()))), rewritten);
}

void TestJson::doubles_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("2.5") << 2.5 << QStringLiteral("2.5");
    QTest::newRow("100000.0") << 100000.0 << QStringLiteral("100000.0");
    QTest::newRow("0.0001") << 0.0001 << QStringLiteral("0.0001");
    QTest::newRow("-0.0") << -0.0 << QStringLiteral("-0.0");
    QTest::newRow("0.0") << 0.0 << QStringLiteral("0.0");
    // Fixed notation ends between 1e15 and 1e16 for large values and between 0.0001 and 0.00001
    // for small ones; exponents have a sign and at least two digits.
    QTest::newRow("1e15 fixed") << 1e15 << QStringLiteral("1000000000000000.0");
    QTest::newRow("1e16") << 1e16 << QStringLiteral("1e+16");
    QTest::newRow("1.5e-07") << 1.5e-07 << QStringLiteral("1.5e-07");
    QTest::newRow("0.00001") << 0.00001 << QStringLiteral("1e-05");
    QTest::newRow("1.2345e+20") << 1.2345e+20 << QStringLiteral("1.2345e+20");
    QTest::newRow("0.1") << 0.1 << QStringLiteral("0.1");
    // The text is the shortest that reads back as the same double, here sixteen digits.
    QTest::newRow("1/3") << 1.0 / 3.0 << QStringLiteral("0.3333333333333333");
    QTest::newRow("-123.456") << -123.456 << QStringLiteral("-123.456");
    QTest::newRow("max") << 1.7976931348623157e308 << QStringLiteral("1.7976931348623157e+308");
    // The smallest positive double: the reader must take it as it is, not as zero or as out of
    // range.
    QTest::newRow("denormal") << 5e-324 << QStringLiteral("5e-324");
    QTest::newRow("2^53+2") << 9007199254740994.0 << QStringLiteral("9007199254740994.0");
}

void TestJson::doubles()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    const std::string written = json::double_text(value);
    QCOMPARE(QString::fromStdString(written), text);
    const json::JsonValue back = json::parse_json(written);
    // This is why whole numbers are written with ".0": without it 100000.0 would come back as an
    // integer.
    QCOMPARE(back.kind(), json::JsonValue::Kind::Double);
    QCOMPARE(back.as_double(), value);
    // 0.0 and -0.0 compare equal, so the check above would not notice a lost sign.
    QCOMPARE(std::signbit(back.as_double()), std::signbit(value));
}

void TestJson::rejects_invalid_text_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("html") << QByteArray("<html>error</html>");
    QTest::newRow("trailing text") << QByteArray("{} x");
    QTest::newRow("two values") << QByteArray("1 2");
    // The size counts 8 bytes of valid JSON, the NUL and 7 letters. Without it the array would end
    // at the NUL and hold a text that parses.
    QTest::newRow("garbage after a NUL") << QByteArray("{\"a\": 1}\0garbage", 16);
    QTest::newRow("a NUL alone after the value") << QByteArray("[]\0", 3);
    QTest::newRow("unclosed") << QByteArray(R"({"a": [1, 2)");
    QTest::newRow("single quotes") << QByteArray("{'a': 1}");
    QTest::newRow("nan") << QByteArray("NaN");
    // Beyond the largest double, about 1.8e308; it is refused rather than read as infinity.
    QTest::newRow("overflow") << QByteArray("1e400");
    QTest::newRow("bad utf8") << QByteArray("\"\xff\"");
    QTest::newRow("lone surrogate outside a string") << QByteArray(R"([\ud800])");
    // Well formed, with every bracket closed, so only the nesting limit can refuse it.
    QTest::newRow("too deep") << QByteArray(600, '[') + QByteArray(600, ']');
}

void TestJson::rejects_invalid_text()
{
    QFETCH(QByteArray, text);
    try {
        json::parse_json(text.toStdString());
        // Reached only when nothing was thrown. An exception of another type is not caught below
        // and fails the test as well.
        QFAIL("parsed an invalid text");
    } catch (const json::JsonError &error) {
        QVERIFY(QByteArray(error.what()).startsWith("invalid JSON: "));
        // The prefix alone says nothing, so some reason has to follow it.
        QVERIFY(std::strlen(error.what()) > std::strlen("invalid JSON: "));
    }
}

// Objects past a few members are looked up through an index beside the ordered members: the order, the
// duplicates as read (the first place, the last value) and the lookups must be those of a plain list.
void TestJson::large_objects_keep_order_data()
{
    QTest::addColumn<int>("members");
    QTest::addColumn<QList<int>>("repeated");

    QTest::newRow("below the index") << 14 << QList<int>{0, 13};
    QTest::newRow("index built by a repeat") << 15 << QList<int>{0, 7, 14};
    QTest::newRow("index from the start") << 16 << QList<int>{};
    QTest::newRow("index grows") << 33 << QList<int>{32, 0, 16};
    // 2500 is listed twice, so its name occurs three times in the text and must still give one
    // member.
    QTest::newRow("thousands") << 5000 << QList<int>{4999, 0, 2500, 2500};
}

void TestJson::large_objects_keep_order()
{
    QFETCH(int, members);
    QFETCH(QList<int>, repeated);

    std::string text = "{";
    for (int i = 0; i < members; ++i)
        text += "\"m" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    for (int i : repeated)
        text += "\"m" + std::to_string(i) + "\": \"again\", ";
    // Each entry above ends in a comma, so a last member without one has to close the object.
    // Using m0 for it makes every row repeat a name and sets m0 back to the number 0.
    text += "\"m0\": 0}";
    JsonValue value = json::parse_json(text);

    // With 14 members and repeats 0 and 13, m13 is "again", m5 is 5, and m0 is 0 because the
    // closing member came last.
    const auto expected = [&](int i) { return i != 0 && repeated.contains(i) ? JsonValue("again") : JsonValue(i); };
    const JsonValue::Object &read = value.as_object();
    QCOMPARE(read.size(), std::size_t(members));
    int at = 0;
    for (const auto &[name, member] : read) {
        QCOMPARE(name, "m" + std::to_string(at));
        QVERIFY(member == expected(at));
        ++at;
    }
    for (int i = 0; i < members; ++i) {
        const JsonValue *found = value.find("m" + std::to_string(i));
        QVERIFY2(found && *found == expected(i), qPrintable(QString::number(i)));
    }
    QVERIFY(!value.find("m" + std::to_string(members)));
    // "m" begins every name and must still not match: only whole names count.
    QVERIFY(!value.find("m"));
    QVERIFY(!value.find(""));

    // A copy keeps its own index: what is added to the original afterwards is not found in it.
    const JsonValue copy = value;
    // A new name goes to the end, while m1 exists and is replaced in place; the size therefore
    // grows by one, not two.
    value.set("added", "last");
    value.set("m1", "replaced");
    QCOMPARE(value.as_object().size(), std::size_t(members + 1));
    QCOMPARE((value.as_object().end() - 1)->first, std::string("added"));
    QCOMPARE((value.as_object().begin() + 1)->first, std::string("m1"));
    QVERIFY(*value.find("m1") == JsonValue("replaced"));
    QVERIFY(*value.find("added") == JsonValue("last"));
    QVERIFY(!copy.find("added"));
    // No row repeats m1, so the copy must still hold the number 1.
    QVERIFY(*copy.find("m1") == expected(1));
    QCOMPARE(copy.as_object().size(), std::size_t(members));
}

// Runs the slots under a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
