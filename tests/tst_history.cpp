// A fleet's backups as versions in a git repository, driven through velmora-cli against stand-in
// terminals; the repository is read back with libgit2 directly, and with git itself where it is installed.
#include "terminal_sim/terminal_sim.h"

#include "cli_run.h"
#include "test_support.h"

#include "history/backup_history.h"
#include "history/fleet_status.h"
#include "history/terminal_folder.h"
#include "ip/backup_store.h"
#include "ip/terminal_address.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#ifdef Q_OS_LINUX
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <git2.h>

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

// A repository opened with libgit2 for the test to read, apart from the program's own code.
class Repo
{
public:
    explicit Repo(const QString &path)
    {
        git_libgit2_init();
        if (git_repository_open(&m_repository, QFileInfo(path).absoluteFilePath().toUtf8().constData()) < 0)
            m_repository = nullptr;
    }
    ~Repo()
    {
        git_repository_free(m_repository);
        git_libgit2_shutdown();
    }
    bool valid() const { return m_repository != nullptr; }

    // The commit a revision names, as a full id; empty when there is none.
    QString id(const QString &revision) const
    {
        git_object *object = nullptr;
        if (!m_repository || git_revparse_single(&object, m_repository, revision.toUtf8().constData()) < 0)
            return {};
        char text[GIT_OID_HEXSZ + 1];
        git_oid_tostr(text, sizeof text, git_object_id(object));
        git_object_free(object);
        return QString::fromLatin1(text);
    }
    QString message(const QString &revision) const { return field(revision, Field::Message); }

    // Every file a version holds, by path.
    QStringList paths(const QString &revision) const
    {
        QStringList paths;
        git_object *object = nullptr;
        if (!m_repository || git_revparse_single(&object, m_repository, (revision + QStringLiteral("^{tree}")).toUtf8().constData()) < 0)
            return paths;
        git_tree_walk(
            reinterpret_cast<git_tree *>(object), GIT_TREEWALK_PRE,
            [](const char *root, const git_tree_entry *entry, void *payload) {
                if (git_tree_entry_type(entry) == GIT_OBJECT_BLOB)
                    *static_cast<QStringList *>(payload)
                        << QString::fromUtf8(root) + QString::fromUtf8(git_tree_entry_name(entry));
                return 0;
            },
            &paths);
        git_object_free(object);
        paths.sort();
        return paths;
    }

    // The branch HEAD names; empty when it is detached.
    QString head_branch() const
    {
        git_reference *head = nullptr;
        if (!m_repository || git_reference_lookup(&head, m_repository, "HEAD") < 0)
            return {};
        QString name;
        if (git_reference_type(head) == GIT_REFERENCE_SYMBOLIC)
            name = QString::fromUtf8(git_reference_symbolic_target(head));
        git_reference_free(head);
        return name;
    }
    QString author(const QString &revision) const { return field(revision, Field::Author); }

    // Reads every commit along every parent, with every tree and file: what a damaged repository fails.
    int read_everything() const
    {
        git_revwalk *walk = nullptr;
        if (git_revwalk_new(&walk, m_repository) < 0 || git_revwalk_push_head(walk) < 0)
            return -1;
        int commits = 0;
        git_oid oid;
        while (git_revwalk_next(&oid, walk) == 0) {
            git_commit *commit = nullptr;
            git_tree *tree = nullptr;
            if (git_commit_lookup(&commit, m_repository, &oid) < 0 || git_commit_tree(&tree, commit) < 0)
                return -1;
            const int walked = git_tree_walk(
                tree, GIT_TREEWALK_PRE,
                [](const char *, const git_tree_entry *entry, void *payload) {
                    if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB)
                        return 0;
                    git_blob *blob = nullptr;
                    if (git_blob_lookup(&blob, static_cast<git_repository *>(payload), git_tree_entry_id(entry)) < 0)
                        return -1;
                    git_blob_free(blob);
                    return 0;
                },
                m_repository);
            git_tree_free(tree);
            git_commit_free(commit);
            if (walked < 0)
                return -1;
            ++commits;
        }
        git_revwalk_free(walk);
        return commits;
    }

private:
    enum class Field { Message, Author };
    QString field(const QString &revision, Field which) const
    {
        git_object *object = nullptr;
        if (!m_repository || git_revparse_single(&object, m_repository, revision.toUtf8().constData()) < 0)
            return {};
        git_commit *commit = nullptr;
        git_object_peel(reinterpret_cast<git_object **>(&commit), object, GIT_OBJECT_COMMIT);
        git_object_free(object);
        QString out;
        if (which == Field::Message) {
            out = QString::fromUtf8(git_commit_message(commit));
        } else {
            const git_signature *author = git_commit_author(commit);
            out = QStringLiteral("%1 <%2>").arg(QString::fromUtf8(author->name), QString::fromUtf8(author->email));
        }
        git_commit_free(commit);
        return out;
    }

    git_repository *m_repository = nullptr;
};

