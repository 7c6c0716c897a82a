/*
 * Runs the backup store, its transactions and its locks against real files and compares what is
 * left on disk, byte for byte where that matters. Tests start in a WorkDir, which becomes the
 * current directory, so relative names such as "data" and "data.lock" land there. Changes to a
 * backup go through a fixed order: take a StoreLock, build a BackupTransaction on it, write
 * values, commit; recover and wipe take the lock as well. RefusingFileSystem sits between a store
 * and the disk to make chosen renames or removals fail. The tests of interrupted or refused
 * commits then open a second store on the plain file system, call recover, and expect one whole
 * set in "data".
 */
#include "ip/backup_store.h"
#include "ip/resource_list.h"

#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QLockFile>
#include <QMap>
#include <QProcess>
#include <QTest>

using ip::BackupStore;
using ip::BackupTransaction;
using json::JsonValue;
using ip::StoreBusy;
using ip::StoreError;
using ip::StoreFileSystem;
using ip::StoreLock;
using test_support::WorkDir;

// Qt Test runs the private slots as tests in the order of declaration. A slot whose name ends in
// _data is not a test: it fills the table for the slot of the same name without the suffix, which
// then runs once per row. Since each run makes its own WorkDir and store, no state passes from one
// row or test to the next.
class TestBackupStore : public QObject
{
    Q_OBJECT

private slots:
    void writes_file_form_and_reads_it_back();
    void presence_data();
    void presence();
    void ensure_keeps_existing_files();
    void wipe_empties_the_directory();
    void wipe_without_directory_fails();
    void failures_are_reported();
    void follows_the_working_directory();
    void transaction_keeps_unwritten_files_and_leaves_nothing_behind();
    void transaction_without_commit_changes_nothing();
    void recover_keeps_one_whole_set_data();
    void recover_keeps_one_whole_set();
    void a_kill_at_any_step_leaves_one_whole_set();
    void refused_renames_leave_the_old_set_data();
    void refused_renames_leave_the_old_set();
    void only_regular_files_are_carried_over_data();
    void only_regular_files_are_carried_over();
    void a_linked_directory_stays_a_link();
    void a_folder_past_260_characters();
    void names_differing_in_case_are_one_file_where_the_file_system_says_so_data();
    void names_differing_in_case_are_one_file_where_the_file_system_says_so();
    void the_working_directory_is_never_the_backup_data();
    void the_working_directory_is_never_the_backup();
    void foreign_entries_are_found_data();
    void foreign_entries_are_found();
    void one_operation_at_a_time();
    void a_lock_whose_number_was_reused_is_taken_over();
    void a_lock_left_without_its_number_is_taken_over();
};

namespace {

// Lays out a directory of files: name -> content; a name ending in "/" is an empty directory.
void lay_out(const QString &directory, const QMap<QString, QByteArray> &files)
{
    // QVERIFY in a helper returns from the helper, not from the test that called it. A failure
    // here is recorded, but the calling test goes on with a half-made directory, so the first
    // message reported is the one to look at.
    QVERIFY(QDir().mkpath(directory));
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString path = directory + u'/' + it.key();
        // The parent is made for each entry, so a name with a slash in it, such as "a/b.json",
        // gets its folder "a" before the file is written.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(test_support::write_file(path, it.value()));
    }
}

// Lists the current directory, which is where a transaction on "data" puts its side folders.
// Hidden entries are included so that a leftover whose name starts with a dot is noticed too, and
// the order is by name so that callers can compare with a sorted list.
QStringList working_directory_entries()
{
    QStringList entries = QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    entries.removeAll(QStringLiteral("data.lock")); // there while an operation holds the directory
    return entries;
}

using Files = QMap<QString, QByteArray>;

// What a backup leaves in a folder of its own: the files, and the marker naming its transaction that
// lists `listed`.
void lay_out_ours(const QString &folder, const QString &transaction, const QString &state, const Files &files,
                  const Files &listed)
{
    // The files on disk and the files the marker lists are separate arguments, so a test can make
    // them disagree: the "partial" case puts down one file under a marker that lists four.
    lay_out(folder, files);
    QVERIFY(test_support::write_backup_marker(folder, transaction, state, listed));
}

// The real file system, but for the steps chosen to be refused.
class RefusingFileSystem final : public StoreFileSystem
{
public:
    // Renames of a path ending in, or of an entry whose name starts with, one of these are refused; the
    // first `busy_before_done` of them as busy, after which they go through.
    QStringList refused_renames;
    // 0 means a matching rename fails outright. A positive number is a budget shared by the
    // matching renames together, not one per path: with 3, the first three matching calls answer
    // Busy and the fourth is really carried out.
    int busy_before_done = 0;
    // After this many removals, no more succeed (-1: all succeed).
    mutable int removals_allowed = -1;
    // Every step from this one on is refused, as after a kill (-1: none).
    int killed_at = -1;
    // Whether names differ by case, as on Linux; NTFS says no.
    bool case_sensitive = true;

    // Counts the renames and removals asked for, refused ones included, but only while killed_at
    // is 0 or more, because the test on killed_at comes first in the condition. It is mutable
    // since the overridden steps are const.
    mutable int steps = 0;

    // The kill is checked before the refusals, so a step past the kill answers Failed whatever its
    // path. What passes both checks is done by the base class on the real disk.
    Step rename(const QString &from, const QString &to) const override
    {
        // The count is compared before it is raised: with killed_at 2 the calls numbered 0 and 1
        // go through, and number 2 and later ones fail. The counter keeps growing, so no later
        // call succeeds again.
        if (killed_at >= 0 && steps++ >= killed_at)
            return Step::Failed;
        for (const QString &suffix : refused_renames) {
            // Only the source of the rename is looked at. The folder names of a transaction end in
            // its id, which a test cannot know beforehand, so they are matched by prefix, as in
            // "data.ready-". The backup directory is matched by the ending "/data"; the slash
            // keeps names that merely end in "data" out.
            if (from.endsWith(suffix) || QFileInfo(from).fileName().startsWith(suffix)) {
                if (busy_before_done == 0)
                    return Step::Failed;
                // Once the budget is used up, nothing is returned here; the loop runs on and the
                // rename reaches the real file system, as when another program has let go of its
                // file.
                if (m_busy_answers < busy_before_done) {
                    ++m_busy_answers;
                    return Step::Busy;
                }
            }
        }
        return StoreFileSystem::rename(from, to);
    }
    Step remove(const QString &path) const override
    {
        if (killed_at >= 0 && steps++ >= killed_at)
            return Step::Failed;
        // With 2, two removals are passed on and the third fails, as do those after it, because
        // the counter stops at 0. With -1 neither condition holds and the counter is left alone.
        // An allowed removal is counted before it is tried, so one that fails on disk uses up a
        // count as well.
        if (removals_allowed == 0)
            return Step::Failed;
        if (removals_allowed > 0)
            --removals_allowed;
        return StoreFileSystem::remove(path);
    }

