#include "add/csv_reader.h"

namespace add {

std::vector<CsvRow> read_csv(const QString &text)
{
    enum class State { FieldStart, Unquoted, Quoted, AfterQuote };

    std::vector<CsvRow> rows;
    CsvRow row;
    QString field;
    State state = State::FieldStart;
    int line = 1;
    int quote_line = 0;
    row.line = 1;
    bool row_started = false;

    const auto end_field = [&] {
        row.cells << field;
        field.clear();
    };
    // A comma: the field is done and another one begins in the same row.
    const auto next_field = [&] {
        end_field();
        row_started = true;
        state = State::FieldStart;
    };
    const auto end_row = [&] {
        if (row_started || state != State::FieldStart)
            end_field();
        rows.push_back(std::move(row));
        row = CsvRow();
        row_started = false;
        state = State::FieldStart;
    };

    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        const bool line_end = c == u'\r' || c == u'\n';
        if (line_end && state != State::Quoted) {
            end_row();
            if (c == u'\r' && i + 1 < size && text.at(i + 1) == u'\n')
                ++i;
            ++line;
            row.line = line;
            continue;
        }
        switch (state) {
        case State::FieldStart:
            if (c == u'"') {
                state = State::Quoted;
                quote_line = line;
            } else if (c == u',') {
                next_field();
            } else {
                field += c;
                state = State::Unquoted;
            }
            break;
        case State::Unquoted:
            if (c == u',') {
                next_field();
            } else {
                field += c;
            }
            break;
        case State::Quoted:
            if (c == u'"') {
                if (i + 1 < size && text.at(i + 1) == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    state = State::AfterQuote;
                }
            } else {
                if (c == u'\n' || (c == u'\r' && !(i + 1 < size && text.at(i + 1) == u'\n')))
                    ++line;
                field += c;
            }
            break;
        case State::AfterQuote:
            if (c == u',') {
                next_field();
            } else {
                throw CsvError(
                    QStringLiteral("line %1: text after the closing quote of a field").arg(line).toStdString());
            }
            break;
        }
    }
    if (state == State::Quoted)
        throw CsvError(QStringLiteral("line %1: a quoted field is never closed before the end of the file")
                           .arg(quote_line)
                           .toStdString());
    if (row_started || state != State::FieldStart)
        end_row();
    return rows;
}

} // namespace add
