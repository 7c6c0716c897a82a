// Nightly fleet backups as a site runs them: several nights against stand-ins with faults, read back
// through status, the hooks' environment and results, and the exit statuses.
#include "fleet/fleet_hooks.h"
#include "fleet/fleet_night.h"
#include "fleet/targets.h"
#include "history/backup_history.h"
#include "history/fleet_status.h"
#include "terminal_sim/terminal_sim.h"

#include "cli_run.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#endif

#include <atomic>
#include <functional>
#include <memory>

using terminal_sim::Fault;
using terminal_sim::Json;
using terminal_sim::TerminalSim;
using test_support::address_of;
using test_support::cli;
using test_support::Run;
using test_support::WorkDir;

namespace {

const QString kRoot = QStringLiteral("nightly");

// A hook that keeps what it was given: its environment in env-<name>.txt, the results file beside it.
QString recording_hook(const QString &name, int status = 0)
{
    return QStringLiteral("printf '%s\\n' \"$VELMORA_FAILED\" \"$VELMORA_CHANGED\" \"$VELMORA_VERSION\" \"$VELMORA_ROOT\" "
                          "> env-%1.txt; cp \"$VELMORA_RESULTS\" results-%1.json; exit %2")
        .arg(name)
        .arg(status);
}

// A new logo on the terminal, so that the next night makes a version.
void change_logo_of(TerminalSim &sim)
{
    Json logo = sim.resource("StartupLogo");
    logo["data"]["image"] = "Y2hhbmdlZA==";
    sim.set_resource("StartupLogo", logo);
}

QStringList recorded(const QString &name)
{
    return QString::fromUtf8(test_support::read_file(QStringLiteral("env-%1.txt").arg(name))).split(u'\n');
}

// The lines of `status`, the address and state only ("127.0.0.1:1234 failing: 3 run(s) in a row").
QStringList states(const QStringList &lines)
{
    QStringList out;
    for (const QString &line : lines.mid(0, lines.size() - 1))
        out << line.section(u';', 0, 0);
    return out;
}

// The terminals' status as the fleet's history keeps it.
history::FleetStatus status_of(const QString &root)
{
    const history::BackupHistory history = history::BackupHistory::open(root);
    const std::optional<QByteArray> text = history.read_side_file(
        history::status_branch(history.branch()), QLatin1String(history::kStatusFile), history::kMaxStatusBytes);
    return text ? history::parse_status(*text) : history::FleetStatus{};
}

// One terminal's record, whole, as the status stores it.
QByteArray record_of(const history::TerminalStatus &terminal)
{
    history::FleetStatus one;
    one.terminals = {terminal};
    return history::status_json(one);
}

} // namespace

class TestNightly : public QObject
{
    Q_OBJECT

private slots:
    void nights_with_faults_are_told();
    void a_hook_that_fails_or_outlasts_its_time();
    void a_hook_that_says_much_is_passed_through();
    void a_reader_that_leaves_is_no_failure();
    void result_lines_say_what_happened();
    void what_changed_across_the_fleet();
    void what_a_terminal_sends_never_acts_on_a_console();
    void the_night_as_one_unit();
    void every_problem_of_the_night_is_told();
    void a_terminal_out_of_service_rests();
    void hooks_that_write_the_mail();
    void a_list_named_with_percent_signs_is_told_by_its_name();
    void the_mail_names_a_root_with_percent_signs();
    void one_address_backed_up_keeps_the_fleets_records();
};

