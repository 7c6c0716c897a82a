/*
 * Runs velmora-cli as a separate process against simulated terminals and checks its exit status,
 * its output lines, the files it leaves and the requests the terminals received. A typical test
 * starts its simulators, enters a fresh working directory, makes a backup there and then runs the
 * command under test on it. The numbers seven (files in a backup, requests in a whole backup or
 * apply) and 0, 1 and 2 (success, some failure, refused input) recur throughout. Tests about
 * locks, signals and closed pipes drive QProcess directly, because they must act while the program
 * is still running. Timing there comes from faults set on the simulators, which hold or delay a
 * chosen answer until the other side is in position.
 */
#include "add/person_list.h"
#include "add/registration_file.h"
#include "fileio/charset.h"
#include "terminal_sim/terminal_sim.h"

#include "cli_run.h"
#include "test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/types.h>
#endif

using terminal_sim::Json;
using terminal_sim::TerminalSim;
using test_support::address_of;
using test_support::cli;
using test_support::cli_with_input;
using test_support::mark_terminal;
using test_support::refused_address;
using test_support::Run;
using test_support::WorkDir;

namespace {

// Which terminal every file of a backup came from: "A", "B", or "mixed".
QString backup_from(const QString &directory)
{
    // Collects the distinct origins in a set, so seven files from A give {"A"} and return "A",
    // while six from A and one from B give two entries and return "mixed". A file that carries
    // neither mark counts as "?", so unmarked content cannot pass for A or B.
    const auto files = test_support::directory_contents(directory);
    QSet<QString> from;
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it.key().endsWith(QStringLiteral(".json")))
            from.insert(it.value().contains("\"from\": \"A\"") ? QStringLiteral("A")
                        : it.value().contains("\"from\": \"B\"") ? QStringLiteral("B")
                                                                    : QStringLiteral("?"));
    }
    // The count is checked before the origins: an incomplete backup returns a text such as "6
    // files", which equals none of the expected names and shows up in the failure message.
    if (files.size() != 7)
        return QStringLiteral("%1 files").arg(files.size());
    return from.size() == 1 ? *from.begin() : QStringLiteral("mixed");
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot whose name ends in
// _data fills the table for the test of that name, which then runs once per row. Order matters
// here: getrusage reports the peak over child processes that have already ended, so a test whose
// child needs much memory must come after the two that measure it.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void backup_then_diff();
    void long_values_are_shown_whole_when_asked();
    void apply_to_three_terminals_one_refusing();
    void fleet_backup_into_folders();
    void bad_input_data();
    void bad_input();
    void convert_matches_the_panel_export();
    void targets_from_standard_input();
    void help_for_each_command_data();
    void help_for_each_command();
    void two_processes_never_mix_sets_data();
    void two_processes_never_mix_sets();
    void a_busy_directory_fails_that_terminal();
    void a_lock_left_by_a_killed_process_is_taken_over();
    void interrupts_finish_what_is_in_flight();
    void a_closed_output_starts_nothing_new();
    void a_full_disk_is_no_reader_who_left_data();
    void a_full_disk_is_no_reader_who_left();
    void outputs_that_are_not_files_data();
    void outputs_that_are_not_files();
    void huge_claims_stay_within_the_decode_budget();
    void large_files_count_in_the_decode_budget();
    void convert_reads_the_encoding_named_data();
    void convert_reads_the_encoding_named();
    // Last: its child's peak memory would count in the memory tests' measure of theirs (getrusage).
    void a_backup_no_reader_accepts_is_refused();
};

