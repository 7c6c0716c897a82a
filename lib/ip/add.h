#pragma once

#include "ip/backup_store.h"

#include <QRegularExpression>
#include <QWidget>

#include <functional>

class QGridLayout;
class QLineEdit;
class QPushButton;

namespace ip {

namespace settings_copy {
struct Report;
}

// The terminal settings panel: the address of a Velmora terminal and the three operations on it
// (back up its UI settings, apply the stored backup, clear the backup), on the backup in "data" in the
// working directory. The buttons follow two facts only, read afresh at every refresh: whether the typed
// address is acceptable and whether a backup is present.
class Add final : public QWidget
{
    Q_OBJECT

public:
    explicit Add(QWidget *parent);
    Q_DISABLE_COPY_MOVE(Add)

    // Sets the three buttons' states from the field and the backup; never touches the text.
    bool validate_username();

    void setting_save_click();
    void setting_post_click();
    void setting_clear_click();

    // Whether the text begins with a dotted IPv4 address (whatever follows it is allowed).
    bool address_acceptable(const QString &text) const;

    QLineEdit *txt = nullptr;
    const QRegularExpression compiled_pattern;
    QPushButton *setting_save_Button = nullptr;
    QPushButton *setting_clear_Button = nullptr;
    QPushButton *setting_post_Button = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *make_address_row();
    QWidget *make_button_row();
    // A gray90 row; its grid, whose parent is the row.
    QGridLayout *make_row();

    // Runs an operation to its end with its button disabled, then shows what it reports: its lines on
    // standard output, an other failure's description on standard error, its box; the button comes back
    // with the refresh either way.
    void run_operation(QPushButton *button, const std::function<settings_copy::Report()> &operation);

    const BackupStore m_store;

    // The button that the running operation holds disabled; a refresh meanwhile leaves it so.
    QPushButton *m_busy_button = nullptr;
};

} // namespace ip
