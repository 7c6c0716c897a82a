#pragma once

// The pieces every page of the report is written with: the page around a body, the style sheet, times
// and file names as people read them, and the report's files.

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace report {

// The style sheet every page links ("style.css").
extern const char *const kStyle;

// A moment as the pages show it, in local time; a dash for none.
QString local(const QDateTime &moment);

// A whole page around its body, under the policy that lets only its own style sheet and pictures load.
QString page(const QString &title, const QString &style_path, const QString &body);

// A file as people know it: the resource's Japanese name, the file name beside it.
QString file_label(const QString &file);

// Writes a new file into the report's folder (`relative` inside `folder`), making the folders it needs;
// throws ReportError.
void put_file(const QString &folder, const QString &relative, const QByteArray &bytes);

} // namespace report