// One backup is the baseline for the whole test, while changes pile up on the terminal: first the
// volume, then the logo, then a missing resource and an odd member name. Expected line positions
// therefore depend on the earlier steps; a new change put in between moves the later indexes.
void TestCli::backup_then_diff()
{
    TerminalSim sim;
    sim.start();
    WorkDir dir;
    const QString address = address_of(sim);
    const Run backup = cli({QStringLiteral("backup"), address});
    QCOMPARE(backup.exit_code, 0);
    QCOMPARE(backup.out, (QStringList{address + QStringLiteral(" ok"), QStringLiteral("1 ok, 0 failed")}));
    QCOMPARE(test_support::directory_contents(QStringLiteral("data")).size(), 7);

    // Nothing has changed since the backup, so the exit status is 0. The diffs below that find a
    // difference exit with 1 although the terminal itself still counts as ok.
    const Run same = cli({QStringLiteral("diff"), address});
    QCOMPARE(same.exit_code, 0);
    QCOMPARE(same.out,
             (QStringList{address + QStringLiteral(" ok: 0 difference(s)"), QStringLiteral("1 ok, 0 failed")}));

    // A change on the terminal shows as exactly that member; a number written differently is no change.
    Json config = sim.config();
    // The backup holds 80, so this is the one real difference. 3.75e1 is 37.5, and the three
    // output lines expected below leave room for one difference, the result and the summary, so
    // comparing numbers as text would fail here.
    config["volume"] = 81;
    config["temperature_threshold"] = 3.75e1;
    sim.set_config(config);
    const Run changed = cli({QStringLiteral("diff"), address, QStringLiteral("--json")});
    QCOMPARE(changed.exit_code, 1);
    QCOMPARE(changed.out.size(), 3);
    const QJsonObject difference = QJsonDocument::fromJson(changed.out[0].toUtf8()).object();
    QCOMPARE(difference.value(QStringLiteral("file")).toString(), QStringLiteral("ui.json"));
    QCOMPARE(difference.value(QStringLiteral("pointer")).toString(), QStringLiteral("/volume"));
    QCOMPARE(difference.value(QStringLiteral("backup")).toString(), QStringLiteral("80"));
    QCOMPARE(difference.value(QStringLiteral("terminal")).toString(), QStringLiteral("81"));
    const QJsonObject result = QJsonDocument::fromJson(changed.out[1].toUtf8()).object();
    QCOMPARE(result.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
    QCOMPARE(QJsonDocument::fromJson(changed.out[2].toUtf8())
                 .object()
                 .value(QStringLiteral("summary"))
                 .toObject()
                 .value(QStringLiteral("ok"))
                 .toInt(),
             1);
    // Nothing was written by the diff.
    QVERIFY(test_support::read_file(QStringLiteral("data/ui.json")).contains("\"volume\": 80"));

    // The start-up logo is compared as a picture, never printed as base64; the sides are named first.
    Json logo_answer = sim.resource("StartupLogo");
    // Four base64 characters carry three bytes, so 5000 of them decode to 3750 bytes, the size
    // expected below. They decode well but have no PNG signature, hence "not a picture".
    logo_answer["data"]["image"] = std::string(5000, 'A');
    sim.set_resource("StartupLogo", logo_answer);
    const Run logo = cli({QStringLiteral("diff"), address});
    QCOMPARE(logo.exit_code, 1);
    // Five lines: the heading that names both sides, the volume still changed from before, the
    // logo, the terminal's result and the summary. That is why the logo is looked for at index 2
    // from here on.
    QCOMPARE(logo.out.size(), 5);
    QCOMPARE(logo.out[0], QStringLiteral("backup in data → terminal ") + address);
    // The size on the backup's side is taken from a newly made simulator, because this one's logo
    // has already been replaced while the backup still holds the initial one.
    QCOMPARE(logo.out[2], QStringLiteral("StartupLogo.json /data/image: PNG 800 x 480, %1 bytes -> not a picture (3750 bytes)")
                              .arg(QByteArray::fromBase64(QByteArray::fromStdString(
                                                             TerminalSim().resource("StartupLogo")["data"]["image"]))
                                       .size()));
    // A PNG signature followed by anything is no picture either, whatever its header claims.
    logo_answer["data"]["image"] =
        (QByteArray("\x89PNG\r\n\x1a\n") + QByteArray("\0\0\0\x0dIHDR\x10\x40\x30\x20\x41\x03\x02\x01", 16) +
         QByteArray(3000, '\x7f'))
            .toBase64()
            .toStdString();
    // The image is 8 signature bytes, 16 bytes of chunk header and 3000 bytes of filler, 3024 in
    // all. The explicit length 16 is needed because that literal starts with NUL bytes, at which
    // QByteArray would otherwise stop.
    sim.set_resource("StartupLogo", logo_answer);
    const Run garbage = cli({QStringLiteral("diff"), address});
    QVERIFY2(garbage.out.value(2).endsWith(QStringLiteral(" -> not a picture (3024 bytes)")), qPrintable(garbage.out.value(2)));
    logo_answer["data"]["image"] =
        test_support::read_file(test_support::photo_fixture(QStringLiteral("rgb_599x599.png"))).toBase64().toStdString();
    sim.set_resource("StartupLogo", logo_answer);
    const Run picture = cli({QStringLiteral("diff"), address});
    // value(2) gives an empty string when the line is missing, so a shorter output fails with a
    // message instead of an out-of-range access. Here the new logo is a real picture of another
    // size, so its dimensions are shown in place of "not a picture".
    QVERIFY2(picture.out.value(2).contains(QStringLiteral(" -> PNG 599 x 599, ")) &&
                 picture.out.value(2).endsWith(QStringLiteral(" (pixels differ)")),
             qPrintable(picture.out.value(2)));

    // A resource the terminal no longer has (it answers 204) is a difference too, and a member name with a
    // line feed stays on its one line.
    sim.set_resource("StartupLogo", sim.resource("StartupLogo"));
    // The fault hits one named resource; the others are still answered as usual. The diff has to
    // go on past the 204 and report the absence as a difference, not as a failed terminal.
    sim.set_fault("getUIResource:MaskAlarm", *terminal_sim::Fault::parse("204"));
    config["line\nfeed"] = 1;
    sim.set_config(config);
    const Run gone = cli({QStringLiteral("diff"), address});
    QCOMPARE(gone.exit_code, 1);
    QVERIFY2(gone.out.filter(QStringLiteral("MaskAlarm.json (whole): {")).size() == 1 &&
                 gone.out.filter(QStringLiteral("MaskAlarm.json (whole): {")).first().endsWith(
                     QStringLiteral(" -> (absent)")),
             qPrintable(gone.out.join(u'\n')));
    QVERIFY2(gone.out.contains(QStringLiteral("ui.json /line\\u000afeed: (absent) -> 1")), qPrintable(gone.out.join(u'\n')));
}

// 42 MB of Japanese text is 84 MB as the backup writes it (\uXXXX), over what every reader takes: the
// terminal fails and the last backup stays.
void TestCli::a_backup_no_reader_accepts_is_refused()
{
    TerminalSim sim;
    sim.start();
    WorkDir dir;
    const QString address = address_of(sim);
    QCOMPARE(cli({QStringLiteral("backup"), address}).exit_code, 0);
    // Names and contents are kept so that the comparison at the end proves the old backup
    // untouched byte for byte, not merely present.
    const QMap<QString, QByteArray> before = test_support::directory_contents(QStringLiteral("data"));

    Json config = sim.config();
    std::string text;
    for (int i = 0; i < 14 * 1000 * 1000; ++i)
        text += "あ";
    config["greeting"] = std::move(text);
    sim.set_config(std::move(config));
    // The refusal counts as a failed terminal, so the exit status is 1 and the reason stands on
    // that terminal's line. Exit 2 would mean that the command line or its input had been refused.
    const Run big = cli({QStringLiteral("backup"), address});
    QCOMPARE(big.exit_code, 1);
    QVERIFY2(big.out.value(0).startsWith(address + QStringLiteral(" failed")) &&
                 big.out.value(0).contains(QStringLiteral("more than the 64 MB a backup file may hold")),
             qPrintable(big.out.value(0)));
    QCOMPARE(test_support::directory_contents(QStringLiteral("data")), before);
}

// A long value is shortened to its head and length, said in the user's language; --full shows it whole.
void TestCli::long_values_are_shown_whole_when_asked()
{
    TerminalSim sim;
    sim.start();
    WorkDir dir;
    const QString address = address_of(sim);
    QCOMPARE(cli({QStringLiteral("backup"), address}).exit_code, 0);
    // Nine Japanese characters and 92 x make 101 characters but 119 bytes in UTF-8. The "(101
    // chars)" expected below thus shows that characters are counted, not bytes.
    const std::string greeting = "いらっしゃいませ。" + std::string(92, 'x');
    Json config = sim.config();
    config["greeting"] = greeting;
    sim.set_config(config);
    // The quotes belong to the expected text, because diff prints a string value as JSON. The
    // greeting has nothing that would need escaping, so wrapping it in quotes is enough.
    const QString whole = QStringLiteral("\"%1\"").arg(QString::fromStdString(greeting));

    const Run shortened = cli({QStringLiteral("diff"), address});
    QCOMPARE(shortened.exit_code, 1);
    QVERIFY2(shortened.out.value(1).endsWith(QStringLiteral("... (101 chars)")) && !shortened.out.value(1).contains(whole),
             qPrintable(shortened.out.value(1)));
    QProcessEnvironment japanese = QProcessEnvironment::systemEnvironment();
    japanese.insert(QStringLiteral("VELMORA_LANG"), QStringLiteral("ja"));
    const Run in_japanese = cli({QStringLiteral("diff"), address}, japanese);
    QVERIFY2(in_japanese.out.value(1).endsWith(QStringLiteral("... (101文字)")), qPrintable(in_japanese.out.value(1)));
    const Run full = cli({QStringLiteral("diff"), address, QStringLiteral("--full")});
    QCOMPARE(full.exit_code, 1);
    QCOMPARE(full.out.value(1), QStringLiteral("ui.json /greeting: (absent) -> ") + whole);
    const Run json = cli({QStringLiteral("diff"), address, QStringLiteral("--full"), QStringLiteral("--json")});
    // With --json the value travels as JSON text inside a JSON string, so after parsing, the
    // "terminal" member still has the quotes of the greeting around it.
    QCOMPARE(QJsonDocument::fromJson(json.out.value(0).toUtf8()).object().value(QStringLiteral("terminal")).toString(), whole);
    // Only diff takes it.
    QCOMPARE(cli({QStringLiteral("apply"), address, QStringLiteral("--full")}).exit_code, 2);
}

// A changed configuration is backed up from one terminal and applied to two others, with an
// address between them that refuses the connection. The failure in the middle must neither stop
// the third terminal nor change the order of the lines.
void TestCli::apply_to_three_terminals_one_refusing()
{
    TerminalSim source;
    source.start();
    Json config = source.config();
    config["title"] = "本社";
    // The new title makes the source differ from the freshly started targets. Without it, the
    // configurations compared at the end would be equal even if apply had written nothing.
    source.set_config(config);
    TerminalSim first;
    first.start();
    TerminalSim third;
    third.start();
    WorkDir dir;
    QCOMPARE(cli({QStringLiteral("backup"), address_of(source)}).exit_code, 0);

    const QString refused = refused_address();
    // Three jobs for three addresses let them run side by side, and the refused one is likely to
    // finish first. That makes the check on the order of the lines mean something.
    const Run apply = cli({QStringLiteral("apply"), address_of(first), refused, address_of(third),
                           QStringLiteral("--jobs"), QStringLiteral("3"), QStringLiteral("--json")});
    QCOMPARE(apply.exit_code, 1);
    QCOMPARE(apply.out.size(), 4);
    QStringList results;
    // The first three lines are the terminals' results and the fourth is the summary. Each result
    // is reduced to "address result", so a change in the other members does not break the
    // comparison.
    for (const QString &line : apply.out.mid(0, 3)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        QVERIFY2(!object.isEmpty(), qPrintable(line));
        results << object.value(QStringLiteral("address")).toString() + u' ' +
                       object.value(QStringLiteral("result")).toString();
    }
    // In the order given, whatever order they finished in.
    QCOMPARE(results, (QStringList{address_of(first) + QStringLiteral(" ok"), refused + QStringLiteral(" failed"),
                                   address_of(third) + QStringLiteral(" ok")}));
    // Compared as raw text, which also pins the order of the members and the spaces; a parser
    // reading the object would not notice a change in either.
    QCOMPARE(apply.out[3], QStringLiteral(R"({"summary": {"ok": 2, "failed": 1}})"));
    QVERIFY(first.config() == source.config());
    QVERIFY(third.config() == source.config());
    QCOMPARE(first.requests().size(), std::size_t(7));
}

// The targets file mixes a comment, a blank line, a CRLF and an LF line end, and the two addresses
// must still be found. Each terminal's backup then has its own folder below the one given with
// --into.
void TestCli::fleet_backup_into_folders()
{
    TerminalSim a;
    a.start();
    TerminalSim b;
    b.start();
    WorkDir dir;
    QVERIFY(test_support::write_file(QStringLiteral("fleet.txt"), "# entrance terminals\n\n" +
                                                                      QByteArray::fromStdString(a.address()) + "\r\n" +
                                                                      QByteArray::fromStdString(b.address()) + "\n"));
    const Run run = cli({QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"),
                         QStringLiteral("--into"), QStringLiteral("fleet"), QStringLiteral("--no-history")});
    QCOMPARE(run.exit_code, 0);
    QVERIFY2(test_support::night_summary({run.out.last()}, QStringLiteral("2 ok, 0 failed")), qPrintable(run.out.last()));
    // Plain folders, as asked: no repository.
    QVERIFY(!QFileInfo::exists(QStringLiteral("fleet/.git")));
    for (const TerminalSim *sim : {&a, &b}) {
        const QString folder = QStringLiteral("fleet/") + address_of(*sim).replace(u':', u'_');
        QCOMPARE(test_support::directory_contents(folder).size(), 7);
    }
}

// Each row is a command line that must be refused with one line on standard error containing the
// given part. The files and folders the rows name are made in bad_input, so a new row that needs
// one must add it there.
void TestCli::bad_input_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // a part of the one-line error

    QTest::newRow("no command") << QStringList() << "no command";
    QTest::newRow("unknown command") << QStringList{"rewind"} << "unknown command";
    QTest::newRow("address") << QStringList{"apply", "192.168.1"} << "not a terminal address";
    QTest::newRow("address with a blank before it") << QStringList{"backup", " 10.0.0.1"} << "not a terminal address";
    QTest::newRow("missing targets file") << QStringList{"apply", "--targets", "nowhere.txt"} << "targets file";
    QTest::newRow("targets file is a folder") << QStringList{"apply", "--targets", "."} << "targets file";
    QTest::newRow("empty targets file") << QStringList{"apply", "--targets", "empty.txt"} << "lists no address";
    QTest::newRow("duplicate address") << QStringList{"apply", "10.0.0.1", "10.0.0.1"} << "listed twice";
    QTest::newRow("jobs 0") << QStringList{"apply", "--jobs", "0", "10.0.0.1"} << "--jobs";
    // No row's fixture makes a folder called data, so the default backup directory is missing
    // here. The neighbouring rows name another directory or are refused for their addresses or
    // options.
    QTest::newRow("no backup") << QStringList{"apply", "10.0.0.1"} << "no backup";
    QTest::newRow("damaged backup") << QStringList{"apply", "10.0.0.1", "--dir", "damaged"} << "cannot be used";
    QTest::newRow("fleet without root") << QStringList{"backup", "--targets", "one.txt"} << "--into";
    QTest::newRow("missing person list") << QStringList{"convert", "nobody.csv"} << "nobody.csv";
    QTest::newRow("unknown option") << QStringList{"apply", "--frobnicate", "10.0.0.1"} << "Unknown option";
    QTest::newRow("option without its value") << QStringList{"apply", "10.0.0.1", "--dir"} << "Missing value";
    QTest::newRow("address with a comment") << QStringList{"apply", "127.0.0.1:18081 # entrance"}
                                            << "not a terminal address";
    QTest::newRow("port with letters") << QStringList{"apply", "127.0.0.1:80abc"} << "not a terminal address";
    QTest::newRow("port out of range") << QStringList{"apply", "127.0.0.1:99999"} << "not a terminal address";
    QTest::newRow("number out of range") << QStringList{"apply", "127.0.0.256"} << "not a terminal address";
    QTest::newRow("a name") << QStringList{"apply", "localhost"} << "not a terminal address";
    QTest::newRow("default port written out") << QStringList{"apply", "127.0.0.1", "127.0.0.1:80"} << "listed twice";
    QTest::newRow("zero-padded twice") << QStringList{"apply", "127.0.0.01:080", "127.0.0.1"} << "listed twice";
    QTest::newRow("bad line in a targets file") << QStringList{"apply", "--targets", "bad.txt"} << "line 3";
    QTest::newRow("a terminal twice in a targets file") << QStringList{"apply", "--targets", "twice.txt"}
                                                        << "lines 2 and 4: 10.0.0.1 and 10.0.0.1:80 are the same terminal";
    QTest::newRow("backup into the working directory") << QStringList{"backup", "127.0.0.1", "--dir", "."}
                                                        << "working directory";
    QTest::newRow("backup into its parent") << QStringList{"backup", "127.0.0.1", "--dir", ".."}
                                            << "working directory";
    QTest::newRow("clear the working directory") << QStringList{"clear", "--dir", "."} << "not part of a backup";
    // The folder has a ui.json and so could be taken for a backup, but also a document. The error
    // has to name that document, and the comparison in bad_input shows that nothing was removed.
    QTest::newRow("clear a folder of documents") << QStringList{"clear", "--dir", "docs"} << "report.docx";
    QTest::newRow("--into and --dir") << QStringList{"backup", "127.0.0.1", "--into", "x", "--dir", "y"}
                                      << "--dir is for one terminal";
    QTest::newRow("--dir for a fleet") << QStringList{"backup", "--targets", "one.txt", "--dir", "x"}
                                       << "--dir is for one terminal";
    QTest::newRow("resource not an object") << QStringList{"check", "--dir", "array"} << "is not a JSON object";
    QTest::newRow("resource of another name") << QStringList{"apply", "10.0.0.1", "--dir", "othercmd"}
                                              << "names another resource";
    QTest::newRow("garbage after a NUL") << QStringList{"check", "--dir", "trailing"} << "NUL";
    // No terminal answers more than 64 MB, so no backup file may hold more; refused before it is read.
    QTest::newRow("backup file over 64 MB") << QStringList{"check", "--dir", "huge"} << "more than the limit";
    QTest::newRow("convert onto its own list") << QStringList{"convert", "people.csv", "-o", "./people.csv"}
                                               << "person list itself";
}

