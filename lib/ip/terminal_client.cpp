#include "ip/terminal_client.h"

#include "diagnostics/diagnostics.h"
#include "fileio/charset.h"
#include "json/json_writer.h"
#include "ip/terminal_address.h"

#include <curl/curl.h>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <clocale>
#include <cstring>
#include <locale.h>
#endif

namespace ip {
namespace {

// A reason phrase is a few words; what a terminal sends beyond that is not shown.
constexpr qsizetype kMaxReasonChars = 200;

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
        if (std::optional<QString> text = fileio::decode_charset(bytes, charset))
            return *std::move(text);
    }
    return QString::fromUtf8(bytes);
}

// Drops every user input event of the application while a request is outstanding: the window keeps
// painting, but what is clicked, typed, composed or dropped meanwhile is discarded instead of being
// replayed afterwards.
class InputBlocker final : public QObject
{
public:
    InputBlocker() { QCoreApplication::instance()->installEventFilter(this); }
    ~InputBlocker() override { QCoreApplication::instance()->removeEventFilter(this); }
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
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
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

// One HTTP POST over a connection of its own, run to its end on the calling thread.
struct Transfer {
    std::string url;
    const std::string *body = nullptr;
    std::chrono::milliseconds timeout{};
    const std::atomic<bool> *cancel = nullptr;
    // Bytes sent and received so far, and when either last changed.
    curl_off_t last_sent = -1;
    curl_off_t last_received = -1;
    std::chrono::steady_clock::time_point last_activity;

    CURLcode code = CURLE_OK;
    bool silent_too_long = false;
    long status = 0;
    double connect_seconds = 0;
    std::string reason;
    QByteArray content_type;
    QByteArray answer;
    bool too_large = false;
    long os_error = 0;
    char error[CURL_ERROR_SIZE] = {};

    void run();
};

void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t on_body(char *data, std::size_t size, std::size_t count, void *user)
{
    auto *transfer = static_cast<Transfer *>(user);
    const std::size_t bytes = size * count;
    if (transfer->answer.size() + static_cast<qint64>(bytes) > TerminalClient::kMaxAnswerBytes) {
        transfer->too_large = true;
        return 0;
    }
    transfer->answer.append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

std::size_t on_header(char *data, std::size_t size, std::size_t count, void *user)
{
    auto *transfer = static_cast<Transfer *>(user);
    const std::string_view line(data, size * count);
    // "HTTP/1.1 404 Not Found\r\n": keep the reason phrase for the failure text.
    if (line.rfind("HTTP/", 0) == 0) {
        const std::size_t code_at = line.find(' ');
        const std::size_t reason_at = code_at == std::string_view::npos ? code_at : line.find(' ', code_at + 1);
        transfer->reason.clear();
        if (reason_at != std::string_view::npos) {
            std::string_view reason = line.substr(reason_at + 1);
            while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n'))
                reason.remove_suffix(1);
            transfer->reason = std::string(reason);
        }
    }
    return size * count;
}

// Called by curl at least once a second while a transfer runs. Silence is counted here, per byte, from
// the last byte sent or received: curl's own low-speed limit averages over several seconds, so a quick
// upload would hide a terminal that then says nothing.
int on_progress(void *user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent)
{
    auto *transfer = static_cast<Transfer *>(user);
    if (transfer->cancel && transfer->cancel->load())
        return 1;
    const auto now = std::chrono::steady_clock::now();
    if (sent != transfer->last_sent || received != transfer->last_received) {
        transfer->last_sent = sent;
        transfer->last_received = received;
        transfer->last_activity = now;
        return 0;
    }
    if (now - transfer->last_activity >= transfer->timeout) {
        transfer->silent_too_long = true;
        return 1;
    }
    return 0;
}

void Transfer::run()
{
    global_init();
    CURL *curl = curl_easy_init();
    if (!curl) {
        code = CURLE_FAILED_INIT;
        return;
    }
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json");
    // Without this curl holds a larger body back waiting for "100 Continue", which terminals never send.
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Terminals are on the local network: never through a proxy, never redirected elsewhere.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // A connection of its own, closed afterwards: curl resends a request only on a reused connection.
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    // Silence is limited in on_progress; the connection and the whole request have limits of their own.
    const long timeout_ms = static_cast<long>(timeout.count());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms * TerminalClient::kTotalLimitFactor);
    last_activity = std::chrono::steady_clock::now();
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_error);
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME, &connect_seconds);
    char *type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        content_type = QByteArray(type);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}

