/*
 * Shows and edits the fleet's nightly run in the system's scheduler. On opening, the dialog reads
 * the registration for ROOT and falls back to the set-up kept on its own; what it finds fills the
 * fields and m_kept. Saving builds a set-up from the fields, checks it, registers it and reads the
 * registration back, so the state text tells what the scheduler answers and not what was asked
 * for. Removing ends with the same reading back. The free functions word the same registration for
 * the window's status bar, with the next run calculated alike in both places.
 */
#include "fleet_schedule_dialog.h"

#include "history/backup_history.h"
#include "report/fleet_report.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <exception>

namespace fleet_window {
namespace {

// The texts include messages from the scheduler and from exceptions. Qt's default format would
// render one that looks like markup as rich text; plain text shows its characters.
QLabel *plain_label(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Converts before formatting, so a time held in UTC, say 17:00 the day before, reads as 02:00 for
// a user nine hours ahead.
QString local(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm"));
}

// The set-up kept for ROOT; a damaged one counts as none here (the night says why it cannot read it).
std::optional<fleet::Schedule> kept_setup(const QString &root)
{
    // The constructor calls this, and an exception passed on there would keep the dialog from
    // opening. An empty result leaves the fields at their defaults.
    try {
        return fleet::night_setup(root);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// The leading newline belongs to the result, so a caller appends it as it is, and a set-up without
// hooks adds no blank line. It says when hooks run, not which commands they are.
QString hooks_words(const fleet::Schedule &schedule)
{
    QStringList hooks;
    if (!schedule.on_failure.isEmpty())
        hooks << QStringLiteral("失敗したとき");
    if (!schedule.on_change.isEmpty())
        hooks << QStringLiteral("変わったとき");
    if (!schedule.on_new_failure.isEmpty())
        hooks << QStringLiteral("新しく失敗したとき");
    return hooks.isEmpty() ? QString()
                           : QStringLiteral("\nフック（%1）も実行します。").arg(hooks.join(QStringLiteral("、")));
}

} // namespace

// Takes today at `time`, and tomorrow once that has come. For 02:00, a `now` of 01:30 gives today,
// and 02:00 exactly gives tomorrow, since a run starting this moment is no longer the next one.
QDateTime next_run(const QTime &time, const QDateTime &now)
{
    QDateTime next(now.date(), time);
    if (next <= now)
        next = next.addDays(1);
    return next;
}

// Registered must come with a schedule, which is read unchecked there. Unknown may come without
// one, so its words name the time only when there is one to name.
QString schedule_words(const fleet::Registration &registration)
{
    const std::optional<fleet::Schedule> &schedule = registration.schedule;
    switch (registration.state) {
    case fleet::Registration::State::Registered:
        return QStringLiteral("毎晩 %1 にバックアップ（次回 %2）")
            .arg(schedule->time.toString(QStringLiteral("HH:mm")),
                 next_run(schedule->time, QDateTime::currentDateTime()).toString(QStringLiteral("MM/dd HH:mm")));
    case fleet::Registration::State::Unknown:
        return schedule ? QStringLiteral("毎晩 %1 にバックアップ（登録を確かめられません）")
                              .arg(schedule->time.toString(QStringLiteral("HH:mm")))
                        : QStringLiteral("毎晩のバックアップ: 登録を確かめられません");
    case fleet::Registration::State::NotRegistered: break;
    }
    return QStringLiteral("毎晩のバックアップは未登録");
}

ScheduleDialog::ScheduleDialog(QWidget *parent, const QString &root, const QString &program,
                               const history::FleetStatus &last)
    : QDialog(parent), m_root(root), m_program(program), m_last(last)
{
    setWindowTitle(QStringLiteral("毎晩のバックアップ"));
    auto *layout = new QVBoxLayout(this);
    m_state = plain_label(QString(), this);
    m_state->setAccessibleName(QStringLiteral("状態"));
    m_state->setWordWrap(true);
    layout->addWidget(m_state);

    auto *form = new QFormLayout;
    m_time = new QTimeEdit(QTime(2, 0), this);
    m_time->setDisplayFormat(QStringLiteral("HH:mm"));
    m_time->setAccessibleName(QStringLiteral("時刻"));
    m_push = new QLineEdit(this);
    m_push->setAccessibleName(QStringLiteral("中央のリポジトリ"));
    m_push->setPlaceholderText(QStringLiteral("任意: https://… や \\\\server\\backups\\central.git"));
    m_report = new QLineEdit(this);
    m_report->setAccessibleName(QStringLiteral("レポートのフォルダー"));
    m_report->setPlaceholderText(QStringLiteral("任意"));
    auto *browse = new QPushButton(QStringLiteral("参照(&B)…"), this);
    browse->setAccessibleName(QStringLiteral("参照…"));
    auto *report_row = new QHBoxLayout;
    report_row->addWidget(m_report, 1);
    report_row->addWidget(browse);
    // The report row puts a layout in the field column, where the form has no single widget to tie
    // a label to. Each label therefore gets its buddy by hand, and Alt with its letter moves to
    // the field.
    const auto labelled = [&](const QString &text, QWidget *buddy) {
        QLabel *label = plain_label(text, this);
        label->setTextFormat(Qt::AutoText); // for the mnemonic's underline; the text is ours
        label->setBuddy(buddy);
        return label;
    };
    form->addRow(labelled(QStringLiteral("時刻(&T):"), m_time), m_time);
    form->addRow(labelled(QStringLiteral("中央のリポジトリ(&R):"), m_push), m_push);
    form->addRow(labelled(QStringLiteral("レポートのフォルダー(&P):"), m_report), report_row);
    layout->addLayout(form);

    m_error = plain_label(QString(), this);
    m_error->setWordWrap(true);
    m_error->setAccessibleName(QStringLiteral("エラー"));
    m_error->setStyleSheet(QStringLiteral("color: #b00000"));
    layout->addWidget(m_error);
    // Both stay hidden until save() gets back a crontab line for the user to add.
    m_crontab = new QPlainTextEdit(this);
    m_crontab->setReadOnly(true);
    m_crontab->setAccessibleName(QStringLiteral("crontab の行"));
    m_crontab->setVisible(false);
    m_crontab->setMaximumHeight(90);
    layout->addWidget(m_crontab);
    m_copy = new QPushButton(QStringLiteral("行をコピー(&C)"), this);
    m_copy->setAccessibleName(QStringLiteral("行をコピー"));
    m_copy->setVisible(false);
    layout->addWidget(m_copy, 0, Qt::AlignLeft);
    connect(m_copy, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(m_crontab_line); });

    auto *buttons = new QDialogButtonBox(this);
    auto *save = buttons->addButton(QStringLiteral("登録(&S)"), QDialogButtonBox::AcceptRole);
    save->setAccessibleName(QStringLiteral("登録"));
    m_remove = buttons->addButton(QStringLiteral("登録を解除(&U)"), QDialogButtonBox::DestructiveRole);
    m_remove->setAccessibleName(QStringLiteral("登録を解除"));
    auto *close = buttons->addButton(QStringLiteral("閉じる"), QDialogButtonBox::RejectRole);
    close->setAccessibleName(QStringLiteral("閉じる"));
    layout->addWidget(buttons);
    // The slots hang on the buttons themselves and not on the box's accepted signal, so a click on
    // 登録 leaves the dialog open to show the error or the new state.
    connect(save, &QPushButton::clicked, this, &ScheduleDialog::save);
    connect(m_remove, &QPushButton::clicked, this, &ScheduleDialog::remove);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen =
            QFileDialog::getExistingDirectory(this, QStringLiteral("レポートのフォルダー"), m_report->text());
        // A cancelled folder dialog gives an empty string, which must not wipe the folder already
        // written.
        if (!chosen.isEmpty())
            m_report->setText(QDir::toNativeSeparators(chosen));
    });

