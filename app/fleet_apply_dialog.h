#pragma once

// 反映…: where the settings sent to the chosen terminals come from. A version of a terminal (a restore),
// another terminal's last backup (a golden terminal copied to many), or a backup folder (a template).
// The source is read whole and checked before the dialog closes, so nothing is sent from a source that
// cannot be used; the dialog says why and stays open.

#include "fleet_model.h"
#include "history/backup_history.h"
#include "ip/settings_copy.h"

#include <QDialog>
#include <QString>

#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace fleet_window {

struct ApplySource {
    // Version: one terminal's version to every target; OwnVersions: each target its own backup at a version
    // (a restore of many); Terminal: another terminal's last backup; Folder: a backup folder.
    enum class Kind { Version, OwnVersions, Terminal, Folder } kind = Kind::Version;
    QString words;                          // how the confirmation and the results name it
    ip::settings_copy::BackupSet backup;    // read and checked
    std::optional<history::Version> version; // a restore's version; it is recorded in the status
    QString terminal;                       // the terminal whose backup it is (normalised), if one's
    // OwnVersions: each target's backup at the version, in the targets' order (none: the version holds none).
    std::vector<std::optional<ip::settings_copy::BackupSet>> own;
};

class ApplyDialog : public QDialog
{
    Q_OBJECT

public:
    // `version`: the version chosen in 履歴 for the terminal `version_of`, if any; `fleet`: the terminals
    // whose last backup may be the source.
    ApplyDialog(QWidget *parent, const QString &root, const std::optional<history::Version> &version,
                const QString &version_of, const std::vector<FleetRow> &fleet);

    const ApplySource &source() const { return m_source; }
    // For テンプレートと比較: another title, heading and button; a version is not offered.
    void set_purpose(const QString &title, const QString &heading, const QString &button);
    // The terminals the settings go to (normalised addresses): with more than one and a version chosen, each
    // is offered its own backup at that version, and that is the choice first made.
    void set_targets(const QStringList &addresses);
    void accept() override;

private:
    QString m_root;
    std::optional<history::Version> m_version;
    QString m_version_of;
    QRadioButton *m_from_version = nullptr;
    QRadioButton *m_from_own = nullptr;
    QStringList m_targets;
    QRadioButton *m_from_terminal = nullptr;
    QRadioButton *m_from_folder = nullptr;
    QComboBox *m_terminal = nullptr;
    QLineEdit *m_folder = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_heading = nullptr;
    QPushButton *m_next = nullptr;
    ApplySource m_source;
};

// Reads the backup of the terminal at `address` in the fleet's last version, checked; throws
// std::exception with the reason.
ip::settings_copy::BackupSet last_backup_of(const QString &root, const QString &address,
                                            history::Version *version = nullptr);

} // namespace fleet_window
