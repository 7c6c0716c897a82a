/*
 * Settles on Japanese or English from the environment or the system, then loads the matching
 * catalogues into the application. The one-argument install_translations() passes the result of
 * chosen_language() to the two-argument one, which does the loading. japanese() stands apart: it
 * holds its own translator and installs nothing.
 */
#include "i18n/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace i18n {
namespace {

#ifndef _WIN32
QString language_of_locale(const QString &locale)
{
    return locale.startsWith(QStringLiteral("ja")) ? QStringLiteral("ja") : QStringLiteral("en");
}
#endif

} // namespace

QString chosen_language(const QProcessEnvironment &environment)
{
    // Case and outer spaces don't matter, so " JA " gives "ja"; another value, such as "fr", is
    // ignored and detection goes on.
    const QString forced = environment.value(QStringLiteral("VELMORA_LANG")).trimmed().toLower();
    if (forced == QStringLiteral("ja") || forced == QStringLiteral("en"))
        return forced;
#ifdef _WIN32
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE ? QStringLiteral("ja") : QStringLiteral("en");
#else
    QString locale;
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = environment.value(QLatin1String(name));
        if (!locale.isEmpty())
            break;
    }
    // Drops encoding and modifier: "ja_JP.UTF-8" becomes "ja_JP", and "C.UTF-8" becomes "C", so it
    // counts as English below.
    const QString plain = locale.section(u'.', 0, 0).section(u'@', 0, 0);
    if (plain.isEmpty() || plain == QStringLiteral("C") || plain == QStringLiteral("POSIX"))
        return QStringLiteral("en");
    // gettext reads LANGUAGE, a list by preference, only for a locale that is not C.
    const QString first_choice = environment.value(QStringLiteral("LANGUAGE")).section(u':', 0, 0);
    return language_of_locale(first_choice.isEmpty() ? plain : first_choice);
#endif
}

const QTranslator &japanese()
{
    // Never deleted, so the reference stays valid until the process ends. If loading fails the
    // translator is empty, and Phrase falls back to its English source.
    static const QTranslator *const catalogue = [] {
        auto *translator = new QTranslator;
        (void)translator->load(QStringLiteral(":/i18n/velmora_ja.qm"));
        return translator;
    }();
    return *catalogue;
}

QString install_translations(QCoreApplication &application)
{
    return install_translations(application, chosen_language());
}

QString install_translations(QCoreApplication &application, const QString &language)
{
    if (language != QStringLiteral("ja"))
        return language;
    // Ours, carried in the program; Qt's own, carried too on Windows, else where Qt keeps them.
    auto *ours = new QTranslator(&application);
    if (ours->load(QStringLiteral(":/i18n/velmora_ja.qm")))
        QCoreApplication::installTranslator(ours);
    auto *qt = new QTranslator(&application);
    // The first catalogue that loads wins; the later places are then not tried.
    if (qt->load(QStringLiteral(":/i18n/qtbase_ja.qm")) ||
        qt->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        qt->load(QStringLiteral("qtbase_ja"), QCoreApplication::applicationDirPath() + QStringLiteral("/translations")))
        QCoreApplication::installTranslator(qt);
    return language;
}

} // namespace i18n
