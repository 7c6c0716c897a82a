/*
 * Checks the address panel: its texts and layout, and how the typed address and the presence of
 * data/ui.json together decide which of three buttons are enabled. A test builds a fresh Panel,
 * with or without a backup from make_backup, changes the field by setText, keys or focus, and
 * reads the buttons back as a string of 0 and 1. Where the file appears or goes after the panel is
 * built, the text or the focus has to change before the states are compared, because that is what
 * makes the panel look again.
 */
#include "ip/add.h"

#include "test_support.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {

// The inherited constructors let a test hand over a setup function such as make_backup, a null
// pointer for no setup, or nothing.
struct Panel : test_support::PanelFixture<ip::Add> {
    using PanelFixture::PanelFixture;
    // backup, clear, apply, in the order the buttons stand
    QString states() const
    {
        // The list's order fixes the digits: the first follows the address, the second the backup,
        // and the third needs both. An acceptable address without a backup therefore reads "100",
        // and a backup without an address "010".
        return test_support::enabled_pattern(
            {panel->setting_save_Button, panel->setting_clear_Button, panel->setting_post_Button});
    }
};

// Paths are relative, so the current directory decides where the backup lands. A failed QVERIFY
// marks the test as failed but by default returns only from this helper, and the caller goes on.
void make_backup()
{
    QVERIFY(QDir().mkpath(QStringLiteral("data")));
    QVERIFY(test_support::write_file(QStringLiteral("data/ui.json"), "{}"));
}

} // namespace

class TestIpPanel : public QObject
{
    Q_OBJECT

private slots:
    void layout_texts();
    void initial_states_data();
    void initial_states();
    void address_pattern_data();
    void address_pattern();
    void state_table_data();
    void state_table();
    void typing_one_character_at_a_time();
    void cut_and_paste_refresh();
    void focus_refreshes_and_nothing_is_refused();
};

void TestIpPanel::layout_texts()
{
    Panel p;
    QStringList labels;
    // All labels under the panel are collected, so an added label or a changed order fails the
    // comparison as well as a changed text.
    for (const QLabel *label : p.panel->findChildren<QLabel *>())
        labels << label->text();
    QCOMPARE(labels, (QStringList{QStringLiteral("Velmora IPアドレス"), QStringLiteral("※例：192.168.1.100:8080")}));
    QCOMPARE(p.panel->setting_save_Button->text(), QStringLiteral("設定情報保存"));
    QCOMPARE(p.panel->setting_clear_Button->text(), QStringLiteral("設定クリア"));
    QCOMPARE(p.panel->setting_post_Button->text(), QStringLiteral("設定情報反映"));
    QVERIFY(p.panel->txt->text().isEmpty());

    // Positions and widths mean something only after the layouts have run, hence the show and the
    // wait before anything is measured.
    p.host.resize(400, 200);
    p.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&p.host));
    // Left to right: backup, clear, apply; the address field is right of its label.
    QVERIFY(p.panel->setting_save_Button->x() < p.panel->setting_clear_Button->x());
    QVERIFY(p.panel->setting_clear_Button->x() < p.panel->setting_post_Button->x());
    // Thirty digits must fit, measured in the field's own font so that the check holds whatever
    // font is in use.
    QVERIFY(p.panel->txt->width() >= p.panel->txt->fontMetrics().horizontalAdvance(QString(30, u'0')));
    // The rows keep 20 pixels from the host's left edge, and their contents 20 pixels from their top.
    const QPoint field = p.panel->txt->mapTo(&p.host, QPoint(0, 0));
    QVERIFY2(field.y() >= 20, qPrintable(QString::number(field.y())));
    const QPoint save = p.panel->setting_save_Button->mapTo(&p.host, QPoint(0, 0));
    QCOMPARE(save.x(), 20);
    const QWidget *row = p.panel->txt->parentWidget();
    QCOMPARE(row->mapTo(&p.host, QPoint(0, 0)).x(), 20);
    // 20 pixels stay free on both sides: a host 400 wide leaves a row of 360.
    QCOMPARE(row->width(), p.host.width() - 40);
    QCOMPARE(row->palette().color(QPalette::Window), QColor(229, 229, 229));
    QVERIFY(row->autoFillBackground());
}

void TestIpPanel::initial_states_data()
{
    QTest::addColumn<bool>("backup");
    QTest::addColumn<QString>("states");
    QTest::newRow("no backup") << false << QStringLiteral("000");
    QTest::newRow("backup present") << true << QStringLiteral("010");
}

void TestIpPanel::initial_states()
{
    QFETCH(bool, backup);
    QFETCH(QString, states);
    // The field starts empty, so the first and third digits are 0 in both rows and only the clear
    // button can differ.
    Panel p(backup ? make_backup : nullptr);
    QCOMPARE(p.states(), states);
}

