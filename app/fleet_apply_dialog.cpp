/*
 * Asks where the settings for the chosen terminals come from and turns the answer into one
 * ApplySource that is already read. The constructor lays out the radio choices and ticks the first
 * usable one; set_purpose and set_targets then adjust the offer, in that order, because
 * set_targets looks at whether the version choice is still shown. accept() reads the ticked source
 * from the history under m_root or from a folder. A failed read throws, its reason lands in
 * m_error and the dialog stays open; a good one is moved into m_source, which the caller gets
 * through source().
 */
#include "fleet_apply_dialog.h"

#include "diagnostics/diagnostics.h"
#include "fleet/fleet_apply.h"
#include "fleet_history.h"
#include "history/stored_backup.h"
#include "ip/terminal_address.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <exception>

namespace fleet_window {
namespace {

QString terminal_words(const history::TerminalStatus &terminal)
{
    // Both values go in with one arg() call, so a terminal named "%2" keeps its name; with two
    // chained calls the address would replace it.
    return terminal.name.isEmpty()
               ? terminal.address
               : QStringLiteral("%1（%2）").arg(diagnostics::printable(terminal.name), terminal.address);
}

} // namespace

// `version` may be null. It is written before the backup itself is read, so when this throws a
// filled `version` is no sign of success.
ip::settings_copy::BackupSet last_backup_of(const QString &root, const QString &address, history::Version *version)
{
    const std::optional<ip::Endpoint> endpoint = ip::parse_endpoint(address);
    if (!endpoint)
        throw std::runtime_error(QStringLiteral("「%1」は端末のアドレスではありません").arg(address).toStdString());
    const history::BackupHistory history = history::BackupHistory::open(root);
    const QString folder = history::folder_of_address(*endpoint);
    // Its last version, never the folder itself: a night may be writing it.
    const std::vector<history::Version> versions = history.versions(folder);
    // The list runs newest first. Having versions is not enough: the newest may be the one in
    // which the folder is gone, and then there is no last backup to give.
    if (versions.empty() || !history.folders_at(versions.front().id).contains(folder))
        throw std::runtime_error(QStringLiteral("%1 のバックアップがありません").arg(address).toStdString());
    if (version)
        *version = versions.front();
    return history::backup_at(history, versions.front(), folder, address).set;
}

ApplyDialog::ApplyDialog(QWidget *parent, const QString &root, const std::optional<history::Version> &version,
                         const QString &version_of, const std::vector<FleetRow> &fleet)
    : QDialog(parent), m_root(root), m_version(version), m_version_of(version_of)
{
    setWindowTitle(QStringLiteral("反映"));
    auto *layout = new QVBoxLayout(this);
    m_heading = new QLabel(QStringLiteral("選んだ端末に送る設定を選んでください。"), this);
    m_heading->setTextFormat(Qt::PlainText);
    layout->addWidget(m_heading);

    auto *group = new QButtonGroup(this);
    auto *grid = new QGridLayout;
    // Without a version the choice stays in view but disabled, its text telling the user to pick
    // one in the history first.
    m_from_version = new QRadioButton(
        version ? QStringLiteral("履歴で選んだ版(&V): %1 の %2").arg(version_of, version_words(*version))
                : QStringLiteral("履歴で選んだ版(&V): 履歴で端末の版を選んでください"),
        this);
    m_from_version->setAccessibleName(QStringLiteral("履歴で選んだ版"));
    m_from_version->setEnabled(version.has_value());
    // Hidden until set_targets finds a use for it. The text may be empty without a version, since
    // set_targets does not show the button then.
    m_from_own = new QRadioButton(
        version ? QStringLiteral("各端末のこの版の時点のバックアップ(&W): 版 %1").arg(version_words(*version)) : QString(), this);
    m_from_own->setAccessibleName(QStringLiteral("各端末のこの版の時点のバックアップ"));
    m_from_own->setVisible(false);
    m_from_terminal = new QRadioButton(QStringLiteral("別の端末の最新のバックアップ(&T):"), this);
    m_from_terminal->setAccessibleName(QStringLiteral("別の端末の最新のバックアップ"));
    m_terminal = new QComboBox(this);
    m_terminal->setAccessibleName(QStringLiteral("端末"));
    // A terminal without a recorded success is left out. The shown text may start with a name, so
    // the bare address travels as the item's data, and accept() reads that.
    for (const FleetRow &row : fleet) {
        if (row.status.last_success.isValid())
            m_terminal->addItem(terminal_words(row.status), row.status.address);
    }
    m_from_folder = new QRadioButton(QStringLiteral("バックアップフォルダー(&F):"), this);
    m_from_folder->setAccessibleName(QStringLiteral("バックアップフォルダー"));
    m_folder = new QLineEdit(this);
    m_folder->setAccessibleName(QStringLiteral("フォルダー"));
    auto *browse = new QPushButton(QStringLiteral("参照(&B)…"), this);
    browse->setAccessibleName(QStringLiteral("参照…"));
    // One group makes the choices exclusive, also across the grid's rows: checking one unchecks
    // the others.
    for (QRadioButton *choice : {m_from_own, m_from_version, m_from_terminal, m_from_folder})
        group->addButton(choice);
    grid->addWidget(m_from_own, 0, 0, 1, 3);
    grid->addWidget(m_from_version, 1, 0, 1, 3);
    grid->addWidget(m_from_terminal, 2, 0);
    grid->addWidget(m_terminal, 2, 1, 1, 2);
    grid->addWidget(m_from_folder, 3, 0);
    grid->addWidget(m_folder, 3, 1);
    grid->addWidget(browse, 3, 2);
    layout->addLayout(grid);
    (version ? m_from_version : m_terminal->count() > 0 ? m_from_terminal : m_from_folder)->setChecked(true);
    // activated and textEdited fire for the user's own input, not for changes made from code. That
    // is why the browse handler, which uses setText, checks its radio button itself.
    connect(m_terminal, &QComboBox::activated, this, [this] { m_from_terminal->setChecked(true); });
    connect(m_folder, &QLineEdit::textEdited, this, [this] { m_from_folder->setChecked(true); });
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("バックアップフォルダー"), m_folder->text());
        if (!chosen.isEmpty()) {
            m_folder->setText(QDir::toNativeSeparators(chosen));
            m_from_folder->setChecked(true);
        }
    });

    m_error = new QLabel(this);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setAccessibleName(QStringLiteral("エラー"));
    m_error->setStyleSheet(QStringLiteral("color: #b00000"));
    layout->addWidget(m_error);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_next = buttons->button(QDialogButtonBox::Ok);
    m_next->setText(QStringLiteral("次へ(&N)"));
    m_next->setAccessibleName(QStringLiteral("次へ"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &ApplyDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ApplyDialog::reject);
    resize(620, sizeHint().height());
}

