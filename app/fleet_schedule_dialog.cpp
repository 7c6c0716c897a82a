/*
 * Shows and changes the nightly backup entry that the system's scheduler holds for one fleet. The
 * constructor asks for the entry and fills the fields from it; save() builds a schedule from the
 * fields, checks it, registers it and reads the entry back, and remove() unregisters it and reads
 * back too. Both finish in show_registration(), which words the state from m_registration and the
 * last run's status. The remote is kept in two forms, whole in m_secret_push and masked in its
 * field, and these have to change together for save() to recognise an untouched field.
 */
#include "fleet_schedule_dialog.h"

#include "history/backup_history.h"
#include "report/fleet_report.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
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

// Plain text, so that errors and paths containing "<" or "&" show as they are written and are not
// read as markup.
QLabel *plain_label(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString local(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm"));
}

} // namespace

// At 01:30 a time of 02:00 gives today at 02:00. At exactly 02:00 it gives tomorrow, because a run
// that starts now is no longer the next one.
QDateTime next_run(const QTime &time, const QDateTime &now)
{
    QDateTime next(now.date(), time);
    if (next <= now)
        next = next.addDays(1);
    return next;
}

ScheduleDialog::ScheduleDialog(QWidget *parent, const QString &root, const QString &program,
                               const history::FleetStatus &last)
    : QDialog(parent), m_root(root), m_program(program), m_last(last)
{
    setWindowTitle(QStringLiteral("毎晩のバックアップ"));
    auto *layout = new QVBoxLayout(this);
    // Left empty here; show_registration() fills it at the end of the constructor.
    m_state = plain_label(QString(), this);
    m_state->setAccessibleName(QStringLiteral("状態"));
    m_state->setWordWrap(true);
    layout->addWidget(m_state);

    auto *form = new QFormLayout;
    // 02:00 remains as the proposal when the fleet has no entry yet.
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
    // The buddy gives the mnemonic its target: Alt+T moves to the time field. Without one the
    // underlined letter would do nothing.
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
    m_crontab = new QPlainTextEdit(this);
    m_crontab->setReadOnly(true);
    m_crontab->setAccessibleName(QStringLiteral("crontab の行"));
    // The line and its copy button appear only when registering is refused and a crontab line
    // comes back with the refusal.
    m_crontab->setVisible(false);
    m_crontab->setMaximumHeight(90);
    layout->addWidget(m_crontab);
    m_copy = new QPushButton(QStringLiteral("行をコピー(&C)"), this);
    m_copy->setAccessibleName(QStringLiteral("行をコピー"));
    m_copy->setVisible(false);
    layout->addWidget(m_copy, 0, Qt::AlignLeft);
    // Copies the stored line and not the field's text, which has the remote masked.
    connect(m_copy, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(m_crontab_line); });

    auto *buttons = new QDialogButtonBox(this);
    auto *save = buttons->addButton(QStringLiteral("登録(&S)"), QDialogButtonBox::AcceptRole);
    save->setAccessibleName(QStringLiteral("登録"));
    m_remove = buttons->addButton(QStringLiteral("登録を解除(&U)"), QDialogButtonBox::DestructiveRole);
    m_remove->setAccessibleName(QStringLiteral("登録を解除"));
    auto *close = buttons->addButton(QStringLiteral("閉じる"), QDialogButtonBox::RejectRole);
    close->setAccessibleName(QStringLiteral("閉じる"));
    layout->addWidget(buttons);
    // Bound to save() and not to accept(), so the dialog stays open after registering and shows
    // the new state or the error.
    connect(save, &QPushButton::clicked, this, &ScheduleDialog::save);
    connect(m_remove, &QPushButton::clicked, this, &ScheduleDialog::remove);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("レポートのフォルダー"), m_report->text());
        // A cancelled folder dialog returns an empty string, which leaves the field as it was.
        if (!chosen.isEmpty())
            m_report->setText(QDir::toNativeSeparators(chosen));
    });

    m_registration = fleet::registered_schedule(m_root);
    if (const std::optional<fleet::Schedule> &schedule = m_registration.schedule) {
        m_time->setTime(schedule->time);
        // The whole remote goes into the member and its masked form into the field; save()
        // compares the field with the masked form of this value.
        m_secret_push = schedule->push;
        m_push->setText(history::shown_remote(schedule->push));
        m_report->setText(schedule->report);
    } else {
        // A new entry writes its report beside the fleet, where レポートを開く does.
        m_report->setText(QDir::toNativeSeparators(QDir(m_root).absolutePath() + QStringLiteral("-report")));
    }
    show_registration();
    resize(640, sizeHint().height());
}