void TestNightly::nights_with_faults_are_told()
{
#ifdef Q_OS_WIN
    QSKIP("the hooks here are POSIX shell commands");
#endif
    WorkDir dir;
    TerminalSim ok;
    TerminalSim failing;
    TerminalSim changing;
    for (TerminalSim *sim : {&ok, &failing, &changing})
        sim->start();
    const QString unreached = test_support::refused_address();
    const QString unreached_normalised = unreached; // written without a default port
    QVERIFY(test_support::write_file(QStringLiteral("fleet.txt"),
                                     (address_of(ok) + QStringLiteral("  # 正面玄関\n") + address_of(failing) +
                                      QStringLiteral("  # 通用口\n") + unreached + QStringLiteral("\n") +
                                      address_of(changing) + QStringLiteral("\n"))
                                         .toUtf8()));
    const auto night = [&](const QString &root = kRoot) {
        return cli({QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"),
                    QStringLiteral("--into"), root, QStringLiteral("--timeout"), QStringLiteral("30"),
                    QStringLiteral("--on-failure"), recording_hook(QStringLiteral("failure")),
                    QStringLiteral("--on-change"), recording_hook(QStringLiteral("change"))});
    };

    // Night 1: the failing terminal still answers; the unreached one never does.
    const Run first = night();
    QCOMPARE(first.exit_code, 1);
    QCOMPARE(recorded(QStringLiteral("failure")).value(0), unreached_normalised);

    const Run first_status = cli({QStringLiteral("status"), QStringLiteral("--into"), kRoot, QStringLiteral("--json")});
    // The nights are a second apart at least, so that each has a time of its own.
    QTest::qWait(1100);

    // Nights 2 to 4: the failing terminal answers 500; on night 3 another terminal changes.
    failing.set_fault("getUIConfig", *Fault::parse("500"));
    QString changed_version;
    for (int n = 2; n <= 4; ++n) {
        QFile::remove(QStringLiteral("env-change.txt"));
        if (n == 3) {
            Json logo = changing.resource("StartupLogo");
            logo["data"]["image"] = "bmlnaHQgMw==";
            changing.set_resource("StartupLogo", logo);
        }
        const Run run = night();
        QCOMPARE(run.exit_code, 1);
        QTest::qWait(1100);
        const QStringList failed = recorded(QStringLiteral("failure")).value(0).split(u' ');
        QCOMPARE(failed, (QStringList{address_of(failing), unreached_normalised}));
        if (n == 3) {
            // The change hook: what changed, and the version, as `history` names it.
            const QStringList change = recorded(QStringLiteral("change"));
            QCOMPARE(change.value(1), address_of(changing));
            changed_version = change.value(2);
            QCOMPARE(change.value(3), QDir(kRoot).absolutePath());
            QVERIFY(run.out.contains(QStringLiteral("version ") + changed_version.left(7)));
            const QByteArray results = test_support::read_file(QStringLiteral("results-change.json"));
            QVERIFY2(results.contains(QStringLiteral("{\"address\": \"%1\", \"name\": \"\", \"result\": \"ok\", "
                                                     "\"reason\": \"\", \"changed\": true}")
                                          .arg(address_of(changing))
                                          .toUtf8()),
                     results.constData());
        } else {
            QVERIFY(!QFileInfo::exists(QStringLiteral("env-change.txt"))); // nothing changed: no change hook
        }
    }

    // Worst first: failing (three in a row), never backed up, then the good ones in the list's order.
    const Run status = cli({QStringLiteral("status"), QStringLiteral("--into"), kRoot});
    QCOMPARE(status.exit_code, 0);
    QCOMPARE(states(status.out), (QStringList{address_of(failing) + QStringLiteral(" (通用口) failing: 3 run(s) in a row"),
                                              unreached_normalised + QStringLiteral(" never backed up (4 failure(s))"),
                                              address_of(ok) + QStringLiteral(" (正面玄関) ok"),
                                              address_of(changing) + QStringLiteral(" ok")}));
    QVERIFY2(status.out[0].contains(QStringLiteral("failing since")) && status.out[0].contains(QStringLiteral("500")),
             qPrintable(status.out[0]));
    QVERIFY2(status.out[3].contains(QStringLiteral("(%1)").arg(changed_version.left(7))), qPrintable(status.out[3]));
    QVERIFY2(status.out.last().startsWith(QStringLiteral("1 failing, 1 never backed up, 0 stale, 2 ok (as of ")),
             qPrintable(status.out.last()));

    // For monitoring: a terminal never backed up is stale, and so the exit status says.
    const Run stale = cli({QStringLiteral("status"), QStringLiteral("--into"), kRoot, QStringLiteral("--stale"),
                           QStringLiteral("26"), QStringLiteral("--json")});
    QCOMPARE(stale.exit_code, 1);
    QVERIFY2(stale.out[1].contains(QStringLiteral("\"state\": \"never backed up\", \"stale\": true")), qPrintable(stale.out[1]));
    QVERIFY2(stale.out[0].contains(QStringLiteral("\"consecutive_failures\": 3")), qPrintable(stale.out[0]));
    // Failing since its first failure, not its last, in the text and in the JSON.
    const auto member = [](const QString &line, const char *name) {
        return QJsonDocument::fromJson(line.toUtf8()).object().value(QLatin1String(name)).toString();
    };
    QVERIFY(member(stale.out[0], "failing_since") < member(stale.out[0], "last_failure"));
    QVERIFY(member(stale.out[1], "failing_since") < member(stale.out[1], "last_failure"));
    QCOMPARE(member(stale.out[1], "failing_since"), member(first_status.out.value(0), "last_attempt"));

    // A clone reads the same status: it is on a branch that a plain clone fetches.
    if (!QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty()) {
        QProcess clone;
        clone.start(QStringLiteral("git"), {QStringLiteral("clone"), QStringLiteral("-q"), kRoot, QStringLiteral("office")});
        QVERIFY(clone.waitForFinished(60000));
        QCOMPARE(clone.exitCode(), 0);
        const Run elsewhere = cli({QStringLiteral("status"), QStringLiteral("--into"), QStringLiteral("office")});
        QCOMPARE(elsewhere.out, status.out);

        // A night run from the clone goes on where the first ROOT stopped: the same hook, the fourth failure.
        QFile::remove(QStringLiteral("env-failure.txt"));
        QCOMPARE(night(QStringLiteral("office")).exit_code, 1);
        QCOMPARE(recorded(QStringLiteral("failure")).value(0).split(u' '),
                 (QStringList{address_of(failing), unreached_normalised}));
        QCOMPARE(recorded(QStringLiteral("failure")).value(3), QDir(QStringLiteral("office")).absolutePath());
        const Run after = cli({QStringLiteral("status"), QStringLiteral("--into"), QStringLiteral("office")});
        QCOMPARE(states(after.out).value(0), address_of(failing) + QStringLiteral(" (通用口) failing: 4 run(s) in a row"));
        QVERIFY2(after.out[0].contains(status.out[0].mid(status.out[0].indexOf(QStringLiteral("last success")), 30)),
                 qPrintable(after.out[0]));
    }
}

