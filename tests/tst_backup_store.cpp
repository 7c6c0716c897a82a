#include "ip/backup_store.h"
#include "ip/resource_list.h"

#include "test_support.h"

#include <QDir>
#include <QMap>
#include <QTest>

using ip::BackupStore;
using ip::BackupTransaction;
using ip::JsonValue;
using ip::StoreError;
using test_support::WorkDir;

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
};

namespace {

// Lays out a directory of files: name -> content; a name ending in "/" is an empty directory.
void lay_out(const QString &directory, const QMap<QString, QByteArray> &files)
{
    QVERIFY(QDir().mkpath(directory));
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString path = directory + u'/' + it.key();
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(test_support::write_file(path, it.value()));
    }
}

QStringList working_directory_entries()
{
    return QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

using Files = QMap<QString, QByteArray>;

} // namespace

void TestBackupStore::writes_file_form_and_reads_it_back()
{
    WorkDir dir;
    const BackupStore store;
    store.ensure_directory();
    JsonValue config(JsonValue::Object{});
    config.set("title", "ようこそ");
    config.set("volume", 80);
    config.set("threshold", 37.5);
    config.set("screens", JsonValue::Array{"clock", JsonValue::Object{}});
    store.write_file(BackupStore::kConfigFile, config);

    QCOMPARE(store.file_path(BackupStore::kConfigFile), QStringLiteral("data/ui.json"));
    QCOMPARE(
        test_support::read_file(dir.file(QStringLiteral("data/ui.json"))),
        QByteArray(
            R"({"title": "\u3088\u3046\u3053\u305d", "volume": 80, "threshold": 37.5, "screens": ["clock", {}]})"));
    QCOMPARE(store.read_file(BackupStore::kConfigFile), config);

    // A rewrite replaces the whole file, never appends to it.
    store.write_file(BackupStore::kConfigFile, JsonValue(JsonValue::Array{}));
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
    QTest::newRow("resources only") << QStringList{QStringLiteral("data/StartupLogo.json"),
                                                   QStringLiteral("data/MaskAlarm.json")}
                                    << QStringList{QStringLiteral("data")} << false;
    QTest::newRow("ui.json only") << QStringList{QStringLiteral("data/ui.json")} << QStringList{QStringLiteral("data")}
                                  << true;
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
    for (const QString &directory : directories)
        QVERIFY(QDir().mkdir(directory));
    for (const QString &file : files)
        QVERIFY(test_support::write_file(file, "{}"));

    QCOMPARE(store.backup_present(), present);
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
    store.ensure_directory();
    QCOMPARE(test_support::read_file(QStringLiteral("data/MaskAlarm.json")), QByteArray("{\"old\": true}"));
}