    // The answer replaces what the disk would say, whatever the path, so the rule for names that
    // ignore case can be tested on a file system that keeps them apart.
    bool names_case_sensitive(const QString &) const override { return case_sensitive; }

private:
    // Never reset, so a file system object serves one scenario; each row of the refused-rename
    // test makes a new one.
    mutable int m_busy_answers = 0;
};

// The contents are JSON text, quotes included, so they equal the bytes that writing the string
// value gives and can be compared directly. Between the two sets, two files change,
// "StartupLogo.json" is added, and "StrangerWarning.json" keeps its old value because
// write_new_values does not write it. A mixture of old and new therefore equals neither set.
const Files kOldSet{{QStringLiteral("ui.json"), "\"old\""},
                    {QStringLiteral("MaskAlarm.json"), "\"old\""},
                    {QStringLiteral("StrangerWarning.json"), "\"old\""}};
// What a transaction that writes the new values gives over kOldSet.
const Files kNewSet{{QStringLiteral("ui.json"), "\"new\""},
                    {QStringLiteral("MaskAlarm.json"), "\"new\""},
                    {QStringLiteral("StartupLogo.json"), "\"new\""},
                    {QStringLiteral("StrangerWarning.json"), "\"old\""}};

// Leaves the commit to the caller, which may want to change the file system's behaviour between
// the writes and the commit, as refused_renames_leave_the_old_set does.
void write_new_values(BackupTransaction &transaction)
{
    transaction.write_file(BackupStore::kConfigFile, json::JsonValue("new"));
    transaction.write_file("MaskAlarm", json::JsonValue("new"));
    transaction.write_file("StartupLogo", json::JsonValue("new"));
}

} // namespace

void TestBackupStore::writes_file_form_and_reads_it_back()
{
    WorkDir dir;
    const BackupStore store;
    // Needed before the first write: write_file does not make the directory and throws StoreError
    // without it, as failures_are_reported checks.
    store.ensure_directory();
    json::JsonValue config(json::JsonValue::Object{});
    config.set("title", "ようこそ");
    config.set("volume", 80);
    config.set("threshold", 37.5);
    config.set("screens", json::JsonValue::Array{"clock", json::JsonValue::Object{}});
    store.write_file(BackupStore::kConfigFile, config);

    QCOMPARE(store.file_path(BackupStore::kConfigFile), QStringLiteral("data/ui.json"));
    QCOMPARE(
        test_support::read_file(dir.file(QStringLiteral("data/ui.json"))),
        QByteArray(
            R"({"title": "\u3088\u3046\u3053\u305d", "volume": 80, "threshold": 37.5, "screens": ["clock", {}]})"));
    QCOMPARE(store.read_file(BackupStore::kConfigFile), config);

    // A rewrite replaces the whole file, never appends to it.
    store.write_file(BackupStore::kConfigFile, json::JsonValue(json::JsonValue::Array{}));
    // The new text is much shorter than the one before it, so a write that did not cut the file
    // off would leave the tail of the old object after "[]".
    QCOMPARE(test_support::read_file(dir.file(QStringLiteral("data/ui.json"))), QByteArray("[]"));
    // Only the backup file itself is left behind, no temporary file.
    QCOMPARE(QDir(QStringLiteral("data")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("ui.json")});
}

void TestBackupStore::presence_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<bool>("present");

    QTest::newRow("no directory") << QStringList{} << QStringList{} << false;
    QTest::newRow("empty directory") << QStringList{} << QStringList{QStringLiteral("data")} << false;
    // Resource files alone do not make a backup; the configuration file decides.
    QTest::newRow("resources only") << QStringList{QStringLiteral("data/StartupLogo.json"),
                                                   QStringLiteral("data/MaskAlarm.json")}
                                    << QStringList{QStringLiteral("data")} << false;
    QTest::newRow("ui.json only") << QStringList{QStringLiteral("data/ui.json")} << QStringList{QStringLiteral("data")}
                                  << true;
    // A directory with the right name must not count, so a check for mere existence would fail
    // this row.
    QTest::newRow("ui.json is a directory")
        << QStringList{} << QStringList{QStringLiteral("data"), QStringLiteral("data/ui.json")} << false;
}

void TestBackupStore::presence()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, directories);
    QFETCH(bool, present);
    WorkDir dir;
    const BackupStore store;
    // Directories come before files, and "data" before "data/ui.json" in the row's list, because
    // mkdir makes a single level and write_file needs its folder to be there.
    for (const QString &directory : directories)
        QVERIFY(QDir().mkdir(directory));
    for (const QString &file : files)
        QVERIFY(test_support::write_file(file, "{}"));

    QCOMPARE(store.backup_present(), present);
    // In these rows a present backup and an existing configuration file are the same thing, so one
    // expected value serves both checks.
    QCOMPARE(store.file_exists(BackupStore::kConfigFile), present);
    QCOMPARE(store.file_exists("StartupLogo"), files.contains(QStringLiteral("data/StartupLogo.json")));
}

