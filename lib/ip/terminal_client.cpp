#include "ip/terminal_client.h"

#include "ip/json_writer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <memory>

namespace ip {
namespace {

QByteArray body_of(const JsonValue &value)
{
    return QByteArray::fromStdString(to_json_text(value));
}

// The charset parameter of a Content-Type value such as `application/json; charset="Shift_JIS"`.
QByteArray declared_charset(const QByteArray &content_type)
{
    static const QRegularExpression charset(QStringLiteral(R"(;\s*charset\s*=\s*"?([^";\s]+))"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = charset.match(QString::fromLatin1(content_type));
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

QString decode_body(const QByteArray &bytes, const QByteArray &content_type)
{
    const QByteArray charset = declared_charset(content_type);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    return QString::fromUtf8(bytes);
}

// Drops every user input event of the application while a request is outstanding: the window keeps
// painting, but what is clicked or typed meanwhile is discarded instead of being replayed afterwards.
class InputBlocker final : public QObject
{
public:
    InputBlocker()
    {
        if (QCoreApplication *application = QCoreApplication::instance())
            application->installEventFilter(this);
    }
    ~InputBlocker() override
    {
        if (QCoreApplication *application = QCoreApplication::instance())
            application->removeEventFilter(this);
    }
    Q_DISABLE_COPY_MOVE(InputBlocker)

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove: return true;
        default: return false;
        }
    }
};

} // namespace

TerminalClient::TerminalClient(std::chrono::milliseconds transfer_timeout) : m_transfer_timeout(transfer_timeout)
{
    // Terminals are on the local network: no proxy, no redirects to elsewhere.
    m_manager.setProxy(QNetworkProxy::NoProxy);
    m_manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QString TerminalClient::request_url(const QString &address, std::string_view request)
{
    return QStringLiteral("http://") + address + QStringLiteral("/api/v1/face/") +
           QString::fromLatin1(request.data(), static_cast<qsizetype>(request.size()));
}

Outcome TerminalClient::read_config(const QString &address)
{
    return post(address, "getUIConfig", QByteArray());
}

Outcome TerminalClient::read_resource(const QString &address, std::string_view resource)
{
    JsonValue body(JsonValue::Object{});
    body.set("cmd", std::string(resource));
    return post(address, "getUIResource", body_of(body));
}

Outcome TerminalClient::write_config(const QString &address, const JsonValue &config)
{
    return post(address, "setUIConfig", body_of(config));
}

Outcome TerminalClient::write_resource(const QString &address, const JsonValue &resource)
{
    return post(address, "setUIResource", body_of(resource));
}

Outcome TerminalClient::post(const QString &address, std::string_view request, const QByteArray &body)
{
    const QString url_text = request_url(address, request);
    const QUrl url(url_text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return NetworkFailure{QStringLiteral("Invalid URL \"%1\": %2").arg(url_text, url.errorString())};

    QNetworkRequest http(url);
    http.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    http.setTransferTimeout(static_cast<int>(m_transfer_timeout.count()));
    http.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    http.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    http.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    http.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    http.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    const std::unique_ptr<QNetworkReply> reply(m_manager.post(http, body));
    bool cancelled = false;
    if (!reply->isFinished()) {
        const InputBlocker blocker;
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // The loop also returns when the application is quitting; the request is then given up.
        if (!reply->isFinished()) {
            cancelled = true;
            reply->abort();
        }
    }
    // Every request gets a connection of its own.
    m_manager.clearConnectionCache();

    const QVariant status_attribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = status_attribute.isValid() ? status_attribute.toInt() : 0;

    if (reply->error() != QNetworkReply::NoError || (status >= 400 && status <= 599)) {
        if (cancelled)
            return NetworkFailure{QStringLiteral("Request to %1 cancelled: the application is closing").arg(url_text)};
        if (reply->error() == QNetworkReply::OperationCanceledError)
            return NetworkFailure{QStringLiteral("Connection to %1 timed out: nothing received for %2 seconds")
                                      .arg(url_text)
                                      .arg(static_cast<double>(m_transfer_timeout.count()) / 1000.0)};
        if (status >= 400 && status <= 599)
            return NetworkFailure{
                QStringLiteral("HTTP %1 %2 from %3")
                    .arg(status)
                    .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), url_text)};
        return NetworkFailure{QStringLiteral("%1 (%2)").arg(reply->errorString(), url_text)};
    }

    return Answer{status,
                  decode_body(reply->readAll(), reply->header(QNetworkRequest::ContentTypeHeader).toByteArray())};
}

} // namespace ip