void TestNightly::a_hook_that_fails_or_outlasts_its_time()
{
#ifdef Q_OS_WIN
    QSKIP("the hooks here are POSIX shell commands");
#endif
    WorkDir dir;
    TerminalSim sim;
    sim.start();
    QVERIFY(test_support::write_file(QStringLiteral("fleet.txt"), QByteArray::fromStdString(sim.address()) + '\n'));
    // The first night makes a version: the change hook runs, and fails.
    const Run run = cli({QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"),
                         QStringLiteral("--into"), kRoot, QStringLiteral("--on-change"), QStringLiteral("exit 3")});
    QCOMPARE(run.exit_code, 8);
    QVERIFY2(run.err.join(u'\n').contains(QStringLiteral("--on-change failed: it ended with exit status 3")),
             qPrintable(run.err.join(u'\n')));
    // What was backed up and versioned stays.
    QVERIFY(test_support::night_summary(run.out, QStringLiteral("1 ok, 0 failed")));
    QCOMPARE(cli({QStringLiteral("history"), QStringLiteral("--into"), kRoot}).out.size(), 1);

    // A hook gets its time and no more: it ends with what it started, and what it said stays said.
    test_support::StreamCapture said(stderr);
    const fleet::HookOutcome slow = fleet::run_hook(QStringLiteral("echo waiting for the mail server; sleep 30 & echo $! > child.pid; wait"),
                                                    QProcessEnvironment::systemEnvironment(), std::chrono::milliseconds(300));
    const QStringList lines = said.lines();
    said.restore();
    QVERIFY(!slow.ok);
    QCOMPARE(slow.line, QStringLiteral("stopped after 0.3 s"));
    QVERIFY2(lines.contains(QStringLiteral("waiting for the mail server")), qPrintable(lines.join(u'\n')));
    const QByteArray child = test_support::read_file(QStringLiteral("child.pid")).trimmed();
    QVERIFY(!child.isEmpty());
    // Gone, or a zombie that only its new parent has yet to collect.
    QTRY_VERIFY(!test_support::read_file(QStringLiteral("/proc/") + QString::fromLatin1(child) + QStringLiteral("/stat"))
                     .contains(") S "));

    // An interrupt while a hook runs ends it the same way, long before its time is up.
    QElapsedTimer asked;
    asked.start();
    const fleet::HookOutcome interrupted =
        fleet::run_hook(QStringLiteral("sleep 30"), QProcessEnvironment::systemEnvironment(), std::chrono::milliseconds(60000),
                        [&] { return asked.elapsed() > 200; });
    QCOMPARE(interrupted.line, QStringLiteral("stopped: interrupted"));
    QVERIFY(asked.elapsed() < 30000);
}

// A hook that prints without end is passed through, never held: the run's memory stays flat.
void TestNightly::a_hook_that_says_much_is_passed_through()
{
#if !defined(Q_OS_LINUX)
    QSKIP("peak memory of a child is read with getrusage");
#elif defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer's shadow memory counts in the resident size");
#else
    WorkDir dir;
    TerminalSim sim;
    sim.start();
    QVERIFY(test_support::write_file(QStringLiteral("fleet.txt"), QByteArray::fromStdString(sim.address()) + '\n'));
    QCOMPARE(QProcess::execute(QStringLiteral("mknod"), {QStringLiteral("sink"), QStringLiteral("c"), QStringLiteral("1"),
                                                        QStringLiteral("3")}),
             0);
    QProcess run;
    run.setStandardErrorFile(QStringLiteral("sink"));
    run.start(QStringLiteral(VELMORA_CLI), {QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"),
                                            QStringLiteral("--into"), kRoot, QStringLiteral("--on-change"),
                                            QStringLiteral("yes 'a line of a chatty hook' | head -c 400000000")});
    QVERIFY(run.waitForFinished(120000));
    QCOMPARE(run.exitCode(), 0);
    struct rusage usage {};
    QCOMPARE(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    QVERIFY2(usage.ru_maxrss < 150 * 1024, qPrintable(QString::number(usage.ru_maxrss)));
#endif
}

void TestNightly::a_reader_that_leaves_is_no_failure()
{
#ifdef Q_OS_WIN
    QSKIP("the pipe is made by a POSIX shell");
#endif
    WorkDir dir;
    TerminalSim sim;
    sim.start();
    QVERIFY(test_support::write_file(QStringLiteral("fleet.txt"), QByteArray::fromStdString(sim.address()) + '\n'));
    QCOMPARE(cli({QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"),
                  QStringLiteral("--into"), kRoot})
                 .exit_code,
             0);
    // The reader closes its end before a line is written, as head does once it has enough.
    for (const QString &command : {QStringLiteral("history --into nightly"), QStringLiteral("status --into nightly"),
                                   QStringLiteral("history --into nightly ") + address_of(sim)}) {
        QProcess shell;
        shell.start(QStringLiteral("bash"),
                    {QStringLiteral("-c"), QStringLiteral("\"%1\" %2 | { exec 0<&-; sleep 1; }; echo \"${PIPESTATUS[0]}\"")
                                               .arg(QStringLiteral(VELMORA_CLI), command)});
        QVERIFY(shell.waitForFinished(60000));
        QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()).trimmed(), QStringLiteral("0"));
        QCOMPARE(QString::fromUtf8(shell.readAllStandardError()), QString());
    }
}