void TestBackupStore::ensure_keeps_existing_files()
{
    WorkDir dir;
    const BackupStore store;
    store.ensure_directory();
    QVERIFY(QFileInfo(QStringLiteral("data")).isDir());
    QVERIFY(test_support::write_file(QStringLiteral("data/MaskAlarm.json"), "{\"old\": true}"));
    // The second call meets a directory that already holds a file. It must succeed and leave the
    // content alone, so callers may call it before every write without checking first.
    store.ensure_directory();
    QCOMPARE(test_support::read_file(QStringLiteral("data/MaskAlarm.json")), QByteArray("{\"old\": true}"));
}

void TestBackupStore::wipe_empties_the_directory()
{
    WorkDir dir;
    const BackupStore store;
    store.ensure_directory();
    store.write_file(BackupStore::kConfigFile, json::JsonValue(json::JsonValue::Object{}));
    // One file per known resource name, each holding the JSON value null, so the wipe meets a full
    // backup and not just the configuration.
    for (const std::string_view name : ip::kUiResources)
        store.write_file(name, json::JsonValue(nullptr));
    // Entries the store never writes itself: a nested folder and a hidden file. Wiping must go
    // down into folders and must not pass over names starting with a dot.
    QVERIFY(QDir().mkpath(QStringLiteral("data/nested/deeper")));
    QVERIFY(test_support::write_file(QStringLiteral("data/nested/deeper/x.txt"), "x"));
    QVERIFY(test_support::write_file(QStringLiteral("data/.hidden"), "x"));
    QVERIFY(store.backup_present());

    const StoreLock lock(store, StoreLock::Purpose::Write);
    store.wipe(lock);
    QVERIFY(QFileInfo(QStringLiteral("data")).isDir());
    // The directory has to be empty although the lock is still held, which works because the lock
    // file lies beside "data" and not in it.
    QCOMPARE(QDir(QStringLiteral("data")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    QVERIFY(!store.backup_present());

    // Wiping an empty backup directory is fine too.
    store.wipe(lock);
    QVERIFY(QFileInfo(QStringLiteral("data")).isDir());
}

void TestBackupStore::wipe_without_directory_fails()
{
    WorkDir dir;
    const BackupStore store;
    // Taking the lock works without a backup directory. It is made outside the macro, so the
    // expected StoreError can come only from wipe, which must not make the directory either.
    const StoreLock lock(store, StoreLock::Purpose::Write);
    QVERIFY_THROWS_EXCEPTION(StoreError, store.wipe(lock));
    QVERIFY(!QFileInfo::exists(QStringLiteral("data")));
}

void TestBackupStore::failures_are_reported()
{
    WorkDir dir;
    const BackupStore store;
    // No directory to write into.
    QVERIFY_THROWS_EXCEPTION(StoreError, store.write_file(BackupStore::kConfigFile, json::JsonValue(1)));
    // A file where the directory should be.
    QVERIFY(test_support::write_file(QStringLiteral("data"), "not a directory"));
    QVERIFY_THROWS_EXCEPTION(StoreError, store.ensure_directory());
    // The lock is a temporary that lives until the end of the full expression, so it covers the
    // whole wipe and is gone again before the next line.
    QVERIFY_THROWS_EXCEPTION(StoreError, store.wipe(StoreLock(store, StoreLock::Purpose::Write)));
    QCOMPARE(test_support::read_file(QStringLiteral("data")), QByteArray("not a directory"));
    // The file has to go, otherwise the ensure_directory below would throw just as it did above.
    QVERIFY(QFile::remove(QStringLiteral("data")));

    store.ensure_directory();
    QVERIFY_THROWS_EXCEPTION(StoreError, store.read_file("MaskAlarm"));
    QVERIFY(test_support::write_file(QStringLiteral("data/MaskAlarm.json"), "{\"cut off"));
    try {
        // The file is there but ends in the middle of a string. The parse failure must arrive as a
        // StoreError too, so that callers have one type to catch for a missing and for a damaged
        // file.
        store.read_file("MaskAlarm");
        QFAIL("read a file that is not JSON");
    } catch (const StoreError &error) {
        // The message names the file in the platform's own spelling, with backslashes on Windows,
        // so the expected path is converted before it is searched for.
        QVERIFY2(QString::fromUtf8(error.what()).contains(QDir::toNativeSeparators(QStringLiteral("data/MaskAlarm.json"))),
                 error.what());
    }
}

void TestBackupStore::follows_the_working_directory()
{
    WorkDir first;
    const BackupStore store;
    store.ensure_directory();
    store.write_file(BackupStore::kConfigFile, json::JsonValue(1));
    QVERIFY(store.backup_present());
    {
        // Makes another empty directory current for the length of this block, while the store made
        // earlier stays in use. When the block ends the first directory is current again, which is
        // why the last check finds its backup once more.
        WorkDir second;
        // The directory is relative to the working directory at the moment of use.
        QVERIFY(!store.backup_present());
        QVERIFY_THROWS_EXCEPTION(StoreError, store.wipe(StoreLock(store, StoreLock::Purpose::Write)));
    }
    QVERIFY(store.backup_present());
}

void TestBackupStore::transaction_keeps_unwritten_files_and_leaves_nothing_behind()
{
    WorkDir dir;
    const BackupStore store;
    // One file for each way through a commit: "ui.json" gets new bytes, "MaskAlarm.json" is not
    // written, "StrangerWarning.json" is written with the bytes it already has, and "notes.txt" is
    // no backup file at all. "StartupLogo.json", written below, is new.
    lay_out(QStringLiteral("data"), {{QStringLiteral("ui.json"), "1"},
                                     {QStringLiteral("MaskAlarm.json"), "\"earlier\""},
                                     {QStringLiteral("StrangerWarning.json"), "\"same\""},
                                     {QStringLiteral("notes.txt"), "hand-made"}});
    // A fixed time far in the past, so a file that was written again shows by its present-day
    // time. It is in UTC, as is the value read back, so the comparison does not depend on the
    // machine's time zone.
    const QDateTime long_ago(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);
    for (const QString &name : QDir(QStringLiteral("data")).entryList(QDir::Files)) {
        QFile file(QStringLiteral("data/") + name);
        QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(long_ago, QFileDevice::FileModificationTime));
    }
    {
        // The lock is declared before the transaction, so at the end of the block the transaction
        // is destroyed first, while the directory is still held. The checks below run after both
        // are gone and see what is left for good.
        const StoreLock lock(store, StoreLock::Purpose::Write);
        BackupTransaction transaction(store, lock);
        transaction.write_file(BackupStore::kConfigFile, json::JsonValue(2));
        transaction.write_file("StartupLogo", json::JsonValue("logo"));
        transaction.write_file("StrangerWarning", json::JsonValue("same"));
        // Until the commit, the backup directory is as it was.
        QCOMPARE(test_support::read_file(QStringLiteral("data/ui.json")), QByteArray("1"));
        QVERIFY(!QFileInfo::exists(QStringLiteral("data/StartupLogo.json")));
        transaction.commit();
    }
    // What writing the three files one by one into the directory would have given.
    QCOMPARE(test_support::directory_contents(QStringLiteral("data")),
             (Files{{QStringLiteral("ui.json"), "2"},
                    {QStringLiteral("MaskAlarm.json"), "\"earlier\""},
                    {QStringLiteral("StartupLogo.json"), "\"logo\""},
                    {QStringLiteral("StrangerWarning.json"), "\"same\""},
                    {QStringLiteral("notes.txt"), "hand-made"}}));
    QCOMPARE(working_directory_entries(), QStringList{QStringLiteral("data")});
    // A file whose bytes did not change is the same file still (what a history's index goes by); a
    // changed one is new.
    const auto modified = [](const char *name) {
        return QFileInfo(QStringLiteral("data/") + QLatin1String(name)).lastModified().toUTC();
    };
    QCOMPARE(modified("StrangerWarning.json"), long_ago);
    QCOMPARE(modified("MaskAlarm.json"), long_ago);
    QCOMPARE(modified("notes.txt"), long_ago);
    QVERIFY(modified("ui.json") != long_ago);
}

void TestBackupStore::transaction_without_commit_changes_nothing()
{
    WorkDir dir;
    const BackupStore store;
    const Files before{{QStringLiteral("ui.json"), "1"}, {QStringLiteral("MaskAlarm.json"), "2"}};
    lay_out(QStringLiteral("data"), before);
    {
        const StoreLock lock(store, StoreLock::Purpose::Write);
        // Destroyed without a commit. The checks after the block show that the writes reached
        // neither "data" nor a folder left beside it.
        BackupTransaction transaction(store, lock);
        transaction.write_file(BackupStore::kConfigFile, json::JsonValue(3));
        transaction.write_file("MaskAlarm", json::JsonValue(4));
    }
    QCOMPARE(test_support::directory_contents(QStringLiteral("data")), before);
    QCOMPARE(working_directory_entries(), QStringList{QStringLiteral("data")});
}

void TestBackupStore::recover_keeps_one_whole_set_data()
{
    // What a backup killed at some point leaves, and what someone else may have put beside the backup
    // directory: the entries present, which set the directory must hold once the next start has tidied
    // up ("" for none), what must be left beside it, and how many folders are reported as left alone.
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<int>("notes");

    // The three kinds of side folder share one made-up transaction id after the dash. In the rows,
    // an entry is a folder name, optionally followed by a colon and a word saying how to fill it;
    // the test takes them apart again.
    const QString staging = QStringLiteral("data.staging-00000000000000aa");
    const QString ready = QStringLiteral("data.ready-00000000000000aa");
    const QString old = QStringLiteral("data.old-00000000000000aa");
    QTest::newRow("while staging") << QStringList{QStringLiteral("data"), staging} << QStringLiteral("old")
                                   << QStringList{} << 0;
    QTest::newRow("staging, no old set") << QStringList{staging} << QString() << QStringList{} << 0;
    // The new set is complete but the old one is still in its place: the old set stays and the
    // finished one is dropped. Only when "data" itself is gone, as in the next row, does the new
    // set win over the one set aside.
    QTest::newRow("staged, before the swap")
        << QStringList{QStringLiteral("data"), ready} << QStringLiteral("old") << QStringList{} << 0;
    QTest::newRow("in the middle of the swap")
        << QStringList{old, ready} << QStringLiteral("new") << QStringList{} << 0;
    QTest::newRow("swapped, old set not yet removed")
        << QStringList{QStringLiteral("data:new"), old} << QStringLiteral("new") << QStringList{} << 0;
    QTest::newRow("swapped, marker not yet removed")
        << QStringList{QStringLiteral("data:new+marker"), old} << QStringLiteral("new") << QStringList{} << 0;
    QTest::newRow("only the old set beside") << QStringList{old} << QStringLiteral("old") << QStringList{} << 0;
    QTest::newRow("nothing left over") << QStringList{QStringLiteral("data")} << QStringLiteral("old")
                                       << QStringList{} << 0;
    // The marker lists four files and one is there, so the new set does not count as whole and the
    // one set aside is brought back. The folder is still known as the store's own, so it is
    // removed and not reported.
    QTest::newRow("new set half removed") << QStringList{old, ready + QStringLiteral(":partial")}
                                          << QStringLiteral("old") << QStringList{} << 0;
    // Without a marker nothing shows that the folder came from a transaction, so it must be
    // neither used nor deleted, but left and reported.
    QTest::newRow("new set without its marker")
        << QStringList{old, ready + QStringLiteral(":foreign")} << QStringLiteral("old") << QStringList{ready} << 1;
    // The test writes the id ending in "aa" into the marker of every plain ready folder, so in a
    // folder named with "bb" name and marker disagree, and the folder is treated as someone
    // else's.
    QTest::newRow("marker of another transaction")
        << QStringList{old, QStringLiteral("data.ready-00000000000000bb")} << QStringLiteral("old")
        << QStringList{QStringLiteral("data.ready-00000000000000bb")} << 1;
    QTest::newRow("a folder named like ours, made by hand")
        << QStringList{QStringLiteral("data"), QStringLiteral("data.old:foreign")} << QStringLiteral("old")
        << QStringList{QStringLiteral("data.old")} << 1;
    // No set is expected: a folder without a marker is not turned into the backup, even when there
    // is nothing else to start from.
    QTest::newRow("the backup moved aside by hand")
        << QStringList{QStringLiteral("data.old:foreign")} << QString() << QStringList{QStringLiteral("data.old")}
        << 1;
    QTest::newRow("a staging folder made by hand")
        << QStringList{QStringLiteral("data"), QStringLiteral("data.staging:foreign")} << QStringLiteral("old")
        << QStringList{QStringLiteral("data.staging")} << 1;
}

void TestBackupStore::recover_keeps_one_whole_set()
{
    QFETCH(QStringList, left);
    QFETCH(QString, expected);
    QFETCH(QStringList, kept);
    QFETCH(int, notes);
    WorkDir dir;
    const Files foreign{{QStringLiteral("notes.txt"), "mine"}};
    for (const QString &entry : left) {
        // For "data.ready-00000000000000aa:partial" this gives that folder without the colon part,
        // "partial" as how, and "00000000000000aa" as id. A name without a dash, such as "data",
        // has an empty id. The word after the colon is tested before the folder name, or
        // "data:new" would be filled with the old set.
        const QString folder = entry.section(u':', 0, 0);
        const QString how = entry.section(u':', 1);
        const QString id = folder.section(u'-', 1);
        if (how == QStringLiteral("foreign"))
            lay_out(folder, foreign);
        else if (how == QStringLiteral("new"))
            lay_out(folder, kNewSet);
        else if (how == QStringLiteral("new+marker"))
            lay_out_ours(folder, QStringLiteral("00000000000000aa"), QStringLiteral("complete"), kNewSet, kNewSet);
        else if (how == QStringLiteral("partial")) // its marker lists more than is left
            lay_out_ours(folder, id, QStringLiteral("complete"), {{QStringLiteral("ui.json"), "\"new\""}}, kNewSet);
        else if (folder == QStringLiteral("data"))
            lay_out(folder, kOldSet);
        else if (folder.startsWith(QStringLiteral("data.old")))
            lay_out_ours(folder, id, QStringLiteral("set-aside"), kOldSet, kOldSet);
        else if (folder.startsWith(QStringLiteral("data.ready")))
            lay_out_ours(folder, QStringLiteral("00000000000000aa"), QStringLiteral("complete"), kNewSet, kNewSet);
        else // a staging folder is half built: never to be trusted
            lay_out_ours(folder, id, QStringLiteral("staging"), {{QStringLiteral("ui.json"), "\"ha"}}, {});
    }
    // Taken before recover runs, because the folders to be kept must come out with the same
    // contents, not just still exist.
    QMap<QString, Files> kept_before;
    for (const QString &folder : kept)
        kept_before[folder] = test_support::directory_contents(folder);
    const BackupStore store;
    QStringList reported;
    {
        // The block ends the lock before the second recovery below takes its own; two locks on one
        // directory cannot be held at once, not even within one process.
        const StoreLock lock(store, StoreLock::Purpose::Write);
        reported = store.recover(lock);
    }
    QCOMPARE(reported.size(), notes);

    QStringList entries = kept;
    if (!expected.isEmpty())
        entries << QStringLiteral("data");
    entries.sort();
    QCOMPARE(working_directory_entries(), entries);
    // What was left alone is exactly as it was.
    for (const QString &folder : kept)
        QCOMPARE(test_support::directory_contents(folder), kept_before[folder]);
    if (!expected.isEmpty())
        QCOMPARE(test_support::directory_contents(QStringLiteral("data")),
                 expected == QStringLiteral("old") ? kOldSet : kNewSet);
    // A second start finds nothing to do.
    const StoreLock lock(store, StoreLock::Purpose::Write);
    // Folders left alone are still there, so they are reported again. The number of notes
    // therefore stays the same instead of dropping to 0.
    QCOMPARE(store.recover(lock).size(), notes);
    QCOMPARE(working_directory_entries(), entries);
}

void TestBackupStore::a_kill_at_any_step_leaves_one_whole_set()
{
    // Each file-system step of a commit, in turn, is the last one to happen, as if the process had been
    // killed right after it; the next start must find one whole set, the old or the new, and nothing else.
    for (int killed_at = 0;; ++killed_at) {
        // Made anew in each round, so every kill point starts from the untouched old set.
        WorkDir dir;
        lay_out(QStringLiteral("data"), kOldSet);
        auto fs = std::make_shared<RefusingFileSystem>();
        fs->killed_at = killed_at;
        const BackupStore store(QStringLiteral("data"), fs);
        bool committed = true;
        // The refused step may surface from the transaction or its commit. From then on this file
        // system refuses each further rename and removal, including those asked for while the
        // exception unwinds, so what lies on disk stays as at the moment of the kill.
        try {
            const StoreLock lock(store, StoreLock::Purpose::Write);
            BackupTransaction transaction(store, lock);
            write_new_values(transaction);
            transaction.commit();
        } catch (const StoreError &) {
            committed = false;
        }
        // The loop needs no number of steps given to it. If a full commit takes N steps, killed_at
        // N-1 still refuses the last one and leaves steps at N or more, while killed_at N lets 0
        // to N-1 pass and leaves steps at N, which is not above killed_at. That round is checked
        // like the others and then ends the loop.
        const bool ran_to_the_end = fs->steps <= killed_at;

        // Uses the ordinary file system, as a new process would, and not the one that is still
        // refusing.
        const BackupStore next_start;
        const StoreLock lock(next_start, StoreLock::Purpose::Write);
        QVERIFY2(next_start.recover(lock).isEmpty(), qPrintable(QString::number(killed_at)));
        QCOMPARE(working_directory_entries(), QStringList{QStringLiteral("data")});
        const Files contents = test_support::directory_contents(QStringLiteral("data"));
        QVERIFY2(contents == kOldSet || contents == kNewSet, qPrintable(QStringLiteral("killed at step %1: %2")
                                                                            .arg(killed_at)
                                                                            .arg(contents.keys().join(u','))));
        // The reverse is not demanded: a commit that threw may have been stopped before or after
        // the new set became the valid one, so either whole set is right then.
        if (committed)
            QCOMPARE(contents, kNewSet);
        if (ran_to_the_end)
            break;
    }
}

void TestBackupStore::refused_renames_leave_the_old_set_data()
{
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<int>("busy");
    QTest::addColumn<int>("removals");
    QTest::addColumn<bool>("committed");
    QTest::addColumn<int>("warnings");

    // Windows refuses to rename a folder while another program holds a file in it.
    QTest::newRow("directory held") << QStringList{QStringLiteral("/data")} << 0 << -1 << false << 0;
    QTest::newRow("new set refused") << QStringList{QStringLiteral("data.ready-")} << 0 << -1 << false << 0;
    // Three Busy answers and then success, so the commit must try again instead of giving up at
    // the first one. The next row stays busy for 100 answers, and there the commit has to give up
    // and report the failure.
    QTest::newRow("held for a moment") << QStringList{QStringLiteral("/data")} << 3 << -1 << true << 0;
    QTest::newRow("held for good") << QStringList{QStringLiteral("/data")} << 100 << -1 << false << 0;
    // Neither the new set nor the old one can be put back, and the new set can be removed only in part.
    QTest::newRow("every rename and the clean-up refused")
        << QStringList{QStringLiteral("data.ready-"), QStringLiteral("data.old-")} << 0 << 2 << false << 0;
    // The new set is in place when its marker and the old set cannot be removed: made, with one warning.
    QTest::newRow("tidying after the swap refused") << QStringList{} << 0 << 0 << true << 1;
}

void TestBackupStore::refused_renames_leave_the_old_set()
{
    QFETCH(QStringList, refused);
    QFETCH(int, busy);
    QFETCH(int, removals);
    QFETCH(bool, committed);
    QFETCH(int, warnings);
    WorkDir dir;
    lay_out(QStringLiteral("data"), kOldSet);
    auto fs = std::make_shared<RefusingFileSystem>();
    // The store holds the same object through the shared pointer, so settings changed here, even
    // after the store is made, take effect on its next step.
    fs->refused_renames = refused;
    fs->busy_before_done = busy;
    const BackupStore store(QStringLiteral("data"), fs);
    bool threw = false;
    QStringList warned;
    try {
        const StoreLock lock(store, StoreLock::Purpose::Write);
        BackupTransaction transaction(store, lock);
        write_new_values(transaction);
        // Set after the writes, so building the new set is not affected by the limit; it applies
        // to the commit and to whatever the transaction removes when it is destroyed.
        fs->removals_allowed = removals;
        warned = transaction.commit();
    } catch (const StoreError &) {
        threw = true;
    }
    QCOMPARE(threw, !committed);
    QCOMPARE(warned.size(), warnings);
    // The list is empty when the commit threw or had nothing to say, so first() may be called only
    // under this condition.
    if (warnings > 0)
        QVERIFY2(warned.first().startsWith(QStringLiteral("the backup is in place, but ")), qPrintable(warned.first()));

    // The next start, on a file system that refuses nothing.
    const BackupStore next_start;
    const StoreLock lock(next_start, StoreLock::Purpose::Write);
    // What a refused commit left behind carries the store's own marker, so recovery tidies it up
    // without reporting a folder. The working directory then holds "data" alone.
    QCOMPARE(next_start.recover(lock), QStringList());
    QCOMPARE(working_directory_entries(), QStringList{QStringLiteral("data")});
    QCOMPARE(test_support::directory_contents(QStringLiteral("data")), committed ? kNewSet : kOldSet);
}

void TestBackupStore::only_regular_files_are_carried_over_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("dangling link") << QStringLiteral("dangling link");
    QTest::newRow("fifo") << QStringLiteral("fifo");
}

