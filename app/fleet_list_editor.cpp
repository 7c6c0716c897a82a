/*
 * Carries an edit of the fleet's list from the user's input to a written change and back to what
 * the user reads. An entry point returns at once while a change is under way or no root is set.
 * Otherwise it gathers and checks its input, copies what the change needs into a closure and hands
 * that to start(), which runs it on the pool and turns its result or exception into an Outcome.
 * Outcomes of removing and importing go to said(); the terminal dialog shows a refusal itself, so
 * that what was typed can be corrected, and calls said() once the change is made.
 */
#include "fleet_list_editor.h"
#include "run_then.h"

#include "diagnostics/diagnostics.h"
#include "fileio/file_io.h"
#include "fleet/fleet_backup.h"
#include "fleet_box.h"
#include "fleet_model.h"
#include "history/backup_history.h"
#include "ip/terminal_address.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>

#include <algorithm>
#include <exception>

namespace fleet_window {
namespace {

// Shared by said()'s box and the dialog's error label. It holds a line break, which is why
// show_error() measures a message line by line.
QString busy_words()
{
    return QStringLiteral("別の実行（毎晩のバックアップやもう一つのウィンドウ）がこのフリートを使っています。\n"
                          "終わってから、もう一度お試しください。一覧は変えていません。");
}

// "東口（192.168.10.21）", as the window's questions name a terminal.
QString shown_terminal(const QString &address, const QString &name)
{
    // Both values go in with one arg() call, which fills the places in a single pass: a name that
    // itself holds "%2" is not filled in a second time. Without a name the bare address stands,
    // with no empty brackets.
    return name.isEmpty() ? address : QStringLiteral("%1（%2）").arg(diagnostics::printable(name), address);
}

// "…。版 a1b2c3d を作りました" once the change is a version.
QString with_version(const QString &what, const fleet::ListChange &change)
{
    // A change without a version, as when the history could not be written, is told by `what`
    // alone.
    return change.version ? QStringLiteral("%1。版 %2 を作りました").arg(what, change.version->short_id) : what;
}

// アドレス and 名前 of one terminal. OK hands them on and keeps the dialog open, its fields held, until the
// list has taken them (finish()) or refused them (show_error()).
class TerminalDialog final : public QDialog
{
public:
    using Submit = std::function<void(const QString &address, const QString &name)>;

    // Builds the fields as children of the dialog, so Qt deletes them with it. Nothing is
    // submitted yet: on_submit() has to be called before the dialog opens, because accept() calls
    // the handler without looking whether there is one.
    TerminalDialog(QWidget *parent, const QString &title, const QString &address, const QString &name) : QDialog(parent)
    {
        setWindowTitle(title);
        auto *form = new QFormLayout(this);
        const QString example = QStringLiteral("192.168.10.21 または 192.168.10.21:8080");
        m_address = new QLineEdit(address, this);
        m_address->setAccessibleName(QStringLiteral("アドレス"));
        m_address->setPlaceholderText(example);
        // Wide enough for the example it shows while empty.
        m_address->setMinimumWidth(m_address->fontMetrics().horizontalAdvance(example) +
                                   4 * m_address->fontMetrics().averageCharWidth());
        m_name = new QLineEdit(name, this);
        m_name->setAccessibleName(QStringLiteral("名前"));
        m_error = new QLabel(this);
        // The message quotes what the user typed, so it is shown literally: "<b>" in an address
        // must not turn into formatting.
        m_error->setTextFormat(Qt::PlainText);
        m_error->setWordWrap(true);
        m_error->setAccessibleName(QStringLiteral("エラー"));
        m_error->setStyleSheet(QStringLiteral("color: #b00000"));
        m_error->setVisible(false);
        auto *address_label = new QLabel(QStringLiteral("アドレス(&A):"), this);
        // The buddy is what makes the label's "&A" work: Alt+A moves the focus to the field.
        address_label->setBuddy(m_address);
        auto *name_label = new QLabel(QStringLiteral("名前(&N):"), this);
        name_label->setBuddy(m_name);
        form->addRow(address_label, m_address);
        form->addRow(name_label, m_name);
        form->addRow(m_error);
        m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        form->addRow(m_buttons);
        // Bound to the accept() below rather than QDialog's, so OK submits the fields and does not
        // close the dialog.
        connect(m_buttons, &QDialogButtonBox::accepted, this, &TerminalDialog::accept);
        connect(m_buttons, &QDialogButtonBox::rejected, this, &TerminalDialog::reject);
    }

    void on_submit(Submit submit) { m_submit = std::move(submit); }