// Lays out the same small fixtures for each row, takes a picture of the directory, runs the
// command and compares the directory again. Exit 2 with an empty standard output tells refused
// input from a terminal that failed, which gives exit 1 and a result line.
void TestCli::bad_input()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    WorkDir dir;
    QVERIFY(test_support::write_file(QStringLiteral("empty.txt"), "# nothing yet\n\n"));
    QVERIFY(test_support::write_file(QStringLiteral("one.txt"), "10.0.0.1\n"));
    QVERIFY(QDir().mkpath(QStringLiteral("damaged")));
    QVERIFY(test_support::write_file(QStringLiteral("damaged/ui.json"), "{\"cut"));
    QVERIFY(test_support::write_file(QStringLiteral("bad.txt"), "# fleet\n10.0.0.1\n10.0.0.2:80abc\n"));
    QVERIFY(test_support::write_file(QStringLiteral("twice.txt"), "# fleet\n10.0.0.1\n10.0.0.2\n10.0.0.1:80 # again\n"));
    QVERIFY(QDir().mkpath(QStringLiteral("docs")));
    QVERIFY(test_support::write_file(QStringLiteral("docs/ui.json"), "{}"));
    QVERIFY(test_support::write_file(QStringLiteral("docs/report.docx"), "mine"));
    QVERIFY(QDir().mkpath(QStringLiteral("array")));
    QVERIFY(test_support::write_file(QStringLiteral("array/ui.json"), "{}"));
    QVERIFY(test_support::write_file(QStringLiteral("array/MaskAlarm.json"), "[1]"));
    QVERIFY(QDir().mkpath(QStringLiteral("othercmd")));
    QVERIFY(test_support::write_file(QStringLiteral("othercmd/ui.json"), "{}"));
    // The file is called MaskAlarm but its cmd says StartupLogo. Sent as it stands, it would be
    // addressed to the wrong resource, so the name and the content have to agree.
    QVERIFY(test_support::write_file(QStringLiteral("othercmd/MaskAlarm.json"), "{\"cmd\": \"StartupLogo\"}"));
    QVERIFY(QDir().mkpath(QStringLiteral("trailing")));
    // The length is given because the literal has a NUL in the middle: 8 bytes of valid JSON, the
    // NUL and 7 bytes of garbage make 16. Without it the file would end at the NUL and be a valid
    // backup file.
    QVERIFY(test_support::write_file(QStringLiteral("trailing/ui.json"), QByteArray("{\"a\": 1}\0garbage", 16)));
    QVERIFY(test_support::write_file(QStringLiteral("people.csv"), "a,b\n"));
    // Made just for the row that uses it, since the snapshots below read file contents into
    // memory. The size is 64 MB plus one byte, the smallest that is over the limit.
    if (arguments.contains(QStringLiteral("huge"))) {
        QVERIFY(QDir().mkpath(QStringLiteral("huge")));
        QVERIFY(test_support::write_file(QStringLiteral("huge/ui.json"), "{}"));
        QFile logo(QStringLiteral("huge/StartupLogo.json"));
        QVERIFY(logo.open(QIODevice::WriteOnly));
        QVERIFY(logo.resize(64 * 1024 * 1024 + 1)); // sparse: takes no disk
    }
    // Taken after the fixtures are written and before the command runs, so that any difference
    // later is the command's doing.
    const auto before = test_support::directory_contents(QStringLiteral("."));

    const Run run = cli(arguments);
    QCOMPARE(run.exit_code, 2);
    QCOMPARE(run.out, QStringList());
    QCOMPARE(run.err.size(), 1);
    QVERIFY2(run.err[0].contains(error), qPrintable(run.err[0]));
    // Nothing written: the working directory is as it was.
    QCOMPARE(test_support::directory_contents(QStringLiteral(".")), before);
}