void TestBackupStore::only_regular_files_are_carried_over()
{
    QFETCH(QString, kind);
    WorkDir dir;
    lay_out(QStringLiteral("data"), kOldSet);
    const QString odd = QStringLiteral("data/odd");
    if (kind == QStringLiteral("folder")) {
        // The folder case runs on every platform. The other two need POSIX, and elsewhere their
        // rows are skipped, not failed.
        QVERIFY(QDir().mkdir(odd));
    } else {
#ifdef Q_OS_UNIX
        if (kind == QStringLiteral("fifo"))
            QCOMPARE(QProcess::execute(QStringLiteral("mkfifo"), {odd}), 0);
        else
            QVERIFY(QFile::link(QStringLiteral("nowhere"), odd));
#else
        QSKIP("pipes and links are made with POSIX tools");
#endif
    }
    const BackupStore store;
    const StoreLock lock(store, StoreLock::Purpose::Write);
    try {
        // The refusal has to come from the constructor, before a value is written. Reaching the
        // next line means that the odd entry was not noticed.
        BackupTransaction transaction(store, lock);
        QFAIL("a backup started over an entry it cannot carry over");
    } catch (const StoreError &error) {
        // At once, naming the entry: the FIFO is never opened, so nothing hangs.
        QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("odd")), error.what());
    }
    // The failed start must not leave a half-built staging folder beside the directory.
    QCOMPARE(working_directory_entries(), QStringList{QStringLiteral("data")});
    // The old set as it was; the odd entry is looked at, never opened.
    QStringList names = kOldSet.keys();
    names << QStringLiteral("odd");
    names.sort();
    // Qt lists pipes and dangling links only with the System filter; without it the odd entry
    // would be missing from the result in those two rows.
    QCOMPARE(QDir(QStringLiteral("data")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name),
             names);
    // Reading the known names one by one keeps the test itself from opening the pipe, which would
    // block as nobody writes to it.
    for (auto it = kOldSet.begin(); it != kOldSet.end(); ++it)
        QCOMPARE(test_support::read_file(QStringLiteral("data/") + it.key()), it.value());
}