// Three cases in order: an entry that was found, a scheduler that could not be asked, and no
// entry. Only an entry enables the remove button.
void ScheduleDialog::show_registration()
{
    QString text;
    if (const std::optional<fleet::Schedule> &schedule = m_registration.schedule) {
        // One arg() call with three values fills them in a single pass, so a "%1" inside the
        // scheduler's own text is not taken for a placeholder.
        text = QStringLiteral("登録済み（%1）: 毎晩 %2 に実行します。次回は %3 です。")
                   .arg(m_registration.where, schedule->time.toString(QStringLiteral("HH:mm")),
                        local(next_run(schedule->time, QDateTime::currentDateTime())));
        // Hooks are named by their occasion and their commands are not printed; this dialog has no
        // field for them.
        QStringList hooks;
        if (!schedule->on_failure.isEmpty())
            hooks << QStringLiteral("失敗したとき");
        if (!schedule->on_change.isEmpty())
            hooks << QStringLiteral("変わったとき");
        if (!schedule->on_new_failure.isEmpty())
            hooks << QStringLiteral("新しく失敗したとき");
        if (!hooks.isEmpty())
            text += QStringLiteral("\nフック（%1）も実行します。").arg(hooks.join(QStringLiteral("、")));
    } else if (!m_registration.error.isEmpty()) {
        text = QStringLiteral("スケジューラーに問い合わせできません: %1").arg(m_registration.error);
    } else {
        text = QStringLiteral("毎晩のバックアップは登録されていません。");
    }
    // A status without a valid time means that no run has been recorded.
    if (m_last.updated.isValid()) {
        int failing = 0;
        // Terminals out of service do not count as failing, though they are part of the total: 20
        // terminals, two with failures and one of those out of service, read as 20 and 1.
        for (const history::TerminalStatus &terminal : m_last.terminals)
            failing += terminal.consecutive_failures > 0 && !terminal.out_of_service ? 1 : 0;
        text += QStringLiteral("\n前回の実行: %1（%2 台中、失敗 %3 台）").arg(local(m_last.updated)).arg(m_last.terminals.size()).arg(failing);
    } else {
        text += QStringLiteral("\nまだ一度も実行されていません。");
    }
    m_state->setText(text);
    m_remove->setEnabled(m_registration.schedule.has_value());
}

void ScheduleDialog::save()
{
    m_error->clear();
    // The line from an earlier refusal is hidden first, or it would stand beside the outcome of a
    // different schedule.
    m_crontab->setVisible(false);
    m_copy->setVisible(false);
    fleet::Schedule schedule;
    schedule.time = m_time->time();
    // Trimmed before the comparison below, so that a stray blank around the masked text still
    // counts as unchanged.
    const QString push = m_push->text().trimmed();
    // The field shows a registered remote masked; left as it is, the remote stays as it was.
    schedule.push = !m_secret_push.isEmpty() && push == history::shown_remote(m_secret_push) ? m_secret_push : push;
    schedule.report = m_report->text().trimmed();
    // Hooks written into the entry by hand stay as they are.
    if (const std::optional<fleet::Schedule> &registered = m_registration.schedule) {
        schedule.on_failure = registered->on_failure;
        schedule.on_change = registered->on_change;
        schedule.on_new_failure = registered->on_new_failure;
    }
    // An empty field means no report, and both checks are skipped.
    if (!schedule.report.isEmpty()) {
        // The scheduler starts the run in a working directory of its own, so a relative folder
        // would lead somewhere other than what the user meant.
        if (QDir::isRelativePath(QDir::fromNativeSeparators(schedule.report))) {
            m_error->setText(QStringLiteral("レポートのフォルダーはドライブやルートからの完全なパスで書いてください"));
            return;
        }
        report::Settings settings;
        settings.root = m_root;
        settings.out = QDir::fromNativeSeparators(schedule.report);
        try {
            // Refuses by throwing. Checking here, before the entry is written, means a refused
            // folder never gets registered.
            report::check_out(settings);
        } catch (const std::exception &refused) {
            m_error->setText(QString::fromUtf8(refused.what()));
            return;
        }
    }
    QString crontab;
    // A returned text is a refusal. It may come with a crontab line, which is then offered for
    // copying.
    if (const std::optional<QString> refused = fleet::register_schedule(m_program, m_root, schedule, &crontab)) {
        m_error->setText(*refused);
        if (!crontab.isEmpty()) {
            // The line as it is shown holds no password; コピー puts the whole line on the clipboard.
            m_crontab_line = crontab;
            // A copy with the remote masked, used just to word the displayed line; `schedule`
            // itself keeps the whole remote.
            fleet::Schedule shown = schedule;
            shown.push = history::shown_remote(schedule.push);
            m_crontab->setPlainText(fleet::crontab_line(m_program, m_root, shown));
            m_crontab->setVisible(true);
            m_copy->setVisible(true);
        }
        return;
    }
    // Read back from the scheduler, so the dialog shows what is registered and not what was asked
    // for.
    m_registration = fleet::registered_schedule(m_root);
    if (m_registration.schedule) {
        // Renewed together with the field, so that saving again without touching the remote still
        // matches.
        m_secret_push = m_registration.schedule->push;
        m_push->setText(history::shown_remote(m_secret_push));
    }
    show_registration();
}

void ScheduleDialog::remove()
{
    m_error->clear();
    // On a refusal m_registration is left alone, and the dialog goes on describing the entry that
    // is still there.
    if (const std::optional<QString> refused = fleet::unregister_schedule(m_root)) {
        m_error->setText(*refused);
        return;
    }
    m_registration = fleet::registered_schedule(m_root);
    m_secret_push.clear();
    show_registration();
}

} // namespace fleet_window