// The same list goes through the command line twice and through the library functions once. The
// two registration files must be equal byte for byte, although the command line worked with three
// jobs.
void TestCli::convert_matches_the_panel_export()
{
    WorkDir dir;
    QVERIFY(test_support::copy_photo(QStringLiteral("rgb_300x400.jpg"), QStringLiteral("a.jpg")));
    QVERIFY(test_support::copy_photo(QStringLiteral("cmyk_200x200.jpg"), QStringLiteral("b.jpg")));
    QByteArray csv =
        "姓,名,年齢,性別,電話番号,メールアドレス,住所,ホワイトリスト,ブラックリスト,画像パス,備考,ユーザID\r\n";
    for (int i = 1; i <= 30; ++i) {
        // Rows 7, 14, 21 and 28 point to a photo that does not exist, the other odd rows use the
        // first photo and the other even rows the second. That leaves 30 - 4 = 26 photos, as the
        // summary says.
        const QByteArray photo = i % 7 == 0 ? "missing.jpg" : i % 2 ? "a.jpg" : "b.jpg";
        // The row has traps for the reader: blanks inside the age and a comma inside a quoted
        // address. Splitting at each comma would move the photo path one column on.
        csv += "山田,太郎" + QByteArray::number(i) + ", 3 5,男,,,\"東京都,千代田区\",,," + photo + ",,U" +
               QByteArray::number(i) + "\r\n";
    }
    // The list is saved in the system's encoding because convert gets no --encoding here, and
    // neither does load_person_list further down.
    QVERIFY(test_support::write_file(QStringLiteral("people.csv"), test_support::in_system_encoding(csv)));

    const Run run = cli({QStringLiteral("convert"), QStringLiteral("people.csv"), QStringLiteral("-o"),
                         QStringLiteral("cli.wds"), QStringLiteral("--jobs"), QStringLiteral("3")});
    QCOMPARE(run.exit_code, 1); // photos 7, 14, 21 and 28 are missing; the file is written all the same
    // count on a string list counts whole lines equal to the text, so this means four lines that
    // say exactly this, one for each missing photo.
    QCOMPARE(run.out.count(QStringLiteral("画像読み取りエラー")), 4);
    QCOMPARE(run.out.mid(run.out.size() - 2),
             (QStringList{QStringLiteral("[7, 14, 21, 28]"),
                          QStringLiteral("30 records, 26 photos, 4 image errors: cli.wds")}));

    // Under --json, standard output is JSON lines only, with numbers as numbers.
    const Run json = cli({QStringLiteral("convert"), QStringLiteral("people.csv"), QStringLiteral("-o"),
                          QStringLiteral("json.wds"), QStringLiteral("--json")});
    QCOMPARE(json.exit_code, 1);
    QCOMPARE(json.out, QStringList{QStringLiteral(
                           R"({"records": 30, "photos": 26, "image_errors": [7, 14, 21, 28], "output": "json.wds"})")});
    // The lines about unreadable photos move to standard error under --json, which keeps standard
    // output parseable; there are as many of them as in the plain run.
    QCOMPARE(json.err.count(QStringLiteral("画像読み取りエラー")), 4);

    // The panel's load and export of the same list, without its widgets.
    test_support::StreamCapture out(stdout);
    // Both streams are captured because the library runs inside the test process here and may
    // write to them. Standard error is given back before the comparisons.
    test_support::StreamCapture err(stderr);
    const add::PersonList list = add::load_person_list(QStringLiteral("people.csv"), nullptr);
    add::write_registration_file(list.all_row_exceldata, QStringLiteral("panel.wds"));
    err.restore();
    QCOMPARE(test_support::read_file(QStringLiteral("cli.wds")), test_support::read_file(QStringLiteral("panel.wds")));
    QCOMPARE(list.all_row_exceldata.size(), std::size_t(30));
}

void TestCli::targets_from_standard_input()
{
    TerminalSim a;
    a.start();
    TerminalSim b;
    b.start();
    WorkDir dir;
    // Comments after the addresses, CR-only line ends (an old spreadsheet's export), a zero-padded number.
    const QByteArray targets = "# entrance\r" + QByteArray::fromStdString(a.address()) + "   # door 1\r" +
                               "127.0.0.001:0" + QByteArray::number(b.port()) + "\r";
    const QString refused = refused_address();
    // "-" as the targets file means standard input. The refused address is added last, so the list
    // has two terminals that answer and one that does not, which gives "2 ok, 1 failed" and exit
    // 1.
    const Run run = cli_with_input({QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("-"),
                                    QStringLiteral("--into"), QStringLiteral("fleet")},
                                   targets + refused.toUtf8() + "\r");
    QCOMPARE(run.exit_code, 1);
    QVERIFY2(test_support::night_summary(run.out, QStringLiteral("2 ok, 1 failed")), qPrintable(run.out.join(u'\n')));
    // Folders are named by the address as it is meant; the failed terminal leaves none.
    QStringList folders{QStringLiteral("127.0.0.1_%1").arg(a.port()), QStringLiteral("127.0.0.1_%1").arg(b.port())};
    // The simulators' ports are not known beforehand, so either folder name may come first. Both
    // lists are sorted by name, and since the filter leaves out hidden entries, a .git folder
    // would not disturb the comparison.
    folders.sort();
    QCOMPARE(QDir(QStringLiteral("fleet")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name), folders);
    QCOMPARE(test_support::directory_contents(QStringLiteral("fleet/127.0.0.1_%1").arg(b.port())).size(), 7);

    // A targets file saved as "Unicode" (UTF-16 with its mark) or as UTF-8 with a mark reads the same.
    const QString text = QStringLiteral("# 入口\r\n%1 # 正面\r\n%2\r\n").arg(address_of(a), address_of(b));
    // FF FE is the mark of little-endian UTF-16. The bytes added next are QString's own code units
    // in the machine's byte order, two bytes each, so mark and text agree on little-endian
    // machines.
    QByteArray utf16("\xFF\xFE");
    utf16 += QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    // Both files name the same two terminals and are backed up into the folder already used above,
    // so this also covers a second run over existing backups.
    for (const QByteArray &bytes : {utf16, QByteArray("\xEF\xBB\xBF") + text.toUtf8()}) {
        QVERIFY(test_support::write_file(QStringLiteral("marked.txt"), bytes));
        const Run marked = cli({QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("marked.txt"),
                                QStringLiteral("--into"), QStringLiteral("fleet")});
        QCOMPARE(marked.exit_code, 0);
        QVERIFY2(test_support::night_summary(marked.out, QStringLiteral("2 ok, 0 failed")),
                 qPrintable(marked.out.join(u'\n') + marked.err.join(u'\n')));
    }

    // Saved as Shift_JIS (a Japanese Windows' "ANSI"): read in the system's code page on Windows, and with
    // --encoding everywhere; where it cannot be read, the error says how it is.
    QVERIFY(test_support::write_file(QStringLiteral("sjis.txt"),
                                     QByteArray::fromStdString(a.address()) + "  # \x93\x8c\x8c\xfb\r\n"));
    const QStringList sjis{QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("sjis.txt"),
                           QStringLiteral("--into"), QStringLiteral("sjis")};
#ifndef Q_OS_WIN
    // The Shift_JIS bytes in the comment are not valid UTF-8, so the file is refused as a whole,
    // even though the address itself is plain ASCII. The missing folder shows that the backup had
    // not started.
    const Run unnamed = cli(sjis);
    QCOMPARE(unnamed.exit_code, 2);
    QVERIFY2(unnamed.err.value(0).contains(QStringLiteral("--encoding Shift_JIS")), qPrintable(unnamed.err.join(u'\n')));
    QVERIFY(!QFileInfo::exists(QStringLiteral("sjis")));
#else
    // The tests run as on a Japanese Windows, whose code page is Shift_JIS's.
    QCOMPARE(cli(sjis).exit_code, 0);
#endif
    QCOMPARE(cli(sjis + QStringList{QStringLiteral("--encoding"), QStringLiteral("Shift_JIS")}).exit_code, 0);
    // The comment behind an address becomes the terminal's name in status. 東口 appearing correctly
    // proves that the Shift_JIS bytes were really decoded and not just skipped.
    const Run status = cli({QStringLiteral("status"), QStringLiteral("--into"), QStringLiteral("sjis")});
    QVERIFY2(status.out.value(0).startsWith(address_of(a) + QStringLiteral(" (東口) ok")), qPrintable(status.out.join(u'\n')));
}