void TestNightly::result_lines_say_what_happened()
{
    WorkDir dir;
    TerminalSim sim;
    sim.start();
    QVERIFY(test_support::write_file(QStringLiteral("fleet.txt"), QByteArray::fromStdString(sim.address()) + '\n'));
    const auto night = [] {
        return cli({QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"),
                    QStringLiteral("--into"), kRoot});
    };
    const Run first = night();
    QCOMPARE(first.exit_code, 0);
    const QString made = first.out.last().section(u' ', 1);

    // A logo answered with 204 keeps last month's, which a restore would send: the line says so.
    sim.set_fault("getUIResource:StartupLogo", *Fault::parse("204"));
    const Run kept = night();
    QCOMPARE(kept.exit_code, 0);
    QCOMPARE(kept.out.value(0), QStringLiteral("%1 ok (StartupLogo kept from %2: the terminal answered 204)")
                                    .arg(address_of(sim), made));
    // In Japanese, the same in the user's words.
    QProcessEnvironment japanese = QProcessEnvironment::systemEnvironment();
    japanese.insert(QStringLiteral("VELMORA_LANG"), QStringLiteral("ja"));
    const QStringList night_args{QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"),
                                 QStringLiteral("--into"), kRoot};
    QCOMPARE(cli(night_args, japanese).out.value(0),
             QStringLiteral("%1 成功: StartupLogo は版 %2 のものを保持（端末の応答 204）").arg(address_of(sim), made));
    // The same words in the status and the JSON.
    const Run json = cli({QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"),
                          QStringLiteral("--into"), kRoot, QStringLiteral("--json")});
    QVERIFY2(json.out.value(0).contains(QStringLiteral("\"reason\": \"StartupLogo kept from %1: the terminal answered 204\"").arg(made)),
             qPrintable(json.out.value(0)));
    QVERIFY2(json.out.contains(QStringLiteral("{\"push\": \"not asked\"}")), qPrintable(json.out.join(u'\n')));

    // A failed backup says what kind of failure it was, then the request, then the detail; in the
    // user's language, while JSON and the stored status say it by key, the same in every language.
    sim.clear_faults();
    sim.set_fault("getUIResource:MaskAlarm", *Fault::parse("500"));
    const Run failed = night();
    QCOMPARE(failed.exit_code, 1);
    QVERIFY2(failed.out.value(0).startsWith(QStringLiteral("%1 failed: the terminal returned an error (HTTP 500) at "
                                                           "getUIResource MaskAlarm: 500 Internal Server Error")
                                                .arg(address_of(sim))),
             qPrintable(failed.out.value(0)));
    const Run failed_ja = cli(night_args, japanese);
    QCOMPARE(failed_ja.exit_code, 1);
    QVERIFY2(failed_ja.out.value(0).startsWith(QStringLiteral("%1 失敗: 端末がエラーを返しました（HTTP 500）"
                                                              "（getUIResource MaskAlarm）: 500 Internal Server Error")
                                                   .arg(address_of(sim))),
             qPrintable(failed_ja.out.value(0)));
    QVERIFY2(test_support::night_summary(failed_ja.out, QStringLiteral("成功 0、失敗 1")), qPrintable(failed_ja.out.join(u'\n')));
    const Run status_en = cli({QStringLiteral("status"), QStringLiteral("--into"), kRoot});
    const Run status_ja = cli({QStringLiteral("status"), QStringLiteral("--into"), kRoot}, japanese);
    QVERIFY2(status_en.out.value(0).contains(QStringLiteral("failing: 2 run(s) in a row")) &&
                 status_en.out.value(0).contains(QStringLiteral("the terminal returned an error (HTTP 500) at getUIResource MaskAlarm")),
             qPrintable(status_en.out.value(0)));
    QVERIFY2(status_ja.out.value(0).contains(QStringLiteral("失敗中（2回連続）")) &&
                 status_ja.out.value(0).contains(QStringLiteral("端末がエラーを返しました（HTTP 500）（getUIResource MaskAlarm）")),
             qPrintable(status_ja.out.value(0)));
    const QStringList status_json{QStringLiteral("status"), QStringLiteral("--into"), kRoot, QStringLiteral("--json")};
    const Run json_en = cli(status_json);
    QCOMPARE(cli(status_json, japanese).out, json_en.out);
    QVERIFY2(json_en.out.value(0).contains(QStringLiteral("\"last_failure_kind\": \"http-error\"")), qPrintable(json_en.out.value(0)));

    // A failed apply says what had reached the terminal.
    sim.clear_faults();
    TerminalSim target;
    target.start();
    target.set_fault("setUIResource", *Fault::parse("500"));
    const QStringList apply_args{QStringLiteral("apply"), QStringLiteral("--dir"),
                                 kRoot + u'/' + address_of(sim).replace(u':', u'_'), address_of(target)};
    const Run apply = cli(apply_args);
    QCOMPARE(apply.exit_code, 1);
    QVERIFY2(apply.out.value(0).startsWith(
                 QStringLiteral("%1 failed: the terminal returned an error (HTTP 500) at setUIResource "
                                "AbnormalTemperature, ui.json and 0 of 6 resources had been applied: 500")
                     .arg(address_of(target))),
             qPrintable(apply.out.value(0)));
    const Run apply_ja = cli(apply_args, japanese);
    QVERIFY2(apply_ja.out.value(0).contains(QStringLiteral("（setUIResource AbnormalTemperature、ui.json とリソース 6 個中 0 個を反映済み）")),
             qPrintable(apply_ja.out.value(0)));
}