    // Checks the address and hands both values on; closing is left to finish(). A refused address
    // leaves the dialog open with its message, and the handler is not called.
    void accept() override
    {
        if (m_working)
            return;
        const QString address = m_address->text().trimmed();
        // The address alone, read whole as the night reads it: a "#" or a blank would make it another line.
        if (address.contains(u'#') || address.contains(QRegularExpression(QStringLiteral("\\s"))) ||
            !ip::parse_endpoint(address)) {
            show_error(QStringLiteral(
                           "「%1」は端末のアドレスではありません（192.168.10.21 や 192.168.10.21:8080 の形で書きます）")
                           .arg(address));
            return;
        }
        // simplified() turns any run of white space into one blank, tabs and line breaks included,
        // so a pasted name stays on one line.
        m_submit(address, m_name->text().simplified());
    }

    // Disabling the buttons does not stop Esc or the window's close button. Both come through
    // here, so the check holds the dialog open for them as well.
    void reject() override
    {
        if (!m_working) // the list is being written: it says how that ended first
            QDialog::reject();
    }

    // Called with true before the change starts and with false once its outcome is in. Until then
    // accept() and reject() do nothing, so the fields keep showing the values being written.
    void set_working(bool working)
    {
        m_working = working;
        m_address->setEnabled(!working);
        m_name->setEnabled(!working);
        m_buttons->setEnabled(!working);
    }

    // Names QDialog::accept() outright: this class's own accept() would submit the fields once
    // more. The working state is cleared first.
    void finish()
    {
        set_working(false);
        QDialog::accept();
    }