// The loose objects of a repository: a run that changed nothing must add none.
int object_count(const QString &root)
{
    int count = 0;
    QDirIterator it(root + QStringLiteral("/.git/objects"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (!it.filePath().contains(QStringLiteral("/info/")) && !it.filePath().contains(QStringLiteral("/pack/")))
            ++count;
    }
    return count;
}

QString folder_of(const TerminalSim &sim)
{
    return kRoot + u'/' + address_of(sim).replace(u':', u'_');
}

// Stand-in terminals, listed in fleet.txt in a working directory of their own.
struct Fleet {
    explicit Fleet(int count)
    {
        QByteArray targets;
        for (int i = 0; i < count; ++i) {
            sims.push_back(std::make_unique<TerminalSim>());
            sims.back()->start();
            targets += QByteArray::fromStdString(sims.back()->address()) + '\n';
        }
        if (!test_support::write_file(QStringLiteral("fleet.txt"), targets))
            qFatal("cannot write fleet.txt");
    }
    TerminalSim &operator[](int i) { return *sims[static_cast<std::size_t>(i)]; }

    WorkDir dir;
    std::vector<std::unique_ptr<TerminalSim>> sims;
};

Run backup(const QStringList &more = {}, const QProcessEnvironment &environment = {})
{
    return cli(QStringList{QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"),
                           QStringLiteral("--into"), kRoot} +
                   more,
               environment);
}

// The first lines of the history: "<short id> <date> <time> <summary...>" with the id and date cut off.
QStringList summaries(const QStringList &lines)
{
    QStringList out;
    for (const QString &line : lines)
        out << line.section(u' ', 3);
    return out;
}

void change_logo(TerminalSim &sim, const std::string &image)
{
    Json logo = sim.resource("StartupLogo");
    logo["data"]["image"] = image;
    sim.set_resource("StartupLogo", logo);
}

// Where git itself is installed (Linux CI), it checks the repository too.
void git_fsck(const QString &root)
{
    const QString git = QStandardPaths::findExecutable(QStringLiteral("git"));
    if (git.isEmpty())
        return;
    QProcess process;
    process.setWorkingDirectory(root);
    process.start(git, {QStringLiteral("fsck"), QStringLiteral("--strict"), QStringLiteral("--no-dangling")});
    QVERIFY(process.waitForFinished(60000));
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
}

// Where git itself is not installed (Windows under Wine), the tests that play a person using it skip.
#define REQUIRE_GIT()                                                                                           \
    do {                                                                                                        \
        if (QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty())                                   \
            QSKIP("plays a person who uses git itself, which is not installed here");                          \
    } while (false)

// git itself, as a person looking at the history runs it.
struct Git {
    int exit_code = -1;
    QString out;
    QString err;
};

Git git(const QStringList &arguments, const QString &directory = QStringLiteral("."))
{
    QProcess process;
    process.setWorkingDirectory(directory);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    environment.insert(QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Tester"));
    environment.insert(QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("tester@example.jp"));
    environment.insert(QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("Tester"));
    environment.insert(QStringLiteral("GIT_COMMITTER_EMAIL"), QStringLiteral("tester@example.jp"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("git"), arguments);
    Git result;
    if (!process.waitForFinished(60000))
        return result;
    result.exit_code = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    result.err = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return result;
}

// The paths a version of a fleet of these stand-ins holds: seven files in each terminal's folder.
QStringList backup_paths(const std::vector<const TerminalSim *> &sims)
{
    QStringList paths;
    for (const TerminalSim *sim : sims) {
        const QString folder = folder_of(*sim).section(u'/', 1);
        for (const char *name : {"AbnormalTemperature", "LivenessWarning", "MaskAlarm", "MaskAndTempPass",
                                 "StartupLogo", "StrangerWarning", "ui"})
            paths << folder + u'/' + QLatin1String(name) + QStringLiteral(".json");
    }
    paths.sort();
    return paths;
}

} // namespace

class TestHistory : public QObject
{
    Q_OBJECT

private slots:
    void versions_only_on_change();
    void failed_terminals_are_kept_and_named();
    void author_data();
    void author();
    void diff_between_versions_and_against_the_terminal();
    void restore_and_export_read_the_version();
    void push_to_a_bare_repository();
    void bad_input_data();
    void bad_input();
    void a_killed_run_is_kept_by_the_next();
    void two_runs_into_one_root_wait_for_each_other();
    void versions_go_onto_the_branch_data();
    void versions_go_onto_the_branch();
    void only_the_backups_are_versioned();
    void a_run_without_history_holds_the_root_too();
    void a_folder_in_use_keeps_its_last_version();
    void an_unreadable_folder_keeps_its_last_version_data();
    void an_unreadable_folder_keeps_its_last_version();
    void a_push_to_a_silent_server_ends();
    void a_large_file_in_a_version_is_not_read();
    void sites_share_one_central_repository();
    void no_password_is_printed();
    void versions_by_date_data();
    void versions_by_date();
    void the_fleets_own_list();
    void failing_since_is_the_first_failure_of_the_run();
    void update_brings_a_clone_up_to_date();
    void two_pcs_statuses_are_joined();
    void restore_to_a_replacement_or_what_the_version_holds();
    void a_restore_leaves_a_trace();
    void terminal_folders_are_named_by_address_data();
    void terminal_folders_are_named_by_address();
    void only_a_fleets_folder_is_taken_data();
    void only_a_fleets_folder_is_taken();
    void another_users_fleet_is_said_unreadable();
};

void TestHistory::versions_only_on_change()
{
    Fleet fleet(2);
    TerminalSim &a = fleet[0];
    TerminalSim &b = fleet[1];

    const Run first = backup();
    QCOMPARE(first.exit_code, 0);
    QVERIFY(first.out.last().startsWith(QStringLiteral("version ")));
    const int objects = object_count(kRoot);
    const QString made = Repo(kRoot).id(QStringLiteral("main"));

    // Nothing changed: no version, and no object but the night's status (a commit, its tree, its file).
    const Run same = backup();
    QCOMPARE(same.exit_code, 0);
    QCOMPARE(same.out.last(), QStringLiteral("no new version: nothing changed"));
    QCOMPARE(Repo(kRoot).id(QStringLiteral("main")), made);
    QVERIFY(object_count(kRoot) - objects <= 3);

    change_logo(b, "bmV3IGxvZ28=");
    const Run changed = backup();
    QCOMPARE(changed.exit_code, 0);
    const Repo repo(kRoot);
    QCOMPARE(changed.out.last(), QStringLiteral("version ") + repo.id(QStringLiteral("HEAD")).left(7));

    const Run all = cli({QStringLiteral("history"), QStringLiteral("--into"), kRoot});
    QCOMPARE(all.exit_code, 0);
    // Each names the terminals it changed.
    QStringList both{address_of(a), address_of(b)};
    both.sort();
    QCOMPARE(summaries(all.out), QStringList({QStringLiteral("backup: 2 ok, 0 failed; changed ") + address_of(b),
                                              QStringLiteral("backup: 2 ok, 0 failed; changed ") + both.join(QStringLiteral(", "))}));
    QVERIFY(all.out[0].startsWith(repo.id(QStringLiteral("HEAD")).left(7) + u' '));
    QVERIFY(all.out[1].startsWith(repo.id(QStringLiteral("HEAD~1")).left(7) + u' '));

    // One terminal's versions: only those that changed it, with its files.
    const Run of_b = cli({QStringLiteral("history"), QStringLiteral("--into"), kRoot, address_of(b)});
    QCOMPARE(of_b.out.size(), 2);
    QVERIFY2(of_b.out[0].endsWith(QStringLiteral("| StartupLogo.json changed")), qPrintable(of_b.out[0]));
    QVERIFY(of_b.out[1].contains(QStringLiteral("ui.json added")));
    const Run of_a = cli({QStringLiteral("history"), QStringLiteral("--into"), kRoot, address_of(a), QStringLiteral("--json")});
    QCOMPARE(of_a.out.size(), 1);
    QVERIFY(of_a.out[0].startsWith(QStringLiteral("{\"version\": \"%1\"").arg(repo.id(QStringLiteral("HEAD~1")))));
    QVERIFY(of_a.out[0].contains(QStringLiteral("{\"file\": \"StartupLogo.json\", \"change\": \"added\"}")));

    // The tree is the latest version: plain folders, and nothing of a backup's own left to commit.
    QCOMPARE(test_support::directory_contents(folder_of(b)).size(), 7);
    QVERIFY(test_support::read_file(folder_of(b) + QStringLiteral("/StartupLogo.json")).contains("bmV3IGxvZ28="));
    QCOMPARE(repo.read_everything(), 2);
    git_fsck(kRoot);

    // Every folder's versions read at once are each folder's own, with their files.
    const history::BackupHistory opened = history::BackupHistory::open(kRoot);
    const std::map<QString, std::vector<history::Version>> by_folder = opened.versions_by_folder();
    QCOMPARE(by_folder.size(), std::size_t(2));
    const auto said = [](const std::vector<history::Version> &versions) {
        QStringList lines;
        for (const history::Version &version : versions) {
            QStringList files;
            for (const history::FileChange &change : version.changes)
                files << change.file + u' ' + history::word_for(change.kind);
            lines << version.id + u' ' + version.short_id + u' ' + version.time.toString(Qt::ISODate) + u' ' +
                         version.summary + u' ' + files.join(u',');
        }
        return lines;
    };
    for (const auto &[folder, versions] : by_folder)
        QCOMPARE(said(versions), said(opened.versions(folder)));
    QCOMPARE(by_folder.at(folder_of(b).section(u'/', -1)).size(), std::size_t(2));
}

void TestHistory::failed_terminals_are_kept_and_named()
{
    Fleet fleet(2);
    TerminalSim &a = fleet[0];
    TerminalSim &b = fleet[1];
    QCOMPARE(backup().exit_code, 0);
    const auto kept = test_support::directory_contents(folder_of(b));

    change_logo(a, "YW5vdGhlcg==");
    change_logo(b, "bmV2ZXIgc2F2ZWQ=");
    b.set_fault("getUIResource:StartupLogo", *Fault::parse("500"));
    const Run run = backup();
    QCOMPARE(run.exit_code, 1);
    QVERIFY(test_support::night_summary(run.out, QStringLiteral("1 ok, 1 failed")));
    // The failed terminal keeps its last backup, and the version says why it is the old one.
    QCOMPARE(test_support::directory_contents(folder_of(b)), kept);
    const QStringList message = Repo(kRoot).message(QStringLiteral("HEAD")).trimmed().split(u'\n');
    QCOMPARE(message.value(0), QStringLiteral("backup: 1 ok, 1 failed; changed %1; failed %2").arg(address_of(a), address_of(b)));
    QCOMPARE(message.value(2), address_of(a) + QStringLiteral(" ok"));
    QVERIFY2(message.value(3).startsWith(address_of(b) + QStringLiteral(" failed: ")), qPrintable(message.value(3)));
    const Run of_b = cli({QStringLiteral("history"), QStringLiteral("--into"), kRoot, address_of(b)});
    QCOMPARE(of_b.out.size(), 1); // the failed run did not change it
}

void TestHistory::author_data()
{
    QTest::addColumn<QByteArray>("gitconfig");
    QTest::addColumn<QString>("expected"); // the start of "name <email>"
    QTest::newRow("no git configuration") << QByteArray() << "velmora-cli <velmora@";
    QTest::newRow("the user's own") << QByteArray("[user]\n\tname = Aiko Sato\n\temail = sato@example.jp\n")
                                    << "Aiko Sato <sato@example.jp>";
}

void TestHistory::author()
{
    QFETCH(QByteArray, gitconfig);
    QFETCH(QString, expected);
    Fleet fleet(1);
    QVERIFY(QDir().mkpath(QStringLiteral("home")));
    if (!gitconfig.isEmpty())
        QVERIFY(test_support::write_file(QStringLiteral("home/.gitconfig"), gitconfig));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString home = QDir(QStringLiteral("home")).absolutePath();
    for (const char *name : {"HOME", "USERPROFILE", "XDG_CONFIG_HOME"})
        environment.insert(QLatin1String(name), QDir::toNativeSeparators(home));
    environment.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    QCOMPARE(backup({}, environment).exit_code, 0);
    const QString author = Repo(kRoot).author(QStringLiteral("HEAD"));
    QVERIFY2(author.startsWith(expected), qPrintable(author));
}

void TestHistory::diff_between_versions_and_against_the_terminal()
{
    Fleet fleet(1);
    TerminalSim &a = fleet[0];
    QCOMPARE(backup().exit_code, 0);
    Json config = a.config();
    config["volume"] = 7;
    a.set_config(config);
    QCOMPARE(backup().exit_code, 0);

    const Run versions = cli({QStringLiteral("diff"), address_of(a), QStringLiteral("--into"), kRoot,
                              QStringLiteral("--at"), QStringLiteral("HEAD~1"), QStringLiteral("--against"),
                              QStringLiteral("HEAD")});
    QCOMPARE(versions.exit_code, 1);
    // The sides named first: the two versions, with when they were made.
    const Repo repo(kRoot);
    QVERIFY2(QRegularExpression(QStringLiteral("^version %1 \\(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d\\) → version %2 \\(")
                                    .arg(repo.id(QStringLiteral("HEAD~1")).left(7), repo.id(QStringLiteral("HEAD")).left(7)))
                 .match(versions.out.value(0))
                 .hasMatch(),
             qPrintable(versions.out.value(0)));
    QCOMPARE(versions.out.value(1), QStringLiteral("ui.json /volume: 80 -> 7"));
    QVERIFY(versions.out.value(2).startsWith(address_of(a) + QStringLiteral(" ok: 1 difference(s) from ")));

    // Against the terminal itself: the latest version matches it, the one before does not.
    const Run now = cli({QStringLiteral("diff"), address_of(a), QStringLiteral("--into"), kRoot,
                         QStringLiteral("--at"), QStringLiteral("HEAD")});
    QCOMPARE(now.exit_code, 0);
    QCOMPARE(now.out.value(0), address_of(a) + QStringLiteral(" ok: 0 difference(s)"));
    const Run before = cli({QStringLiteral("diff"), address_of(a), QStringLiteral("--into"), kRoot,
                            QStringLiteral("--at"), QStringLiteral("HEAD~1"), QStringLiteral("--json")});
    QCOMPARE(before.exit_code, 1);
    QCOMPARE(before.out.value(0), QStringLiteral(R"x({"file": "ui.json", "pointer": "/volume", "backup": "80", "terminal": "7"})x"));
}

void TestHistory::restore_and_export_read_the_version()
{
    Fleet fleet(2);
    TerminalSim &a = fleet[0];
    TerminalSim &b = fleet[1];
    test_support::mark_terminal(a, "A1");
    test_support::mark_terminal(b, "B1");
    a.set_fault("getUIResource:MaskAlarm", *Fault::parse("204")); // A has none at first
    QCOMPARE(backup().exit_code, 0);
    const auto first_a = test_support::directory_contents(folder_of(a));
    QCOMPARE(first_a.size(), 6);
    a.clear_faults();
    test_support::mark_terminal(a, "A2");
    test_support::mark_terminal(b, "B2");
    QCOMPARE(backup().exit_code, 0);

    // The working tree is damaged by hand: restore reads the version, not the folders.
    QVERIFY(test_support::write_file(folder_of(a) + QStringLiteral("/ui.json"), "{\"cut"));
    a.clear_requests();
    const Run restore = cli({QStringLiteral("restore"), QStringLiteral("--into"), kRoot, QStringLiteral("--at"),
                             QStringLiteral("HEAD~1"), address_of(a), address_of(b)});
    QCOMPARE(restore.exit_code, 0);
    QCOMPARE(restore.out.last(), QStringLiteral("2 ok, 0 failed"));
    QVERIFY(a.config()["from"] == "A1");
    QVERIFY(b.config()["from"] == "B1");
    QVERIFY(b.resource("StartupLogo")["from"] == "B1");
    QCOMPARE(a.requests().size(), std::size_t(6)); // the configuration and the five resources it had then

    // Export: the version's files byte for byte, replacing whole a backup that held one more file. The
    // folder's "%1" is part of its name in what is said.
    const QString folder = QStringLiteral("template%1");
    QCOMPARE(cli({QStringLiteral("backup"), address_of(b), QStringLiteral("--dir"), folder}).exit_code, 0);
    QCOMPARE(test_support::directory_contents(folder).size(), 7);
    const Run exported = cli({QStringLiteral("export"), QStringLiteral("--into"), kRoot, QStringLiteral("--at"),
                              QStringLiteral("HEAD~1"), address_of(a), QStringLiteral("--dir"), folder});
    QCOMPARE(exported.exit_code, 0);
    QVERIFY2(exported.out.value(0).startsWith(QStringLiteral("exported %1 at ").arg(address_of(a))) &&
                 exported.out.value(0).endsWith(QStringLiteral(" into template%1 (6 files)")),
             qPrintable(exported.out.value(0)));
    QCOMPARE(test_support::directory_contents(folder), first_a);
    const Run check = cli({QStringLiteral("check"), QStringLiteral("--dir"), folder});
    QCOMPARE(check.exit_code, 0);
    QCOMPARE(check.out.value(0), QStringLiteral("template%1: 6 files, all readable"));
}

void TestHistory::push_to_a_bare_repository()
{
    Fleet fleet(1);
    TerminalSim &a = fleet[0];
    git_libgit2_init();
    git_repository *bare = nullptr;
    QCOMPARE(git_repository_init(&bare, QDir(QStringLiteral("central.git")).absolutePath().toUtf8().constData(), 1), 0);
    git_repository_free(bare);
    git_libgit2_shutdown();

    const Run pushed = backup({QStringLiteral("--push"), QStringLiteral("central.git")});
    QCOMPARE(pushed.exit_code, 0);
    QCOMPARE(pushed.out.last(), QStringLiteral("pushed to central.git: it holds version %1 of branch \"main\"")
                                    .arg(Repo(kRoot).id(QStringLiteral("HEAD")).left(7)));
    QCOMPARE(Repo(QStringLiteral("central.git")).id(QStringLiteral("main")), Repo(kRoot).id(QStringLiteral("HEAD")));

    // Another site's history, unrelated to the central one, is refused there; its own version stays.
    const QString central = Repo(QStringLiteral("central.git")).id(QStringLiteral("main"));
    change_logo(a, "bmV3");
    const Run refused = cli({QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"),
                             QStringLiteral("--into"), QStringLiteral("site2"), QStringLiteral("--push"),
                             QStringLiteral("central.git")});
    QCOMPARE(refused.exit_code, 4); // the push failed
    QCOMPARE(refused.err.size(), 1);
    QVERIFY2(refused.err[0].contains(QStringLiteral("central.git")), qPrintable(refused.err[0]));
    QVERIFY(refused.out.contains(QStringLiteral("version ") + Repo(QStringLiteral("site2")).id(QStringLiteral("HEAD")).left(7)));
    QCOMPARE(Repo(QStringLiteral("central.git")).id(QStringLiteral("main")), central);

    // The remote kept off the command line: by its name in ROOT's git configuration, or from the environment.
    git_libgit2_init();
    git_repository *root = nullptr;
    git_config *config = nullptr;
    QCOMPARE(git_repository_open(&root, QDir(kRoot).absolutePath().toUtf8().constData()), 0);
    QCOMPARE(git_repository_config(&config, root), 0);
    QCOMPARE(git_config_set_string(config, "remote.central.url", QDir(QStringLiteral("central.git")).absolutePath().toUtf8().constData()), 0);
    git_config_free(config);
    git_repository_free(root);
    git_libgit2_shutdown();
    change_logo(a, "bmFtZWQ=");
    const Run named = backup({QStringLiteral("--push"), QStringLiteral("central")});
    QCOMPARE(named.exit_code, 0);
    QCOMPARE(Repo(QStringLiteral("central.git")).id(QStringLiteral("main")), Repo(kRoot).id(QStringLiteral("HEAD")));
    change_logo(a, "ZW52");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMORA_PUSH_REMOTE"), QStringLiteral("central.git"));
    const Run from_environment = backup({QStringLiteral("--push"), QStringLiteral("-")}, environment);
    QCOMPARE(from_environment.exit_code, 0);
    QCOMPARE(Repo(QStringLiteral("central.git")).id(QStringLiteral("main")), Repo(kRoot).id(QStringLiteral("HEAD")));
    environment.remove(QStringLiteral("VELMORA_PUSH_REMOTE"));
    QCOMPARE(backup({QStringLiteral("--push"), QStringLiteral("-")}, environment).exit_code, 2);

    const Run nowhere = backup({QStringLiteral("--push"), QStringLiteral("nowhere.git")});
    QCOMPARE(nowhere.exit_code, 4);
    QCOMPARE(nowhere.err, QStringList{QStringLiteral("velmora-cli: cannot push to nowhere.git: there is no repository there")});
}

void TestHistory::bad_input_data()
{
    QTest::addColumn<QStringList>("arguments"); // SIM stands for the stand-in's address
    QTest::addColumn<QString>("error");         // a part of the one-line error

    QTest::newRow("history of a plain folder") << QStringList{"history", "--into", "plain"} << "holds no backup history";
    QTest::newRow("restore from a plain folder") << QStringList{"restore", "--into", "plain", "--at", "HEAD", "SIM"}
                                                 << "holds no backup history";
    QTest::newRow("restore from nowhere") << QStringList{"restore", "--into", "nowhere", "--at", "HEAD", "SIM"}
                                          << "holds no backup history";
    QTest::newRow("unknown version") << QStringList{"diff", "SIM", "--into", "nightly", "--at", "0badc0de"}
                                     << "names no version";
    QTest::newRow("before the first version") << QStringList{"restore", "--into", "nightly", "--at", "HEAD~9", "SIM"}
                                              << "names no version";
    QTest::newRow("option as a version") << QStringList{"restore", "--into", "nightly", "--at=--all", "SIM"}
                                         << "names no version";
    QTest::newRow("a terminal the version lacks")
        << QStringList{"restore", "--into", "nightly", "--at", "HEAD", "SIM", "127.0.0.9"} << "holds no backup of 127.0.0.9";
    QTest::newRow("a damaged version") << QStringList{"restore", "--into", "nightly", "--at", "HEAD~1", "SIM"}
                                       << "is not JSON";
    QTest::newRow("history of a stranger") << QStringList{"history", "--into", "nightly", "127.0.0.9"}
                                           << "holds a backup of 127.0.0.9";
    QTest::newRow("diff without a version") << QStringList{"diff", "SIM", "--into", "nightly"} << "needs --at";
    QTest::newRow("restore without a version") << QStringList{"restore", "--into", "nightly", "SIM"} << "needs --at";
    QTest::newRow("push without a history")
        << QStringList{"backup", "--targets", "fleet.txt", "--into", "nightly", "--no-history", "--push", "x.git"}
        << "give one of them";
    QTest::newRow("export over documents")
        << QStringList{"export", "--into", "nightly", "--at", "HEAD", "SIM", "--dir", "docs"} << "report.docx";
    QTest::newRow("--at for apply") << QStringList{"apply", "SIM", "--at", "HEAD"} << "--at does not apply to apply";
    QTest::newRow("into the working directory") << QStringList{"backup", "--targets", "fleet.txt", "--into", "."}
                                                << "is the working directory or a folder above it";
    QTest::newRow("into a folder above") << QStringList{"backup", "--targets", "fleet.txt", "--into", ".."}
                                         << "is the working directory or a folder above it";
    QTest::newRow("into the home folder") << QStringList{"backup", "--targets", "fleet.txt", "--into", "home"}
                                          << "is the home folder";
    QTest::newRow("into a missing folder's child")
        << QStringList{"backup", "--targets", "fleet.txt", "--into", "typo/nightly", "--no-history"}
        << "never a folder above it";
    QTest::newRow("another branch") << QStringList{"backup", "--targets", "fleet.txt", "--into", "nightly", "--branch", "osaka"}
                                    << "on branch \"main\"";
    QTest::newRow("the status's branches")
        << QStringList{"backup", "--targets", "fleet.txt", "--into", "new-site", "--branch", "velmora-status"}
        << "velmora-status/ holds the terminals' status";
    QTest::newRow("a branch among them")
        << QStringList{"backup", "--targets", "fleet.txt", "--into", "new-site", "--branch", "Velmora-Status/osaka"}
        << "velmora-status/ holds the terminals' status";
    QTest::newRow("backup into a terminal's folder") << QStringList{"backup", "SIM", "--dir", "nightly/FOLDER"}
                                                     << "--into";
    QTest::newRow("clear of a terminal's folder") << QStringList{"clear", "--dir", "nightly/FOLDER"} << "--into";
    QTest::newRow("export into a terminal's folder")
        << QStringList{"export", "--into", "nightly", "--at", "HEAD", "SIM", "--dir", "nightly/FOLDER"} << "--into";
}

void TestHistory::bad_input()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
#ifdef Q_OS_WIN
    if (arguments.contains(QStringLiteral("home")))
        QSKIP("Windows takes the home folder from the user's account, which a test cannot point elsewhere");
#endif
    Fleet fleet(1);
    TerminalSim &sim = fleet[0];
    QCOMPARE(backup().exit_code, 0);
    // A file damaged by hand is kept as its own version before the next run's.
    QVERIFY(test_support::write_file(folder_of(sim) + QStringLiteral("/MaskAlarm.json"), "{\"cut"));
    const Run repaired = backup();
    QCOMPARE(repaired.exit_code, 0);
    QCOMPARE(repaired.err.size(), 1);
    QVERIFY2(repaired.err[0].contains(QStringLiteral(": changed outside velmora-cli")), qPrintable(repaired.err[0]));
    QVERIFY(Repo(kRoot).message(QStringLiteral("HEAD~1")).contains(QStringLiteral("changed ") +
                                                                    folder_of(sim).section(u'/', 1) +
                                                                    QStringLiteral("/MaskAlarm.json")));
    QVERIFY(QDir().mkpath(QStringLiteral("plain/127.0.0.1_80")));
    QVERIFY(test_support::write_file(QStringLiteral("plain/127.0.0.1_80/ui.json"), "{}"));
    QVERIFY(QDir().mkpath(QStringLiteral("docs")));
    QVERIFY(test_support::write_file(QStringLiteral("docs/report.docx"), "mine"));
    QVERIFY(QDir().mkpath(QStringLiteral("home")));
    arguments.replaceInStrings(QStringLiteral("FOLDER"), folder_of(sim).section(u'/', 1));
    arguments.replaceInStrings(QStringLiteral("SIM"), address_of(sim));
    sim.clear_requests();
    const auto before = test_support::directory_contents(QStringLiteral("."));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"HOME", "USERPROFILE"})
        environment.insert(QLatin1String(name), QDir::toNativeSeparators(QDir(QStringLiteral("home")).absolutePath()));

    const Run run = cli(arguments, environment);
    QCOMPARE(run.exit_code, 2);
    QCOMPARE(run.out, QStringList());
    QCOMPARE(run.err.size(), 1);
    QVERIFY2(run.err[0].contains(error), qPrintable(run.err[0]));
    QCOMPARE(sim.requests().size(), std::size_t(0));
    QCOMPARE(test_support::directory_contents(QStringLiteral(".")), before);
}