void TestBackupStore::names_differing_in_case_are_one_file_where_the_file_system_says_so_data()
{
    QTest::addColumn<bool>("case_sensitive");
    QTest::addColumn<Files>("expected");
    // On NTFS the old "UI.json" is the file the new "ui.json" replaced: carried over, it would put the old
    // configuration back over the new one.
    QTest::newRow("case ignored") << false << Files{{QStringLiteral("ui.json"), "\"new\""},
                                                    {QStringLiteral("maskalarm.json"), "\"kept\""}};
    // The old "UI.json" and the new "ui.json" are two files here, so the old one is carried over
    // like other unwritten files. In both rows "maskalarm.json" keeps its spelling and content,
    // since no resource of that name is written.
    QTest::newRow("case kept") << true << Files{{QStringLiteral("UI.json"), "\"old\""},
                                                {QStringLiteral("ui.json"), "\"new\""},
                                                {QStringLiteral("maskalarm.json"), "\"kept\""}};
}

void TestBackupStore::names_differing_in_case_are_one_file_where_the_file_system_says_so()
{
    QFETCH(bool, case_sensitive);
    QFETCH(Files, expected);
#ifdef Q_OS_WIN
    // The test lays out and expects real files, so where the disk cannot hold both spellings the
    // expected result cannot exist, whatever the replaced answer says.
    if (case_sensitive)
        QSKIP("two names that differ only in case are one file here");
#endif
    WorkDir dir;
    lay_out(QStringLiteral("data"), {{QStringLiteral("UI.json"), "\"old\""}, {QStringLiteral("maskalarm.json"), "\"kept\""}});
    auto fs = std::make_shared<RefusingFileSystem>();
    fs->case_sensitive = case_sensitive;
    const BackupStore store(QStringLiteral("data"), fs);
    {
        const StoreLock lock(store, StoreLock::Purpose::Write);
        BackupTransaction transaction(store, lock);
        transaction.write_file(BackupStore::kConfigFile, json::JsonValue("new"));
        QCOMPARE(transaction.commit(), QStringList());
    }
    QCOMPARE(test_support::directory_contents(QStringLiteral("data")), expected);
}

