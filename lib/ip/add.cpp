#include "ip/add.h"

#include "diagnostics/diagnostics.h"
#include "ip/backup_store.h"
#include "ip/json_reader.h"
#include "ip/resource_list.h"
#include "ip/terminal_client.h"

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

#include <optional>
#include <stdexcept>
#include <vector>

namespace ip {
namespace {

const QColor kGray90(229, 229, 229);
constexpr int kRowMargin = 20;
constexpr int kAddressFieldChars = 30;

QString qstring(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A terminal answer that should be JSON; one that is not ends the operation with this description.
JsonValue parse_answer(const Answer &answer, const QString &what)
{
    try {
        return parse_json(answer.body.toStdString());
    } catch (const JsonError &error) {
        throw std::runtime_error(QStringLiteral("the answer to %1 is not JSON: %2")
                                     .arg(what, QString::fromUtf8(error.what()))
                                     .toStdString());
    }
}

} // namespace

Add::Add(QWidget *parent)
    : QWidget(parent),
      compiled_pattern(QStringLiteral(
          R"((([1-9]?[0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])\.){3}([1-9]?[0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5]))"))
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
    setting_clear_Button->setEnabled(backup_store::backup_present());

    if (parent && parent->layout())
        parent->layout()->addWidget(this);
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
    return compiled_pattern
        .match(text, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption)
        .hasMatch();
}

bool Add::validate_username()
{
    const bool acceptable = address_acceptable(txt->text());
    const bool present = backup_store::backup_present();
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

void Add::setting_save_click()
{
    run_operation(setting_save_Button, [this] { back_up(); });
}

void Add::setting_post_click()
{
    run_operation(setting_post_Button, [this] { apply(); });
}

void Add::setting_clear_click()
{
    run_operation(nullptr, [this] { clear(); });
}

void Add::run_operation(QPushButton *button, const std::function<void()> &operation)
{
    // The operation's own button stays disabled until it ends, whatever refreshes meanwhile.
    m_busy_button = button;
    if (button)
        button->setEnabled(false);
    try {
        operation();
    } catch (const std::exception &error) {
        diagnostics::print_error(QString::fromUtf8(error.what()));
    }
    m_busy_button = nullptr;
    if (button)
        button->setEnabled(true);
    validate_username();
}

void Add::back_up()
{
    backup_store::ensure_directory();
    const QString address = txt->text();

    TerminalClient client;
    const Outcome config_outcome = client.read_config(address);
    if (const auto *failure = std::get_if<NetworkFailure>(&config_outcome))
        return report_network_failure(address, *failure);
    const Answer &config_answer = std::get<Answer>(config_outcome);
    if (config_answer.status != 200) {
        diagnostics::print_line(QStringLiteral("ネットワークエラーが発生しました"));
        return;
    }
    const QString config_url = TerminalClient::request_url(address, "getUIConfig");
    const JsonValue config = parse_answer(config_answer, config_url);
    const JsonValue *data = config.find("data");
    if (!data)
        throw std::runtime_error(
            QStringLiteral("the answer to %1 holds no \"data\" member").arg(config_url).toStdString());
    backup_store::write_file(backup_store::kConfigFile, *data);

    for (const std::string_view name : kUiResources) {
        const Outcome outcome = client.read_resource(address, name);
        if (const auto *failure = std::get_if<NetworkFailure>(&outcome))
            return report_network_failure(address, *failure);
        const Answer &answer = std::get<Answer>(outcome);
        if (answer.status == 200) {
            const QString what = TerminalClient::request_url(address, "getUIResource") + u' ' + qstring(name);
            backup_store::write_file(name, parse_answer(answer, what));
        }
    }
    show_message(QStringLiteral("設定保存完了"), address + QStringLiteral("の設定情報が保存しました。"));
}

void Add::apply()
{
    diagnostics::print_line(QStringLiteral("setting_post_click"));
    const QString address = txt->text();

    // Every present file is read before anything is sent, so that a damaged backup never leaves the
    // terminal half configured.
    std::optional<JsonValue> config;
    if (backup_store::file_exists(backup_store::kConfigFile))
        config = backup_store::read_file(backup_store::kConfigFile);
    std::vector<std::pair<std::string_view, JsonValue>> resources;
    for (const std::string_view name : kUiResources) {
        if (backup_store::file_exists(name))
            resources.emplace_back(name, backup_store::read_file(name));
    }

    TerminalClient client;
    if (config) {
        const Outcome outcome = client.write_config(address, *config);
        if (const auto *failure = std::get_if<NetworkFailure>(&outcome))
            return report_network_failure(address, *failure);
    }
    bool last_resource_applied = false;
    for (const auto &[name, value] : resources) {
        const Outcome outcome = client.write_resource(address, value);
        if (const auto *failure = std::get_if<NetworkFailure>(&outcome))
            return report_network_failure(address, *failure);
        if (name == kUiResources.back())
            last_resource_applied = std::get<Answer>(outcome).status == 200;
    }
    if (last_resource_applied)
        show_message(QStringLiteral("設定しました。"), address + QStringLiteral("の設定しました。"));
}

void Add::clear()
{
    backup_store::wipe();
    show_message(QStringLiteral("設定クリア"), QStringLiteral("設定をクリアしました"));
}

void Add::report_network_failure(const QString &address, const NetworkFailure &failure)
{
    diagnostics::print_line(QStringLiteral("エラー :  ") + failure.text);
    show_message(QStringLiteral("エラー"), address + QStringLiteral("指定IPにはネットワークエラーが発生しました"));
}

void Add::show_message(const QString &title, const QString &text)
{
    QMessageBox::information(this, title, text);
}

} // namespace ip
