/*
 * Turns a Failure into a JSON record, reads such a record back, and words it as one line of text
 * for people. The record holds a fixed key for the kind and plain numbers rather than a finished
 * sentence, so the wording is chosen only when describe() runs and one record can be shown in
 * different languages. Reading is lenient: a member that is absent or of the wrong type falls back
 * to a neutral value instead of throwing. Both directions share one key table, and the text
 * functions share one translation context, "failure".
 */
#include "ip/failure.h"

#include <QCoreApplication>
#include <QTranslator>

#include <array>
#include <utility>

namespace ip {
namespace {

using Kind = Failure::Kind;

// Kind::None has no row on purpose: key_of() gives it an empty text, and kind_of_key() turns an
// empty text back into None. Records are matched by these strings, so changing one makes records
// written with the old key read back as Other.
constexpr std::array<std::pair<Kind, const char *>, 14> kKeys{{
    {Kind::NotAnAddress, "not-an-address"},
    {Kind::Cancelled, "cancelled"},
    {Kind::NoConnection, "no-connection"},
    {Kind::NoAnswer, "no-answer"},
    {Kind::TooSlow, "too-slow"},
    {Kind::TooLarge, "too-large"},
    {Kind::ConnectionCut, "connection-cut"},
    {Kind::HttpError, "http-error"},
    {Kind::NetworkOther, "network"},
    {Kind::NotJson, "not-json"},
    {Kind::NoData, "no-data"},
    {Kind::NoBackup, "no-backup"},
    {Kind::Busy, "busy"},
    {Kind::Other, "other"},
}};

QString text_of(const json::JsonValue &object, const char *member)
{
    const json::JsonValue *value = object.find(member);
    return value && value->kind() == json::JsonValue::Kind::String ? QString::fromStdString(value->as_string())
                                                                    : QString();
}

// Falls back for a missing member, a non-integer and an integer that does not fit an int:
// 5000000000 gives `otherwise`, not a truncated number.
int number_of(const json::JsonValue &object, const char *member, int otherwise)
{
    const json::JsonValue *value = object.find(member);
    if (!value || value->kind() != json::JsonValue::Kind::Integer)
        return otherwise;
    bool ok = false;
    const int number = QByteArray::fromStdString(value->integer_digits()).toInt(&ok);
    return ok ? number : otherwise;
}

// Looks texts up in the given translator, falling back to the source text when it has no entry;
// without a translator, those installed in the application are asked.
class Words
{
public:
    explicit Words(const QTranslator *translator) : m_translator(translator) {}