void TestBackupStore::a_folder_past_260_characters()
{
    // Windows takes such a path only in its long form; the swap of a new set is where it was missed.
    WorkDir dir;
    // Each turn adds a slash and a name of 50 characters until the absolute path is longer than
    // 300. The length is split over several levels because file systems also limit a single name,
    // commonly to 255; these take 68 bytes in UTF-8.
    QString folder = QStringLiteral("sites");
    while (QDir(folder).absolutePath().size() <= 300)
        folder += QStringLiteral("/長い名前のフォルダ_") + QString(40, u'x');
    const BackupStore store(folder);
    lay_out(folder, {{QStringLiteral("ui.json"), "1"}});
    // Two rounds, so the second commit replaces a set that the first one swapped in, and not just
    // the files laid out by hand. The value goes from 1 to 2 to 3, and each round gives its lock
    // back before the next takes one.
    for (int round = 2; round <= 3; ++round) {
        const StoreLock lock(store, StoreLock::Purpose::Write);
        BackupTransaction transaction(store, lock);
        transaction.write_file(BackupStore::kConfigFile, json::JsonValue(round));
        transaction.commit();
    }
    QCOMPARE(store.read_file(BackupStore::kConfigFile), json::JsonValue(3));
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("ui.json")});
}

void TestBackupStore::a_linked_directory_stays_a_link()
{
#ifndef Q_OS_UNIX
    QSKIP("symbolic links need privileges on Windows");
#else
    WorkDir dir;
    lay_out(QStringLiteral("elsewhere/real"), kOldSet);
    // The store is given the link's name. Renaming "data" itself during the swap would put a plain
    // folder in place of the link and leave the real directory with the old set; the checks below
    // would catch both.
    QVERIFY(QFile::link(QStringLiteral("elsewhere/real"), QStringLiteral("data")));
    const BackupStore store;
    {
        const StoreLock lock(store, StoreLock::Purpose::Write);
        BackupTransaction transaction(store, lock);
        write_new_values(transaction);
        transaction.commit();
    }
    QVERIFY(QFileInfo(QStringLiteral("data")).isSymLink());
    QCOMPARE(test_support::directory_contents(QStringLiteral("elsewhere/real")), kNewSet);
    // Staged and swapped beside the target, and the lock too: nothing is left there or here.
    QCOMPARE(QDir(QStringLiteral("elsewhere")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("real")});
    // The link and the folder it leads to are expected entries, and nothing more: a side folder
    // made next to the link instead of next to its target would show up here.
    QCOMPARE(working_directory_entries(), (QStringList{QStringLiteral("data"), QStringLiteral("elsewhere")}));

    // Clearing empties the target and keeps the link.
    const StoreLock lock(store, StoreLock::Purpose::Write);
    store.wipe(lock);
    QVERIFY(QFileInfo(QStringLiteral("data")).isSymLink());
    QCOMPARE(test_support::directory_contents(QStringLiteral("elsewhere/real")), Files());
#endif
}