    // The message where the user looks, and where a screen reader reads it: the label's description.
    void show_error(const QString &text)
    {
        // Shows the message and grows the dialog to fit it; an empty text hides the label again.
        // The layout is activated before anything is measured, since the label may have been
        // hidden until now and the old size hints would not count it.
        m_error->setText(text);
        m_error->setAccessibleDescription(text);
        m_error->setVisible(!text.isEmpty());
        // As wide as the message's longest line, where the screen allows; as tall as its lines need.
        layout()->activate();
        int longest = 0;
        for (const QString &line : text.split(u'\n'))
            longest = std::max(longest, m_error->fontMetrics().horizontalAdvance(line));
        const QMargins margins = layout()->contentsMargins();
        // Does not shrink the dialog: the present width is the least it asks for, before the
        // screen's limit. The extra character keeps the longest line from wrapping by a rounding
        // error.
        int wanted =
            std::max(width(), longest + margins.left() + margins.right() + m_error->fontMetrics().averageCharWidth());
        // At most nine tenths of the screen: on one 1920 wide, a longer message wraps at 1728.
        if (const QScreen *shown_on = screen())
            wanted = std::min(wanted, shown_on->availableGeometry().width() * 9 / 10);
        // A wrapping label's height depends on its width, so the height is asked for the width
        // about to be set, not for the present one.
        const int height =
            layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(wanted) : layout()->totalSizeHint().height();
        resize(wanted, std::max(height, minimumSizeHint().height()));
    }

private:
    Submit m_submit;
    QLineEdit *m_address = nullptr;
    QLineEdit *m_name = nullptr;
    QLabel *m_error = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
    // True from the submit until the outcome is back.
    bool m_working = false;
};

} // namespace

ListEditor::ListEditor(QWidget *window, std::chrono::milliseconds lock_wait)
    : QObject(window), m_window(window), m_lock_wait(lock_wait)
{
    m_pool.setMaxThreadCount(1);
}

// Blocks until a change under way has ended, which can take as long as its wait for the lock. A
// list that is being written is not cut off by closing the window.
ListEditor::~ListEditor()
{
    m_pool.waitForDone(); // what a change tells the editor is never read
}

// Callers check busy() first; this does not. `change` runs on the pool's thread, so it must own
// copies of all it uses and touch neither the editor nor a widget. `done` runs afterwards and may
// do both.
void ListEditor::start(std::function<fleet::ListChange()> change, std::function<void(const Outcome &)> done)
{
    m_busy = true;
    run_then(
        m_pool, this,
        [change = std::move(change)] {
            Outcome outcome;
            // No std::exception leaves the worker: each becomes a field of the Outcome. Handlers
            // are tried in order, so the general one stays last; placed first, it would hide which
            // refusals mean busy or moved.
            try {
                outcome.change = change();
            } catch (const fleet::FleetBusy &) {
                outcome.busy = true;
            } catch (const fleet::ListChanged &moved) {
                outcome.refused = QString::fromUtf8(moved.what());
                outcome.moved = true;
            } catch (const std::exception &refused) {
                outcome.refused = QString::fromUtf8(refused.what());
            }
            return outcome;
        },
        [this, done = std::move(done)](const Outcome &outcome) {
            // Cleared before `done`, which may open a box and wait for the user: by then the
            // change is over and another may begin.
            m_busy = false;
            done(outcome);
        });
}

// Signals and boxes are ordered so that the window has read the list again before a box waits for
// an answer. A moved list gives both: the signal with no summary, then the warning below with the
// reason.
void ListEditor::said(const Outcome &outcome, const QString &summary)
{
    if (outcome.moved)
        emit list_changed(QString()); // shows the list as it is now
    if (outcome.busy) {
        plain_box(m_window, QMessageBox::Information, busy_words());
        return;
    }
    if (!outcome.change) {
        plain_box(m_window, QMessageBox::Warning,
                  QStringLiteral("一覧を変えられませんでした。\n%1").arg(outcome.refused));
        return;
    }
    // A change that found the list as wanted already still has the window read it again, but with
    // an empty summary, since nothing was done.
    emit list_changed(outcome.change->changed ? with_version(summary, *outcome.change) : QString());
    if (!outcome.change->history_error.isEmpty())
        plain_box(m_window, QMessageBox::Warning,
                  QStringLiteral("一覧は変えましたが、履歴に版を作れませんでした。次のバックアップが版にします。\n%1")
                      .arg(outcome.change->history_error));
}

void ListEditor::add()
{
    if (!busy() && !m_root.isEmpty())
        open_dialog(std::nullopt);
}

// Copies the three fields because the dialog outlives this call, while `row` belongs to the caller
// and may be replaced by then.
void ListEditor::edit(const FleetRow &row)
{
    if (!busy() && !m_root.isEmpty())
        open_dialog(fleet::ListedTerminal{row.status.address, row.status.name, row.status.out_of_service});
}

// One dialog for both uses: without `editing` it adds, with it the terminal as it was when the
// dialog opened goes to replace_in_list() beside the new values.
void ListEditor::open_dialog(const std::optional<fleet::ListedTerminal> &editing)
{
    auto *dialog = new TerminalDialog(m_window, editing ? QStringLiteral("端末を編集") : QStringLiteral("端末を追加"),
                                      editing ? editing->address : QString(), editing ? editing->name : QString());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog deletes itself on closing, so the handlers hold a guarded pointer, which turns
    // null instead of dangling.
    const QPointer<TerminalDialog> shown(dialog);
    dialog->on_submit([this, shown, editing](const QString &address, const QString &name) {
        // OK does nothing while another change runs; the dialog stays open and can be submitted
        // again.
        if (busy())
            return;
        shown->set_working(true);
        start(
            [root = m_root, editing, address, name, wait = m_lock_wait] {
                return editing ? fleet::replace_in_list(root, *editing, address, name, wait)
                               : fleet::add_to_list(root, address, name, wait);
            },
            [this, shown, editing, address, name](const Outcome &outcome) {
                // With its dialog gone there is nowhere to show the outcome, so nothing is said.
                if (!shown)
                    return;
                shown->set_working(false);
                // A refusal returns before said(), so the signal for a moved list is sent here. It
                // is not sent twice: an outcome that moved carries no change and does not get past
                // the next check.
                if (outcome.moved)
                    emit list_changed(QString());
                if (!outcome.change) {
                    shown->show_error(outcome.busy ? busy_words() : printable_lines(outcome.refused));
                    return;
                }
                shown->finish();
                const QString terminal = shown_terminal(address, name);
                said(outcome,
                     (editing ? QStringLiteral("端末を変更しました: %1") : QStringLiteral("端末を追加しました: %1"))
                         .arg(terminal));
            });
    });
    // open() returns at once, so the handler above has to be in place before it.
    dialog->open();
}

// Takes values out of the rows before asking: the pointers lead into the caller's rows, and the
// change runs later on another thread.
void ListEditor::remove(const std::vector<const FleetRow *> &rows)
{
    if (busy() || m_root.isEmpty() || rows.empty())
        return;
    std::vector<fleet::ListedTerminal> gone;
    QStringList listed;
    for (const FleetRow *row : rows) {
        gone.push_back({row->status.address, row->status.name, row->status.out_of_service});
        listed << shown_terminal(row->status.address, row->status.name);
    }
    // Keeps the question within the screen's height: for 18 terminals it names 15 and ends with
    // "…ほか 3 台".
    constexpr int kListed = 15;
    QString question;
    if (listed.size() == 1) {
        question =
            QStringLiteral("%1を一覧から削除しますか？\nこれまでのバックアップと履歴は残ります。").arg(listed.first());
    } else {
        QString names = QStringList(listed.mid(0, kListed)).join(u'\n');
        if (listed.size() > kListed)
            names += QStringLiteral("\n…ほか %1 台").arg(listed.size() - kListed);
        question =
            QStringLiteral("選んだ %1 台を一覧から削除しますか？\nこれまでのバックアップと履歴は残ります。\n\n%2")
                .arg(QString::number(listed.size()), names);
    }
    // No is the default, so that Enter pressed by habit deletes nothing.
    if (plain_box(m_window, QMessageBox::Question, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    const QString summary = listed.size() == 1 ? QStringLiteral("%1を一覧から削除しました").arg(listed.first())
                                               : QStringLiteral("%1 台を一覧から削除しました").arg(listed.size());
    start([root = m_root, gone, wait = m_lock_wait] { return fleet::remove_from_list(root, gone, wait); },
          [this, summary](const Outcome &outcome) { said(outcome, summary); });
}

void ListEditor::import_list()
{
    if (busy() || m_root.isEmpty())
        return;
    const QString path = QFileDialog::getOpenFileName(m_window, QStringLiteral("一覧を読み込む"), QString(),
                                                      QStringLiteral("端末の一覧 (*.txt *.csv);;すべてのファイル (*)"));
    if (!path.isEmpty())
        import_from(path);
}

// Shows what the file would add, asks, and then starts the change. It checks busy() and the root
// for itself because it can be called without import_list().
void ListEditor::import_from(const QString &path)
{
    if (busy() || m_root.isEmpty())
        return;
    fleet::ImportedList imported;
    fleet::ImportMerge merge;
    try {
        imported = fleet::import_list(fileio::read_whole(path, fleet::kMaxTargetsBytes));
    } catch (const std::exception &error) {
        plain_box(m_window, QMessageBox::Warning,
                  QStringLiteral("「%1」を読めません。\n%2")
                      .arg(QDir::toNativeSeparators(path), QString::fromUtf8(error.what())));
        return;
    }
    // Kept apart from the reading above so that each box names the right culprit: there the chosen
    // file, here the fleet's own list.
    try {
        // What it would add to the list as it is now; the list is read again when it is written.
        const QString list = m_root + u'/' + QLatin1String(history::kTargetsFile);
        // A root without a list counts as an empty one, so a first import is possible. The result
        // serves the question alone; the change is given `imported` and merges again.
        merge = fleet::merge_import(QFileInfo::exists(list) ? fleet::read_targets_text(list) : QString(), imported,
                                    QLatin1String(history::kTargetsFile));
    } catch (const std::exception &refused) {
        plain_box(m_window, QMessageBox::Warning,
                  QStringLiteral("一覧を変えられませんでした。\n%1").arg(QString::fromUtf8(refused.what())));
        return;
    }
    QString text = QStringLiteral("「%1」（%2）から %3 台を一覧に加えます。")
                       .arg(diagnostics::printable(QFileInfo(path).fileName()), imported.encoding,
                            QString::number(merge.lines.size()));
    if (merge.already > 0)
        text += QStringLiteral("\n一覧に既にある %1 台はそのままです。").arg(merge.already);
    // The count covers all unreadable lines while at most ten are quoted: with 25 it says 25 and
    // shows the first 10.
    if (!imported.problems.isEmpty())
        text += QStringLiteral("\n端末の行として読めない %1 行は加えません:\n%2")
                    .arg(QString::number(imported.problems.size()),
                         printable_lines(QStringList(imported.problems.mid(0, 10)).join(u'\n')));
    // Nothing new to add ends here, after telling why, so no change is started.
    if (merge.lines.isEmpty()) {
        plain_box(m_window, QMessageBox::Information, text + QStringLiteral("\n加える端末はありません。"));
        return;
    }
    if (plain_box(m_window, QMessageBox::Question, text + QStringLiteral("\n\nよろしいですか？"),
                  QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
        return;
    start([root = m_root, imported, wait = m_lock_wait] { return fleet::import_into_list(root, imported, wait); },
          [this](const Outcome &outcome) {
              // The count comes from the change itself, not from the question, as the list may
              // have been altered in between. It is read before said() looks at the outcome, hence
              // the check for a change here.
              said(outcome,
                   outcome.change ? QStringLiteral("%1 台を一覧に加えました").arg(outcome.change->added) : QString());
          });
}

} // namespace fleet_window
