#pragma once

// The language the programs speak to people: Japanese or English, the user's choice as the system holds
// it, and Qt's own texts (a file dialog, a message box's buttons) in the same language. What is meant for
// programs (JSON, exit statuses) never changes with it.

#include <QProcessEnvironment>
#include <QString>

class QCoreApplication;
class QTranslator;

namespace i18n {

// "ja" or "en". VELMORA_LANG (ja or en) decides when set. Otherwise, on Windows, the user's interface
// language; elsewhere the locale as gettext reads it: the first of LC_ALL, LC_MESSAGES and LANG that is
// set, unless it is C or POSIX (English), then LANGUAGE's first entry before it, when set.
QString chosen_language(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// The Japanese catalogue, for what is Japanese whatever the user's language (the report); loaded once.
const QTranslator &japanese();

// Installs the translations of the chosen language into the application (nothing for English); returns
// the language.
QString install_translations(QCoreApplication &application);
// The same for a language the program decides ("ja" for a window that speaks only Japanese).
QString install_translations(QCoreApplication &application, const QString &language);

} // namespace i18n