void TestHistory::a_killed_run_is_kept_by_the_next()
{
    Fleet fleet(2);
    TerminalSim &fast = fleet[0];
    TerminalSim &slow = fleet[1];
    QCOMPARE(backup().exit_code, 0);

    change_logo(fast, "ZmFzdA==");
    slow.set_fault("getUIConfig", *Fault::parse("delay:20000"));
    QProcess process;
    process.start(QStringLiteral(VELMORA_CLI), {QStringLiteral("backup"), QStringLiteral("--targets"),
                                                QStringLiteral("fleet.txt"), QStringLiteral("--into"), kRoot,
                                                QStringLiteral("--jobs"), QStringLiteral("2")});
    // Killed once the fast terminal's new backup is in place, while the slow one waits for its answer.
    QTRY_VERIFY_WITH_TIMEOUT(test_support::read_file(folder_of(fast) + QStringLiteral("/StartupLogo.json")).contains("ZmFzdA=="),
                             15000);
    process.kill();
    QVERIFY(process.waitForFinished());
    slow.clear_faults();

    // What the killed run finished is the tree, whole, and becomes a version of its own.
    const Run next = backup();
    QCOMPARE(next.exit_code, 0);
    QVERIFY2(next.err.value(0).contains(QStringLiteral("backup interrupted")), qPrintable(next.err.join(u'\n')));
    const Run of_fast = cli({QStringLiteral("history"), QStringLiteral("--into"), kRoot, address_of(fast)});
    QCOMPARE(summaries(of_fast.out).value(0),
             QStringLiteral("backup interrupted: what it finished, kept by the next run | StartupLogo.json changed"));
    QCOMPARE(Repo(kRoot).read_everything(), 2);
    git_fsck(kRoot);
}

