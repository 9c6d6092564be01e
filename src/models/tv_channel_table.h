#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

// One TV channel of a table: whole MHz, start inclusive, end exclusive.
struct ChannelRange {
    int channel = 0;
    int start = 0;
    int end = 0;

    bool operator==(const ChannelRange &) const = default;
};

// One loaded TV channel table.
class TvChannelTable {
public:
    // Builds the table from parsed rows: each row of exactly three fields that all read as
    // whole numbers above 0 becomes a range; every other row is skipped.
    explicit TvChannelTable(const QList<QStringList> &rows);

    // The ranges in file order.
    QList<ChannelRange> ranges;

    // Reads the table file at `path` (a resource path such as ":/assets/tv_channels/usa.csv" or
    // a file). Answers nothing when the file cannot be read.
    static QCoro::Task<std::optional<TvChannelTable>> loadFile(QString path);

    // Splits table text into rows and fields: rows end with CR LF, fields are separated by TAB,
    // a field may be enclosed in double quotes (a doubled quote inside stands for one quote;
    // TAB and CR LF inside quotes belong to the field).
    static QList<QStringList> parseRows(const QString &text);

    // The TV channel holding `frequency` (MHz, rounded to the nearest whole MHz, halves away
    // from zero): the first range in file order with start <= f < end; 0 when there is none.
    int queryChannel(double frequency) const;
};