// Runs the transfer off the event-loop thread and waits for it without taking user input. Returns
// false if the application quit meanwhile; the transfer has then been stopped.
bool run_beside_event_loop(Transfer &transfer)
{
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    transfer.cancel = &cancel;
    const InputBlocker blocker;
    QEventLoop loop;
    std::thread worker([&] {
        transfer.run();
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // The loop also returns when the application is quitting; the request is then given up.
    if (!done)
        loop.exec();
    const bool finished = done;
    cancel = true;
    worker.join();
    return finished;
}

} // namespace

TerminalClient::TerminalClient(std::chrono::milliseconds transfer_timeout) : m_transfer_timeout(transfer_timeout) {}

namespace {

// The system's reason in English, whatever the user's locale: it goes into what programs read (--json,
// the stored status), which are the same in every language. People read the localised one beside it.
QString english_system_message(long code)
{
#ifdef _WIN32
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                        reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    QString text = length ? QString::fromWCharArray(buffer, static_cast<qsizetype>(length)).trimmed() : QString();
    LocalFree(buffer);
    // A Windows without English messages: the number still names the reason.
    return text.isEmpty() ? QStringLiteral("system error %1").arg(code) : text;
#else
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c_locale ? QString::fromUtf8(strerror_l(static_cast<int>(code), c_locale))
                    : QStringLiteral("system error %1").arg(code);
#endif
}


Failure failure(Failure::Kind kind, int number, const QString &detail)
{
    Failure failure;
    failure.kind = kind;
    failure.number = number;
    failure.detail = detail;
    return failure;
}

// The network library's failures, told by what a technician does about them.
Failure::Kind kind_of(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
        return Failure::Kind::NoConnection;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return Failure::Kind::ConnectionCut;
    default:
        return Failure::Kind::NetworkOther;
    }
}

} // namespace

QString TerminalClient::request_url(const QString &address, std::string_view request)
{
    return QStringLiteral("http://") + address + QStringLiteral("/api/v1/face/") +
           QString::fromLatin1(request.data(), static_cast<qsizetype>(request.size()));
}

Outcome TerminalClient::read_config(const QString &address) const
{
    return post(address, "getUIConfig", std::string());
}

Outcome TerminalClient::read_resource(const QString &address, std::string_view resource) const
{
    json::JsonValue body(json::JsonValue::Object{});
    body.set("cmd", std::string(resource));
    return post(address, "getUIResource", json::to_json_text(body));
}

Outcome TerminalClient::write_config(const QString &address, const json::JsonValue &config) const
{
    return post(address, "setUIConfig", json::to_json_text(config));
}

Outcome TerminalClient::write_resource(const QString &address, const json::JsonValue &resource) const
{
    return post(address, "setUIResource", json::to_json_text(resource));
}