// The general help is checked for its own headings, while the commands share one pattern: the
// usage line with the command's name, the examples and the exit status. A new command needs its
// name in this list to be covered.
void TestCli::help_for_each_command_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("parts");
    QTest::newRow("global") << QStringList{"--help"} << QStringList{"Exit status", "Targets file", "convert LIST.csv"};
    for (const char *command :
         {"backup", "apply", "diff", "clear", "check", "convert", "history", "restore", "export", "status", "report", "update"})
        QTest::newRow(command) << QStringList{command, "--help"}
                               << QStringList{QStringLiteral("Usage: velmora-cli ") + QLatin1String(command),
                                              QStringLiteral("Examples:"), QStringLiteral("Exit status")};
}

// Help that was asked for is a success: it goes to standard output with exit 0, and a missing part
// is reported together with the whole text.
void TestCli::help_for_each_command()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, parts);
    WorkDir dir;
    const Run run = cli(arguments);
    QCOMPARE(run.exit_code, 0);
    const QString text = run.out.join(u'\n');
    for (const QString &part : parts)
        QVERIFY2(text.contains(part), qPrintable(part + QStringLiteral(" not in:\n") + text));
}

void TestCli::two_processes_never_mix_sets_data()
{
    // How far the first backup (of A) has got, in requests A has had, when the second (of B) into the same
    // directory starts.
    QTest::addColumn<int>("requests_before");
    // With 0 the wait in the test is over at once, so either process may take the directory first.
    // With 3 or 6 of the seven requests made, the first one already has it, and the outcome is
    // fixed.
    QTest::newRow("together") << 0;
    QTest::newRow("during the reads") << 3;
    QTest::newRow("near the end") << 6;
}

// Two programs back up different terminals into the same data directory. The marks A and B go into
// the files of each, so backup_from can tell one whole set from a blend of two.
void TestCli::two_processes_never_mix_sets()
{
    QFETCH(int, requests_before);
    TerminalSim a;
    a.start();
    mark_terminal(a, "A");
    TerminalSim b;
    b.start();
    mark_terminal(b, "B");
    // Answers that come 100 ms late stretch the backups, so that the second process really starts
    // while the first is still reading. At full speed the first might be finished before the
    // second began.
    for (TerminalSim *sim : {&a, &b}) {
        sim->set_fault("getUIConfig", *terminal_sim::Fault::parse("delay:100"));
        sim->set_fault("getUIResource", *terminal_sim::Fault::parse("delay:100"));
    }
    WorkDir dir;
    QProcess first;
    // Started without waiting, unlike cli, which returns once its process has ended. That lets the
    // second backup run while this one is under way.
    first.start(QStringLiteral(VELMORA_CLI), {QStringLiteral("backup"), address_of(a)});
    QTRY_VERIFY_WITH_TIMEOUT(a.requests().size() >= std::size_t(requests_before), 30000);
    const Run second = cli({QStringLiteral("backup"), address_of(b)});
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(second.exit_code, 0);
    // One whole set, the one that committed last; never the files of two reads.
    const QString from = backup_from(QStringLiteral("data"));
    QVERIFY2(from == QStringLiteral("A") || from == QStringLiteral("B"), qPrintable(from));
    // Once A's reads have begun, B waits for A's whole set and then commits its own.
    if (requests_before > 0)
        QCOMPARE(from, QStringLiteral("B"));
    // The data directory is the one entry left, so neither process forgot its lock or a temporary
    // folder, whichever of them was last.
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("data")});
}

// One process is kept in the middle of its backup by an answer that is held back, and others then
// try the same directory with a short wait. They have to give up and name the process that has it,
// and the first must still finish well.
void TestCli::a_busy_directory_fails_that_terminal()
{
    TerminalSim sim;
    sim.start();
    WorkDir dir;
    QProcess holder;
    sim.set_fault("getUIConfig", *terminal_sim::Fault::parse("hold"));
    holder.start(QStringLiteral(VELMORA_CLI), {QStringLiteral("backup"), address_of(sim)});
    // The lock file is the sign that the holder has the directory. Without waiting for it, the
    // next command might get there first and succeed.
    QTRY_VERIFY(QFileInfo::exists(QStringLiteral("data.lock")));
    const Run run = cli({QStringLiteral("backup"), address_of(sim), QStringLiteral("--wait"), QStringLiteral("0.2")});
    // For backup a busy directory is one terminal's failure: its line, the summary and exit 1. The
    // check further down has no terminal to blame, so it exits with 2 and says so on standard
    // error.
    QCOMPARE(run.exit_code, 1);
    QCOMPARE(run.out.size(), 2);
    QVERIFY2(run.out[0].contains(QStringLiteral("in use by process %1").arg(holder.processId())), qPrintable(run.out[0]));
    // Said plainly in Japanese, and known by its kind in what programs read.
    QProcessEnvironment japanese = QProcessEnvironment::systemEnvironment();
    japanese.insert(QStringLiteral("VELMORA_LANG"), QStringLiteral("ja"));
    const Run said = cli({QStringLiteral("backup"), address_of(sim), QStringLiteral("--wait"), QStringLiteral("0.2")}, japanese);
    QVERIFY2(said.out.value(0).contains(QStringLiteral("別のプログラム（プロセス %1）がバックアップフォルダーを使用中です")
                                            .arg(holder.processId())),
             qPrintable(said.out.value(0)));
    const Run json = cli({QStringLiteral("backup"), address_of(sim), QStringLiteral("--wait"), QStringLiteral("0.2"),
                          QStringLiteral("--json")});
    QVERIFY2(json.out.value(0).contains(QStringLiteral("\"failure\": \"busy\"")), qPrintable(json.out.value(0)));
    // Reading waits the same way, then gives up with nothing done.
    const Run check = cli({QStringLiteral("check"), QStringLiteral("--wait"), QStringLiteral("0.2")});
    QCOMPARE(check.exit_code, 2);
    QVERIFY2(check.err.value(0).contains(QStringLiteral("in use")), qPrintable(check.err.value(0)));
    // Lets the held answer go, so the first backup can finish. Its exit 0 shows that the attempts
    // in between did not take its lock away.
    sim.release_held();
    QVERIFY(holder.waitForFinished(30000));
    QCOMPARE(holder.exitCode(), 0);
}

// A process is killed in the middle of a backup and leaves its lock behind. The next one must see
// that the owner is gone, take the directory over and leave a complete set of its own.
void TestCli::a_lock_left_by_a_killed_process_is_taken_over()
{
    TerminalSim slow;
    slow.start();
    // The logo's answer takes 20 seconds, far longer than the test needs to reach the kill. The
    // first process is therefore certain to be still reading at that point.
    slow.set_fault("getUIResource:StartupLogo", *terminal_sim::Fault::parse("delay:20000"));
    TerminalSim fast;
    fast.start();
    mark_terminal(fast, "B");
    WorkDir dir;
    QProcess killed;
    killed.start(QStringLiteral(VELMORA_CLI), {QStringLiteral("backup"), address_of(slow)});
    QTRY_VERIFY(QFileInfo::exists(QStringLiteral("data.lock")));
    // Waiting for six requests puts the kill late in the read, when most answers may have arrived
    // but the set cannot be complete.
    QTRY_VERIFY(slow.requests().size() >= 6);
    // kill cannot be caught by the process, so no clean-up of its own runs, unlike an interrupt.
    // This is what leaves the lock file in place.
    killed.kill();
    QVERIFY(killed.waitForFinished());

    const Run run = cli({QStringLiteral("backup"), address_of(fast), QStringLiteral("--wait"), QStringLiteral("5")});
    QCOMPARE(run.exit_code, 0);
    // Just the second terminal is marked "B", so a file kept from the killed process would change
    // this result.
    QCOMPARE(backup_from(QStringLiteral("data")), QStringLiteral("B"));
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("data")});
}

