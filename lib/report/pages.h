#pragma once

// The report's pages, written as plain HTML and CSS: an overview of every terminal, worst first, and a
// page per terminal with its versions, their differences and its failures.

#include "report/fleet_report.h"

#include <QByteArray>
#include <QString>

namespace report {

// Writes the pages into `folder`, new and empty but for its marker. `previous`: the last report, whose
// terminals' version sections are taken over where nothing they show has changed since; empty for none.
// Throws ReportError.
Summary write_pages(const Settings &settings, const QString &folder, const QString &previous);

// Writes a new file into the report's folder (`relative` inside `folder`), making the folders it needs;
// throws ReportError.
void put_file(const QString &folder, const QString &relative, const QByteArray &bytes);

} // namespace report
