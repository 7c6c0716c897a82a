#pragma once

// A text for people kept as its English source and its arguments, so that one value can be written in
// English where programs read it (--json, a stored record) and said in the reader's language where a
// person does. Arguments are phrases too: a plain text (an address, a path, a library's own words) is
// said as it is.

#include <QList>
#include <QString>

class QTranslator;

namespace i18n {

class Phrase
{
public:
    Phrase() = default;
    // A text that is not translated: it is said as it stands.
    Phrase(QString plain); // NOLINT(google-explicit-constructor): a text is a phrase as it stands
    // `source` is marked with QT_TRANSLATE_NOOP(context, ...) where it is written, so that the catalogue
    // holds it; both must outlive the phrase (string literals do).
    Phrase(const char *context, const char *source, QList<Phrase> arguments = {});

    QString english() const;
    // In the application's language, or in the translator's when one is given.
    QString said(const QTranslator *translator = nullptr) const;
    bool isEmpty() const { return !m_source && m_plain.isEmpty(); }

private:
    QString render(bool translate, const QTranslator *translator) const;

    const char *m_context = nullptr;
    const char *m_source = nullptr;
    QString m_plain;
    QList<Phrase> m_arguments;
};

// `pattern` with %1 to %99 replaced in one pass: an argument that holds "%2" stays as it is.
QString filled(const QString &pattern, const QStringList &arguments);

} // namespace i18n