void TestHistory::two_runs_into_one_root_wait_for_each_other()
{
    Fleet fleet(1);
    TerminalSim &a = fleet[0];
    a.set_fault("getUIConfig", *Fault::parse("hold"));
    QProcess first;
    first.start(QStringLiteral(VELMORA_CLI), {QStringLiteral("backup"), QStringLiteral("--targets"),
                                              QStringLiteral("fleet.txt"), QStringLiteral("--into"), kRoot});
    QTRY_VERIFY_WITH_TIMEOUT(!a.requests().empty(), 10000);
    const Run second = backup({QStringLiteral("--wait"), QStringLiteral("0")});
    QCOMPARE(second.exit_code, 2);
    QCOMPARE(second.err.size(), 1);
    QVERIFY2(second.err[0].contains(QString::number(first.processId())), qPrintable(second.err[0]));
    QCOMPARE(a.requests().size(), std::size_t(1)); // the first run's only
    a.release_held();
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 0);
}

void TestHistory::versions_go_onto_the_branch_data()
{
    QTest::addColumn<QStringList>("look");  // what someone ran in ROOT with git
    QTest::addColumn<bool>("put_back");     // whether the next run puts HEAD back and goes on
    QTest::newRow("detached at the branch") << QStringList{"checkout", "--detach", "main"} << true;
    QTest::newRow("on a branch of their own") << QStringList{"checkout", "-b", "look"} << true;
    QTest::newRow("detached at an older version") << QStringList{"checkout", "--detach", "HEAD~1"} << false;
}

void TestHistory::versions_go_onto_the_branch()
{
    REQUIRE_GIT();
    QFETCH(QStringList, look);
    QFETCH(bool, put_back);
    Fleet fleet(1);
    TerminalSim &a = fleet[0];
    QCOMPARE(backup().exit_code, 0);
    change_logo(a, "c2Vjb25k");
    QCOMPARE(backup().exit_code, 0);
    const QString before = Repo(kRoot).id(QStringLiteral("main"));
    const Git looked = git(look, kRoot);
    QVERIFY2(looked.exit_code == 0, qPrintable(looked.err));

    change_logo(a, "dGhpcmQ=");
    const Run run = backup();
    const Repo repo(kRoot);
    if (put_back) {
        QCOMPARE(run.exit_code, 0);
        QVERIFY2(run.err.join(u'\n').contains(QStringLiteral("it is back on branch \"main\"")), qPrintable(run.err.join(u'\n')));
        QCOMPARE(repo.head_branch(), QStringLiteral("refs/heads/main"));
        // The new version is on the branch, right after the last one.
        QCOMPARE(run.out.last(), QStringLiteral("version ") + repo.id(QStringLiteral("main")).left(7));
        QCOMPARE(repo.id(QStringLiteral("main~1")), before);
    } else {
        QCOMPARE(run.exit_code, 2);
        QCOMPARE(run.err.size(), 1);
        QVERIFY2(run.err[0].contains(QStringLiteral("git -C \"%1\" checkout main").arg(kRoot)), qPrintable(run.err[0]));
        QCOMPARE(repo.id(QStringLiteral("main")), before);
        QCOMPARE(a.requests().size(), std::size_t(14)); // the two earlier runs' only
    }
    QCOMPARE(git({QStringLiteral("branch"), QStringLiteral("--contains"), QStringLiteral("HEAD")}, kRoot).exit_code, 0);
}

void TestHistory::only_the_backups_are_versioned()
{
    Fleet fleet(2);
    TerminalSim &a = fleet[0];
    TerminalSim &b = fleet[1];
    QCOMPARE(backup().exit_code, 0);
    // A scratch clone, a note and a stray file in a terminal's folder; the second terminal's folder moved
    // elsewhere and linked back.
    {
        git_libgit2_init();
        git_repository *scratch = nullptr;
        QCOMPARE(git_repository_init(&scratch, QDir(kRoot + QStringLiteral("/scratchpad")).absolutePath().toUtf8().constData(), 0), 0);
        git_repository_free(scratch);
        git_libgit2_shutdown();
    }
    QVERIFY(test_support::write_file(kRoot + QStringLiteral("/scratchpad/code.cpp"), "int main() {}"));
    QVERIFY(test_support::write_file(kRoot + QStringLiteral("/notes.txt"), "private"));
    QVERIFY(test_support::write_file(folder_of(a) + QStringLiteral("/extra.txt"), "stray"));
#ifndef Q_OS_WIN
    QVERIFY(QDir().rename(folder_of(b), QStringLiteral("elsewhere")));
    QVERIFY(QFile::link(QDir(QStringLiteral("elsewhere")).absolutePath(), folder_of(b)));
#endif
    change_logo(b, "bGlua2Vk");

    const Run run = backup();
    QCOMPARE(run.exit_code, 0);
    const Repo repo(kRoot);
    QCOMPARE(repo.paths(QStringLiteral("HEAD")), backup_paths({&a, &b}));
    QCOMPARE(repo.message(QStringLiteral("HEAD")).section(u'\n', 0, 0),
             QStringLiteral("backup: 2 ok, 0 failed; changed ") + address_of(b));
    const Run of_b = cli({QStringLiteral("history"), QStringLiteral("--into"), kRoot, address_of(b)});
    QCOMPARE(of_b.out.size(), 2);
    QVERIFY2(of_b.out[0].endsWith(QStringLiteral("| StartupLogo.json changed")), qPrintable(of_b.out[0]));
    // What was left out is said once, in one line.
    const QStringList notes = run.err.filter(QStringLiteral("not in the history"));
    QVERIFY2(notes.size() == 1, qPrintable(run.err.join(u'\n')));
    for (const QString &name : {QStringLiteral("notes.txt"), QStringLiteral("scratchpad/"),
                                folder_of(a).section(u'/', 1) + QStringLiteral("/extra.txt")})
        QVERIFY2(notes[0].contains(name), qPrintable(notes[0]));

    // The linked folder keeps its changes from night to night.
    change_logo(b, "YWdhaW4=");
    QVERIFY(backup().out.last().startsWith(QStringLiteral("version ")));
    const Run restored = cli({QStringLiteral("diff"), address_of(b), QStringLiteral("--into"), kRoot,
                              QStringLiteral("--at"), QStringLiteral("HEAD")});
    QCOMPARE(restored.exit_code, 0);
    git_fsck(kRoot);
}

void TestHistory::a_run_without_history_holds_the_root_too()
{
    Fleet fleet(1);
    TerminalSim &a = fleet[0];
    QCOMPARE(backup().exit_code, 0);
    // A run without history is swapping the folder, its answer held back by the stand-in.
    change_logo(a, "c3dhcHBpbmc=");
    a.set_fault("getUIConfig", *Fault::parse("hold"));
    a.clear_requests();
    QProcess plain;
    plain.start(QStringLiteral(VELMORA_CLI), {QStringLiteral("backup"), QStringLiteral("--targets"),
                                              QStringLiteral("fleet.txt"), QStringLiteral("--into"), kRoot,
                                              QStringLiteral("--no-history")});
    QTRY_VERIFY_WITH_TIMEOUT(!a.requests().empty(), 10000);
    // A run with history waits for it rather than commit a folder in the middle of its swap.
    const Run waiting = backup({QStringLiteral("--wait"), QStringLiteral("0")});
    QCOMPARE(waiting.exit_code, 2);
    QVERIFY2(waiting.err.value(0).contains(QString::number(plain.processId())), qPrintable(waiting.err.join(u'\n')));
    a.release_held();
    QVERIFY(plain.waitForFinished(30000));
    QCOMPARE(plain.exitCode(), 0);
    a.clear_faults();
    // The plain run's backup is kept whole, as a hand edit, before the next version.
    const Run next = backup();
    QCOMPARE(next.exit_code, 0);
    QCOMPARE(Repo(kRoot).paths(QStringLiteral("HEAD")), backup_paths({&a}));
    QVERIFY(Repo(kRoot).message(QStringLiteral("HEAD")).contains(QStringLiteral("changed outside velmora-cli")));
}

void TestHistory::a_folder_in_use_keeps_its_last_version()
{
    Fleet fleet(2);
    TerminalSim &a = fleet[0];
    TerminalSim &b = fleet[1];
    QCOMPARE(backup().exit_code, 0);
    const QString kept = Repo(kRoot).id(QStringLiteral("HEAD:") + folder_of(b).section(u'/', 1));
    change_logo(a, "bmV3");
    Run run;
    {
        // Another operation holds b's folder for the whole run, half way through its work: a clear that
        // has removed one file of seven.
        const ip::BackupStore held(folder_of(b));
        const ip::StoreLock lock(held, ip::StoreLock::Purpose::Write);
        QVERIFY(QFile::remove(folder_of(b) + QStringLiteral("/MaskAlarm.json")));
        run = backup({QStringLiteral("--wait"), QStringLiteral("0.2")});
    }
    QCOMPARE(run.exit_code, 1);
    QVERIFY(test_support::night_summary(run.out, QStringLiteral("1 ok, 1 failed")));
    QVERIFY2(run.err.join(u'\n').contains(QStringLiteral("kept as in the last version")), qPrintable(run.err.join(u'\n')));
    // Never recorded as removed: the version holds its last backup.
    const Repo repo(kRoot);
    QCOMPARE(repo.paths(QStringLiteral("HEAD")), backup_paths({&a, &b}));
    QCOMPARE(repo.id(QStringLiteral("HEAD:") + folder_of(b).section(u'/', 1)), kept);
}

