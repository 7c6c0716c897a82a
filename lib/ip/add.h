#pragma once

#include <QRegularExpression>
#include <QWidget>

#include <functional>

class QGridLayout;
class QLineEdit;
class QPushButton;

namespace ip {

struct NetworkFailure;

// The terminal settings panel: the address of a Velmora terminal and the three operations on it
// (back up its UI settings, apply the stored backup, clear the backup). The buttons follow two facts
// only, read afresh at every refresh: whether the typed address is acceptable and whether a backup
// is present.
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

    void back_up();
    void apply();
    void clear();
    // Runs an operation to its end with its button disabled: any failure but a network failure goes to
    // standard error, and the button comes back with the refresh either way.
    void run_operation(QPushButton *button, const std::function<void()> &operation);
    void report_network_failure(const QString &address, const NetworkFailure &failure);
    void show_message(const QString &title, const QString &text);

    // The button that the running operation holds disabled; a refresh meanwhile leaves it so.
    QPushButton *m_busy_button = nullptr;
};

} // namespace ip