// Runs the same apply twice over three terminals. After one interrupt the terminal being
// configured is finished and the rest are skipped; after a second interrupt the program stops at
// once and names the terminal it left in the middle.
void TestCli::interrupts_finish_what_is_in_flight()
{
#ifndef Q_OS_UNIX
    QSKIP("signals are sent with kill(2); Windows delivers console control events instead");
#else
    std::vector<std::unique_ptr<TerminalSim>> sims;
    QStringList addresses;
    for (int i = 0; i < 3; ++i) {
        sims.push_back(std::make_unique<TerminalSim>());
        sims.back()->start();
        addresses << address_of(*sims.back());
    }
    WorkDir dir;
    QCOMPARE(cli({QStringLiteral("backup"), addresses[0]}).exit_code, 0);

    for (const bool twice : {false, true}) {
        // The backup above and the previous pass have left requests behind; the counts below are
        // for this pass alone.
        for (auto &sim : sims)
            sim->clear_requests();
        // The first terminal's second write waits until the test lets it go on.
        sims[0]->set_fault("setUIResource:MaskAlarm", *terminal_sim::Fault::parse("hold"));
        // With one job the terminals are taken strictly in turn, so while the first is held, the
        // other two cannot have been sent anything.
        QProcess process;
        process.start(QStringLiteral(VELMORA_CLI), QStringList{QStringLiteral("apply"), QStringLiteral("--jobs"),
                                                               QStringLiteral("1")} + addresses);
        // The first terminal is being configured: interrupt, and once the program has heard it, again or not.
        QTRY_COMPARE_WITH_TIMEOUT(sims[0]->held(), 1, 30000);
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        QByteArray said;
        // Reading takes the text out of the process's buffer, so each poll adds to what was read
        // before. The word may come in pieces, and the part read here is needed again for the
        // messages below.
        QTRY_VERIFY_WITH_TIMEOUT((said += process.readAllStandardError()).contains("interrupted"), 30000);
        // In the second pass the answer stays held while the second interrupt arrives, so the
        // program cannot end by finishing the terminal normally.
        if (twice)
            ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        else
            sims[0]->release_held();
        QVERIFY(process.waitForFinished(30000));
        // Needed for the pass with two interrupts, where the answer is still held after the
        // program has ended; the simulators are used again.
        sims[0]->release_held();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // 130 is the shell's convention for a program ended by an interrupt: 128 plus SIGINT,
        // which is 2. NormalExit above shows that the program returned it itself and was not
        // killed by the signal.
        QCOMPARE(process.exitCode(), 130);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(said + process.readAllStandardError());
        if (!twice) {
            // The one in flight finished whole; the others got nothing, and each has its line.
            QCOMPARE(sims[0]->requests().size(), std::size_t(7));
            QCOMPARE(out.split(u'\n', Qt::SkipEmptyParts),
                     (QStringList{addresses[0] + QStringLiteral(" ok"),
                                  addresses[1] + QStringLiteral(" skipped: interrupted"),
                                  addresses[2] + QStringLiteral(" skipped: interrupted"),
                                  QStringLiteral("1 ok, 0 failed, 2 skipped")}));
        } else {
            // Stopped at once: one line names the terminal that may be half configured.
            QVERIFY2(err.contains(QStringLiteral("half configured: ") + addresses[0]), qPrintable(err));
        }
        // Holds for both passes: once interrupted, the program contacts no further terminal.
        QVERIFY(sims[1]->requests().empty());
        QVERIFY(sims[2]->requests().empty());
    }
#endif
}

// Four terminals are configured one after the other while the reader of the output goes away after
// the first line. The program has to finish what it has begun, start nothing more once it has
// noticed, and end with exit 1.
void TestCli::a_closed_output_starts_nothing_new()
{
#ifndef Q_OS_UNIX
    QSKIP("a closed pipe is EPIPE on POSIX systems");
#else
    std::vector<std::unique_ptr<TerminalSim>> sims;
    QStringList addresses;
    for (int i = 0; i < 4; ++i) {
        sims.push_back(std::make_unique<TerminalSim>());
        sims.back()->start();
        addresses << address_of(*sims.back());
    }
    WorkDir dir;
    QCOMPARE(cli({QStringLiteral("backup"), addresses[0]}).exit_code, 0);
    // The backup has already made requests to the first terminal. Cleared here, they cannot upset
    // the check for seven or none at the end.
    sims[0]->clear_requests();
    // The reader takes the first line and goes away, as `head -1` does, while the second terminal is being
    // configured (its second write waits until then).
    // The third, which may start while the second's line is written, waits until the program has said so.
    sims[1]->set_fault("setUIResource:MaskAlarm", *terminal_sim::Fault::parse("hold"));
    sims[2]->set_fault("setUIResource:MaskAlarm", *terminal_sim::Fault::parse("hold"));
    int output[2] = {-1, -1};
    // The pipe is made by hand so that the test decides how much is read and when the reading end
    // closes. QProcess would keep draining a pipe of its own.
    QCOMPARE(::pipe(output), 0);
    QProcess process;
    // Runs in the child between fork and exec, where only async-signal-safe calls are allowed, and
    // dup2, close and _exit are. The child must close its copy of the reading end: while any copy
    // is open the pipe still has a reader, and writing to it would not fail.
    process.setChildProcessModifier([&output] {
        if (::dup2(output[1], STDOUT_FILENO) < 0)
            ::_exit(126);
        ::close(output[0]);
        ::close(output[1]);
    });
    process.start(QStringLiteral(VELMORA_CLI), QStringList{QStringLiteral("apply"), QStringLiteral("--jobs"),
                                                           QStringLiteral("1")} + addresses);
    ::close(output[1]);
    QByteArray first;
    // Reads one byte at a time so that nothing after the first line feed is taken. If the program
    // ends early, read returns 0 and the loop stops, because the test has closed its own writing
    // end.
    for (char byte = 0; !first.endsWith('\n') && ::read(output[0], &byte, 1) == 1;)
        first += byte;
    // The order is essential: the second terminal is in the middle of its configuration, then the
    // reader goes, then the terminal may continue. Its result line is thus the first one written
    // to a pipe without a reader.
    QTRY_COMPARE_WITH_TIMEOUT(sims[1]->held(), 1, 30000);
    ::close(output[0]);
    sims[1]->release_held();
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += process.readAllStandardError()).contains("cannot write to standard output"), 30000);
    // Released after the program has reported the failed output. A third terminal that had already
    // started can now finish whole, and the fourth would be started after the report, which must
    // not happen.
    sims[2]->release_held();
    // A hang is the likely way for this to go wrong, so the message gives the number of requests
    // each terminal had and what the program said.
    if (!process.waitForFinished(60000)) {
        said += process.readAllStandardError();
        QFAIL(qPrintable(QStringLiteral("apply did not end; requests %1 %2 %3 %4; it said:\n%5")
                             .arg(sims[0]->requests().size())
                             .arg(sims[1]->requests().size())
                             .arg(sims[2]->requests().size())
                             .arg(sims[3]->requests().size())
                             .arg(QString::fromUtf8(said))));
    }
    // Not killed by the closed pipe: it stopped starting terminals and said so.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(first), addresses[0] + QStringLiteral(" ok\n"));
    // None is left half configured: each got all seven requests or none, and none started after the word.
    QCOMPARE(sims[1]->requests().size(), std::size_t(7));
    // The third terminal may or may not have been started before the failure was noticed, so both
    // counts are right for it; anything between would mean half a configuration.
    for (const auto &sim : sims)
        QVERIFY(sim->requests().empty() || sim->requests().size() == 7);
    QVERIFY(sims[3]->requests().empty());
#endif
}

void TestCli::a_full_disk_is_no_reader_who_left_data()
{
    // The rows cover commands that only read, on a single backup (bk) and on a fleet folder
    // (nightly). The test makes both before it runs the row's command.
    QTest::addColumn<QStringList>("arguments"); // SIM stands for the stand-in's address
    QTest::newRow("check") << QStringList{"check", "--dir", "bk"};
    QTest::newRow("diff") << QStringList{"diff", "SIM", "--dir", "bk"};
    QTest::newRow("status as JSON") << QStringList{"status", "--into", "nightly", "--json"};
    QTest::newRow("history") << QStringList{"history", "--into", "nightly"};
}