void TestHistory::an_unreadable_folder_keeps_its_last_version_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("no access") << 0000;
    QTest::newRow("listed, its files out of reach") << 0600;
}

// Run as a user that the folder's permissions keep out (root reads everything): what cannot be listed or
// read is never taken for removed.
void TestHistory::an_unreadable_folder_keeps_its_last_version()
{
    QFETCH(int, mode);
#ifndef Q_OS_LINUX
    QSKIP("permissions as Linux has them");
#else
    if (::geteuid() != 0)
        QSKIP("needs root, to run the fleet as another user");
    constexpr unsigned kDaemon = 1;
    Fleet fleet(2);
    TerminalSim &a = fleet[0];
    TerminalSim &b = fleet[1];
    QVERIFY(::chown(QFile::encodeName(fleet.dir.path()).constData(), kDaemon, kDaemon) == 0);
    const auto night = [&] {
        return test_support::cli_as(kDaemon, fleet.dir.path(),
                                    {QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"),
                                     QStringLiteral("--into"), kRoot});
    };
    QCOMPARE(night().exit_code, 0);
    change_logo(a, "bmV3");
    QVERIFY(::chmod(QFile::encodeName(folder_of(b)).constData(), static_cast<mode_t>(mode)) == 0);
    const Run run = night();
    QVERIFY(::chmod(QFile::encodeName(folder_of(b)).constData(), 0755) == 0);
    QCOMPARE(run.exit_code, 1);
    QVERIFY2(run.err.join(u'\n').contains(QStringLiteral("kept as in the last version")), qPrintable(run.err.join(u'\n')));
    // Read here as root, whom the library would refuse another user's repository.
    QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("0:0"), kRoot}), 0);
    const Repo repo(kRoot);
    QCOMPARE(repo.paths(QStringLiteral("HEAD")), backup_paths({&a, &b}));
    const QString folder = folder_of(b).section(u'/', 1);
    QCOMPARE(repo.id(QStringLiteral("HEAD:") + folder), repo.id(QStringLiteral("HEAD~1:") + folder));
    QVERIFY(repo.message(QStringLiteral("HEAD")).contains(QStringLiteral("changed ") + address_of(a)));
#endif
}

void TestHistory::a_push_to_a_silent_server_ends()
{
#ifdef Q_OS_WIN
    QSKIP("the Windows build's libgit2 reaches paths only");
#endif
    Fleet fleet(1);
    // It takes the connection (the system completes it) and never says a word.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString remote = QStringLiteral("http://127.0.0.1:%1/central.git").arg(silent.serverPort());
    QElapsedTimer took;
    took.start();
    const Run run = backup({QStringLiteral("--push"), remote, QStringLiteral("--timeout"), QStringLiteral("1")});
    QCOMPARE(run.exit_code, 4);
    QVERIFY(took.elapsed() < 30000);
    QVERIFY2(run.err.join(u'\n').contains(QStringLiteral("was stopped: no answer for 1 s")), qPrintable(run.err.join(u'\n')));
    // The version stays, and ROOT is free for the next run.
    QVERIFY(run.out.contains(QStringLiteral("version ") + Repo(kRoot).id(QStringLiteral("main")).left(7)));
    QCOMPARE(backup({QStringLiteral("--wait"), QStringLiteral("0")}).exit_code, 0);
}

void TestHistory::a_large_file_in_a_version_is_not_read()
{
    REQUIRE_GIT();
    Fleet fleet(1);
    TerminalSim &a = fleet[0];
    QCOMPARE(backup().exit_code, 0);
    // Someone committed a 70 MB file into a terminal's folder with git itself.
    const QString big = folder_of(a) + QStringLiteral("/dump.bin");
    {
        QFile file(big);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(70LL * 1024 * 1024));
    }
    QCOMPARE(git({QStringLiteral("add"), QStringLiteral("-f"), big.section(u'/', 1)}, kRoot).exit_code, 0);
    QCOMPARE(git({QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("dump")}, kRoot).exit_code, 0);
    for (const QStringList &command :
         {QStringList{QStringLiteral("restore"), QStringLiteral("--into"), kRoot, QStringLiteral("--at"),
                      QStringLiteral("HEAD"), address_of(a)},
          QStringList{QStringLiteral("diff"), address_of(a), QStringLiteral("--into"), kRoot, QStringLiteral("--at"),
                      QStringLiteral("HEAD"), QStringLiteral("--against"), QStringLiteral("HEAD~1")},
          QStringList{QStringLiteral("export"), QStringLiteral("--into"), kRoot, QStringLiteral("--at"),
                      QStringLiteral("HEAD"), address_of(a), QStringLiteral("--dir"), QStringLiteral("out")}}) {
        const Run run = cli(command);
        QVERIFY2(run.exit_code == 0, qPrintable(command.first() + u' ' + run.err.join(u'\n')));
    }
    QCOMPARE(test_support::directory_contents(QStringLiteral("out")).size(), 7);
    // The next run's first version leaves it out again, as nothing a backup writes.
    QCOMPARE(backup().exit_code, 0);
    QCOMPARE(Repo(kRoot).paths(QStringLiteral("HEAD")), backup_paths({&a}));
}

void TestHistory::sites_share_one_central_repository()
{
    REQUIRE_GIT();
    Fleet fleet(2);
    TerminalSim &a = fleet[0];
    TerminalSim &b = fleet[1];
    QVERIFY(test_support::write_file(QStringLiteral("tokyo.txt"), QByteArray::fromStdString(a.address()) + '\n'));
    QVERIFY(test_support::write_file(QStringLiteral("osaka.txt"), QByteArray::fromStdString(b.address()) + '\n'));
    // As the README makes it; plain "git init --bare" names master, which no site pushes.
    QCOMPARE(git({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"), QStringLiteral("-b"),
                  QStringLiteral("master"), QStringLiteral("central.git")})
                 .exit_code,
             0);
    const auto site = [](const char *targets, const QString &root, const QStringList &more = {}) {
        return cli(QStringList{QStringLiteral("backup"), QStringLiteral("--targets"), QLatin1String(targets),
                               QStringLiteral("--into"), root, QStringLiteral("--push"), QStringLiteral("central.git")} +
                   more);
    };
    const Run tokyo = site("tokyo.txt", QStringLiteral("tokyo"));
    QCOMPARE(tokyo.exit_code, 0);
    QCOMPARE(tokyo.out.last(), QStringLiteral("pushed to central.git: it holds version %1 of branch \"main\"")
                                   .arg(Repo(QStringLiteral("tokyo")).id(QStringLiteral("main")).left(7)));
    const Run osaka = site("osaka.txt", QStringLiteral("osaka"), {QStringLiteral("--branch"), QStringLiteral("osaka")});
    QCOMPARE(osaka.exit_code, 0);
    // Later runs keep the branch without being told, and refuse another one.
    // Only the night's status is new: the remote holds the same version.
    const Run again = site("osaka.txt", QStringLiteral("osaka"));
    QCOMPARE(again.exit_code, 0);
    QVERIFY2(again.out.last().contains(QStringLiteral("version %1 of branch \"osaka\"")
                                           .arg(Repo(QStringLiteral("osaka")).id(QStringLiteral("osaka")).left(7))),
             qPrintable(again.out.last()));
    const Run other = site("osaka.txt", QStringLiteral("osaka"), {QStringLiteral("--branch"), QStringLiteral("main")});
    QCOMPARE(other.exit_code, 2);
    QVERIFY2(other.err.value(0).contains(QStringLiteral("on branch \"osaka\"")), qPrintable(other.err.join(u'\n')));

    // A third site that did not clone: refused before anything is sent, with what to do.
    const QString central_main = Repo(QStringLiteral("central.git")).id(QStringLiteral("main"));
    const Run stranger = site("osaka.txt", QStringLiteral("nagoya"));
    QCOMPARE(stranger.exit_code, 4);
    QVERIFY(stranger.out.contains(QStringLiteral("version ") + Repo(QStringLiteral("nagoya")).id(QStringLiteral("main")).left(7)));
    const QString refusal = stranger.err.join(u'\n');
    QVERIFY2(refusal.contains(QStringLiteral("nothing was sent")) && refusal.contains(QStringLiteral("git clone")) &&
                 refusal.contains(QStringLiteral("--branch")),
             qPrintable(refusal));
    QCOMPARE(Repo(QStringLiteral("central.git")).id(QStringLiteral("main")), central_main);

    // A plain clone of the central repository checks out main, and goes on with the same history.
    QCOMPARE(git({QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("central.git"), QStringLiteral("tokyo2")}).exit_code, 0);
    QCOMPARE(Repo(QStringLiteral("tokyo2")).paths(QStringLiteral("HEAD")), backup_paths({&a}));
    change_logo(a, "Y2xvbmU=");
    const Run cloned = site("tokyo.txt", QStringLiteral("tokyo2"));
    QCOMPARE(cloned.exit_code, 0);
    QCOMPARE(Repo(QStringLiteral("tokyo2")).id(QStringLiteral("main~1")), central_main);
    QCOMPARE(Repo(QStringLiteral("central.git")).id(QStringLiteral("main")), Repo(QStringLiteral("tokyo2")).id(QStringLiteral("main")));

    // A third clone reads both sites' versions, with git and with velmora-cli.
    QCOMPARE(git({QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("central.git"), QStringLiteral("office")}).exit_code, 0);
    QCOMPARE(git({QStringLiteral("log"), QStringLiteral("--format=%s"), QStringLiteral("origin/osaka")}, QStringLiteral("office")).out,
             QStringLiteral("backup: 1 ok, 0 failed; changed ") + address_of(b));
    const Run listed = cli({QStringLiteral("history"), QStringLiteral("--into"), QStringLiteral("office"),
                            QStringLiteral("--branch"), QStringLiteral("osaka"), address_of(b)});
    QCOMPARE(listed.exit_code, 0);
    QCOMPARE(listed.out.size(), 1);
    QVERIFY(listed.out[0].startsWith(Repo(QStringLiteral("osaka")).id(QStringLiteral("osaka")).left(7)));
    test_support::mark_terminal(b, "changed");
    const Run diff = cli({QStringLiteral("diff"), address_of(b), QStringLiteral("--into"), QStringLiteral("office"),
                          QStringLiteral("--at"), QStringLiteral("origin/osaka")});
    QCOMPARE(diff.exit_code, 1);
    b.clear_requests();
    const Run restore = cli({QStringLiteral("restore"), QStringLiteral("--into"), QStringLiteral("office"),
                             QStringLiteral("--at"), QStringLiteral("origin/osaka"), address_of(b)});
    QCOMPARE(restore.exit_code, 0);
    QVERIFY(!b.config().contains("from"));

    // Every reader takes --branch, and looks dates and HEAD up on that branch, not on the clone's own.
    const QString osaka_version = Repo(QStringLiteral("osaka")).id(QStringLiteral("osaka")).left(7);
    const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    const QStringList office{QStringLiteral("--into"), QStringLiteral("office"), QStringLiteral("--branch"),
                             QStringLiteral("osaka")};
    const Run on_date = cli(QStringList{QStringLiteral("history"), QStringLiteral("--at"), tomorrow} + office);
    QCOMPARE(on_date.exit_code, 0);
    QVERIFY2(on_date.out.value(0).startsWith(osaka_version), qPrintable(on_date.out.join(u'\n')));
    const Run by_date = cli(QStringList{QStringLiteral("diff"), address_of(b), QStringLiteral("--at"), tomorrow} + office);
    QCOMPARE(by_date.exit_code, 0); // the restore put it back
    QVERIFY2(by_date.out.value(0).startsWith(address_of(b) + QStringLiteral(" ok: 0 difference(s)")),
             qPrintable(by_date.out.join(u'\n')));
    const Run by_head = cli(QStringList{QStringLiteral("export"), address_of(b), QStringLiteral("--at"),
                                        QStringLiteral("HEAD"), QStringLiteral("--dir"), QStringLiteral("out")} +
                            office);
    QCOMPARE(by_head.exit_code, 0);
    QVERIFY2(by_head.out.value(0).contains(QStringLiteral(" at ") + osaka_version), qPrintable(by_head.out.join(u'\n')));
    QCOMPARE(cli(QStringList{QStringLiteral("restore"), QStringLiteral("--at"), tomorrow, address_of(b)} + office).exit_code, 0);
    const Run report = cli(QStringList{QStringLiteral("report"), QStringLiteral("--out"), QStringLiteral("report")} + office);
    QCOMPARE(report.exit_code, 0);
    const QByteArray index = test_support::read_file(QStringLiteral("report/index.html"));
    QVERIFY2(index.contains(address_of(b).toUtf8()) && !index.contains(address_of(a).toUtf8()), index.constData());
    // A branch no site has is bad input, before anything is read.
    const Run none = cli({QStringLiteral("report"), QStringLiteral("--into"), QStringLiteral("office"), QStringLiteral("--branch"),
                          QStringLiteral("nagano"), QStringLiteral("--out"), QStringLiteral("report2")});
    QCOMPARE(none.exit_code, 2);
    QVERIFY2(none.err.value(0).contains(QStringLiteral("has no branch \"nagano\"")), qPrintable(none.err.join(u'\n')));
}

