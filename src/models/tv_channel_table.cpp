/*
 * Reads a TV channel table from a tab-separated, quote-aware text file and answers which channel a
 * frequency falls in. loadFile reads the bytes and decodes them as UTF-8. parseRows splits the
 * text into rows and fields, and the constructor keeps only the well-formed rows as ranges.
 * queryChannel then scans those ranges in file order.
 */
#include "tv_channel_table.h"

#include <QFile>
#include <QStringDecoder>

#include <cmath>

namespace {
// A field read as a whole decimal number above 0; 0 for anything else.
int positiveNumber(const QString &field)
{
    bool ok = false;
    // Surrounding spaces are ignored and only base 10 is read: " 12 " gives 12, while "-3", "0"
    // and "x" all give 0.
    const int value = field.trimmed().toInt(&ok, 10);
    return ok && value > 0 ? value : 0;
}
} // namespace

TvChannelTable::TvChannelTable(const QList<QStringList> &rows)
{
    for (const QStringList &row : rows) {
        // Rows with fewer or more than three fields, including blank lines (one empty field), are
        // dropped.
        if (row.size() != 3)
            continue;
        // Field order is channel, start, end; a 0 from any field rejects the row.
        const ChannelRange range{positiveNumber(row[0]), positiveNumber(row[1]), positiveNumber(row[2])};
        if (range.channel > 0 && range.start > 0 && range.end > 0)
            ranges.append(range);
    }
}

QCoro::Task<std::optional<TvChannelTable>> TvChannelTable::loadFile(QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    const QByteArray bytes = file.readAll();
    // A read error after a successful open also counts as unreadable, so a truncated table is
    // never returned.
    if (file.error() != QFileDevice::NoError)
        co_return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    co_return TvChannelTable(parseRows(decoder(bytes)));
}

QList<QStringList> TvChannelTable::parseRows(const QString &text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool inQuotes = false;
    bool rowStarted = false;
    const qsizetype n = text.size();

    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                    field.append(QLatin1Char('"'));
                    ++i;
                } else {
                    // After the closing quote, further characters still go into the same field:
                    // "ab"c reads as abc.
                    inQuotes = false;
                }
            } else {
                field.append(c);
            }
            continue;
        }
        rowStarted = true;
        // A quote opens quoting only at a field's start; anywhere else it is an ordinary
        // character.
        if (c == QLatin1Char('"') && field.isEmpty()) {
            inQuotes = true;
        } else if (c == QLatin1Char('\t')) {
            row.append(field);
            field.clear();
        } else if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n')) {
            row.append(field);
            field.clear();
            rows.append(row);
            row.clear();
            rowStarted = false;
            ++i;
        } else {
            field.append(c);
        }
    }
    // A last row without a closing CR LF is kept, and so is an unclosed quoted field. After a
    // final CR LF, rowStarted is false, so no empty row is added.
    if (rowStarted || inQuotes) {
        row.append(field);
        rows.append(row);
    }
    return rows;
}

int TvChannelTable::queryChannel(double frequency) const
{
    // Example: with range {14, 470, 476}, 475.6 rounds to 476, which fails f < 476, so channel 14
    // is not answered.
    const double f = std::round(frequency); // halves away from zero
    for (const ChannelRange &range : ranges) {
        if (range.start <= f && f < range.end)
            return range.channel;
    }
    return 0;
}