    QString operator()(const char *source) const
    {
        if (m_translator) {
            const QString translated = m_translator->translate("failure", source);
            return translated.isEmpty() ? QString::fromUtf8(source) : translated;
        }
        return QCoreApplication::translate("failure", source);
    }

private:
    const QTranslator *m_translator;
};

// The meaning of `number` depends on the kind: seconds for NoAnswer and TooSlow, an HTTP status
// for HttpError and NoData, a process id for Busy. An empty result, as for None, tells describe()
// that there is no category to show.
QString category(const Failure &failure, const Words &words)
{
    switch (failure.kind) {
    case Kind::None: return {};
    case Kind::NotAnAddress: return words(QT_TRANSLATE_NOOP("failure", "not an IPv4 address; nothing was sent"));
    case Kind::Cancelled: return words(QT_TRANSLATE_NOOP("failure", "cancelled: the program was closing"));
    case Kind::NoConnection: return words(QT_TRANSLATE_NOOP("failure", "cannot connect"));
    case Kind::NoAnswer: return words(QT_TRANSLATE_NOOP("failure", "no answer for %1 s")).arg(failure.number);
    case Kind::TooSlow:
        return words(QT_TRANSLATE_NOOP("failure", "the answer did not end within %1 s")).arg(failure.number);
    case Kind::TooLarge: return words(QT_TRANSLATE_NOOP("failure", "the answer is too large"));
    case Kind::ConnectionCut: return words(QT_TRANSLATE_NOOP("failure", "the connection was cut off"));
    case Kind::HttpError:
        return words(QT_TRANSLATE_NOOP("failure", "the terminal returned an error (HTTP %1)")).arg(failure.number);
    case Kind::NetworkOther: return words(QT_TRANSLATE_NOOP("failure", "network error"));
    case Kind::NotJson: return words(QT_TRANSLATE_NOOP("failure", "the answer is not JSON"));
    case Kind::NoData:
        return words(QT_TRANSLATE_NOOP("failure", "the terminal sent no settings (HTTP %1)")).arg(failure.number);
    case Kind::NoBackup: return words(QT_TRANSLATE_NOOP("failure", "the version holds no backup of it"));
    case Kind::Busy:
        return failure.number > 0
                   ? words(QT_TRANSLATE_NOOP("failure", "another program (process %1) is using the backup folder"))
                         .arg(failure.number)
                   : words(QT_TRANSLATE_NOOP("failure", "another program is using the backup folder"));
    case Kind::Other: return words(QT_TRANSLATE_NOOP("failure", "could not be done"));
    }
    return {};
}

} // namespace

QString key_of(Failure::Kind kind)
{
    for (const auto &[known, key] : kKeys) {
        if (known == kind)
            return QLatin1String(key);
    }
    return {};
}

Failure::Kind kind_of_key(const QString &key)
{
    if (key.isEmpty())
        return Kind::None;
    for (const auto &[kind, known] : kKeys) {
        if (key == QLatin1String(known))
            return kind;
    }
    // An unknown key still counts as a failure, so describe() gives it a general wording along
    // with its detail.
    return Kind::Other;
}

json::JsonValue failure_json(const Failure &failure)
{
    json::JsonValue object(json::JsonValue::Object{});
    object.set("kind", key_of(failure.kind).toStdString());
    // Zero is left out because number_of() reads a missing number back as 0.
    if (failure.number != 0)
        object.set("number", failure.number);
    if (!failure.request.isEmpty())
        object.set("request", failure.request.toStdString());
    // A negative count means that no progress is recorded; 0 is a real count and is written.
    if (failure.sent_resources >= 0) {
        json::JsonValue sent(json::JsonValue::Object{});
        sent.set("config", failure.sent_config);
        sent.set("resources", failure.sent_resources);
        sent.set("of", failure.total_resources);
        object.set("sent", std::move(sent));
    }
    object.set("detail", failure.detail.toStdString());
    return object;
}

Failure failure_from_json(const json::JsonValue &object)
{
    Failure failure;
    if (!object.is_object())
        return failure;
    failure.kind = kind_of_key(text_of(object, "kind"));
    failure.number = number_of(object, "number", 0);
    failure.request = text_of(object, "request");
    if (const json::JsonValue *sent = object.find("sent"); sent && sent->is_object()) {
        const json::JsonValue *config = sent->find("config");
        failure.sent_config = config && config->kind() == json::JsonValue::Kind::Bool && config->as_bool();
        // An unreadable count becomes -1, which makes describe() leave out the progress
        // altogether.
        failure.sent_resources = number_of(*sent, "resources", -1);
        failure.total_resources = number_of(*sent, "of", 0);
    }
    failure.detail = text_of(object, "detail");
    return failure;
}

// Builds the line from the inside out: category, then " at " with the request and progress, then
// the detail. An HttpError with number 500, request "x", ui.json and 3 of 6 resources sent and
// detail "y" gives, untranslated, "the terminal returned an error (HTTP 500) at x, ui.json and 3
// of 6 resources had been applied: y".
QString describe(const Failure &failure, const QTranslator *translator)
{
    const Words words(translator);
    QString text = category(failure, words);
    if (text.isEmpty())
        return failure.detail;
    QString where = failure.request;
    if (failure.sent_resources >= 0) {
        QString sent;
        if (!failure.sent_config && failure.sent_resources == 0)
            sent = words(QT_TRANSLATE_NOOP("failure", "nothing had been applied yet"));
        else if (failure.sent_config)
            sent = words(QT_TRANSLATE_NOOP("failure", "ui.json and %1 of %2 resources had been applied"))
                       .arg(failure.sent_resources)
                       .arg(failure.total_resources);
        else
            sent = words(QT_TRANSLATE_NOOP("failure", "%1 of %2 resources had been applied"))
                       .arg(failure.sent_resources)
                       .arg(failure.total_resources);
        where = where.isEmpty() ? sent : words(QT_TRANSLATE_NOOP("failure", "%1, %2")).arg(where, sent);
    }
    if (!where.isEmpty())
        text = words(QT_TRANSLATE_NOOP("failure", "%1 at %2")).arg(text, where);
    // Both texts go into one arg() call, which fills the places in a single pass. With chained
    // calls, a "%2F" in the request would itself be taken for place %2 and be overwritten by the
    // detail.
    if (!failure.detail.isEmpty())
        text = words(QT_TRANSLATE_NOOP("failure", "%1: %2")).arg(text, failure.detail);
    return text;
}

} // namespace ip