void TestNightly::what_changed_across_the_fleet()
{
    WorkDir dir;
    TerminalSim a;
    TerminalSim b;
    TerminalSim c;
    QByteArray list;
    for (TerminalSim *sim : {&a, &b, &c}) {
        sim->start();
        list += QByteArray::fromStdString(sim->address()) + '\n';
    }
    QVERIFY(test_support::write_file(QStringLiteral("fleet.txt"), list));
    const auto night = [] {
        return cli({QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"),
                    QStringLiteral("--into"), kRoot});
    };
    QCOMPARE(night().exit_code, 0);
    // The golden template is a's backup as it is now.
    QCOMPARE(cli({QStringLiteral("backup"), address_of(a), QStringLiteral("--dir"), QStringLiteral("golden")}).exit_code, 0);
    Json config = a.config();
    config["title"] = "マスクを着用してください";
    a.set_config(config);
    Json logo = c.resource("StartupLogo");
    logo["data"]["image"] = test_support::read_file(test_support::photo_fixture(QStringLiteral("rgb_599x599.png")))
                                .toBase64()
                                .toStdString();
    c.set_resource("StartupLogo", logo);
    QCOMPARE(night().exit_code, 0);

    // Last night's changes, for the whole fleet: the terminals that differ, then a summary.
    const Run changes = cli({QStringLiteral("diff"), QStringLiteral("--into"), kRoot, QStringLiteral("--at"),
                             QStringLiteral("HEAD~1"), QStringLiteral("--against"), QStringLiteral("HEAD")});
    QCOMPARE(changes.exit_code, 1);
    QStringList addresses{address_of(a), address_of(c)};
    addresses.sort();
    QCOMPARE(changes.out.filter(QStringLiteral(" → version ")).size(), 2);
    QVERIFY2(changes.out.contains(QStringLiteral("ui.json /title: \"%1\" -> \"マスクを着用してください\"")
                                      .arg(QString::fromStdString(b.config()["title"].get<std::string>()))),
             qPrintable(changes.out.join(u'\n')));
    QVERIFY2(!changes.out.filter(QStringLiteral("StartupLogo.json /data/image: PNG 800 x 480")).isEmpty(),
             qPrintable(changes.out.join(u'\n')));
    QVERIFY(changes.out.last().startsWith(QStringLiteral("2 terminal(s) differ, 1 the same, from ")));
    QVERIFY(changes.out.filter(address_of(b)).isEmpty());

    // The fleet against the golden template: a and c now differ from it, b (set up alike) does not.
    const Run golden = cli({QStringLiteral("diff"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"),
                            QStringLiteral("--dir"), QStringLiteral("golden")});
    QCOMPARE(golden.exit_code, 1);
    QCOMPARE(golden.out.filter(QStringLiteral("backup in golden → terminal ")).size(), 2);
    QVERIFY2(golden.out.contains(address_of(a) + QStringLiteral(" ok: 1 difference(s)")) &&
                 golden.out.contains(address_of(b) + QStringLiteral(" ok: 0 difference(s)")),
             qPrintable(golden.out.join(u'\n')));
    QCOMPARE(golden.out.last(), QStringLiteral("2 differ from the template, 1 the same, 0 failed"));
}

// A reason phrase that would erase a failure's line and redraw it as ok, retitle the console and reorder
// the text: every line printed or stored shows it as escapes. The terminal is listed with leading zeros,
// and its failed night is still found under its address.
void TestNightly::what_a_terminal_sends_never_acts_on_a_console()
{
    WorkDir dir;
    TerminalSim sim;
    sim.start();
    const QString written = QStringLiteral("127.000.0.1:%1").arg(sim.port());
    QVERIFY(test_support::write_file(QStringLiteral("fleet.txt"), written.toUtf8() + "  # 受付\n"));
    const auto night = [] {
        return cli({QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"),
                    QStringLiteral("--into"), kRoot});
    };
    QCOMPARE(night().exit_code, 0);
    sim.set_fault("getUIConfig", *Fault::parse("500:x\x1b[2K\r127.0.0.1:1 ok\x1b]0;owned\x07 \u202egnp.exe"));
    const Run failed = night();
    QCOMPARE(failed.exit_code, 1);

    const auto acts = [](const QStringList &lines) {
        for (const QString &line : lines) {
            for (const QChar c : line) {
                if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f) || c.unicode() == 0x202e)
                    return line;
            }
        }
        return QString();
    };
    const QString shown = QStringLiteral("x\\x1b[2K\\r127.0.0.1:1 ok\\x1b]0;owned\\x07 \\u202egnp.exe");
    QCOMPARE(failed.out.size(), 3);
    QCOMPARE(acts(failed.out), QString());
    QVERIFY2(failed.out[0].startsWith(written + QStringLiteral(" (受付) failed: ")) && failed.out[0].contains(shown),
             qPrintable(failed.out[0]));

    const Run status = cli({QStringLiteral("status"), QStringLiteral("--into"), kRoot});
    QCOMPARE(acts(status.out), QString());
    QVERIFY2(status.out.value(0).startsWith(QStringLiteral("127.0.0.1:%1 (受付) failing").arg(sim.port())) &&
                 status.out.value(0).contains(shown),
             qPrintable(status.out.value(0)));
    const Run history = cli({QStringLiteral("history"), QStringLiteral("--into"), kRoot, QStringLiteral("--branch"),
                             QStringLiteral("velmora-status/main")});
    QCOMPARE(acts(history.out + history.err), QString());

    QCOMPARE(cli({QStringLiteral("report"), QStringLiteral("--into"), kRoot, QStringLiteral("--out"),
                  QStringLiteral("report")})
                 .exit_code,
             0);
    const QByteArray page = test_support::read_file(QStringLiteral("report/t/127.0.0.1_%1.html").arg(sim.port()));
    QVERIFY2(page.contains("<ul class=\"failures\">") && page.contains("owned"), page.constData());
}

// The night as the fleet window runs it, in process: each step told in order, and a stop that skips the
// terminals not begun while what was backed up is still versioned and its status recorded.
void TestNightly::the_night_as_one_unit()
{
    WorkDir dir;
    TerminalSim first;
    TerminalSim second;
    TerminalSim third;
    QByteArray list;
    for (TerminalSim *sim : {&first, &second, &third}) {
        sim->start();
        list += QByteArray::fromStdString(sim->address()) + "  # 端末\n";
    }
    QVERIFY(test_support::write_file(QStringLiteral("fleet.txt"), list));
    fleet::NightSettings settings;
    settings.targets.file = QStringLiteral("fleet.txt");
    settings.root = kRoot;
    settings.jobs = 1;
    settings.timeout = std::chrono::milliseconds(30000);

    QStringList told;
    std::atomic<bool> stop{false};
    fleet::NightObserver observer;
    observer.terminals.begun = [&](const std::vector<fleet::Target> &targets) {
        told << QStringLiteral("begun %1").arg(targets.size());
    };
    observer.terminals.started = [&](std::size_t i, const fleet::Target &) {
        if (i == 0)
            stop = true; // as 中止 would, while the first terminal is in flight
    };
    observer.terminals.finished = [&](std::size_t i, const fleet::TerminalResult &result, const QStringList &) {
        told << QStringLiteral("%1 %2 %3").arg(i).arg(result.word, result.reason);
    };
    observer.terminals_done = [&](const fleet::NightOutcome &night) {
        told << QStringLiteral("done %1/%2/%3").arg(night.terminals.ok).arg(night.terminals.failed).arg(night.terminals.skipped);
    };
    observer.versioned = [&](const fleet::VersionOutcome &version) {
        told << (version.made ? QStringLiteral("version") : QStringLiteral("no version"));
    };
    const fleet::NightOutcome night = fleet::run_night(settings, observer, [&]() -> std::optional<QString> {
        if (stop)
            return QStringLiteral("interrupted");
        return std::nullopt;
    });
    QCOMPARE(told, (QStringList{QStringLiteral("begun 3"), QStringLiteral("0 ok "), QStringLiteral("1 skipped interrupted"),
                                QStringLiteral("2 skipped interrupted"), QStringLiteral("done 1/0/2"),
                                QStringLiteral("version")}));
    QVERIFY(night.terminals.stopped);
    QVERIFY(!night.history_failed());
    // ROOT as the command line leaves it after Ctrl-C: one version, the status of all three, nothing beside.
    const Run status = cli({QStringLiteral("status"), QStringLiteral("--into"), kRoot});
    QCOMPARE(status.out.size(), 4);
    QCOMPARE(status.out.filter(QStringLiteral(" never backed up;")).size(), 2);
    const QStringList left = QDir(kRoot).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(left, (QStringList{QStringLiteral(".git"), address_of(first).replace(u':', u'_')}));
}

