#include "ip/backup_store.h"
#include "ip/resource_list.h"

#include "test_support.h"

#include <QDir>
#include <QTest>

namespace store = ip::backup_store;
using ip::JsonValue;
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
};

void TestBackupStore::writes_file_form_and_reads_it_back()
{
    WorkDir dir;
    store::ensure_directory();
    JsonValue config(JsonValue::Object{});
    config.set("title", "ようこそ");
    config.set("volume", 80);
    config.set("threshold", 37.5);
    config.set("screens", JsonValue::Array{"clock", JsonValue::Object{}});
    store::write_file(store::kConfigFile, config);

    QCOMPARE(store::file_path(store::kConfigFile), QStringLiteral("data/ui.json"));
    QCOMPARE(
        test_support::read_file(dir.file(QStringLiteral("data/ui.json"))),
        QByteArray(
            R"({"title": "\u3088\u3046\u3053\u305d", "volume": 80, "threshold": 37.5, "screens": ["clock", {}]})"));
    QCOMPARE(store::read_file(store::kConfigFile), config);

    // A rewrite replaces the whole file, never appends to it.
    store::write_file(store::kConfigFile, JsonValue(JsonValue::Array{}));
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
    for (const QString &directory : directories)
        QVERIFY(QDir().mkdir(directory));
    for (const QString &file : files)
        QVERIFY(test_support::write_file(file, "{}"));

    QCOMPARE(store::backup_present(), present);
    QCOMPARE(store::file_exists(store::kConfigFile), present);
    QCOMPARE(store::file_exists("StartupLogo"), files.contains(QStringLiteral("data/StartupLogo.json")));
}

void TestBackupStore::ensure_keeps_existing_files()
{
    WorkDir dir;
    store::ensure_directory();
    QVERIFY(QFileInfo(QStringLiteral("data")).isDir());
    QVERIFY(test_support::write_file(QStringLiteral("data/MaskAlarm.json"), "{\"old\": true}"));
    store::ensure_directory();
    QCOMPARE(test_support::read_file(QStringLiteral("data/MaskAlarm.json")), QByteArray("{\"old\": true}"));
}

void TestBackupStore::wipe_empties_the_directory()
{
    WorkDir dir;
    store::ensure_directory();
    store::write_file(store::kConfigFile, JsonValue(JsonValue::Object{}));
    for (const std::string_view name : ip::kUiResources)
        store::write_file(name, JsonValue(nullptr));
    QVERIFY(QDir().mkpath(QStringLiteral("data/nested/deeper")));
    QVERIFY(test_support::write_file(QStringLiteral("data/nested/deeper/x.txt"), "x"));
    QVERIFY(test_support::write_file(QStringLiteral("data/.hidden"), "x"));
    QVERIFY(store::backup_present());

    store::wipe();
    QVERIFY(QFileInfo(QStringLiteral("data")).isDir());
    QCOMPARE(QDir(QStringLiteral("data")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    QVERIFY(!store::backup_present());

    // Wiping an empty backup directory is fine too.
    store::wipe();
    QVERIFY(QFileInfo(QStringLiteral("data")).isDir());
}

void TestBackupStore::wipe_without_directory_fails()
{
    WorkDir dir;
    QVERIFY_THROWS_EXCEPTION(store::StoreError, store::wipe());
    QVERIFY(!QFileInfo::exists(QStringLiteral("data")));
}

void TestBackupStore::failures_are_reported()
{
    WorkDir dir;
    // No directory to write into.
    QVERIFY_THROWS_EXCEPTION(store::StoreError, store::write_file(store::kConfigFile, JsonValue(1)));
    // A file where the directory should be.
    QVERIFY(test_support::write_file(QStringLiteral("data"), "not a directory"));
    QVERIFY_THROWS_EXCEPTION(store::StoreError, store::ensure_directory());
    QVERIFY_THROWS_EXCEPTION(store::StoreError, store::wipe());
    QCOMPARE(test_support::read_file(QStringLiteral("data")), QByteArray("not a directory"));
    QVERIFY(QFile::remove(QStringLiteral("data")));

    store::ensure_directory();
    QVERIFY_THROWS_EXCEPTION(store::StoreError, store::read_file("MaskAlarm"));
    QVERIFY(test_support::write_file(QStringLiteral("data/MaskAlarm.json"), "{\"cut off"));
    try {
        store::read_file("MaskAlarm");
        QFAIL("read a file that is not JSON");
    } catch (const store::StoreError &error) {
        QVERIFY2(QByteArray(error.what()).contains("data/MaskAlarm.json"), error.what());
    }
}

void TestBackupStore::follows_the_working_directory()
{
    WorkDir first;
    store::ensure_directory();
    store::write_file(store::kConfigFile, JsonValue(1));
    QVERIFY(store::backup_present());
    {
        WorkDir second;
        QVERIFY(!store::backup_present());
        QVERIFY_THROWS_EXCEPTION(store::StoreError, store::wipe());
    }
    QVERIFY(store::backup_present());
}

QTEST_GUILESS_MAIN(TestBackupStore)
#include "tst_backup_store.moc"
