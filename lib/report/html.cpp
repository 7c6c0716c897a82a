/*
 * Supplies what the report's pages share: the style sheet, the frame around a body, times and file
 * names as readers see them, escaping, and the writing of one file. The functions keep no state
 * between calls and need no order. page() and file_label() return finished HTML and pass plain
 * text through escaped() themselves, so their results must not be escaped again. A file that
 * cannot be written ends in a ReportError from put_file().
 */
#include "report/html.h"

#include "report/fleet_report.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace report {
namespace {

// Every page forbids scripts, plugins, frames and anything from the network: only its own style sheet
// and pictures load.
const char *const kPolicy = "default-src 'none'; img-src 'self' file:; style-src 'self' file:; "
                            "base-uri 'none'; form-action 'none'";

} // namespace

// At 640 pixels or less the fleet table folds into cards: its head is hidden, rows and cells
// become blocks, and each cell prints its data-label before its content. A cell without that
// attribute shows no column name there, and an empty cell disappears.
const char *const kStyle =
    R"(body { font-family: "Noto Sans CJK JP", "Yu Gothic UI", "Meiryo", sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin-top: 1.6em; } h3 { font-size: 1em; margin-bottom: .3em; }
table { border-collapse: collapse; margin: .5em 0; } th, td { border: 1px solid #bbb; padding: .25em .6em; text-align: left; vertical-align: top; }
th { background: #eee; white-space: nowrap; } td.reason { max-width: 30em; overflow-wrap: anywhere; } td.value { font-family: "Noto Sans Mono CJK JP", "MS Gothic", monospace; font-size: 1em; white-space: pre-wrap; word-break: break-all; max-width: 40em; }
.state { font-weight: bold; white-space: nowrap; } td.name { min-width: 6em; max-width: 14em; overflow-wrap: anywhere; } td.when { white-space: nowrap; }
.failing { background: #f8d0d0; } .never { background: #fbe3c4; } .stale { background: #f7f1b5; } .ok { background: #d6f0d6; } .unknown, .resting { background: #e4e4e4; }
.summary span { display: inline-block; margin-right: 1em; padding: .2em .6em; border-radius: .3em; }
.version { border-top: 1px solid #ccc; padding-top: .4em; margin-top: 1em; }
.logos { display: flex; gap: 2em; } .logos figure { margin: 0; } .logos img { max-width: 320px; max-height: 240px; border: 1px solid #999; }
.failures li { margin: .15em 0; } .muted { color: #666; }
.banner { background: #f8d0d0; border: 2px solid #c00; padding: .5em; font-weight: bold; }
.scroll { overflow-x: auto; max-width: 100%; } img { max-width: 100%; height: auto; }
@media (max-width: 640px) {
  body { margin: .6em; } p, h1, h2, h3 { overflow-wrap: anywhere; } .logos { flex-wrap: wrap; gap: 1em; } .summary span { margin-bottom: .3em; }
  table.fleet, table.fleet tbody, table.fleet tr, table.fleet td { display: block; }
  table.fleet thead { display: none; }
  table.fleet tr { border: 1px solid #bbb; margin: .6em 0; }
  table.fleet td { border: none; border-top: 1px solid #eee; max-width: none; white-space: normal; }
  table.fleet td:empty { display: none; }
  table.fleet td[data-label]::before { content: attr(data-label) "："; font-weight: normal; color: #555; }
  td.path { white-space: nowrap; } td.value { max-width: 14em; }
}
)";

QString local(const QDateTime &moment)
{
    // An invalid QDateTime stands for "no such moment"; valid ones are cut to the minute in this
    // computer's time zone.
    return moment.isValid() ? moment.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QStringLiteral("—");
}

QString page(const QString &title, const QString &style_path, const QString &body)
{
    // All four values go into one arg() call, so a "%2" inside the title or the body stays as
    // text; chained calls would replace it. The title is escaped here, but `style_path` and `body`
    // go in as they are and have to be ready HTML.
    return QStringLiteral(
               "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
               "<meta http-equiv=\"Content-Security-Policy\" content=\"%1\">\n"
               "<meta name=\"referrer\" content=\"no-referrer\">\n"
               "<title>%2</title>\n<link rel=\"stylesheet\" href=\"%3\">\n</head>\n<body>\n%4</body>\n</html>\n")
        .arg(QLatin1String(kPolicy), escaped(title), style_path, body);
}

QString file_label(const QString &file)
{
    // Pairs a file name with its Japanese label. A listed name returns the label with the file
    // name muted on a second line; any other name returns just itself, escaped.
    static const std::pair<const char *, const char16_t *> kNames[] = {
        {"ui.json", u"UI設定"},
        {"StartupLogo.json", u"起動ロゴ"},
        {"AbnormalTemperature.json", u"体温異常"},
        {"MaskAlarm.json", u"マスク未着用"},
        {"MaskAndTempPass.json", u"マスク・体温OK"},
        {"LivenessWarning.json", u"生体検知警告"},
        {"StrangerWarning.json", u"未登録者警告"},
    };
    // The comparison is exact, case included, so "UI.json" gets no label.
    for (const auto &[name, label] : kNames) {
        if (file == QLatin1String(name))
            return QStringLiteral("%1<br><span class=\"muted\">%2</span>")
                .arg(QString::fromUtf16(label), escaped(file));
    }
    return escaped(file);
}

void put_file(const QString &folder, const QString &relative, const QByteArray &bytes)
{
    const QString path = folder + u'/' + relative;
    // The result is not tested here: if the folder is missing, open() below fails and reports it.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // NewOnly refuses a file that already exists, so two pages given the same name end in an error
    // and not in one page lost. flush() pushes the buffered bytes out while a failure can still be
    // thrown; the destructor could not report a full disk.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() || !file.flush())
        throw ReportError(QCoreApplication::translate("report", "cannot write \"%1\": %2")
                              .arg(QDir::toNativeSeparators(path), file.errorString())
                              .toStdString());
}

QString escaped(const QString &text)
{
    QString out;
    // Room for an eighth more than the text, so that a few replacements do not make the string
    // grow again.
    out.reserve(text.size() + text.size() / 8);
    // One pass over the source, so the ampersands that are added are not escaped in turn. Calling
    // it on its own result would escape them: it is for plain text, once.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QStringLiteral("&amp;"); break;
        case u'<': out += QStringLiteral("&lt;"); break;
        case u'>': out += QStringLiteral("&gt;"); break;
        // Both kinds of quote are replaced, so the result can also stand inside an attribute's
        // value, whichever quote surrounds it.
        case u'"': out += QStringLiteral("&quot;"); break;
        case u'\'': out += QStringLiteral("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

} // namespace report