    m_registration = fleet::registered_schedule(m_root);
    // The scheduler's own answer comes first. The kept set-up covers an entry that cannot be read
    // back and a crontab line that was never added.
    m_kept = m_registration.schedule ? m_registration.schedule : kept_setup(m_root);
    if (m_kept) {
        m_time->setTime(m_kept->time);
        // The unmasked remote has to be kept next to the masked field: save() needs it to put the
        // login back where "***" still stands.
        m_secret_push = m_kept->push;
        m_push->setText(history::shown_remote(m_kept->push));
        m_report->setText(m_kept->report);
    } else {
        // A new entry writes its report beside the fleet, where レポートを開く does.
        m_report->setText(QDir::toNativeSeparators(QDir(m_root).absolutePath() + QStringLiteral("-report")));
    }
    show_registration();
    resize(640, sizeHint().height());
}

// Rebuilds the whole state text from m_registration, m_kept and m_last, so callers update the
// first two before they call it. m_last stays as the constructor got it.
void ScheduleDialog::show_registration(const QString &done)
{
    QString text = done.isEmpty() ? QString() : done + u'\n';
    const std::optional<fleet::Schedule> &schedule = m_registration.schedule;
    switch (m_registration.state) {
    case fleet::Registration::State::Registered:
        text += QStringLiteral("登録済み（%1）: 毎晩 %2 に実行します。次回は %3 です。")
                    .arg(m_registration.where, schedule->time.toString(QStringLiteral("HH:mm")),
                         local(next_run(schedule->time, QDateTime::currentDateTime())));
        text += hooks_words(*schedule);
        break;
    case fleet::Registration::State::Unknown:
        // Not "not registered": the entry may well be there, and run at night.
        text += QStringLiteral("登録されているかをスケジューラーから読み返せません: %1").arg(m_registration.error);
        if (schedule)
            text += QStringLiteral("\n登録した設定では毎晩 %1 に実行します。")
                        .arg(schedule->time.toString(QStringLiteral("HH:mm"))) +
                    hooks_words(*schedule);
        break;
    case fleet::Registration::State::NotRegistered:
        text += QStringLiteral("毎晩のバックアップは登録されていません。");
        break;
    }
    if (m_last.updated.isValid()) {
        int failing = 0;
        // A resting terminal is left out of the failures but stays in the total: 12 terminals, 3
        // of them failing and one of those resting, read as 12 and 2.
        for (const history::TerminalStatus &terminal : m_last.terminals)
            failing += terminal.consecutive_failures > 0 && !terminal.out_of_service ? 1 : 0;
        text += QStringLiteral("\n前回の実行: %1（%2 台中、失敗 %3 台）")
                    .arg(local(m_last.updated))
                    .arg(m_last.terminals.size())
                    .arg(failing);
    } else {
        text += QStringLiteral("\nまだ一度も実行されていません。");
    }
    m_state->setText(text);
    // A set-up kept without an entry (a crontab line still to be added) is removed too.
    m_remove->setEnabled(m_registration.state != fleet::Registration::State::NotRegistered || m_kept.has_value());
}

// Each check returns before register_schedule() is called, so a refused field changes neither the
// entry nor the members, and the user's text stays for correction.
void ScheduleDialog::save()
{
    // What an earlier click left, an error or a crontab line, would otherwise stand beside the new
    // result.
    m_error->clear();
    m_crontab->setVisible(false);
    m_copy->setVisible(false);
    fleet::Schedule schedule;
    schedule.time = m_time->time();
    // The field shows a kept remote masked: a "***" left standing keeps its login, whatever else was edited.
    const std::optional<QString> push = fleet::remote_with_kept_login(m_push->text().trimmed(), m_secret_push);
    if (!push) {
        m_error->setText(QStringLiteral("中央のリポジトリの「***」は、保存したパスワードを隠す印です。"
                                        "保存したパスワードがないので、パスワードを書いてください"));
        return;
    }
    schedule.push = *push;
    schedule.report = m_report->text().trimmed();
    // Hooks added to the set-up by hand stay as they are.
    if (m_kept) {
        // `schedule` starts out empty and the dialog has no fields for hooks, so without this copy
        // a save would drop them.
        schedule.on_failure = m_kept->on_failure;
        schedule.on_change = m_kept->on_change;
        schedule.on_new_failure = m_kept->on_new_failure;
    }
    if (!schedule.report.isEmpty()) {
        // A relative folder would depend on where the scheduler starts the run. The separators are
        // turned first, since Qt's path checks expect forward slashes: `reports\night` is refused,
        // `D:\reports` is taken on Windows.
        if (QDir::isRelativePath(QDir::fromNativeSeparators(schedule.report))) {
            m_error->setText(QStringLiteral("レポートのフォルダーはドライブやルートからの完全なパスで書いてください"));
            return;
        }
        report::Settings settings;
        settings.root = m_root;
        settings.out = QDir::fromNativeSeparators(schedule.report);
        try {
            report::check_out(settings);
        } catch (const std::exception &refused) {
            m_error->setText(QString::fromUtf8(refused.what()));
            return;
        }
    }
    QString crontab;
    // There are three outcomes. No refusal means registered; a refusal with a crontab line means
    // the set-up is kept but has no entry; a refusal without one means nothing to go on with, and
    // the dialog's members stay as they were.
    const std::optional<QString> refused = fleet::register_schedule(m_program, m_root, schedule, &crontab);
    if (refused && crontab.isEmpty()) {
        m_error->setText(*refused);
        return;
    }
    m_kept = schedule;
    // From here the new remote is the one behind the mask, so the next save with "***" standing
    // takes its login from this one.
    m_secret_push = schedule.push;
    m_push->setText(history::shown_remote(schedule.push));
    m_registration = fleet::registered_schedule(m_root);
    if (refused) {
        // Kept, with no scheduler here to hold the entry: the line for one. It names the set-up, and
        // holds no password.
        m_error->setText(*refused);
        m_crontab_line = crontab;
        m_crontab->setPlainText(crontab);
        m_crontab->setVisible(true);
        m_copy->setVisible(true);
        show_registration(QStringLiteral("設定を保存しました。"));
        return;
    }
    show_registration(QStringLiteral("登録しました。"));
}

// A refusal leaves the members and the state text as they were, as the entry may still be there.
void ScheduleDialog::remove()
{
    m_error->clear();
    if (const std::optional<QString> refused = fleet::unregister_schedule(m_root)) {
        m_error->setText(*refused);
        return;
    }
    m_registration = fleet::registered_schedule(m_root);
    // The fields keep their text, so the user can register again at once. A "***" still in the
    // remote then has no login behind it, the case save() answers with an error.
    m_secret_push.clear();
    m_kept.reset();
    show_registration(QStringLiteral("登録を解除しました。"));
}

} // namespace fleet_window
