/*
 * Renders a phrase by choosing its pattern, rendering its arguments the same way and putting them
 * in with filled(). english() and said() differ only in what they pass to render(), which calls
 * itself for nested phrases.
 */
#include "i18n/phrase.h"

#include <QCoreApplication>
#include <QTranslator>

#include <utility>

namespace i18n {

Phrase::Phrase(QString plain) : m_plain(std::move(plain)) {}

Phrase::Phrase(const char *context, const char *source, QList<Phrase> arguments)
    : m_context(context), m_source(source), m_arguments(std::move(arguments))
{
}

QString Phrase::english() const
{
    return render(false, nullptr);
}

QString Phrase::said(const QTranslator *translator) const
{
    return render(true, translator);
}

QString Phrase::render(bool translate, const QTranslator *translator) const
{
    // Without a source the phrase is plain text, in either language; a default-made one gives an
    // empty string.
    if (!m_source)
        return m_plain;
    QString pattern;
    if (translate && translator)
        pattern = translator->translate(m_context, m_source);
    else if (translate)
        pattern = QCoreApplication::translate(m_context, m_source);
    // Reached for English, and when the translator has no entry for the source.
    if (pattern.isEmpty())
        pattern = QString::fromUtf8(m_source);
    QStringList arguments;
    arguments.reserve(m_arguments.size());
    for (const Phrase &argument : m_arguments)
        arguments << argument.render(translate, translator);
    return filled(pattern, arguments);
}

QString filled(const QString &pattern, const QStringList &arguments)
{
    QString text;
    text.reserve(pattern.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == u'%' && i + 1 < pattern.size() && pattern[i + 1].isDigit()) {
            qsizetype end = i + 1;
            int number = 0;
            // Reads two digits at most: "%123" is argument 12 followed by a literal "3".
            while (end < pattern.size() && end < i + 3 && pattern[end].isDigit())
                number = number * 10 + pattern[end++].digitValue();
            // A number without an argument, such as %0, or %3 when two are given, stays in the
            // text as written.
            if (number >= 1 && number <= arguments.size()) {
                text += arguments[number - 1];
                i = end - 1;
                continue;
            }
        }
        text += pattern[i];
    }
    return text;
}

} // namespace i18n