void TestBackupStore::the_working_directory_is_never_the_backup_data()
{
    QTest::addColumn<QString>("directory");
    QTest::newRow("itself") << QStringLiteral(".");
    // The folder "sub" laid out by the test makes this path resolve. Comparing the text with "."
    // would miss it; the path has to be resolved first.
    QTest::newRow("itself, spelled long") << QStringLiteral("./sub/..");
    QTest::newRow("its parent") << QStringLiteral("..");
}

void TestBackupStore::the_working_directory_is_never_the_backup()
{
    QFETCH(QString, directory);
    WorkDir dir;
    lay_out(QStringLiteral("sub"), {{QStringLiteral("ui.json"), "1"}});
    QVERIFY(test_support::write_file(QStringLiteral("keep.txt"), "mine"));
    // Taken before the store is used, so that a single file touched by the refused calls makes the
    // last comparison fail.
    const QMap<QString, QByteArray> before = test_support::directory_contents(QStringLiteral("."));
    const BackupStore store(directory);
    const StoreLock lock(store, StoreLock::Purpose::Write);
    // The lock can be had even for such a directory. The refusal comes from the transaction's
    // constructor and, on the next line, from wipe, so both ways of replacing or emptying a
    // directory are covered.
    QVERIFY_THROWS_EXCEPTION(StoreError, BackupTransaction(store, lock));
    QVERIFY_THROWS_EXCEPTION(StoreError, store.wipe(lock));
    QCOMPARE(test_support::directory_contents(QStringLiteral(".")), before);
}

