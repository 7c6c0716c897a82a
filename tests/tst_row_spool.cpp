// The spool that holds a person list load's export rows on disk until the export reads them back.
#include "add/row_spool.h"

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <iostream>
#include <string>

#ifdef Q_OS_LINUX
#include <sys/mount.h>
#endif

using add::ExportRow;
using add::RowSpool;
using add::SpoolError;
using test_support::WorkDir;

namespace {

// What a spool holds: Japanese cells, an empty one, and a photo with every byte value.
std::vector<ExportRow> sample_rows()
{
    // The loop runs through 0 to 255 twice (i = 300 gives 44), so the photo holds zero bytes and
    // line ends in its middle. A spool that stopped at either would bring back fewer than 512
    // bytes.
    QByteArray photo;
    for (int i = 0; i < 512; ++i)
        photo += static_cast<char>(i % 256);
    std::vector<ExportRow> rows;
    // The comma in the address and the line end in the remarks are inside cells, so the rows come
    // back equal only if neither is taken as a separator.
    rows.push_back({{"山田", "太郎", "35", "男", "", "taro@example.jp", "東京都,千代田区", "", "", "", "備考\r\n", "U001"}, photo});
    rows.push_back({{"鈴木", "花子", "", "", "", "", "", "", "", "", "", "U002"}, QByteArray()});
    return rows;
}

// Hidden and system entries are listed too, so that nothing left behind is missed. Sorting by name
// lets two listings be compared directly. A folder that does not exist also gives an empty list.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The child side of the killed-process test: makes a spool, says where, and waits to be killed.
int spool_and_wait(const QString &folder)
{
    RowSpool spool(folder);
    spool.append(sample_rows().front());
    spool.finish();
    // The parent reads this through a pipe, so the line has to be flushed, which std::endl does.
    // It is printed after finish(), so the parent kills a process whose spool is already written.
    std::cout << spool.path().toStdString() << std::endl;
    std::string line;
    std::getline(std::cin, line); // never comes: the parent kills this process
    return 0;
}

} // namespace

class TestRowSpool : public QObject
{
    Q_OBJECT

private slots:
    void rows_come_back_as_written();
    void only_the_owner_can_read_it();
    void it_goes_with_its_owner();
    void abandoned_spools_are_removed_and_nothing_else();
    // Qt Test calls this first and then runs the test of the same name once for each row.
    void a_full_disk_is_an_error_data();
    void a_full_disk_is_an_error();
};

void TestRowSpool::rows_come_back_as_written()
{
    WorkDir dir;
    // Declared after the WorkDir, so it is destroyed first, while its folder is still there.
    RowSpool spool(QStringLiteral("."));
    const std::vector<ExportRow> rows = sample_rows();
    for (const ExportRow &row : rows)
        spool.append(row);
    spool.finish();
    QCOMPARE(spool.size(), rows.size());
    // Read twice: an export may be pressed again.
    for (int round = 0; round < 2; ++round) {
        std::vector<ExportRow> back;
        spool.for_each([&](const ExportRow &row) { back.push_back(row); });
        // A mismatch returns from the test here, so the loop below cannot index past the end of
        // `back`.
        QCOMPARE(back.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            QCOMPARE(back[i].cells, rows[i].cells);
            QCOMPARE(back[i].photo_jpeg, rows[i].photo_jpeg);
        }
    }
}

void TestRowSpool::only_the_owner_can_read_it()
{
#ifdef Q_OS_WIN
    QSKIP("Windows keeps it private with an access list, which Wine does not enforce");
#else
    WorkDir dir;
    RowSpool spool(QStringLiteral("."));
    const QFileDevice::Permissions permissions = QFileInfo(spool.path()).permissions();
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(permissions & others, QFileDevice::Permissions());
    // A path that does not exist reports no permissions at all and would pass the check above.
    // This one fails for it.
    QVERIFY(permissions & QFileDevice::ReadOwner);
#endif
}

void TestRowSpool::it_goes_with_its_owner()
{
    WorkDir dir;
    QVERIFY(QDir().mkpath(QStringLiteral("spools")));
    {
        RowSpool spool(QStringLiteral("spools"));
        // finish() is not called: a spool given up halfway has to remove its files as well.
        spool.append(sample_rows().front());
        QCOMPARE(entries(QStringLiteral("spools")).size(), 2); // the spool and its lock
    }
    QCOMPARE(entries(QStringLiteral("spools")), QStringList());
}