void TestIpPanel::address_pattern_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("acceptable");

    QTest::newRow("plain") << QStringLiteral("192.168.1.100") << true;
    QTest::newRow("with port") << QStringLiteral("192.168.1.100:8080") << true;
    QTest::newRow("zeros and max") << QStringLiteral("0.0.0.255") << true;
    QTest::newRow("last too big") << QStringLiteral("1.2.3.999") << true;
    QTest::newRow("tail text") << QStringLiteral("192.168.1.1 abc") << true;
    QTest::newRow("tail path") << QStringLiteral("1.2.3.4/x") << true;
    QTest::newRow("first 256") << QStringLiteral("256.1.1.1") << false;
    QTest::newRow("leading zero") << QStringLiteral("01.2.3.4") << false;
    QTest::newRow("three parts") << QStringLiteral("192.168.1") << false;
    QTest::newRow("trailing dot") << QStringLiteral("192.168.1.") << false;
    QTest::newRow("leading blank") << QStringLiteral(" 1.2.3.4") << false;
    QTest::newRow("host name") << QStringLiteral("terminal.local") << false;
    // Only ASCII digits count; a digit class that takes in every Unicode digit would let this row
    // through.
    QTest::newRow("full-width digits") << QStringLiteral("１.２.３.４") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestIpPanel::address_pattern()
{
    QFETCH(QString, text);
    QFETCH(bool, acceptable);
    Panel p;
    QCOMPARE(p.panel->address_acceptable(text), acceptable);
    p.panel->txt->setText(text);
    // There is no backup in this test, so the save button alone shows the verdict on the address.
    QCOMPARE(p.panel->setting_save_Button->isEnabled(), acceptable);
    QCOMPARE(p.panel->txt->text(), text);
}

void TestIpPanel::state_table_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("backup");
    QTest::addColumn<QString>("states");

    QTest::newRow("acceptable, backup") << QStringLiteral("10.0.0.5") << true << QStringLiteral("111");
    QTest::newRow("acceptable, none") << QStringLiteral("10.0.0.5") << false << QStringLiteral("100");
    QTest::newRow("not acceptable, backup") << QStringLiteral("10.0.0") << true << QStringLiteral("010");
    QTest::newRow("not acceptable, none") << QStringLiteral("10.0.0") << false << QStringLiteral("000");
    QTest::newRow("empty, backup") << QString() << true << QStringLiteral("010");
    QTest::newRow("empty, none") << QString() << false << QStringLiteral("000");
}

void TestIpPanel::state_table()
{
    QFETCH(QString, text);
    QFETCH(bool, backup);
    QFETCH(QString, states);
    Panel p;
    // The backup appears behind the panel's back; the next refresh must see it.
    if (backup)
        make_backup();
    // QLineEdit signals a change only when the text differs. Without this first "x" the rows with
    // an empty text would change nothing, and the new backup would go unseen.
    p.panel->txt->setText(QStringLiteral("x"));
    p.panel->txt->setText(text);
    QCOMPARE(p.states(), states);
    // A direct call returns true even for an address that is not acceptable, and repeating the
    // refresh leaves the states as they were.
    QVERIFY(p.panel->validate_username());
    QCOMPARE(p.states(), states);
    QCOMPARE(p.panel->txt->text(), text);
}

void TestIpPanel::typing_one_character_at_a_time()
{
    Panel p;
    p.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&p.host));
    p.panel->txt->setFocus();
    const QString address = QStringLiteral("192.168.1.1");
    for (qsizetype i = 0; i < address.size(); ++i) {
        QTest::keyClick(p.panel->txt, address.at(i).toLatin1());
        // Up to "192.168.1." the last number is missing, so the eleventh character is the first to
        // enable the button, and the Backspace below disables it again.
        const bool complete = i == address.size() - 1;
        QCOMPARE(p.panel->txt->text(), address.left(i + 1));
        QCOMPARE(p.panel->setting_save_Button->isEnabled(), complete);
    }
    QVERIFY(p.panel->txt->hasFocus());
    QTest::keyClick(p.panel->txt, Qt::Key_Backspace);
    QVERIFY(!p.panel->setting_save_Button->isEnabled());
}

void TestIpPanel::cut_and_paste_refresh()
{
    Panel p(make_backup);
    p.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&p.host));
    p.panel->txt->setFocus();
    QApplication::clipboard()->setText(QStringLiteral("192.168.1.100:8080"));
    QTest::keyClick(p.panel->txt, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(p.panel->txt->text(), QStringLiteral("192.168.1.100:8080"));
    QCOMPARE(p.states(), QStringLiteral("111"));
    // Cutting the whole text empties the field; the clear button stays enabled because it depends
    // on the backup alone.
    QTest::keyClick(p.panel->txt, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(p.panel->txt, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(p.panel->txt->text(), QString());
    QCOMPARE(p.states(), QStringLiteral("010"));
}

void TestIpPanel::focus_refreshes_and_nothing_is_refused()
{
    Panel p;
    // Gives the focus somewhere to go, since the last part of the test needs the address field to
    // lose it.
    auto *other = new QLineEdit(&p.host);
    p.host.layout()->addWidget(other);
    p.host.show();
    // A widget has the focus only while its window is active, so the focus steps below depend on
    // this.
    QApplication::setActiveWindow(&p.host);
    QVERIFY(QTest::qWaitForWindowActive(&p.host));

    p.panel->txt->setFocus();
    const QString odd = QStringLiteral("abc 999 :: ,,");
    QTest::keyClicks(p.panel->txt, odd);
    QCOMPARE(p.panel->txt->text(), odd);
    QCOMPARE(p.states(), QStringLiteral("000"));

    // A backup made by hand shows once the field loses focus...
    make_backup();
    // The text stays the same from here on, so a changed state can only come from the focus
    // moving.
    other->setFocus();
    QTRY_VERIFY(!p.panel->txt->hasFocus());
    QCOMPARE(p.states(), QStringLiteral("010"));
    // ...and its removal once the field gains it again.
    QVERIFY(QFile::remove(QStringLiteral("data/ui.json")));
    p.panel->txt->setFocus();
    QTRY_VERIFY(p.panel->txt->hasFocus());
    QCOMPARE(p.states(), QStringLiteral("000"));
    QCOMPARE(p.panel->txt->text(), odd);
}

// Widgets need a QApplication, which this main creates. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestIpPanel)
#include "tst_ip_panel.moc"