// A night whose terminals all went well, but whose push and change hook did not: each step that went wrong
// is one of the night's problems, which every front end shows whole.
void TestNightly::every_problem_of_the_night_is_told()
{
#ifdef Q_OS_WIN
    QSKIP("the hook here is a POSIX shell command");
#endif
    WorkDir dir;
    TerminalSim sim;
    if (!test_support::start_at_own_address(sim, 1))
        QSKIP(test_support::kNoOwnAddress);
    QVERIFY(test_support::write_file(QStringLiteral("fleet.txt"), QByteArray::fromStdString(sim.address()) + "  # 正面\n"));
    fleet::NightSettings settings;
    settings.targets.file = QStringLiteral("fleet.txt");
    settings.root = kRoot;
    settings.push = QDir::current().absoluteFilePath(QStringLiteral("missing.git"));
    settings.program = QStringLiteral(VELMORA_CLI);
    settings.on_change = QStringLiteral("exit 3");
    const fleet::NightOutcome night = fleet::run_night(settings);
    QCOMPARE(night.terminals.ok, std::size_t(1));
    const QStringList problems = night.problems();
    QCOMPARE(problems.size(), 2);
    QVERIFY2(problems[0].contains(QStringLiteral("missing.git")), qPrintable(problems.join(u'\n')));
    QVERIFY2(problems[1].startsWith(QStringLiteral("--on-change failed: ")), qPrintable(problems.join(u'\n')));
}

// "[休止中]" in a terminal's comment: it keeps its history, and is not backed up, not stale, and never
// alarms a hook.
void TestNightly::a_terminal_out_of_service_rests()
{
#ifdef Q_OS_WIN
    QSKIP("the hooks here are POSIX shell commands");
#endif
    WorkDir dir;
    TerminalSim good;
    TerminalSim resting;
    good.start();
    resting.start();
    const auto list = [&](const QString &mark) {
        return test_support::write_file(QStringLiteral("fleet.txt"), (address_of(good) + QStringLiteral("  # 正面\n") +
                                                                       address_of(resting) + QStringLiteral("  # 東口 ") +
                                                                       mark + u'\n')
                                                                          .toUtf8());
    };
    const auto night = [] {
        return cli({QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"), QStringLiteral("--into"),
                    kRoot, QStringLiteral("--timeout"), QStringLiteral("30"), QStringLiteral("--on-failure"),
                    recording_hook(QStringLiteral("failure"))});
    };
    QVERIFY(list(QString()));
    QCOMPARE(night().exit_code, 0);
    const QString folder = kRoot + u'/' + address_of(resting).replace(u':', u'_');
    const QByteArray kept = test_support::read_file(folder + QStringLiteral("/ui.json"));

    // Taken out of service and switched off: no request, no failure, no hook; its backup stays.
    QVERIFY(list(QStringLiteral("[休止中]")));
    resting.stop();
    const Run rest = night();
    QCOMPARE(rest.exit_code, 0);
    QVERIFY(!QFileInfo::exists(QStringLiteral("env-failure.txt")));
    QVERIFY2(rest.out.contains(address_of(resting) + QStringLiteral(" (東口) out of service: not backed up")),
             qPrintable(rest.out.join(u'\n')));
    QVERIFY(test_support::night_summary(rest.out, QStringLiteral("1 ok, 0 failed")));
    QCOMPARE(test_support::read_file(folder + QStringLiteral("/ui.json")), kept);
    QCOMPARE(cli({QStringLiteral("export"), address_of(resting), QStringLiteral("--into"), kRoot, QStringLiteral("--at"),
                  QStringLiteral("HEAD"), QStringLiteral("--dir"), QStringLiteral("out")})
                 .exit_code,
             0);

    // Shown as resting, last; never stale, so a monitor's poll stays quiet.
    const Run status = cli({QStringLiteral("status"), QStringLiteral("--into"), kRoot, QStringLiteral("--stale"),
                            QStringLiteral("26")});
    QCOMPARE(status.exit_code, 0);
    QVERIFY2(status.out.value(1).startsWith(address_of(resting) + QStringLiteral(" (東口) out of service")),
             qPrintable(status.out.join(u'\n')));
    QVERIFY2(status.out.last().contains(QStringLiteral("; 1 out of service")), qPrintable(status.out.last()));
    QProcessEnvironment japanese = QProcessEnvironment::systemEnvironment();
    japanese.insert(QStringLiteral("VELMORA_LANG"), QStringLiteral("ja"));
    QVERIFY(cli({QStringLiteral("status"), QStringLiteral("--into"), kRoot}, japanese).out.value(1).contains(QStringLiteral("休止中")));

    // A nightly run that stopped is said once, at the top, and exits 1; the terminals are judged as of
    // its last night, so none is marked stale for it.
    QTest::qWait(1500);
    const QStringList stale_status{QStringLiteral("status"), QStringLiteral("--into"), kRoot, QStringLiteral("--stale"),
                                   QStringLiteral("0.0002")};
    const Run stopped = cli(stale_status);
    QCOMPARE(stopped.exit_code, 1);
    QVERIFY2(stopped.out.value(0).startsWith(QStringLiteral("the nightly run has not run since ")), qPrintable(stopped.out.join(u'\n')));
    QVERIFY2(stopped.out.value(1).startsWith(address_of(good) + QStringLiteral(" (正面) ok;")), qPrintable(stopped.out.join(u'\n')));
    QVERIFY(cli(stale_status, japanese).out.value(0).startsWith(QStringLiteral("毎晩のバックアップが ")));
    QCOMPARE(cli({QStringLiteral("report"), QStringLiteral("--into"), kRoot, QStringLiteral("--out"), QStringLiteral("report"),
                  QStringLiteral("--stale"), QStringLiteral("0.0002")})
                 .exit_code,
             0);
    const QString index = QString::fromUtf8(test_support::read_file(QStringLiteral("report/index.html")));
    QVERIFY2(index.contains(QStringLiteral("毎晩のバックアップが ")) && index.contains(QStringLiteral("休止中")) &&
                 !index.contains(QStringLiteral("古い（")),
             qPrintable(index));

    // Back in service, it is backed up again.
    resting.start(resting.port());
    QVERIFY(list(QString()));
    QCOMPARE(night().exit_code, 0);
    QVERIFY(cli({QStringLiteral("status"), QStringLiteral("--into"), kRoot}).out.value(1).contains(QStringLiteral(" ok;")));
}