// A command that only reads ends quietly when its reader leaves (a closed pipe), but standard output on a
// full disk loses what was asked for: one line and exit 1, never an empty file and success.
void TestCli::a_full_disk_is_no_reader_who_left()
{
    QFETCH(QStringList, arguments);
#ifndef Q_OS_UNIX
    QSKIP("a full device is made with mknod");
#else
    TerminalSim sim;
    sim.start();
    WorkDir dir;
    QVERIFY(test_support::write_file(QStringLiteral("fleet.txt"), address_of(sim).toUtf8() + '\n'));
    QCOMPARE(cli({QStringLiteral("backup"), address_of(sim), QStringLiteral("--dir"), QStringLiteral("bk")}).exit_code, 0);
    QCOMPARE(cli({QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"),
                  QStringLiteral("--into"), QStringLiteral("nightly")})
                 .exit_code,
             0);
    // Puts the simulator's real address in the place of SIM; the port is not known when the table
    // is filled. It changes this row's own copy of the arguments.
    arguments.replaceInStrings(QStringLiteral("SIM"), address_of(sim));
    // Character device 1, 7 is Linux's full device: it opens normally, and each write fails as if
    // the disk had no space left. Making it needs the right to create device nodes, and the test
    // stops here without it.
    QCOMPARE(QProcess::execute(QStringLiteral("mknod"), {QStringLiteral("full"), QStringLiteral("c"),
                                                        QStringLiteral("1"), QStringLiteral("7")}),
             0);
    QProcess full;
    full.setStandardOutputFile(QStringLiteral("full"));
    full.start(QStringLiteral(VELMORA_CLI), arguments);
    QVERIFY(full.waitForFinished(30000));
    const QString said = QString::fromUtf8(full.readAllStandardError());
    QCOMPARE(full.exitCode(), 1);
    // One line feed in the whole text means a single message, however many lines the command tried
    // to write.
    QVERIFY2(said.startsWith(QStringLiteral("velmora-cli: cannot write to standard output")) && said.count(u'\n') == 1,
             qPrintable(said));

    // The same command whose reader leaves at once: no failure.
    QProcess reader;
    QProcess command;
    // Links the command's output to a program that ends without reading. Waiting for its end
    // before the command starts makes sure that there is no reader at the first write.
    command.setStandardOutputProcess(&reader);
    reader.start(QStringLiteral("true"), QStringList{});
    QVERIFY(reader.waitForFinished(30000));
    command.start(QStringLiteral(VELMORA_CLI), arguments);
    QVERIFY(command.waitForFinished(30000));
    QCOMPARE(command.readAllStandardError(), QByteArray());
    QCOMPARE(command.exitCode(), 0);
#endif
}

// The same failure has two exit codes: 2 when the full device is named with -o, and 1 when it is
// standard output, as in the other tests of a lost output.
void TestCli::outputs_that_are_not_files_data()
{
    // What the output is, the exit status, and whether the registration file's bytes reach it.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exit_code");
    QTest::newRow("a null device") << QStringLiteral("null") << 0;
    QTest::newRow("a pipe") << QStringLiteral("fifo") << 0;
    QTest::newRow("a full device") << QStringLiteral("full") << 2;
    QTest::newRow("standard output") << QStringLiteral("-") << 0;
    QTest::newRow("standard output on a full device") << QStringLiteral("stdout full") << 1;
}

// One list of one person is converted into something other than an ordinary file. Besides the exit
// status, the test checks that the device or pipe is still there afterwards.
void TestCli::outputs_that_are_not_files()
{
    QFETCH(QString, kind);
    QFETCH(int, exit_code);
#ifndef Q_OS_UNIX
    Q_UNUSED(kind);
    Q_UNUSED(exit_code);
    QSKIP("devices and pipes are made with mknod and mkfifo");
#else
    WorkDir dir;
    QVERIFY(test_support::copy_photo(QStringLiteral("rgb_300x400.jpg"), QStringLiteral("a.jpg")));
    QVERIFY(test_support::write_file(
        QStringLiteral("people.csv"),
        test_support::in_system_encoding("姓,名,年齢,性別,電話番号,メールアドレス,住所,ホワイトリスト,ブラックリスト,画像パス,備考,ユーザID\r\n"
                                        "山田,太郎,35,男,,,,,,a.jpg,,U1\r\n")));
    const auto make = [](const QString &program, const QStringList &arguments) {
        return QProcess::execute(program, arguments) == 0;
    };
    QProcess reader;
    QString output = QStringLiteral("out");
    // The numbers select the device: 1, 3 is Linux's null device, which takes everything, and 1, 7
    // the full one, where writing fails. In the "stdout full" case the device becomes standard
    // output instead of the -o argument.
    if (kind == QStringLiteral("null") || kind == QStringLiteral("full") || kind == QStringLiteral("stdout full"))
        QVERIFY(make(QStringLiteral("mknod"), {QStringLiteral("out"), QStringLiteral("c"), QStringLiteral("1"),
                                               kind == QStringLiteral("null") ? QStringLiteral("3")
                                                                              : QStringLiteral("7")}));
    if (kind == QStringLiteral("fifo")) {
        QVERIFY(make(QStringLiteral("mkfifo"), {QStringLiteral("out")}));
        // Opening a named pipe for writing blocks until someone opens it for reading, so cat is
        // started before the conversion.
        reader.start(QStringLiteral("cat"), {QStringLiteral("out")});
        QVERIFY(reader.waitForStarted());
    }
    QProcess process;
    QStringList arguments{QStringLiteral("convert"), QStringLiteral("people.csv"), QStringLiteral("-o"), output};
    if (kind == QStringLiteral("-") || kind == QStringLiteral("stdout full"))
        arguments.last() = QStringLiteral("-");
    if (kind == QStringLiteral("stdout full"))
        process.setStandardOutputFile(QStringLiteral("out"));
    process.start(QStringLiteral(VELMORA_CLI), arguments);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), exit_code);
    const QByteArray out = process.readAllStandardOutput();
    const QStringList err = QString::fromUtf8(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    // Standard output must carry the registration file and nothing else, so the summary goes to
    // standard error. The record begins at the first byte, without a header line, and /9j/ is how
    // the base64 of a JPEG starts.
    if (kind == QStringLiteral("-")) {
        QVERIFY(out.startsWith("山田,太郎,35,男,,,,,,/9j/"));
        QVERIFY(out.endsWith(",,U1\r\n"));
        QCOMPARE(err.last(), QStringLiteral("velmora-cli: 1 records, 1 photos, 0 image errors: standard output"));
    }
    if (kind == QStringLiteral("fifo")) {
        QVERIFY(reader.waitForFinished(30000));
        QVERIFY(reader.readAllStandardOutput().startsWith("山田,太郎,35,男"));
    }
    if (exit_code != 0)
        QVERIFY2(err.size() <= 2 && err.join(u' ').contains(QStringLiteral("write")), qPrintable(err.join(u'\n')));
    // Whatever it was, it still is: never replaced by a file of its name.
    const QFileInfo info(QStringLiteral("out"));
    // A program that writes a temporary file and renames it over the target would succeed and yet
    // turn the device or pipe into an ordinary file; isFile catches that. With "-" nothing called
    // out is made.
    if (kind != QStringLiteral("-"))
        QVERIFY2(info.exists() && !info.isFile(), qPrintable(kind));
#endif
}