void ApplyDialog::set_purpose(const QString &title, const QString &heading, const QString &button)
{
    setWindowTitle(title);
    m_heading->setText(heading);
    m_next->setText(button);
    // The shortcut mark is cut from the accessible name: "次へ(&N)" becomes "次へ", and "&Next"
    // becomes "Next". The copy is needed because remove() edits in place and `button` is const.
    m_next->setAccessibleName(QString(button).remove(QRegularExpression(QStringLiteral("\\(&.\\)|&"))));
    // Move the tick before hiding the button: accept() asks only whether it is checked, not
    // whether it is shown, so a hidden one left checked would still be taken.
    if (m_from_version->isChecked())
        (m_terminal->count() > 0 ? m_from_terminal : m_from_folder)->setChecked(true);
    m_from_version->setVisible(false);
    m_from_version->setEnabled(false);
}

void ApplyDialog::set_targets(const QStringList &addresses)
{
    m_targets = addresses;
    // isHidden() tells whether the button itself was hidden. isVisible() would also be false as
    // long as the dialog is not on screen, and the choice would then not be offered.
    const bool several = m_version && addresses.size() > 1 && !m_from_version->isHidden();
    m_from_own->setVisible(several);
    if (several)
        m_from_own->setChecked(true);
}

void ApplyDialog::accept()
{
    // Filled as a local, so that a read that throws half way leaves m_source as it was.
    ApplySource source;
    try {
        if (!m_from_own->isHidden() && m_from_own->isChecked() && m_version) {
            source.kind = ApplySource::Kind::OwnVersions;
            std::vector<fleet::Target> targets;
            for (const QString &address : m_targets) {
                if (const std::optional<ip::Endpoint> endpoint = ip::parse_endpoint(address))
                    targets.push_back({address, *endpoint, QString(), 0, false});
            }
            // Every target's files are read and checked before anything is sent.
            const history::BackupHistory history = history::BackupHistory::open(m_root);
            // A target that the version does not hold gets an empty entry instead of an error, so
            // one newer terminal does not block the restore of the others.
            source.own = fleet::backups_at_if_held(history, *m_version, targets);
            source.version = m_version;
            source.words = QStringLiteral("各端末の版 %1 の時点のバックアップ").arg(version_words(*m_version));
        } else if (m_from_version->isChecked() && m_version) {
            source.kind = ApplySource::Kind::Version;
            const std::optional<ip::Endpoint> endpoint = ip::parse_endpoint(m_version_of);
            if (!endpoint)
                throw std::runtime_error(QStringLiteral("「%1」は端末のアドレスではありません").arg(m_version_of).toStdString());
            const history::BackupHistory history = history::BackupHistory::open(m_root);
            source.backup =
                history::backup_at(history, *m_version, history::folder_of_address(*endpoint), m_version_of).set;
            source.version = m_version;
            // Normalised, so that it can be compared with the target addresses, which are
            // normalised too.
            source.terminal = endpoint->normalized();
            source.words = QStringLiteral("%1 の版 %2").arg(m_version_of, version_words(*m_version));
        } else if (m_from_terminal->isChecked()) {
            // The box is empty when no terminal in the fleet has a recorded success; its current
            // index is then -1.
            if (m_terminal->currentIndex() < 0)
                throw std::runtime_error("バックアップのある端末がありません");
            source.kind = ApplySource::Kind::Terminal;
            const QString address = m_terminal->currentData().toString();
            history::Version last;
            source.backup = last_backup_of(m_root, address, &last);
            source.version = last; // recorded as a restore is: whose backup went where, from which version
            source.terminal = address;
            source.words = QStringLiteral("%1 の最新のバックアップ（版 %2）").arg(m_terminal->currentText(), version_words(last));
        } else {
            const QString folder = m_folder->text().trimmed();
            if (folder.isEmpty())
                throw std::runtime_error("バックアップフォルダーを選んでください");
            source.kind = ApplySource::Kind::Folder;
            QStringList warnings;
            source.backup = fleet::read_source(QDir::fromNativeSeparators(folder), std::chrono::milliseconds(2000), warnings);
            source.words = QStringLiteral("フォルダー %1 のバックアップ")
                               .arg(diagnostics::printable(QDir::toNativeSeparators(folder)));
        }
    } catch (const std::exception &refused) {
        m_error->setText(QString::fromUtf8(refused.what()));
        return;
    }
    // m_source must be filled before the base accept() closes the dialog, because source() is what
    // the caller reads afterwards.
    m_source = std::move(source);
    QDialog::accept();
}

} // namespace fleet_window