// What a hook needs to write the mail: what newly failed and what recovered, the push, and the night told
// in the user's language; and a hook that runs only for what is new.
void TestNightly::hooks_that_write_the_mail()
{
#ifdef Q_OS_WIN
    QSKIP("the hooks here are POSIX shell commands");
#endif
    WorkDir dir;
    TerminalSim a;
    TerminalSim b;
    a.start();
    b.start();
    QVERIFY(test_support::write_file(QStringLiteral("fleet.txt"), (address_of(a) + QStringLiteral("  # 正面\n") +
                                                                    address_of(b) + QStringLiteral("  # 東口\n"))
                                                                       .toUtf8()));
    // Each hook keeps its variables and the summary it was given, named by the hook.
    const auto keeping = [](const QString &name) {
        return QStringLiteral("printf '%s|' \"$VELMORA_FAILED\" \"$VELMORA_NEWLY_FAILED\" \"$VELMORA_RECOVERED\" "
                              "\"$VELMORA_PUSH\" > vars-%1.txt; cp \"$VELMORA_SUMMARY\" summary-%1.txt")
            .arg(name);
    };
    const auto night = [&](const QStringList &more = {}, const QProcessEnvironment &environment = {}) {
        for (const QString &name : {QStringLiteral("failure"), QStringLiteral("new"), QStringLiteral("change")})
            QFile::remove(QStringLiteral("vars-%1.txt").arg(name));
        return cli(QStringList{QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"),
                               QStringLiteral("--into"), kRoot, QStringLiteral("--on-failure"), keeping(QStringLiteral("failure")),
                               QStringLiteral("--on-new-failure"), keeping(QStringLiteral("new")), QStringLiteral("--on-change"),
                               keeping(QStringLiteral("change"))} +
                       more,
                   environment);
    };
    const auto vars = [](const QString &name) {
        return QString::fromUtf8(test_support::read_file(QStringLiteral("vars-%1.txt").arg(name)));
    };
    const auto ran = [](const QString &name) { return QFileInfo::exists(QStringLiteral("vars-%1.txt").arg(name)); };

    QCOMPARE(night().exit_code, 0);
    QVERIFY(!ran(QStringLiteral("new")) && !ran(QStringLiteral("failure")));

    // B fails: new, so both failure hooks run, and the summary tells it by name, state, reason and since when.
    b.set_fault("getUIConfig", *Fault::parse("500"));
    QProcessEnvironment japanese = QProcessEnvironment::systemEnvironment();
    japanese.insert(QStringLiteral("VELMORA_LANG"), QStringLiteral("ja"));
    QCOMPARE(night({}, japanese).exit_code, 1);
    QCOMPARE(vars(QStringLiteral("new")), QStringLiteral("%1|%1||not asked|").arg(address_of(b)));
    QCOMPARE(vars(QStringLiteral("failure")), vars(QStringLiteral("new")));
    const QString summary = QString::fromUtf8(test_support::read_file(QStringLiteral("summary-new.txt")));
    QVERIFY2(summary.contains(QStringLiteral("成功 1、失敗 1")) && summary.contains(QStringLiteral("新たに失敗: ") + address_of(b)) &&
                 summary.contains(address_of(b) + QStringLiteral("（東口）: 失敗中（1回連続）、")) &&
                 summary.contains(QStringLiteral("端末がエラーを返しました（HTTP 500）")) &&
                 summary.contains(address_of(a) + QStringLiteral("（正面）: 正常")),
             qPrintable(summary));

    // Still failing: the known failure mails no more; the every-night hook still runs.
    QCOMPARE(night().exit_code, 1);
    QVERIFY(!ran(QStringLiteral("new")));
    QCOMPARE(vars(QStringLiteral("failure")), QStringLiteral("%1|||not asked|").arg(address_of(b)));

    // Back, on a night that makes a version: recovered.
    b.clear_faults();
    change_logo_of(a);
    QCOMPARE(night().exit_code, 0);
    QCOMPARE(vars(QStringLiteral("change")), QStringLiteral("||%1|not asked|").arg(address_of(b)));

    // A push that fails is new too, whatever the terminals did.
    const Run pushed = night({QStringLiteral("--push"), QStringLiteral("no-such-remote.git")});
    QCOMPARE(pushed.exit_code, 4);
    QCOMPARE(vars(QStringLiteral("new")), QStringLiteral("|||failed|"));
    QVERIFY2(QString::fromUtf8(test_support::read_file(QStringLiteral("summary-new.txt"))).contains(QStringLiteral("Push: FAILED: ")),
             test_support::read_file(QStringLiteral("summary-new.txt")).constData());
}

