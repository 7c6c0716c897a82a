#include "ip/add.h"

#include "diagnostics/diagnostics.h"
#include "ip/backup_store.h"
#include "ip/gray90.h"
#include "ip/settings_copy.h"
#include "ip/terminal_address.h"
#include "ip/terminal_client.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include <exception>

namespace ip {
namespace {

constexpr int kRowMargin = 20;
constexpr int kAddressFieldChars = 30;

} // namespace

Add::Add(QWidget *parent) : QWidget(parent), compiled_pattern(terminal_address_pattern())
{
    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(kRowMargin, 0, kRowMargin, 0);
    rows->setSpacing(0);
    rows->addWidget(make_address_row());
    rows->addWidget(make_button_row());
    rows->addStretch(1);

    connect(txt, &QLineEdit::textChanged, this, [this] { validate_username(); });
    txt->installEventFilter(this);
    connect(setting_save_Button, &QPushButton::clicked, this, &Add::setting_save_click);
    connect(setting_clear_Button, &QPushButton::clicked, this, &Add::setting_clear_click);
    connect(setting_post_Button, &QPushButton::clicked, this, &Add::setting_post_click);

    setting_save_Button->setEnabled(false);
    setting_post_Button->setEnabled(false);
    // This is a start: a backup killed half way is tidied before the store is asked anything, unless
    // another process is at work on the directory right now (then nothing was left over).
    try {
        const StoreLock lock(m_store, StoreLock::Purpose::Read, std::chrono::milliseconds(0));
        for (const QString &note : m_store.recover(lock))
            diagnostics::print_error(note);
    } catch (const StoreBusy &) {
    } catch (const std::exception &error) {
        diagnostics::print_error(QString::fromUtf8(error.what()));
    }
    setting_clear_Button->setEnabled(m_store.backup_present());
}

QGridLayout *Add::make_row()
{
    auto *row = new QWidget(this);
    row->setAutoFillBackground(true);
    QPalette palette = row->palette();
    palette.setColor(QPalette::Window, kGray90);
    row->setPalette(palette);
    auto *grid = new QGridLayout(row);
    grid->setContentsMargins(0, kRowMargin, 0, kRowMargin);
    // The grid keeps to the top left of its row, leaving any extra width to the right.
    grid->setColumnStretch(3, 1);
    return grid;
}

QWidget *Add::make_address_row()
{
    QGridLayout *grid = make_row();
    QWidget *row = grid->parentWidget();

    auto *label = new QLabel(QStringLiteral("Velmora IPアドレス"), row);
    grid->addWidget(label, 1, 1, Qt::AlignRight);

    txt = new QLineEdit(row);
    txt->setObjectName(QStringLiteral("txt"));
    const QFontMetrics metrics(txt->font());
    QStyleOptionFrame option;
    option.initFrom(txt);
    txt->setFixedWidth(txt->style()
                           ->sizeFromContents(QStyle::CT_LineEdit, &option,
                                              QSize(metrics.horizontalAdvance(QLatin1Char('0')) * kAddressFieldChars,
                                                    metrics.height()),
                                              txt)
                           .width());
    grid->addWidget(txt, 1, 2, Qt::AlignRight);

    auto *example = new QLabel(QStringLiteral("※例：192.168.1.100:8080"), row);
    grid->addWidget(example, 2, 2, Qt::AlignRight);
    return row;
}

QWidget *Add::make_button_row()
{
    QGridLayout *grid = make_row();
    QWidget *row = grid->parentWidget();

    setting_save_Button = new QPushButton(QStringLiteral("設定情報保存"), row);
    setting_save_Button->setObjectName(QStringLiteral("setting_save_Button"));
    grid->addWidget(setting_save_Button, 1, 0, Qt::AlignLeft);

    setting_clear_Button = new QPushButton(QStringLiteral("設定クリア"), row);
    setting_clear_Button->setObjectName(QStringLiteral("setting_clear_Button"));
    grid->addWidget(setting_clear_Button, 1, 1, Qt::AlignRight);

    setting_post_Button = new QPushButton(QStringLiteral("設定情報反映"), row);
    setting_post_Button->setObjectName(QStringLiteral("setting_post_Button"));
    grid->addWidget(setting_post_Button, 1, 2, Qt::AlignRight);
    return row;
}

bool Add::address_acceptable(const QString &text) const
{
    return ip::address_acceptable(compiled_pattern, text);
}

bool Add::validate_username()
{
    const bool acceptable = address_acceptable(txt->text());
    const bool present = m_store.backup_present();
    setting_save_Button->setEnabled(acceptable);
    setting_clear_Button->setEnabled(present);
    setting_post_Button->setEnabled(acceptable && present);
    if (m_busy_button)
        m_busy_button->setEnabled(false);
    return true;
}

bool Add::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == txt && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        validate_username();
    return QWidget::eventFilter(watched, event);
}

namespace {

// While another process holds the backup directory, the window still paints; what the user does meanwhile
// waits, as during a request.
settings_copy::StoreOptions window_options()
{
    settings_copy::StoreOptions options;
    options.while_waiting = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
    return options;
}

} // namespace

void Add::setting_save_click()
{
    run_operation(setting_save_Button, [this] {
        return settings_copy::back_up(txt->text(), m_store, TerminalClient(), window_options());
    });
}

void Add::setting_post_click()
{
    run_operation(setting_post_Button, [this] {
        return settings_copy::apply(txt->text(), m_store, TerminalClient(), window_options());
    });
}

void Add::setting_clear_click()
{
    run_operation(nullptr, [this] { return settings_copy::clear(m_store, window_options()); });
}

void Add::run_operation(QPushButton *button, const std::function<settings_copy::Report()> &operation)
{
    // Disabling the button that has the focus makes Qt hand the focus on, to the clear button as like as
    // not: it comes back where the user left it, so that a Space pressed next does not clear the backup.
    const QPointer<QWidget> focused = QApplication::focusWidget();
    // The operation's own button stays disabled until it ends, whatever refreshes meanwhile.
    m_busy_button = button;
    if (button)
        button->setEnabled(false);
    const settings_copy::Report report = operation();
    for (const QString &line : report.lines)
        diagnostics::print_line(line);
    for (const QString &warning : report.warnings)
        diagnostics::print_error(warning);
    if (report.error)
        diagnostics::print_error(*report.error);
    if (report.box)
        QMessageBox::information(this, report.box->title, report.box->text);
    m_busy_button = nullptr;
    if (button)
        button->setEnabled(true);
    validate_username();
    if (focused && focused->isEnabled() && focused->isVisible())
        focused->setFocus(Qt::OtherFocusReason);
}

} // namespace ip