void TestHistory::no_password_is_printed()
{
    Fleet fleet(1);
    // Every user part, whatever it holds: a password typed with "/" and "+", a token as the user name.
    for (const QString &remote : {QStringLiteral("file://sato:s3cr%65t@localhost/nowhere/central.git"),
                                  QStringLiteral("http://sato:s3cret@127.0.0.1:1/central.git"),
                                  QStringLiteral("http://sato:s3cr/et+x@127.0.0.1:1/central.git"),
                                  QStringLiteral("http://s3cr3tt0k3n@127.0.0.1:1/central.git")}) {
        for (const bool json : {false, true}) {
            const Run run = backup(json ? QStringList{QStringLiteral("--push"), remote, QStringLiteral("--json")}
                                        : QStringList{QStringLiteral("--push"), remote});
            QCOMPARE(run.exit_code, 4);
            const QString said = run.out.join(u'\n') + run.err.join(u'\n');
            QVERIFY2(!said.contains(QStringLiteral("s3cr")) && said.contains(QStringLiteral("***")), qPrintable(said));
        }
    }
}

void TestHistory::versions_by_date_data()
{
    QTest::addColumn<QString>("at");
    QTest::addColumn<int>("version"); // 1 to 3; 0: refused; -1: refused as a date that cannot be read
    QTest::addColumn<QString>("zone");
    // The versions: 2026-01-10 10:00, 2026-02-10 23:30, 2026-03-10 08:00, Japan's time, which the program
    // also runs in.
    const QString tokyo = QStringLiteral("Asia/Tokyo");
    QTest::newRow("a date: the end of that day") << "2026-02-10" << 2 << tokyo;
    QTest::newRow("the day before") << "2026-02-09" << 1 << tokyo;
    QTest::newRow("a local time before it") << "2026-02-10T20:00" << 1 << tokyo;
    QTest::newRow("with a blank") << "2026-02-10 23:30" << 2 << tokyo;
    QTest::newRow("in UTC, after it") << "2026-02-10T20:00Z" << 2 << tokyo;
    QTest::newRow("with an offset") << "2026-03-10T08:00:00+09:00" << 3 << tokyo;
    QTest::newRow("long after") << "2026-12-31" << 3 << tokyo;
    QTest::newRow("before the first version") << "2026-01-09" << 0 << tokyo;
    QTest::newRow("no such day") << "2026-02-30" << 0 << tokyo;
    // As people type dates: with slashes, without leading zeros.
    QTest::newRow("with slashes") << "2026/02/10" << 2 << tokyo;
    QTest::newRow("without leading zeros") << "2026/2/9" << 1 << tokyo;
    QTest::newRow("with slashes and a time") << "2026/02/10 20:00" << 1 << tokyo;
    // Refused with the forms that are read.
    QTest::newRow("with dots") << "2026.02.10" << -1 << tokyo;
    QTest::newRow("without the year") << "02/10" << -1 << tokyo;
    // Chile's summer time begins at midnight: 2026-09-06 00:00 is no time there, so the day ends at 23:59:59.999.
    QTest::newRow("a day whose midnight is skipped") << "2026-09-05" << 3 << QStringLiteral("America/Santiago");
}