// Checks that memory is planned from the size a picture claims, before it is decoded. Eight such
// photos are converted with four jobs, which would need 4 x 192 = 768 MB if they were decoded side
// by side.
void TestCli::huge_claims_stay_within_the_decode_budget()
{
#if !defined(Q_OS_UNIX)
    QSKIP("peak memory of a child is read with getrusage");
#elif defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer's shadow memory and quarantine count in the resident size");
#else
    WorkDir dir;
    // 3 KB files whose headers claim 8000 x 8000 pixels: 192 MB each, if taken at their word.
    QByteArray jpeg = test_support::read_file(test_support::photo_fixture(QStringLiteral("rgb_300x400.jpg")));
    // FF C0 starts the JPEG frame header: two marker bytes, two of length and one of precision,
    // then the height at offset 5 and the width at offset 7. 8000 is 0x1F40, so the bytes written
    // are 1F and 40.
    const qsizetype sof = jpeg.indexOf("\xff\xc0");
    QVERIFY(sof > 0);
    for (const int at : {5, 7}) { // height, then width, big-endian
        jpeg[sof + at] = static_cast<char>(8000 >> 8);
        jpeg[sof + at + 1] = static_cast<char>(8000 & 0xff);
    }
    // Cuts off most of the picture data while keeping the header with its claim. No photo can be
    // read in full, so all eight rows are listed as errors and the exit status is 1.
    jpeg.truncate(3000);
    QByteArray csv =
        "姓,名,年齢,性別,電話番号,メールアドレス,住所,ホワイトリスト,ブラックリスト,画像パス,備考,ユーザID\r\n";
    for (int i = 1; i <= 8; ++i) {
        QVERIFY(test_support::write_file(QStringLiteral("claim%1.jpg").arg(i), jpeg));
        csv += "山田,太郎,,,,,,,,claim" + QByteArray::number(i) + ".jpg,,U" + QByteArray::number(i) + "\r\n";
    }
    QVERIFY(test_support::write_file(QStringLiteral("people.csv"), test_support::in_system_encoding(csv)));
    const Run run = cli({QStringLiteral("convert"), QStringLiteral("people.csv"), QStringLiteral("--jobs"),
                         QStringLiteral("4")});
    QCOMPARE(run.exit_code, 1);
    QCOMPARE(run.out.mid(run.out.size() - 2).first(), QStringLiteral("[1, 2, 3, 4, 5, 6, 7, 8]"));
    // The largest resident size any child of this test reached, this one included.
    struct rusage usage = {};
    // RUSAGE_CHILDREN gives the peak of the largest child that has ended, not a sum, and it does
    // not fall again. On Linux it is in kilobytes, so the limit below is 250 MB: room for one such
    // picture at 192 MB, not for two.
    QCOMPARE(getrusage(RUSAGE_CHILDREN, &usage), 0);
    QVERIFY2(usage.ru_maxrss < 250 * 1024, qPrintable(QStringLiteral("%1 KB").arg(usage.ru_maxrss)));
#endif
}

// The counterpart for photos that are small as pictures but large as files. The bytes read must
// count in the budget as well, or eight jobs would load eight files at once.
void TestCli::large_files_count_in_the_decode_budget()
{
#if !defined(Q_OS_UNIX)
    QSKIP("peak memory of a child is read with getrusage");
#elif defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer's shadow memory and quarantine count in the resident size");
#else
    WorkDir dir;
    // Small photos with 80 MB of padding after the picture: read whole, each holds 80 MB until decoded.
    const QByteArray jpeg = test_support::read_file(test_support::photo_fixture(QStringLiteral("rgb_300x400.jpg")));
    QByteArray csv =
        "姓,名,年齢,性別,電話番号,メールアドレス,住所,ホワイトリスト,ブラックリスト,画像パス,備考,ユーザID\r\n";
    for (int i = 1; i <= 8; ++i) {
        const QString name = QStringLiteral("padded%1.jpg").arg(i);
        QVERIFY(test_support::write_file(name, jpeg));
        QFile file(name);
        // Growing the file adds zero bytes after the end of the picture. The decoder still finds a
        // whole JPEG, which is why the conversion succeeds with exit 0.
        QVERIFY(file.resize(80LL * 1024 * 1024)); // sparse: no disk is spent on it
        csv += "山田,太郎,,,,,,,," + name.toUtf8() + ",,U" + QByteArray::number(i) + "\r\n";
    }
    QVERIFY(test_support::write_file(QStringLiteral("people.csv"), test_support::in_system_encoding(csv)));
    const Run run = cli({QStringLiteral("convert"), QStringLiteral("people.csv"), QStringLiteral("--jobs"),
                         QStringLiteral("8")});
    QCOMPARE(run.exit_code, 0);
    // Eight at once would hold 640 MB; the budget lets two files in at a time.
    struct rusage usage = {};
    QCOMPARE(getrusage(RUSAGE_CHILDREN, &usage), 0);
    // Two files at a time are 160 MB, which leaves room for the program itself below 300 MB; four
    // would already be 320 MB.
    QVERIFY2(usage.ru_maxrss < 300 * 1024, qPrintable(QStringLiteral("%1 KB").arg(usage.ru_maxrss)));
#endif
}

void TestCli::convert_reads_the_encoding_named_data()
{
    // How the list is saved, the --encoding given, the exit status, the records read, and a part of what is
    // said on standard error ("" for nothing).
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("said");
    QTest::newRow("Shift_JIS, named") << "Shift_JIS" << "Shift_JIS" << 0 << 1 << "";
    QTest::newRow("Shift_JIS, not named") << "Shift_JIS" << "" << 2 << 0 << "--encoding";
    // The list has a header and one person. A count of 2 means that the header was taken for a
    // person as well, because the mark in front of it keeps it from being recognised; naming UTF-8
    // in the next row brings the count back to 1.
    QTest::newRow("Excel's CSV UTF-8") << "BOM" << "" << 1 << 2 << "byte-order mark";
    QTest::newRow("Excel's CSV UTF-8, named") << "BOM" << "UTF-8" << 0 << 1 << "";
    QTest::newRow("Notepad's UTF-8, not named") << "UTF-8" << "" << 0 << 1 << "";
    QTest::newRow("an encoding nobody knows") << "UTF-8" << "KOI9" << 2 << 0 << "unknown encoding";
}

// Saves the same list in the row's encoding, converts it with or without --encoding, and checks
// the count and the messages. What is right for an unnamed list depends on the system's encoding,
// so the expectations are adjusted before the run.
void TestCli::convert_reads_the_encoding_named()
{
    QFETCH(QString, saved);
    QFETCH(QString, encoding);
    QFETCH(int, exit_code);
    QFETCH(int, records);
    QFETCH(QString, said);
    const QString list = QStringLiteral(
        "姓,名,年齢,性別,電話番号,メールアドレス,住所,ホワイトリスト,ブラックリスト,画像パス,備考,ユーザID\r\n"
        "山田,太郎,35,男,,,東京都,,,,,U1\r\n");
    QByteArray bytes;
    if (saved == QStringLiteral("Shift_JIS")) {
        // An empty result means that the text could not be encoded, and the check below stops the
        // test before an empty list is converted.
        bytes = fileio::encode_charset(list, "Shift_JIS").value_or(QByteArray());
        QVERIFY(!bytes.isEmpty());
        // Where the system already reads Shift_JIS, leaving the encoding out is no error, so the
        // row that expects one would not hold.
        if (QStringDecoder(QStringConverter::System).decode(bytes) == list)
            QSKIP("the system's encoding reads Shift_JIS already");
    } else {
        bytes = (saved == QStringLiteral("BOM") ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + list.toUtf8();
        // Where the system's encoding is not UTF-8 (code page 932 on a Japanese Windows), an unnamed UTF-8
        // list cannot be read at all: the hint names --encoding.
        QStringDecoder system(QStringConverter::System);
        // Decodes the list as the system would. A wrong code page may give an error or just other
        // characters, so both are checked; the row's expected exit status and message are then
        // replaced.
        const QString read = system.decode(list.toUtf8());
        if (encoding.isEmpty() && (system.hasError() || read != list)) {
            exit_code = 2;
            said = QStringLiteral("the list is UTF-8 text, which this system's encoding reads otherwise: name it "
                                  "with --encoding UTF-8");
        }
    }
    WorkDir dir;
    QVERIFY(test_support::write_file(QStringLiteral("people.csv"), bytes));
    QStringList arguments{QStringLiteral("convert"), QStringLiteral("people.csv")};
    // An empty encoding in the table means that the option is left out, not that it is given an
    // empty value.
    if (!encoding.isEmpty())
        arguments << QStringLiteral("--encoding") << encoding;
    const Run run = cli(arguments);
    QCOMPARE(run.exit_code, exit_code);
    // With exit 2 the list was not converted and there is no summary line, so last() would have
    // nothing to return.
    if (exit_code != 2)
        QVERIFY2(run.out.last().startsWith(QStringLiteral("%1 records,").arg(records)), qPrintable(run.out.last()));
    // An empty text demands silence on standard error, so an unexpected hint fails a row that
    // should pass without remark.
    if (said.isEmpty())
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err.join(u'\n')));
    else
        QVERIFY2(run.err.join(u'\n').contains(said), qPrintable(run.err.join(u'\n')));
}

// Makes a main with QCoreApplication, so the tests need no display. The moc output is included
// below because the class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