// "%1" in a file's name is part of the name: the number after it still lands in its own place.
void TestNightly::a_list_named_with_percent_signs_is_told_by_its_name()
{
    WorkDir dir;
    const auto refusal = [](const std::function<void()> &call) {
        try {
            call();
        } catch (const std::exception &refused) {
            return QString::fromUtf8(refused.what());
        }
        return QString();
    };
    const QString bad_line =
        refusal([] { fleet::parse_targets_file("127.0.0.11\n999.1.1.1\n", QStringLiteral("端末%1.txt")); });
    QVERIFY2(bad_line.startsWith(
                 QStringLiteral("端末%1.txt, line 2: \"999.1.1.1\" is not a terminal address (four numbers")),
             qPrintable(bad_line));
    QVERIFY(test_support::write_file(QStringLiteral("大%1.txt"), QByteArray(fleet::kMaxTargetsBytes + 1, '#')));
    QCOMPARE(refusal([] { fleet::read_targets(QStringLiteral("大%1.txt")); }),
             QStringLiteral("targets file: cannot read \"大%1.txt\": 1048577 bytes, more than the limit of 1048576"));
}

// The mail's first line names ROOT as its folder is named, and counts the night right after it.
void TestNightly::the_mail_names_a_root_with_percent_signs()
{
#ifdef Q_OS_WIN
    QSKIP("the hook here is a POSIX shell command");
#endif
    WorkDir dir;
    const QString root = QStringLiteral("夜%1");
    QVERIFY(test_support::write_file(QStringLiteral("fleet.txt"), test_support::refused_address().toUtf8() + '\n'));
    QCOMPARE(cli({QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"),
                  QStringLiteral("--into"), root, QStringLiteral("--on-failure"),
                  QStringLiteral("cp \"$VELMORA_SUMMARY\" summary.txt")})
                 .exit_code,
             1);
    const QString first =
        QString::fromUtf8(test_support::read_file(QStringLiteral("summary.txt"))).section(u'\n', 0, 0);
    QVERIFY2(first.endsWith(
                 QStringLiteral(" in %1: 0 ok, 1 failed").arg(QDir::toNativeSeparators(QDir(root).absolutePath()))),
             qPrintable(first));
}

// A terminal backed up by its address between nights: the fleet's other terminals keep their records
// (names, failures in a row, since when they fail), the one backed up keeps its name, and the status
// keeps the night's time, so that a nightly run that stopped still shows.
void TestNightly::one_address_backed_up_keeps_the_fleets_records()
{
    WorkDir dir;
    TerminalSim entrance;
    TerminalSim gate;
    TerminalSim back;
    int n = 40;
    for (TerminalSim *sim : {&entrance, &gate, &back}) {
        if (!test_support::start_at_own_address(*sim, ++n))
            QSKIP(test_support::kNoOwnAddress);
    }
    back.set_fault("getUIConfig", *Fault::parse("500"));
    QVERIFY(QDir().mkpath(kRoot));
    QVERIFY(test_support::write_file(kRoot + QStringLiteral("/targets.txt"),
                                     (address_of(entrance) + QStringLiteral("  # 正面玄関\n") + address_of(gate) +
                                      QStringLiteral("  # 通用口\n") + address_of(back) + QStringLiteral("  # 裏口\n"))
                                         .toUtf8()));
    const QStringList night{QStringLiteral("backup"), QStringLiteral("--into"), kRoot, QStringLiteral("--timeout"),
                            QStringLiteral("2")};
    QCOMPARE(cli(night).exit_code, 1);
    QCOMPARE(cli(night).exit_code, 1);
    // The last night was yesterday's.
    history::FleetStatus before = status_of(kRoot);
    before.updated = before.updated.addDays(-1);
    history::BackupHistory::open(kRoot).write_side_file(history::status_branch(QStringLiteral("main")),
                                                        QLatin1String(history::kStatusFile), history::status_json(before),
                                                        QStringLiteral("status: the night before"));
    QCOMPARE(before.terminals.size(), std::size_t(3));
    QCOMPARE(before.terminals[2].consecutive_failures, 2);

    QCOMPARE(cli({QStringLiteral("backup"), address_of(gate), QStringLiteral("--into"), kRoot}).exit_code, 0);
    const history::FleetStatus after = status_of(kRoot);
    QCOMPARE(after.updated, before.updated);
    QCOMPARE(after.terminals.size(), std::size_t(3));
    QCOMPARE(record_of(after.terminals[0]), record_of(before.terminals[0]));
    QCOMPARE(record_of(after.terminals[2]), record_of(before.terminals[2]));
    QCOMPARE(after.terminals[1].address, address_of(gate));
    QCOMPARE(after.terminals[1].name, QStringLiteral("通用口"));
    QVERIFY(after.terminals[1].last_attempt >= before.terminals[1].last_attempt);
    QVERIFY(after.terminals[1].last_success.isValid());
}

QTEST_GUILESS_MAIN(TestNightly)
#include "tst_nightly.moc"
