/*
 * Answers queries on a recording through a read-only connection of its own. Readings are unpacked
 * from the per-second rows of table sec. columns() instead merges stored summaries from sec or
 * agg, choosing the table by zoom through stepFor(), so wide spans read few rows. A failed query
 * stores its message in _error and the method returns an empty result.
 */
#include "recording_reader.h"

#include <QAtomicInteger>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <iterator>
#include <limits>

namespace {
// An atomic counter, so readers opened on different threads never share a connection name.
QAtomicInteger<quint64> gReaderSerial;

// Rounds toward negative infinity. Example: floorDiv(-1500, 1000) = -((1500 + 999) / 1000) = -2,
// and floorDiv(1500, 1000) = 1.
qint64 floorDiv(qint64 v, qint64 unit)
{
    return v >= 0 ? v / unit : -((-v + unit - 1) / unit);
}
} // namespace

std::unique_ptr<RecordingReader> RecordingReader::open(const QString &path, QString *error)
{
    std::unique_ptr<RecordingReader> r(new RecordingReader());
    r->_path = path;
    r->_connection = QStringLiteral("recording-reader-%1").arg(gReaderSerial.fetchAndAddRelaxed(1));
    std::optional<QSqlDatabase> db = Recording::open(path, r->_connection, false, error);
    if (!db)
        return nullptr;
    r->_db = *db;
    QSqlQuery q(r->_db);
    if (!q.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'start_utc_ms'")) || !q.next()) {
        if (error)
            *error = q.lastError().text();
        // Returning here destroys r, whose destructor removes the connection just opened.
        return nullptr;
    }
    r->_startUtcMs = q.value(0).toLongLong();
    return r;
}

RecordingReader::~RecordingReader()
{
    // The handle is released before the connection is removed, as Recording::close requires.
    _db = QSqlDatabase();
    if (!_connection.isEmpty())
        Recording::close(_connection);
}

QList<RecordingReader::Channel> RecordingReader::channels()
{
    QList<Channel> out;
    QSqlQuery q(_db);
    // Channels with readings, named or not, ascending.
    if (!q.exec(QStringLiteral("SELECT a.address, c.name FROM (SELECT DISTINCT address FROM agg WHERE step = %1 "
                               "UNION SELECT address FROM channel) a LEFT JOIN channel c ON c.address = a.address "
                               "ORDER BY a.address")
                    .arg(Recording::kSteps[std::size(Recording::kSteps) - 1]))) {
        _error = q.lastError().text();
        return out;
    }
    while (q.next())
        out << Channel{q.value(0).toInt(), q.value(1).toString()};
    return out;
}

std::pair<qint64, qint64> RecordingReader::span()
{
    // The extremes let the first value found win. If nothing is found, lo stays above hi and the
    // result is {0, 0}.
    qint64 lo = std::numeric_limits<qint64>::max(), hi = std::numeric_limits<qint64>::min();
    // The first and last second of each channel: two seeks in the primary key per channel (an
    // aggregate over the whole table would read every page of a long show).
    QList<int> addresses;
    QSqlQuery a(_db);
    if (a.exec(QStringLiteral("SELECT DISTINCT address FROM agg WHERE step = %1 UNION SELECT address FROM channel")
                   .arg(Recording::kSteps[std::size(Recording::kSteps) - 1]))) {
        while (a.next())
            addresses << a.value(0).toInt();
    }
    QSqlQuery first(_db), last(_db);
    first.prepare(QStringLiteral("SELECT t FROM sec WHERE address = ? ORDER BY t ASC LIMIT 1"));
    last.prepare(QStringLiteral("SELECT t FROM sec WHERE address = ? ORDER BY t DESC LIMIT 1"));
    for (int address : addresses) {
        first.addBindValue(address);
        if (first.exec() && first.next())
            lo = std::min(lo, first.value(0).toLongLong() * 1000);
        last.addBindValue(address);
        if (last.exec() && last.next())
            hi = std::max(hi, (last.value(0).toLongLong() + 1) * 1000);
    }
    QSqlQuery e(_db);
    // Event times are already in ms. min(t) is NULL on an empty table, which the isNull check
    // skips.
    if (e.exec(QStringLiteral("SELECT min(t), max(t) FROM event")) && e.next() && !e.value(0).isNull()) {
        lo = std::min(lo, e.value(0).toLongLong());
        hi = std::max(hi, e.value(1).toLongLong());
    }
    if (lo > hi)
        return {0, 0};
    return {lo, hi};
}