void TestHistory::versions_by_date()
{
    REQUIRE_GIT();
    QFETCH(QString, at);
    QFETCH(int, version);
    QFETCH(QString, zone);
    WorkDir dir;
    QCOMPARE(git({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main"), kRoot}).exit_code, 0);
    const QStringList dates{QStringLiteral("2026-01-10T10:00:00+09:00"), QStringLiteral("2026-02-10T23:30:00+09:00"),
                            QStringLiteral("2026-03-10T08:00:00+09:00")};
    QVERIFY(QDir().mkpath(kRoot + QStringLiteral("/127.0.0.1_8080")));
    for (int i = 0; i < dates.size(); ++i) {
        QVERIFY(test_support::write_file(kRoot + QStringLiteral("/127.0.0.1_8080/ui.json"),
                                         QStringLiteral("{\"volume\": %1}").arg(i + 1).toUtf8()));
        QCOMPARE(git({QStringLiteral("add"), QStringLiteral(".")}, kRoot).exit_code, 0);
        QProcess commit;
        commit.setWorkingDirectory(kRoot);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GIT_AUTHOR_DATE"), dates[i]);
        environment.insert(QStringLiteral("GIT_COMMITTER_DATE"), dates[i]);
        for (const char *name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"})
            environment.insert(QLatin1String(name), QStringLiteral("Tester"));
        for (const char *name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"})
            environment.insert(QLatin1String(name), QStringLiteral("tester@example.jp"));
        commit.setProcessEnvironment(environment);
        // Written as a night writes them, each told apart by its count.
        commit.start(QStringLiteral("git"), {QStringLiteral("commit"), QStringLiteral("-qm"),
                                             QStringLiteral("backup: %1 ok, 0 failed").arg(i + 1)});
        QVERIFY(commit.waitForFinished(60000));
        QCOMPARE(commit.exitCode(), 0);
    }
    QCOMPARE(git({QStringLiteral("clone"), QStringLiteral("-q"), kRoot, QStringLiteral("copy")}).exit_code, 0);
    QProcessEnvironment tokyo = QProcessEnvironment::systemEnvironment();
    tokyo.insert(QStringLiteral("TZ"), zone);
    // The same answer from the folder and from a clone, which has no reflog of it.
    for (const QString &root : {kRoot, QStringLiteral("copy")}) {
        const Run run = cli({QStringLiteral("history"), QStringLiteral("--into"), root, QStringLiteral("--at"), at}, tokyo);
        if (version <= 0) {
            QCOMPARE(run.exit_code, 2);
            QCOMPARE(run.err.size(), 1);
            if (version < 0)
                QVERIFY2(run.err[0].contains(QStringLiteral("2026/12/15")), qPrintable(run.err[0]));
            continue;
        }
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.out.size(), version);
        QVERIFY2(run.out.first().endsWith(QStringLiteral(" backup: %1 ok, 0 failed").arg(version)),
                 qPrintable(run.out.first()));
    }
}

// ROOT/targets.txt is the fleet's own list: read when no other is given, versioned with the backups.
void TestHistory::the_fleets_own_list()
{
    Fleet fleet(2);
    const QStringList own_list{QStringLiteral("backup"), QStringLiteral("--into"), kRoot};
    const Run without = cli(own_list);
    QCOMPARE(without.exit_code, 2);
    QVERIFY2(without.err.value(0).contains(QStringLiteral("targets.txt")), qPrintable(without.err.value(0)));

    QVERIFY(QDir().mkpath(kRoot));
    QVERIFY(test_support::write_file(kRoot + QStringLiteral("/targets.txt"), address_of(fleet[0]).toUtf8() + "  # 受付\n"));
    const Run first = cli(own_list);
    QCOMPARE(first.exit_code, 0);
    QCOMPARE(first.out.value(0), address_of(fleet[0]) + QStringLiteral(" (受付) ok"));
    QVERIFY2(first.err.filter(QStringLiteral("not in the history")).isEmpty(), qPrintable(first.err.join(u'\n')));

    // A terminal added to the list: the history shows the list as it changed, and the terminal's backup.
    QVERIFY(test_support::write_file(kRoot + QStringLiteral("/targets.txt"), address_of(fleet[0]).toUtf8() + "  # 受付\n" +
                                                                               address_of(fleet[1]).toUtf8() + "  # 通用口\n"));
    const Run second = cli(own_list);
    QCOMPARE(second.exit_code, 0);
    QCOMPARE(second.out.size(), 4);
    const Repo repo(kRoot);
    QVERIFY(repo.paths(QStringLiteral("HEAD")).contains(QStringLiteral("targets.txt")));
    QCOMPARE(test_support::read_file(kRoot + QStringLiteral("/targets.txt")),
             QByteArray(address_of(fleet[0]).toUtf8() + "  # 受付\n" + address_of(fleet[1]).toUtf8() + "  # 通用口\n"));
    const Run status = cli({QStringLiteral("status"), QStringLiteral("--into"), kRoot});
    QCOMPARE(status.out.filter(QStringLiteral("(通用口) ok")).size(), 1);
    // Nothing left to commit: the list is in the latest version as it is on disk.
    QCOMPARE(cli(own_list).out.last(), QStringLiteral("no new version: nothing changed"));
}

QTEST_GUILESS_MAIN(TestHistory)
// "Failing since" is when the current run of failures began, kept across nights and across a reader,
// and cleared by a success; for a terminal never backed up, its first try.
void TestHistory::failing_since_is_the_first_failure_of_the_run()
{
    using history::Attempt;
    const auto night = [](int day) { return QDateTime(QDate(2026, 12, day), QTime(2, 0), Qt::UTC); };
    const auto attempt = [](const QString &address, Attempt::Outcome outcome) {
        Attempt a;
        a.address = address;
        a.outcome = outcome;
        a.reason = QStringLiteral("network error");
        return a;
    };
    const QString good = QStringLiteral("192.168.10.21");
    const QString never = QStringLiteral("192.168.10.22");
    history::FleetStatus status;
    // Through the stored text every night, as the nights read it.
    const auto run = [&](int day, Attempt::Outcome first, Attempt::Outcome second) {
        status = history::parse_status(history::status_json(
            history::updated_status(status, {attempt(good, first), attempt(never, second)}, night(day))));
    };
    run(7, Attempt::Outcome::Ok, Attempt::Outcome::Failed);
    run(8, Attempt::Outcome::Failed, Attempt::Outcome::Failed);
    run(9, Attempt::Outcome::Skipped, Attempt::Outcome::Failed);
    run(10, Attempt::Outcome::Failed, Attempt::Outcome::Failed);
    QCOMPARE(status.terminals[0].consecutive_failures, 2);
    QCOMPARE(status.terminals[0].failing_since, night(8));
    QCOMPARE(status.terminals[0].last_failure, night(10));
    QCOMPARE(status.terminals[1].consecutive_failures, 4);
    QCOMPARE(status.terminals[1].failing_since, night(7));
    run(11, Attempt::Outcome::Ok, Attempt::Outcome::Ok);
    QVERIFY(!status.terminals[0].failing_since.isValid());
    run(12, Attempt::Outcome::Failed, Attempt::Outcome::Ok);
    QCOMPARE(status.terminals[0].failing_since, night(12));

    // A record kept before the first failure was stored: the last failure is the earliest one known.
    const QByteArray older = QByteArrayLiteral(
        R"({"velmora": "fleet status", "updated": "2026-12-10T02:00:00Z", "terminals": [{"address": "192.168.10.21", )"
        R"("last_failure": "2026-12-10T02:00:00Z", "consecutive_failures": 3}]})");
    QCOMPARE(history::parse_status(older).terminals[0].failing_since, night(10));
}

// An office clone kept up to date without git: every site's versions and status are fetched, and the
// clone's own branch moves on with its folders, unless that would lose something of the clone's.
void TestHistory::update_brings_a_clone_up_to_date()
{
    REQUIRE_GIT();
    Fleet fleet(1);
    TerminalSim &a = fleet[0];
    QCOMPARE(git({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"), QStringLiteral("-b"),
                  QStringLiteral("main"), QStringLiteral("central.git")})
                 .exit_code,
             0);
    const auto night = [] { return backup({QStringLiteral("--push"), QStringLiteral("central.git")}); };
    QCOMPARE(night().exit_code, 0);
    QCOMPARE(git({QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("central.git"), QStringLiteral("office")}).exit_code, 0);
    const auto update = [](const QStringList &more = {}) {
        return cli(QStringList{QStringLiteral("update"), QStringLiteral("--into"), QStringLiteral("office")} + more);
    };
    const Run same = update();
    QCOMPARE(same.exit_code, 0);
    QCOMPARE(same.out, QStringList{QStringLiteral("main: up to date (%1)").arg(Repo(kRoot).id(QStringLiteral("main")).left(7))});

    // The site backs up a changed logo and pushes: the office's folder and its status follow.
    change_logo(a, "bmV3IGxvZ28=");
    QCOMPARE(night().exit_code, 0);
    const QString before = Repo(QStringLiteral("office")).id(QStringLiteral("main"));
    const Run moved = update({QStringLiteral("--json")});
    QCOMPARE(moved.exit_code, 0);
    QVERIFY2(moved.out.contains(QStringLiteral("{\"branch\": \"main\", \"before\": \"%1\", \"after\": \"%2\", \"outcome\": \"moved\"}")
                                    .arg(before.left(7), Repo(kRoot).id(QStringLiteral("main")).left(7))),
             qPrintable(moved.out.join(u'\n')));
    QCOMPARE(Repo(QStringLiteral("office")).id(QStringLiteral("main")), Repo(kRoot).id(QStringLiteral("main")));
    const QString logo = QStringLiteral("/StartupLogo.json");
    QCOMPARE(test_support::read_file(QStringLiteral("office/") + folder_of(a).section(u'/', 1) + logo),
             test_support::read_file(folder_of(a) + logo));
    QCOMPARE(git({QStringLiteral("status"), QStringLiteral("--porcelain")}, QStringLiteral("office")).out, QString());
    const Run here = cli({QStringLiteral("status"), QStringLiteral("--into"), kRoot});
    QCOMPARE(cli({QStringLiteral("status"), QStringLiteral("--into"), QStringLiteral("office")}).out, here.out);

    // A folder changed by hand in the clone is never overwritten: the branch stays, and says why.
    change_logo(a, "dGhpcmQ=");
    QCOMPARE(night().exit_code, 0);
    const QString edited = QStringLiteral("office/") + folder_of(a).section(u'/', 1) + QStringLiteral("/ui.json");
    QVERIFY(test_support::write_file(edited, QByteArrayLiteral("{\"hand\": 1}")));
    const Run kept = update();
    QCOMPARE(kept.exit_code, 0);
    QVERIFY2(kept.out.value(0).contains(QStringLiteral("its folders were changed")), qPrintable(kept.out.join(u'\n')));
    QCOMPARE(test_support::read_file(edited), QByteArrayLiteral("{\"hand\": 1}"));
    QVERIFY(Repo(QStringLiteral("office")).id(QStringLiteral("main")) != Repo(kRoot).id(QStringLiteral("main")));

    // A folder that is not a clone is told so.
    QCOMPARE(cli({QStringLiteral("update"), QStringLiteral("--into"), kRoot}).exit_code, 1);
}

// A replacement PC pushed the site's status first; the old PC's next push joins the two records (the
// newest of each terminal wins) instead of failing on the library's words.
void TestHistory::two_pcs_statuses_are_joined()
{
    REQUIRE_GIT();
    Fleet fleet(2);
    TerminalSim &b = fleet[1];
    QCOMPARE(git({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"), QStringLiteral("-b"),
                  QStringLiteral("main"), QStringLiteral("central.git")})
                 .exit_code,
             0);
    const auto night = [](const QString &root) {
        return cli({QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"), QStringLiteral("--into"),
                    root, QStringLiteral("--push"), QStringLiteral("central.git"), QStringLiteral("--timeout"),
                    QStringLiteral("2")});
    };
    QCOMPARE(night(kRoot).exit_code, 0);
    QCOMPARE(git({QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("central.git"), QStringLiteral("newpc")}).exit_code, 0);
    // The replacement PC runs a night: the terminals did not change, only the status moves on.
    QCOMPARE(night(QStringLiteral("newpc")).exit_code, 0);
    const QString status_ref = QStringLiteral("velmora-status/main");
    const QString theirs = Repo(QStringLiteral("central.git")).id(status_ref);

    // The old PC's night, with a terminal failing: its status joins the replacement's, and goes.
    b.set_fault("getUIConfig", *Fault::parse("500"));
    const Run old = night(kRoot);
    QCOMPARE(old.exit_code, 1);
    QVERIFY2(old.err.filter(QStringLiteral("cannot push")).isEmpty(), qPrintable(old.err.join(u'\n')));
    QVERIFY2(old.out.last().startsWith(QStringLiteral("pushed to central.git")), qPrintable(old.out.join(u'\n')));
    const Git parents = git({QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%P"), status_ref},
                            QStringLiteral("central.git"));
    QVERIFY2(parents.out.split(u' ').contains(theirs), qPrintable(parents.out));
    QCOMPARE(parents.out.split(u' ').size(), 2);
    // The replacement PC, brought up to date, reads the old PC's newer record.
    QCOMPARE(cli({QStringLiteral("update"), QStringLiteral("--into"), QStringLiteral("newpc")}).exit_code, 0);
    const Run status = cli({QStringLiteral("status"), QStringLiteral("--into"), QStringLiteral("newpc")});
    QVERIFY2(status.out.value(0).startsWith(address_of(b) + QStringLiteral(" failing: 1 run(s) in a row")),
             qPrintable(status.out.join(u'\n')));
    // And its next night goes on from the joined record: a second failure in a row, pushed without a fight.
    const Run next = night(QStringLiteral("newpc"));
    QCOMPARE(next.exit_code, 1);
    QVERIFY2(next.out.last().startsWith(QStringLiteral("pushed to central.git")), qPrintable(next.out.join(u'\n')));
    QVERIFY(cli({QStringLiteral("status"), QStringLiteral("--into"), QStringLiteral("newpc")})
                .out.value(0)
                .startsWith(address_of(b) + QStringLiteral(" failing: 2 run(s) in a row")));
}

// A replacement unit gets the old one's backup in one step; a version that lacks a terminal restores the
// others when asked to, the one it lacks failing with nothing sent.
void TestHistory::restore_to_a_replacement_or_what_the_version_holds()
{
    REQUIRE_GIT();
    Fleet fleet(1);
    TerminalSim &a = fleet[0];
    QCOMPARE(backup().exit_code, 0);
    test_support::mark_terminal(a, "changed");
    TerminalSim replacement;
    replacement.start();

    // --to: a's backup goes to the replacement; a itself is not asked.
    a.clear_requests();
    const Run to = cli({QStringLiteral("restore"), QStringLiteral("--into"), kRoot, QStringLiteral("--at"), QStringLiteral("HEAD"),
                        address_of(a), QStringLiteral("--to"), address_of(replacement)});
    QCOMPARE(to.exit_code, 0);
    QVERIFY2(to.out.value(0).startsWith(address_of(replacement) + QStringLiteral(" ok")), qPrintable(to.out.join(u'\n')));
    QVERIFY(a.requests().empty());
    QVERIFY(!replacement.config().contains("from"));
    terminal_sim::Json expected = a.config();
    expected.erase("from");
    QVERIFY(replacement.config() == expected);

    // The version holds no backup of the replacement: refused whole, or, with --skip-missing, that one
    // fails and the others are put back.
    QVERIFY(test_support::write_file(QStringLiteral("both.txt"),
                                     (address_of(a) + u'\n' + address_of(replacement) + u'\n').toUtf8()));
    const QStringList both{QStringLiteral("restore"), QStringLiteral("--into"), kRoot, QStringLiteral("--at"),
                           QStringLiteral("HEAD"), QStringLiteral("--targets"), QStringLiteral("both.txt")};
    QCOMPARE(cli(both).exit_code, 2);
    QVERIFY(a.config().contains("from"));
    const Run skipping = cli(both + QStringList{QStringLiteral("--skip-missing")});
    QCOMPARE(skipping.exit_code, 1);
    QCOMPARE(skipping.out.value(0), address_of(a) + QStringLiteral(" ok"));
    QVERIFY2(skipping.out.value(1).startsWith(address_of(replacement) +
                                              QStringLiteral(" failed: the version holds no backup of it")),
             qPrintable(skipping.out.join(u'\n')));
    QVERIFY(!a.config().contains("from"));
}


// A restore is kept in the status until the next night, whose version then says where the terminal's
// settings came from; the night after says nothing more of it.
void TestHistory::a_restore_leaves_a_trace()
{
    REQUIRE_GIT();
    Fleet fleet(2);
    TerminalSim &a = fleet[0];
    QCOMPARE(backup().exit_code, 0);
    const QString first = Repo(kRoot).id(QStringLiteral("main"));
    test_support::mark_terminal(a, "changed");
    QCOMPARE(backup().exit_code, 0);
    QCOMPARE(cli({QStringLiteral("restore"), QStringLiteral("--into"), kRoot, QStringLiteral("--at"), QStringLiteral("HEAD~1"),
                  address_of(a)})
                 .exit_code,
             0);
    QVERIFY(!a.config().contains("from"));

    const QStringList status{QStringLiteral("status"), QStringLiteral("--into"), kRoot};
    const QString short_id = first.left(7);
    const Run said = cli(status);
    const QString line_a = said.out.filter(address_of(a)).value(0);
    QVERIFY2(line_a.contains(QStringLiteral("; restored from %1 (").arg(short_id)), qPrintable(said.out.join(u'\n')));
    QVERIFY2(!said.out.filter(address_of(fleet[1])).value(0).contains(QStringLiteral("restored")), qPrintable(said.out.join(u'\n')));
    const Run json = cli(status + QStringList{QStringLiteral("--json")});
    const QString record = json.out.filter(address_of(a)).value(0);
    QVERIFY2(record.contains(QStringLiteral("\"version\": \"%1\"").arg(first)) &&
                 record.contains(QStringLiteral("\"from\": \"%1\"").arg(address_of(a))) &&
                 record.contains(QStringLiteral("\"result\": \"ok\"")),
             qPrintable(record));

    // The next night's version names the restore, on its first line and on the terminal's own.
    QCOMPARE(backup().exit_code, 0);
    const QString message = Repo(kRoot).message(QStringLiteral("main"));
    const QString date = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd"));
    QVERIFY2(message.section(u'\n', 0, 0).contains(
                 QStringLiteral("; restored %1 from %2 (%3)").arg(address_of(a), short_id, date)),
             qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("\n%1 ok: restored from %2 (%3)").arg(address_of(a), short_id, date)),
             qPrintable(message));
    QVERIFY2(!message.contains(address_of(fleet[1]) + QStringLiteral(" ok: restored")), qPrintable(message));
    QVERIFY(!cli(status).out.filter(address_of(a)).value(0).contains(QStringLiteral("restored")));

    // Said in Japanese where the history is listed.
    QProcessEnvironment japanese = QProcessEnvironment::systemEnvironment();
    japanese.insert(QStringLiteral("VELMORA_LANG"), QStringLiteral("ja"));
    const Run listed = cli({QStringLiteral("history"), QStringLiteral("--into"), kRoot}, japanese);
    QVERIFY2(listed.out.value(0).contains(QStringLiteral("。復元 %1（%3 の版 %2 から）").arg(address_of(a), short_id, date)),
             qPrintable(listed.out.value(0)));

    // The night after changes nothing and says nothing of it.
    test_support::mark_terminal(a, "again");
    QCOMPARE(backup().exit_code, 0);
    QVERIFY(!Repo(kRoot).message(QStringLiteral("main")).contains(QStringLiteral("restored")));
}

void TestHistory::terminal_folders_are_named_by_address_data()
{
    QTest::addColumn<QString>("typed"); // an address as a list may write it; empty: none is named this folder
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("address"); // the one the folder is named after; empty: it is no terminal's
    QTest::newRow("port 80") << "192.168.10.21" << "192.168.10.21" << "192.168.10.21";
    QTest::newRow("port 80 written") << "192.168.10.21:80" << "192.168.10.21" << "192.168.10.21";
    QTest::newRow("a port") << "192.168.10.22:8080" << "192.168.10.22_8080" << "192.168.10.22:8080";
    QTest::newRow("leading zeros") << "192.168.010.021:08080" << "192.168.10.21_8080" << "192.168.10.21:8080";
    QTest::newRow("port 80 in a name") << "" << "192.168.10.21_80" << "";
    QTest::newRow("leading zeros in a name") << "" << "192.168.010.021" << "";
    QTest::newRow("a colon in a name") << "" << "192.168.10.22:8080" << "";
    QTest::newRow("an underscore and no port") << "" << "192.168.10.21_" << "";
    QTest::newRow("a port and no address") << "" << "_8080" << "";
    QTest::newRow("out of range") << "" << "192.168.10.256" << "";
    QTest::newRow("a folder of papers") << "" << "papers" << "";
    QTest::newRow("the git folder") << "" << ".git" << "";
}

void TestHistory::terminal_folders_are_named_by_address()
{
    QFETCH(QString, typed);
    QFETCH(QString, folder);
    QFETCH(QString, address);
    if (!typed.isEmpty()) {
        const std::optional<ip::Endpoint> endpoint = ip::parse_endpoint(typed);
        QVERIFY(endpoint);
        QCOMPARE(history::folder_of_address(*endpoint), folder);
    }
    QCOMPARE(history::address_of_folder(folder).value_or(QString()), address);
    QCOMPARE(history::is_terminal_folder(folder), !address.isEmpty());
}

void TestHistory::only_a_fleets_folder_is_taken_data()
{
    QTest::addColumn<QString>("into");
    QTest::addColumn<QString>("error"); // a part of the one-line error

    QTest::newRow("someone's repository") << "theirs" << "a git repository that velmora did not make";
    QTest::newRow("the fleet's .git") << "nightly/.git" << "lies inside the fleet";
    QTest::newRow("a folder in the fleet") << "nightly/more" << "lies inside the fleet";
    QTest::newRow("a folder in someone's repository") << "theirs/nightly" << "lies inside the git repository";
    QTest::newRow("a folder of papers") << "papers" << "holds \"memo.txt\", which no fleet holds";
}

// Backed up into, or read as a fleet, only a folder that velmora made or that is empty: anything else is
// refused with what it is, before a terminal is asked or a file written.
void TestHistory::only_a_fleets_folder_is_taken()
{
    REQUIRE_GIT();
    QFETCH(QString, into);
    QFETCH(QString, error);
    Fleet fleet(1);
    TerminalSim &sim = fleet[0];
    QCOMPARE(backup().exit_code, 0);
    QCOMPARE(git({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("theirs")}).exit_code, 0);
    QVERIFY(test_support::write_file(QStringLiteral("theirs/plan.txt"), "theirs"));
    QCOMPARE(git({QStringLiteral("add"), QStringLiteral("plan.txt")}, QStringLiteral("theirs")).exit_code, 0);
    QCOMPARE(git({QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("plan")}, QStringLiteral("theirs"))
                 .exit_code,
             0);
    QVERIFY(QDir().mkpath(QStringLiteral("papers")));
    QVERIFY(test_support::write_file(QStringLiteral("papers/memo.txt"), "not a fleet"));
    sim.clear_requests();
    const auto before = test_support::directory_contents(QStringLiteral("."));

    for (const QStringList &command :
         {QStringList{QStringLiteral("backup"), address_of(sim)},
          QStringList{QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt")},
          QStringList{QStringLiteral("status")}, QStringList{QStringLiteral("history")}}) {
        const Run run = cli(command + QStringList{QStringLiteral("--into"), into});
        QCOMPARE(run.exit_code, 2);
        QCOMPARE(run.err.size(), 1);
        QVERIFY2(run.err[0].contains(error), qPrintable(command.first() + u' ' + run.err[0]));
    }
    QCOMPARE(sim.requests().size(), std::size_t(0));
    QCOMPARE(test_support::directory_contents(QStringLiteral(".")), before);
}

// A fleet made by one user and read by another, whom the library refuses another's repository: said
// as what it is, not as a folder without a history; nothing is written.
void TestHistory::another_users_fleet_is_said_unreadable()
{
#ifndef Q_OS_LINUX
    QSKIP("users as Linux has them");
#else
    if (::geteuid() != 0)
        QSKIP("needs root, to run the command line as another user");
    constexpr unsigned kDaemon = 1;
    Fleet fleet(1);
    QCOMPARE(backup().exit_code, 0);
    QVERIFY(::chmod(QFile::encodeName(fleet.dir.path()).constData(), 0755) == 0);
    QVERIFY(QDir().mkpath(QStringLiteral("home")));
    QVERIFY(::chown("home", kDaemon, kDaemon) == 0);
    const auto before = test_support::directory_contents(kRoot);
    for (const QStringList &command : {QStringList{QStringLiteral("status")}, QStringList{QStringLiteral("history")},
                                       QStringList{QStringLiteral("backup"), address_of(fleet[0])}}) {
        const Run run = test_support::cli_as(kDaemon, fleet.dir.file(QStringLiteral("home")),
                                             command + QStringList{QStringLiteral("--into"), kRoot});
        QCOMPARE(run.exit_code, 2);
        QVERIFY2(
            run.err.value(0).contains(QStringLiteral("\"nightly\" cannot be read by this user: it belongs to root")),
            qPrintable(command.first() + u' ' + run.err.join(u'\n')));
    }
    QCOMPARE(test_support::directory_contents(kRoot), before);
#endif
}

#include "tst_history.moc"