Outcome TerminalClient::post(const QString &address, std::string_view request, const std::string &body) const
{
    const QString url_text = request_url(address, request);
    const std::optional<Endpoint> endpoint = parse_endpoint(address);
    if (!endpoint)
        return NetworkFailure{
            QStringLiteral("\"%1\" is not an IPv4 address with an optional port; nothing was sent").arg(address),
            failure(Failure::Kind::NotAnAddress, 0, diagnostics::printable(address, kMaxReasonChars)), {}};

    Transfer transfer;
    transfer.url = QStringLiteral("http://%1:%2/api/v1/face/%3")
                       .arg(endpoint->host())
                       .arg(endpoint->port)
                       .arg(QString::fromLatin1(request.data(), static_cast<qsizetype>(request.size())))
                       .toStdString();
    transfer.body = &body;
    transfer.timeout = m_transfer_timeout;

    const QCoreApplication *application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread()) {
        if (!run_beside_event_loop(transfer))
            return NetworkFailure{QStringLiteral("Request to %1 cancelled: the application is closing").arg(url_text),
                                  failure(Failure::Kind::Cancelled, 0, url_text), {}};
    } else {
        transfer.run();
    }

    const int status = static_cast<int>(transfer.status);
    const double seconds = static_cast<double>(m_transfer_timeout.count()) / 1000.0;
    const int whole_seconds = static_cast<int>((m_transfer_timeout.count() + 999) / 1000);
    if (transfer.silent_too_long)
        return NetworkFailure{
            QStringLiteral("%1 timed out: nothing received for %2 seconds").arg(url_text).arg(seconds),
            failure(Failure::Kind::NoAnswer, whole_seconds, url_text), {}};
    if (transfer.code == CURLE_OPERATION_TIMEDOUT && transfer.connect_seconds <= 0)
        return NetworkFailure{
            QStringLiteral("Connection to %1 timed out: no connection within %2 seconds").arg(url_text).arg(seconds),
            failure(Failure::Kind::NoAnswer, whole_seconds, url_text), {}};
    if (transfer.code == CURLE_OPERATION_TIMEDOUT)
        return NetworkFailure{QStringLiteral("%1 timed out: the answer took longer than %2 seconds in all")
                                  .arg(url_text)
                                  .arg(seconds * kTotalLimitFactor),
                              failure(Failure::Kind::TooSlow, whole_seconds * kTotalLimitFactor, url_text), {}};
    if (transfer.too_large)
        return NetworkFailure{
            QStringLiteral("The answer from %1 is larger than %2 bytes").arg(url_text).arg(kMaxAnswerBytes),
            failure(Failure::Kind::TooLarge, 0,
                    QStringLiteral("%1: more than %2 bytes").arg(url_text).arg(kMaxAnswerBytes)), {}};
    if (transfer.code != CURLE_OK) {
        QString detail = transfer.error[0] ? QString::fromUtf8(transfer.error)
                                           : QString::fromUtf8(curl_easy_strerror(transfer.code));
        // "Couldn't connect to server" alone does not tell a refusal from an unreachable host.
        const QString system = transfer.os_error == 0
                                   ? QString()
                                   : QString::fromLocal8Bit(
                                         std::system_category().message(static_cast<int>(transfer.os_error)).c_str())
                                         .trimmed(); // Windows ends its messages with a line break
        const QString said = system.isEmpty() ? detail : detail + QStringLiteral(": ") + system;
        const QString english = system.isEmpty() ? detail : detail + QStringLiteral(": ") + english_system_message(transfer.os_error);
        const QString text = QStringLiteral("%1 (%2)").arg(diagnostics::printable(said), url_text);
        // Where the system said why, that is the detail worth reading after the failure's kind.
        const QString why = system.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(diagnostics::printable(system), url_text);
        return NetworkFailure{text, failure(kind_of(transfer.code), 0, why),
                              QStringLiteral("%1 (%2)").arg(diagnostics::printable(english), url_text)};
    }
    if (status >= 400 && status <= 599)
        return NetworkFailure{
            QStringLiteral("HTTP %1 %2 from %3")
                .arg(status)
                .arg(diagnostics::printable(QString::fromStdString(transfer.reason), kMaxReasonChars), url_text),
            failure(Failure::Kind::HttpError, status,
                    QStringLiteral("%1 %2 (%3)")
                        .arg(status)
                        .arg(diagnostics::printable(QString::fromStdString(transfer.reason), kMaxReasonChars), url_text)), {}};
    return Answer{status, decode_body(transfer.answer, transfer.content_type)};
}

} // namespace ip