void TestBackupStore::wipe_empties_the_directory()
{
    WorkDir dir;
    const BackupStore store;
    store.ensure_directory();
    store.write_file(BackupStore::kConfigFile, JsonValue(JsonValue::Object{}));
    for (const std::string_view name : ip::kUiResources)
        store.write_file(name, JsonValue(nullptr));
    QVERIFY(QDir().mkpath(QStringLiteral("data/nested/deeper")));
    QVERIFY(test_support::write_file(QStringLiteral("data/nested/deeper/x.txt"), "x"));
    QVERIFY(test_support::write_file(QStringLiteral("data/.hidden"), "x"));
    QVERIFY(store.backup_present());

    store.wipe();
    QVERIFY(QFileInfo(QStringLiteral("data")).isDir());
    QCOMPARE(QDir(QStringLiteral("data")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    QVERIFY(!store.backup_present());

    // Wiping an empty backup directory is fine too.
    store.wipe();
    QVERIFY(QFileInfo(QStringLiteral("data")).isDir());
}

void TestBackupStore::wipe_without_directory_fails()
{
    WorkDir dir;
    const BackupStore store;
    QVERIFY_THROWS_EXCEPTION(StoreError, store.wipe());
    QVERIFY(!QFileInfo::exists(QStringLiteral("data")));
}

void TestBackupStore::failures_are_reported()
{
    WorkDir dir;
    const BackupStore store;
    // No directory to write into.
    QVERIFY_THROWS_EXCEPTION(StoreError, store.write_file(BackupStore::kConfigFile, JsonValue(1)));
    // A file where the directory should be.
    QVERIFY(test_support::write_file(QStringLiteral("data"), "not a directory"));
    QVERIFY_THROWS_EXCEPTION(StoreError, store.ensure_directory());
    QVERIFY_THROWS_EXCEPTION(StoreError, store.wipe());
    QCOMPARE(test_support::read_file(QStringLiteral("data")), QByteArray("not a directory"));
    QVERIFY(QFile::remove(QStringLiteral("data")));

    store.ensure_directory();
    QVERIFY_THROWS_EXCEPTION(StoreError, store.read_file("MaskAlarm"));
    QVERIFY(test_support::write_file(QStringLiteral("data/MaskAlarm.json"), "{\"cut off"));
    try {
        store.read_file("MaskAlarm");
        QFAIL("read a file that is not JSON");
    } catch (const StoreError &error) {
        QVERIFY2(QByteArray(error.what()).contains("data/MaskAlarm.json"), error.what());
    }
}

void TestBackupStore::follows_the_working_directory()
{
    WorkDir first;
    const BackupStore store;
    store.ensure_directory();
    store.write_file(BackupStore::kConfigFile, JsonValue(1));
    QVERIFY(store.backup_present());
    {
        WorkDir second;
        // The directory is relative to the working directory at the moment of use.
        QVERIFY(!store.backup_present());
        QVERIFY_THROWS_EXCEPTION(StoreError, store.wipe());
    }
    QVERIFY(store.backup_present());
}

void TestBackupStore::transaction_keeps_unwritten_files_and_leaves_nothing_behind()
{
    WorkDir dir;
    const BackupStore store;
    lay_out(QStringLiteral("data"), {{QStringLiteral("ui.json"), "1"},
                                     {QStringLiteral("MaskAlarm.json"), "\"earlier\""},
                                     {QStringLiteral("notes/keep.txt"), "hand-made"}});
    {
        BackupTransaction transaction(store);
        transaction.write_file(BackupStore::kConfigFile, JsonValue(2));
        transaction.write_file("StartupLogo", JsonValue("logo"));
        // Until the commit, the backup directory is as it was.
        QCOMPARE(test_support::read_file(QStringLiteral("data/ui.json")), QByteArray("1"));
        QVERIFY(!QFileInfo::exists(QStringLiteral("data/StartupLogo.json")));
        transaction.commit();
    }
    // What writing the two files one by one into the directory would have given.
    QCOMPARE(test_support::directory_contents(QStringLiteral("data")),
             (Files{{QStringLiteral("ui.json"), "2"},
                    {QStringLiteral("MaskAlarm.json"), "\"earlier\""},
                    {QStringLiteral("StartupLogo.json"), "\"logo\""},
                    {QStringLiteral("notes/keep.txt"), "hand-made"}}));
    QCOMPARE(working_directory_entries(), QStringList{QStringLiteral("data")});
}

void TestBackupStore::transaction_without_commit_changes_nothing()
{
    WorkDir dir;
    const BackupStore store;
    const Files before{{QStringLiteral("ui.json"), "1"}, {QStringLiteral("MaskAlarm.json"), "2"}};
    lay_out(QStringLiteral("data"), before);
    {
        BackupTransaction transaction(store);
        transaction.write_file(BackupStore::kConfigFile, JsonValue(3));
        transaction.write_file("MaskAlarm", JsonValue(4));
    }
    QCOMPARE(test_support::directory_contents(QStringLiteral("data")), before);
    QCOMPARE(working_directory_entries(), QStringList{QStringLiteral("data")});
}

void TestBackupStore::recover_keeps_one_whole_set_data()
{
    // What a backup killed at each point of its swap leaves: the directories present, and which set
    // the backup directory must hold once the next start has tidied up.
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QString>("expected");

    QTest::newRow("while staging") << QStringList{QStringLiteral("data"), QStringLiteral("data.staging")}
                                   << QStringLiteral("old");
    QTest::newRow("staging, no old set") << QStringList{QStringLiteral("data.staging")} << QString();
    QTest::newRow("staged, before the swap")
        << QStringList{QStringLiteral("data"), QStringLiteral("data.ready")} << QStringLiteral("old");
    QTest::newRow("in the middle of the swap")
        << QStringList{QStringLiteral("data.old"), QStringLiteral("data.ready")} << QStringLiteral("new");
    QTest::newRow("swapped, old set not yet removed")
        << QStringList{QStringLiteral("data:new"), QStringLiteral("data.old")} << QStringLiteral("new");
    QTest::newRow("only the old set beside") << QStringList{QStringLiteral("data.old")} << QStringLiteral("old");
    QTest::newRow("nothing left over") << QStringList{QStringLiteral("data")} << QStringLiteral("old");
}

void TestBackupStore::recover_keeps_one_whole_set()
{
    QFETCH(QStringList, left);
    QFETCH(QString, expected);
    WorkDir dir;
    const Files old_set{{QStringLiteral("ui.json"), "\"old\""}, {QStringLiteral("MaskAlarm.json"), "\"old\""}};
    const Files new_set{{QStringLiteral("ui.json"), "\"new\""}, {QStringLiteral("StartupLogo.json"), "\"new\""}};
    for (const QString &entry : left) {
        if (entry == QStringLiteral("data:new"))
            lay_out(QStringLiteral("data"), new_set);
        else if (entry == QStringLiteral("data") || entry == QStringLiteral("data.old"))
            lay_out(entry, old_set);
        else if (entry == QStringLiteral("data.ready"))
            lay_out(entry, new_set);
        else // a staging directory is half built: never to be trusted
            lay_out(entry, {{QStringLiteral("ui.json"), "\"ha"}});
    }
    const BackupStore store;
    store.recover();

    if (expected.isEmpty()) {
        QCOMPARE(working_directory_entries(), QStringList());
        return;
    }
    QCOMPARE(working_directory_entries(), QStringList{QStringLiteral("data")});
    QCOMPARE(test_support::directory_contents(QStringLiteral("data")),
             expected == QStringLiteral("old") ? old_set : new_set);
    // A second start finds nothing to do.
    store.recover();
    QCOMPARE(working_directory_entries(), QStringList{QStringLiteral("data")});
}

QTEST_GUILESS_MAIN(TestBackupStore)
#include "tst_backup_store.moc"
