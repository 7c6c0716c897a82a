#include "fileio/folder_lock.h"
#include "fileio/folder_swap.h"

#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <chrono>

namespace {

struct Refused {};

void make_folder_with(const QString &folder, const QString &file)
{
    QVERIFY(QDir().mkpath(folder));
    QFile out(folder + u'/' + file);
    QVERIFY(out.open(QIODevice::WriteOnly));
}

QStringList contents(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

class TestFileio : public QObject
{
    Q_OBJECT

private slots:
    void swap_data();
    void swap();
    void lock_meets_a_lock_through_a_link();
};

void TestFileio::swap_data()
{
    QTest::addColumn<bool>("old_there");
    QTest::addColumn<bool>("refuse_new");
    QTest::addColumn<QStringList>("in_place"); // what the folder holds afterwards; empty: no folder
    QTest::addColumn<bool>("aside_kept");

    QTest::newRow("first") << false << false << QStringList{QStringLiteral("new")} << false;
    QTest::newRow("replaces") << true << false << QStringList{QStringLiteral("new")} << true;
    QTest::newRow("refused, old back") << true << true << QStringList{QStringLiteral("old")} << false;
    QTest::newRow("refused, none") << false << true << QStringList{} << false;
}

void TestFileio::swap()
{
    QFETCH(bool, old_there);
    QFETCH(bool, refuse_new);
    QFETCH(QStringList, in_place);
    QFETCH(bool, aside_kept);
    const test_support::WorkDir work;
    const QString folder = work.file(QStringLiteral("out"));
    const QString aside = work.file(QStringLiteral("out.old-1"));
    const QString ready = work.file(QStringLiteral("out.ready-1"));
    if (old_there)
        make_folder_with(folder, QStringLiteral("old"));
    make_folder_with(ready, QStringLiteral("new"));

    fileio::FolderSwap swap(folder, aside, [&](const QString &from, const QString &to) {
        if ((refuse_new && from == ready) || !QDir().rename(from, to))
            throw Refused{};
    });
    swap.set_aside();
    QCOMPARE(swap.has_aside(), old_there);
    QCOMPARE(QFileInfo(folder).exists(), false);
    bool refused = false;
    try {
        swap.put_in_place(ready);
    } catch (const Refused &) {
        refused = true;
    }
    QCOMPARE(refused, refuse_new);
    QCOMPARE(QFileInfo(folder).isDir(), !in_place.isEmpty());
    QCOMPARE(contents(folder), in_place);
    QCOMPARE(swap.has_aside(), aside_kept);
    QCOMPARE(QFileInfo(aside).isDir(), aside_kept);
    if (aside_kept)
        QCOMPARE(contents(aside), QStringList{QStringLiteral("old")});
    // A refused new folder is the caller's to remove, whole.
    QCOMPARE(contents(ready), refuse_new ? QStringList{QStringLiteral("new")} : QStringList{});
}

// A report given the fleet's folder by a link, and a night given it by name, must not write it together.
void TestFileio::lock_meets_a_lock_through_a_link()
{
#ifdef Q_OS_WIN
    QSKIP("QFile::link makes a shortcut file on Windows, which no path leads through");
#endif
    const test_support::WorkDir work;
    QVERIFY(QDir().mkpath(work.file(QStringLiteral("real/fleet"))));
    QVERIFY(QFile::link(work.file(QStringLiteral("real/fleet")), work.file(QStringLiteral("fleet-link"))));
    const fileio::FolderLock held(QStringLiteral("real/fleet"), fileio::FolderLock::Purpose::Write,
                                  std::chrono::milliseconds(0));
    QVERIFY(QFileInfo::exists(work.file(QStringLiteral("real/fleet.lock"))));
    try {
        const fileio::FolderLock second(QStringLiteral("fleet-link"), fileio::FolderLock::Purpose::Write,
                                        std::chrono::milliseconds(0));
        QFAIL("a second lock on the folder was granted through its link");
    } catch (const fileio::FolderBusy &busy) {
        QCOMPARE(busy.holder(), QCoreApplication::applicationPid());
    }
}

QTEST_GUILESS_MAIN(TestFileio)
#include "tst_fileio.moc"