QList<Recording::Sample> RecordingReader::readings(int address, qint64 fromMs, qint64 toMs)
{
    QList<Recording::Sample> out;
    QSqlQuery q(_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT t, samples FROM sec WHERE address = ? AND t >= ? AND t < ? ORDER BY t"));
    q.addBindValue(address);
    // Converts [fromMs, toMs) to whole seconds, with the end exclusive. Example: 1500..3000
    // selects seconds 1 and 2, because floorDiv(2999, 1000) + 1 = 3. The loop below then trims the
    // readings to the exact ms.
    q.addBindValue(floorDiv(fromMs, 1000));
    q.addBindValue(floorDiv(toMs - 1, 1000) + 1);
    if (!q.exec()) {
        _error = q.lastError().text();
        return out;
    }
    while (q.next()) {
        const qint64 second = q.value(0).toLongLong();
        for (const Recording::Sample &s : Recording::unpack(q.value(1).toByteArray(), second * 1000)) {
            if (s.tMs >= fromMs && s.tMs < toMs)
                out << s;
        }
    }
    return out;
}

std::optional<Recording::Sample> RecordingReader::readingAt(int address, qint64 tMs, qint64 maxAgeMs)
{
    // The window [tMs - maxAgeMs, tMs + 1) includes tMs itself. Readings come in time order, so
    // the last one is the newest. Example: tMs 10000 with the default 2000 reads [8000, 10001).
    const QList<Recording::Sample> near = readings(address, tMs - maxAgeMs, tMs + 1);
    if (near.isEmpty())
        return std::nullopt;
    return near.last();
}

QList<RecordingReader::Event> RecordingReader::events(qint64 fromMs, qint64 toMs, const QList<int> &addresses)
{
    QList<Event> out;
    QSqlQuery q(_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT t, address, kind, what, old, new FROM event WHERE t >= ? AND t < ? ORDER BY t, id"));
    q.addBindValue(fromMs);
    q.addBindValue(toMs);
    if (!q.exec()) {
        _error = q.lastError().text();
        return out;
    }
    while (q.next()) {
        Event e;
        e.address = q.value(1).toInt();
        // Address 0, a marker for the whole show, passes any filter. The filter runs here rather
        // than in SQL, so every event in the range is read.
        if (!addresses.isEmpty() && e.address != 0 && !addresses.contains(e.address))
            continue;
        e.tMs = q.value(0).toLongLong();
        e.kind = Recording::EventKind(q.value(2).toInt());
        e.what = q.value(3).toString();
        e.before = q.value(4).toString();
        e.after = q.value(5).toString();
        out << e;
    }
    return out;
}

// Picks the largest step no longer than four column widths. Example: one hour over 600 columns
// gives columnMs 6000 and a limit of 24000, so 1 s and 10 s qualify but 60 s does not, and the
// step is 10.
int RecordingReader::stepFor(qint64 fromMs, qint64 toMs, int columns)
{
    const double columnMs = double(toMs - fromMs) / std::max(columns, 1);
    int step = 0;
    // Step 1 means the summaries kept in sec. If even a second is wider than four columns (a
    // column under 250 ms), the step stays 0 and raw readings are used.
    if (1000 <= 4 * columnMs)
        step = 1;
    for (int s : Recording::kSteps) {
        if (s * 1000.0 <= 4 * columnMs)
            step = s;
    }
    return step;
}

QList<Recording::Summary> RecordingReader::columns(int address, qint64 fromMs, qint64 toMs, int count)
{
    QList<Recording::Summary> out(std::max(count, 0));
    if (count <= 0 || toMs <= fromMs)
        return out;
    const double columnMs = double(toMs - fromMs) / count;
    // Example: fromMs 0, toMs 60000 and 600 columns give columnMs 100, so t 250 lands in column 2.
    auto columnOf = [&](qint64 t) { return int(std::floor((t - fromMs) / columnMs)); };
    // A span [a, b) of the recording lands in every column it touches.
    auto spread = [&](qint64 a, qint64 b, const Recording::Summary &s) {
        // Clamping keeps a span that starts before fromMs or ends after toMs inside the columns. b
        // - 1 keeps a span that ends exactly on a column edge out of the next column.
        const int first = std::max(columnOf(a), 0);
        const int last = std::min(columnOf(b - 1), count - 1);
        for (int c = first; c <= last; ++c)
            out[c].merge(s);
    };
    const int step = stepFor(fromMs, toMs, count);
    if (step == 0) {
        for (const Recording::Sample &s : readings(address, fromMs, toMs)) {
            Recording::Summary one;
            one.add(s);
            // Each reading counts as a 1 ms span, so it lands in exactly one column.
            spread(s.tMs, s.tMs + 1, one);
        }
        return out;
    }
    QSqlQuery q(_db);
    q.setForwardOnly(true);
    const qint64 unit = qint64(step) * 1000;
    // A range of row indexes in step units. Example: step 10 with 25000..61000 gives unit 10000,
    // first 2 and end floorDiv(60999, 10000) + 1 = 7.
    const qint64 first = floorDiv(fromMs, unit), end = floorDiv(toMs - 1, unit) + 1;
    if (step == 1) {
        q.prepare(QStringLiteral("SELECT t, sum FROM sec WHERE address = ? AND t >= ? AND t < ?"));
    } else {
        q.prepare(QStringLiteral("SELECT t, sum FROM agg WHERE step = ? AND address = ? AND t >= ? AND t < ?"));
        q.addBindValue(step);
    }
    q.addBindValue(address);
    q.addBindValue(first);
    q.addBindValue(end);
    if (!q.exec()) {
        _error = q.lastError().text();
        return out;
    }
    while (q.next()) {
        const qint64 t = q.value(0).toLongLong() * unit;
        // The row's span is clipped to the requested range before it is spread, so a wide row
        // fills only the columns that lie inside the range.
        spread(std::max(t, fromMs), std::min(t + unit, toMs), Recording::unpackSummary(q.value(1).toByteArray()));
    }
    return out;
}