void TestBackupStore::foreign_entries_are_found_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("foreign");
    QTest::newRow("a whole backup") << QStringList{QStringLiteral("ui.json"), QStringLiteral("StartupLogo.json")}
                                    << QString();
    // The marker is the store's own file, so finding it in the directory must not make the backup
    // look like someone else's.
    QTest::newRow("a backup and its marker")
        << QStringList{QStringLiteral("ui.json"), QStringLiteral(".velmora-set")} << QString();
    QTest::newRow("someone's documents") << QStringList{QStringLiteral("ui.json"), QStringLiteral("report.docx")}
                                         << QStringLiteral("report.docx");
    // The name alone is not enough: a folder called "ui.json" counts as foreign. The trailing
    // slash tells the test to make a folder; the expected name comes without it.
    QTest::newRow("a folder named like a backup file") << QStringList{QStringLiteral("ui.json/")}
                                                       << QStringLiteral("ui.json");
}

void TestBackupStore::foreign_entries_are_found()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, foreign);
    WorkDir dir;
    QVERIFY(QDir().mkdir(QStringLiteral("data")));
    for (const QString &entry : entries) {
        if (entry.endsWith(u'/'))
            QVERIFY(QDir().mkpath(QStringLiteral("data/") + entry));
        else
            QVERIFY(test_support::write_file(QStringLiteral("data/") + entry, "{}"));
    }
    QCOMPARE(BackupStore().first_foreign_entry(), foreign);
}

void TestBackupStore::one_operation_at_a_time()
{
    WorkDir dir;
    const BackupStore store;
    const StoreLock held(store, StoreLock::Purpose::Write);
    try {
        // Waits up to 50 ms for a lock that this same process holds and then throws. The lock
        // therefore also keeps two operations in one process apart, and the holder it names is
        // this process.
        const StoreLock second(store, StoreLock::Purpose::Write, std::chrono::milliseconds(50));
        QFAIL("two operations held one backup directory");
    } catch (const StoreBusy &busy) {
        QCOMPARE(busy.holder(), QCoreApplication::applicationPid());
        QVERIFY2(QString::fromUtf8(busy.what()).contains(QString::number(QCoreApplication::applicationPid())),
                 busy.what());
    }
    // Another directory is another lock.
    const BackupStore other(QStringLiteral("other"));
    // With no waiting time, this throws at once if the first lock covers more than its own
    // directory. The directory "other" does not exist and need not.
    const StoreLock beside(other, StoreLock::Purpose::Write, std::chrono::milliseconds(0));
}

void TestBackupStore::a_lock_left_without_its_number_is_taken_over()
{
    // A run killed between making the lock file and writing its number into it leaves it empty. While
    // it is fresh its maker may still be writing: the lock waits. Seconds later it has no maker: taken.
    WorkDir dir;
    const BackupStore store;
    QVERIFY(test_support::write_file(QStringLiteral("data.lock"), QByteArray()));
    // The file was made a moment ago, so its emptiness does not yet prove that its maker is gone;
    // after 100 ms the attempt ends in StoreBusy.
    QVERIFY_THROWS_EXCEPTION(StoreBusy, StoreLock(store, StoreLock::Purpose::Write, std::chrono::milliseconds(100)));
    {
        QFile lock(QStringLiteral("data.lock"));
        QVERIFY(lock.open(QIODevice::ReadWrite));
        // Setting the time needs an open file, and the block closes it again before the lock is
        // tried. Moving the time back 60 seconds stands in for a real wait.
        QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    }
    const StoreLock lock(store, StoreLock::Purpose::Write, std::chrono::milliseconds(0));
    // The file now starts with this process's number on a line of its own, so the lock was really
    // taken over and not just passed by.
    QVERIFY(test_support::read_file(QStringLiteral("data.lock"))
                .startsWith(QByteArray::number(QCoreApplication::applicationPid()) + '\n'));
}

void TestBackupStore::a_lock_whose_number_was_reused_is_taken_over()
{
#ifndef Q_OS_LINUX
    QSKIP("process numbers and start times are read from /proc");
#else
    WorkDir dir;
    // A lock that a killed run left an hour ago, whose number the system has since given to another
    // process of the same name (numbers wrap at 32768 here): that process did not write it.
    QProcess later;
    later.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(later.waitForStarted());
    QByteArray text;
    {
        // A real QLockFile supplies text in the format Qt writes on this machine. It is read while
        // the probe is held, because QLockFile removes its file when it lets go.
        QLockFile probe(QStringLiteral("probe.lock"));
        QVERIFY(probe.tryLock(0));
        text = test_support::read_file(QStringLiteral("probe.lock"));
    }
    QList<QByteArray> lines = text.split('\n');
    QVERIFY(lines.size() >= 3);
    // The number and the name now belong to the running "sleep" process, and the other lines stay
    // as Qt wrote them. A check of number and name alone would find a living owner and wait.
    lines[0] = QByteArray::number(later.processId());
    lines[1] = "sleep";
    QVERIFY(test_support::write_file(QStringLiteral("data.lock"), lines.join('\n')));
    {
        QFile lock(QStringLiteral("data.lock"));
        QVERIFY(lock.open(QIODevice::ReadWrite));
        // The lock file is now an hour old, while "sleep" was started a moment ago. A process that
        // began after the file was written cannot have written it, and this is what has to decide
        // that the lock is stale.
        QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    const BackupStore store;
    const StoreLock lock(store, StoreLock::Purpose::Write, std::chrono::milliseconds(0));
    QVERIFY(test_support::read_file(QStringLiteral("data.lock"))
                .startsWith(QByteArray::number(QCoreApplication::applicationPid()) + '\n'));
    // Ends the helper now instead of letting it run out its 30 seconds. If a check above returns
    // early, the QProcess destructor kills it.
    later.kill();
    later.waitForFinished();
#endif
}

// Makes a main with a QCoreApplication and no window system, so the tests run on a machine without
// a display. The moc file is included because the class with Q_OBJECT is declared in this .cpp and
// not in a header.
QTEST_GUILESS_MAIN(TestBackupStore)
#include "tst_backup_store.moc"