void TestRowSpool::abandoned_spools_are_removed_and_nothing_else()
{
    WorkDir dir;
    const QString folder = QDir(QStringLiteral("spools")).absolutePath();
    QVERIFY(QDir().mkpath(folder));
    // A process killed while its load's spool was there.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMORA_SPOOL_CHILD"), folder);
    child.setProcessEnvironment(environment);
    // Starts this same test program again. With the variable set, main() goes to spool_and_wait()
    // instead of the tests.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForReadyRead(30000));
    const QString left = QString::fromLocal8Bit(child.readLine()).trimmed();
    // A killed process runs no destructors, so its files stay. The wait below makes sure that it
    // is gone before the folder is cleared.
    child.kill();
    QVERIFY(child.waitForFinished(30000));
    QVERIFY(QFileInfo::exists(left));
    // Files of similar names that are not spools of ours, and a live spool of this process.
    QVERIFY(test_support::write_file(folder + QStringLiteral("/velmora-spool-0123456789abcdef.spool"), "someone's"));
    QVERIFY(test_support::write_file(folder + QStringLiteral("/velmora-spool-0123456789abcdef.lock"), "12345\n"));
    QVERIFY(test_support::write_file(folder + QStringLiteral("/velmora-spool-notes.txt"), "mine"));
    // Made before the listing below, so that its files count among those that must remain.
    const RowSpool live(folder);
    const QStringList before = entries(folder);

    QCOMPARE(RowSpool::remove_abandoned(folder), QStringList{QDir::toNativeSeparators(left)});
    // Exactly two names may go, the dead child's spool and its lock. Were either still there, or
    // anything else gone, the lists would differ.
    QStringList expected = before;
    expected.removeAll(QFileInfo(left).fileName());
    expected.removeAll(QFileInfo(left).completeBaseName() + QStringLiteral(".lock"));
    QCOMPARE(entries(folder), expected);
    QCOMPARE(test_support::read_file(folder + QStringLiteral("/velmora-spool-0123456789abcdef.spool")), QByteArray("someone's"));
    QVERIFY(QFileInfo::exists(live.path()));
}

void TestRowSpool::a_full_disk_is_an_error_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("full disk") << "full";
    QTest::newRow("not a folder") << "file";
}

void TestRowSpool::a_full_disk_is_an_error()
{
    QFETCH(QString, kind);
    WorkDir dir;
    const QString folder = QDir(QStringLiteral("small")).absolutePath();
    if (kind == QStringLiteral("file")) {
        QVERIFY(test_support::write_file(folder, "a file where the temporary folder should be"));
        // Braces are needed: RowSpool(folder) as a statement would declare a variable named
        // `folder` instead of making a spool from it.
        QVERIFY_THROWS_EXCEPTION(SpoolError, RowSpool{folder});
        return;
    }
#ifdef Q_OS_LINUX
    QVERIFY(QDir().mkpath(folder));
    // A file system of 64 KB of its own, inside the test's folder.
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64k") != 0)
        QSKIP("a small file system needs the right to mount one");
    // A failed check returns early, so a destructor does the unmounting. It runs after the spool
    // in the inner block is gone and before the WorkDir is destroyed.
    struct Unmount {
        QString folder;
        ~Unmount() { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); }
    } unmount{folder};
    // Stays empty if nothing is thrown, and then the check on its text fails.
    QString error;
    {
        RowSpool spool(folder);
        try {
            // The photos alone come to 1000 × 512 = 512000 bytes against the 65536 there are. If
            // writes are buffered, the error may come only from finish(), so that is inside the
            // try too.
            for (int i = 0; i < 1000; ++i)
                spool.append(sample_rows().front());
            spool.finish();
        } catch (const SpoolError &failure) {
            error = QString::fromUtf8(failure.what());
        }
        // Nothing more goes into a spool that failed once.
        QVERIFY_THROWS_EXCEPTION(SpoolError, spool.append(sample_rows().back()));
    }
    QVERIFY2(error.contains(QStringLiteral("cannot write the spool")), qPrintable(error));
    // The spool has been destroyed by now but the small file system is still mounted, so this sees
    // whether a failed spool also removed its files.
    QCOMPARE(entries(folder), QStringList());
#else
    QSKIP("a small file system is mounted on Linux only");
#endif
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // Decided before any test runs, so the child never starts the tests, which would start further
    // children.
    if (qEnvironmentVariableIsSet("VELMORA_SPOOL_CHILD"))
        return spool_and_wait(qEnvironmentVariable("VELMORA_SPOOL_CHILD"));
    TestRowSpool test;
    QTEST_SET_MAIN_SOURCE_PATH
    return pool::end_process(QTest::qExec(&test, argc, argv));
}

#include "tst_row_spool.moc"
