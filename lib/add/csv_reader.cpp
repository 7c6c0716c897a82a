/*
 * Splits CSV text into rows with a small state machine that looks at one character at a time and
 * at most one ahead. Position and line number live in the reader between calls, so each call to
 * next resumes where the last row ended. read_csv simply drains a reader into a vector.
 */
#include "add/csv_reader.h"

namespace add {

std::optional<CsvRow> CsvReader::next()
{
    enum class State { FieldStart, Unquoted, Quoted, AfterQuote };

    const qsizetype size = m_text.size();
    if (m_at >= size)
        return std::nullopt;
    CsvRow row;
    row.line = m_line;
    QString field;
    State state = State::FieldStart;
    int quote_line = 0;
    // Set once a comma has been seen. It tells a blank line, which has no cells, from a row that
    // ends in a comma: "a," gives "a" and an empty cell.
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

    for (; m_at < size; ++m_at) {
        const QChar c = m_text.at(m_at);
        const bool line_end = c == u'\r' || c == u'\n';
        if (line_end && state != State::Quoted) {
            // A lone "" also counts as a cell, since its state here is AfterQuote although the
            // field is empty.
            if (row_started || state != State::FieldStart)
                end_field();
            if (c == u'\r' && m_at + 1 < size && m_text.at(m_at + 1) == u'\n')
                ++m_at;
            // Returning skips the loop's own increment, so the line end is stepped over here;
            // otherwise the next call would meet it again and report a blank row.
            ++m_at;
            ++m_line;
            return row;
        }
        switch (state) {
        case State::FieldStart:
            if (c == u'"') {
                state = State::Quoted;
                quote_line = m_line;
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
                // A doubled quote adds one quote and consumes both characters, so "a""b" in quotes
                // reads as a"b.
                if (m_at + 1 < size && m_text.at(m_at + 1) == u'"') {
                    field += u'"';
                    ++m_at;
                } else {
                    state = State::AfterQuote;
                }
            } else {
                // Inside quotes CR LF counts as one line, at its LF, while both characters stay in
                // the field. Later rows and errors thus keep the right line number.
                if (c == u'\n' || (c == u'\r' && !(m_at + 1 < size && m_text.at(m_at + 1) == u'\n')))
                    ++m_line;
                field += c;
            }
            break;
        case State::AfterQuote:
            if (c == u',') {
                next_field();
            } else {
                throw CsvError(
                    QStringLiteral("line %1: text after the closing quote of a field").arg(m_line).toStdString());
            }
            break;
        }
    }
    // Reports the line of the opening quote, because m_line has by now moved on through the rest
    // of the text.
    if (state == State::Quoted)
        throw CsvError(QStringLiteral("line %1: a quoted field is never closed before the end of the file")
                           .arg(quote_line)
                           .toStdString());
    // The text ends inside the row: a line end at the very end starts no further row.
    if (row_started || state != State::FieldStart)
        end_field();
    return row;
}

std::vector<CsvRow> read_csv(const QString &text)
{
    std::vector<CsvRow> rows;
    CsvReader reader(text);
    while (std::optional<CsvRow> row = reader.next())
        rows.push_back(*std::move(row));
    return rows;
}

} // namespace add
