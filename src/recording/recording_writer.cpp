/*
 * Stores batches of names, readings and events in a recording, with one transaction per batch. For
 * each channel it holds one open second of samples (_seconds) and, for each coarser level, one
 * open step summary (_steps). A reading in a new second writes the previous second to sec and
 * merges its summary into each level, and a level's row is written when its index moves on or at
 * commit. _stored caches each channel's highest stored second and step indexes, so the database is
 * read back only when a row might already exist. Call open(), then append() any number of times,
 * then finish(). Any SQL failure goes through _fail, after which appends do nothing.
 */
#include "recording_writer.h"

#include <QAtomicInteger>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace {
QAtomicInteger<quint64> gConnectionSerial;

// Whole units of unit ms, rounded down also before the start.
qint64 floorDiv(qint64 v, qint64 unit)
{
    return v >= 0 ? v / unit : -((-v + unit - 1) / unit);
}
} // namespace

RecordingWriter::RecordingWriter(QString path, QObject *parent) : QObject(parent), _path(std::move(path))
{
    // An atomic serial gives each writer its own connection name.
    _connection = QStringLiteral("recording-writer-%1").arg(gConnectionSerial.fetchAndAddRelaxed(1));
}

RecordingWriter::~RecordingWriter()
{
    // Prepared queries are dropped before the database handle, and the handle before the
    // connection is removed.
    _dropStatements();
    if (_db.isValid()) {
        _db = QSqlDatabase();
        Recording::close(_connection);
    }
}

void RecordingWriter::open()
{
    QString error;
    std::optional<QSqlDatabase> db = Recording::open(_path, _connection, true, &error);
    if (!db) {
        _broken = true;
        emit failed(error);
        return;
    }
    _db = *db;
    QSqlQuery q(_db);
    if (!q.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'start_utc_ms'")) || !q.next()) {
        _fail(q.lastError().text());
        return;
    }
    _startUtcMs = q.value(0).toLongLong();
    q.finish();
    // Caps the file through SQLite's page limit, so an insert past it fails and reaches _fail.
    // Example: a limit of 104857600 bytes with 4096-byte pages gives max_page_count 25600. A page
    // size under 512 is treated as 512 in this division.
    if (_sizeLimit > 0) {
        QSqlQuery size(_db);
        if (size.exec(QStringLiteral("PRAGMA page_size")) && size.next()) {
            const qint64 pages = std::max<qint64>(1, _sizeLimit / std::max(size.value(0).toLongLong(), qint64(512)));
            size.finish();
            size.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages));
        }
    }
    // Names already in the file are loaded so that append() skips rewriting unchanged ones.
    QSqlQuery names(_db);
    if (names.exec(QStringLiteral("SELECT address, name FROM channel"))) {
        while (names.next())
            _namesWritten.insert(names.value(0).toInt(), names.value(1).toString());
    }
    // The statements of every batch, prepared once.
    _secInsert.emplace(_db);
    _aggInsert.emplace(_db);
    _eventInsert.emplace(_db);
    _secSelect.emplace(_db);
    _aggSelect.emplace(_db);
    if (!_secInsert->prepare(QStringLiteral("INSERT OR REPLACE INTO sec VALUES(?,?,?,?)"))
        || !_aggInsert->prepare(QStringLiteral("INSERT OR REPLACE INTO agg VALUES(?,?,?,?)"))
        || !_eventInsert->prepare(QStringLiteral("INSERT INTO event(t, address, kind, what, old, new) VALUES(?,?,?,?,?,?)"))
        || !_secSelect->prepare(QStringLiteral("SELECT samples FROM sec WHERE address = ? AND t = ?"))
        || !_aggSelect->prepare(QStringLiteral("SELECT sum FROM agg WHERE step = ? AND address = ? AND t = ?"))) {
        _fail(_db.lastError().text());
        return;
    }
    emit opened(_startUtcMs);
}

void RecordingWriter::_dropStatements()
{
    _secInsert.reset();
    _aggInsert.reset();
    _eventInsert.reset();
    _secSelect.reset();
    _aggSelect.reset();
}

void RecordingWriter::_fail(const QString &reason)
{
    // The guard makes failed fire at most once. The rollback discards the whole batch in progress.
    if (_broken)
        return;
    _broken = true;
    _dropStatements();
    if (_db.isValid()) {
        if (_db.isOpen())
            _db.rollback();
        _db = QSqlDatabase();
        Recording::close(_connection);
    }
    emit failed(reason);
}

RecordingWriter::StoredEnds *RecordingWriter::_storedEnds(int address)
{
    auto it = _stored.find(address);
    if (it != _stored.end())
        return &it.value();
    StoredEnds ends;
    QSqlQuery q(_db);
    q.prepare(QStringLiteral("SELECT MAX(t) FROM sec WHERE address = ?"));
    q.addBindValue(address);
    if (!q.exec()) {
        _fail(q.lastError().text());
        return nullptr;
    }
    // -1 marks a channel with no rows, so any second from 0 upward counts as new and needs no
    // lookup.
    ends.second = q.next() && !q.value(0).isNull() ? q.value(0).toLongLong() : -1;
    for (int level = 0; level < kStepCount; ++level) {
        QSqlQuery a(_db);
        a.prepare(QStringLiteral("SELECT MAX(t) FROM agg WHERE step = ? AND address = ?"));
        a.addBindValue(Recording::kSteps[level]);
        a.addBindValue(address);
        if (!a.exec()) {
            _fail(a.lastError().text());
            return nullptr;
        }
        ends.step[level] = a.next() && !a.value(0).isNull() ? a.value(0).toLongLong() : -1;
    }
    // The entry is cached for the writer's lifetime. _writeRow and _writeStep raise it as rows are
    // written.
    return &_stored.insert(address, ends).value();
}

bool RecordingWriter::_openSecond(int address, OpenSecond &open, qint64 second)
{
    open.second = second;
    open.samples.clear();
    open.summary = Recording::Summary();
    const StoredEnds *ends = _storedEnds(address);
    if (!ends)
        return false;
    // A second past the highest stored one cannot have a row, so the lookup is skipped.
    if (second > ends->second)
        return true;
    QSqlQuery &q = *_secSelect;
    q.addBindValue(address);
    q.addBindValue(second);
    if (!q.exec()) {
        _fail(q.lastError().text());
        return false;
    }
    if (q.next()) {
        // An existing row is loaded so that new readings are merged with it. INSERT OR REPLACE
        // later rewrites the whole row.
        open.samples = Recording::unpack(q.value(0).toByteArray(), second * 1000);
        for (const Recording::Sample &s : std::as_const(open.samples))
            open.summary.add(s);
    }
    // Releases the shared select so it can be bound and run again.
    q.finish();
    return true;
}

bool RecordingWriter::_openStep(int address, int level, OpenStep &step, qint64 index)
{
    step.index = index;
    step.summary = Recording::Summary();
    step.dirty = false;
    const StoredEnds *ends = _storedEnds(address);
    if (!ends)
        return false;
    // As in _openSecond, a step index past the stored end starts from an empty summary.
    if (index > ends->step[level])
        return true;
    QSqlQuery &q = *_aggSelect;
    q.addBindValue(Recording::kSteps[level]);
    q.addBindValue(address);
    q.addBindValue(index);
    if (!q.exec()) {
        _fail(q.lastError().text());
        return false;
    }
    if (q.next())
        step.summary = Recording::unpackSummary(q.value(0).toByteArray());
    q.finish();
    return true;
}

bool RecordingWriter::_writeRow(int address, OpenSecond &open)
{
    // Readings merged into a second that already had a row, or read while the clock was set
    // back, are put in time order.
    const auto earlier = [](const Recording::Sample &a, const Recording::Sample &b) { return a.tMs < b.tMs; };
    // Sorts only when needed. The sort is stable, so readings with equal times keep their arrival
    // order.
    if (!std::is_sorted(open.samples.cbegin(), open.samples.cend(), earlier))
        std::stable_sort(open.samples.begin(), open.samples.end(), earlier);
    // The cached end is raised so that a later reopening of this second reads the row back.
    if (StoredEnds *ends = _storedEnds(address))
        ends->second = std::max(ends->second, open.second);
    else
        return false;
    QSqlQuery &q = *_secInsert;
    q.addBindValue(address);
    q.addBindValue(open.second);
    q.addBindValue(Recording::packSummary(open.summary));
    q.addBindValue(Recording::pack(open.samples));
    if (!q.exec()) {
        _fail(q.lastError().text());
        return false;
    }
    return true;
}

bool RecordingWriter::_writeSecond(int address, OpenSecond &open)
{
    // An open second with no samples writes nothing and touches no step.
    if (open.samples.isEmpty())
        return true;
    if (!_writeRow(address, open))
        return false;
    // Into the coarser steps; a step that ends is written final before the next one starts.
    Steps &steps = _steps[address];
    for (int level = 0; level < kStepCount; ++level) {
        OpenStep &step = steps.level[level];
        // Example: second 605 falls in index 60 of the 10 s level, 10 of the 60 s level and 1 of
        // the 600 s level.
        const qint64 index = floorDiv(open.second, Recording::kSteps[level]);
        if (step.index != index) {
            if (step.dirty && !_writeStep(address, level, step))
                return false;
            if (!_openStep(address, level, step, index))
                return false;
        }
        step.summary.merge(open.summary);
        // A dirty step is written when its index changes or at the next commit.
        step.dirty = true;
    }
    // Clearing the second keeps the next commit from writing it again.
    open.samples.clear();
    open.summary = Recording::Summary();
    return true;
}

bool RecordingWriter::_writeStep(int address, int level, OpenStep &step)
{
    // Without a cached entry a failure has already been reported, so nothing more is written.
    if (StoredEnds *ends = _storedEnds(address))
        ends->step[level] = std::max(ends->step[level], step.index);
    else
        return false;
    QSqlQuery &q = *_aggInsert;
    q.addBindValue(Recording::kSteps[level]);
    q.addBindValue(address);
    q.addBindValue(step.index);
    q.addBindValue(Recording::packSummary(step.summary));
    if (!q.exec()) {
        _fail(q.lastError().text());
        return false;
    }
    step.dirty = false;
    return true;
}

bool RecordingWriter::_commitHeld(qint64 completeBeforeMs, bool all)
{
    // Example: completeBeforeMs 61500 gives completeSecond 61. Second 60 is closed, and second 61
    // is written as it stands and kept open.
    const qint64 completeSecond = floorDiv(completeBeforeMs, 1000);
    for (auto it = _seconds.begin(); it != _seconds.end(); ++it) {
        if (it->samples.isEmpty())
            continue;
        // The second still running goes in as far as it is (rewritten whole once it ends), so
        // that a crash loses no more than the time since this commit.
        if (!all && it->second >= completeSecond) {
            if (!_writeRow(it.key(), *it))
                return false;
            continue;
        }
        if (!_writeSecond(it.key(), *it))
            return false;
    }
    // The running steps as they stand: a crash keeps them consistent with the seconds written.
    for (auto it = _steps.begin(); it != _steps.end(); ++it) {
        for (int level = 0; level < kStepCount; ++level) {
            if (it->level[level].dirty && !_writeStep(it.key(), level, it->level[level]))
                return false;
        }
    }
    return true;
}

void RecordingWriter::append(const RecordingBatch &batch)
{
    if (_broken || !_db.isValid())
        return;
    // Names, readings, events and held seconds all go in this one transaction, so a failure leaves
    // the file as it was after the previous batch.
    if (!_db.transaction()) {
        _fail(_db.lastError().text());
        return;
    }
    for (auto it = batch.names.begin(); it != batch.names.end(); ++it) {
        if (_namesWritten.contains(it.key()) && _namesWritten.value(it.key()) == it.value())
            continue;
        QSqlQuery q(_db);
        q.prepare(QStringLiteral("INSERT OR REPLACE INTO channel VALUES(?,?)"));
        q.addBindValue(it.key());
        q.addBindValue(it.value());
        if (!q.exec())
            return _fail(q.lastError().text());
        _namesWritten.insert(it.key(), it.value());
    }
    for (const RecordingBatch::Reading &r : batch.readings) {
        Recording::Sample s = r.sample;
        // Converts UTC to an offset from the start. Example: start 1000000 and reading 1061250
        // give 61250 ms, second 61.
        s.tMs -= _startUtcMs;
        const qint64 second = floorDiv(s.tMs, 1000);
        OpenSecond &open = _seconds[r.address];
        // A reading in a different second closes the channel's previous second first.
        if (open.second != second) {
            if (!_writeSecond(r.address, open) || !_openSecond(r.address, open, second))
                return;
        }
        open.samples << s;
        open.summary.add(s);
    }
    for (const RecordingBatch::Event &e : batch.events) {
        QSqlQuery &q = *_eventInsert;
        // Events are written at once in offset ms. Unlike readings, they are not held.
        q.addBindValue(e.utcMs - _startUtcMs);
        q.addBindValue(e.address);
        q.addBindValue(int(e.kind));
        q.addBindValue(e.what);
        q.addBindValue(e.before);
        q.addBindValue(e.after);
        if (!q.exec())
            return _fail(q.lastError().text());
    }
    // With all false, seconds at or after the batch's complete time stay open for the next batch.
    if (!_commitHeld(batch.completeBeforeUtcMs - _startUtcMs, false))
        return;
    if (!_db.commit())
        return _fail(_db.lastError().text());
    // Reports the size of the main file plus the WAL file.
    emit committed(QFileInfo(_path).size() + QFileInfo(_path + QStringLiteral("-wal")).size());
}

void RecordingWriter::finish()
{
    if (!_broken && _db.isValid()) {
        if (!_db.transaction())
            return _fail(_db.lastError().text());
        // Passing all true closes every held second and writes every dirty step.
        if (!_commitHeld(0, true))
            return;
        if (!_db.commit())
            return _fail(_db.lastError().text());
        _dropStatements();
        QSqlQuery q(_db);
        // Folds the WAL into the main file and truncates the WAL file.
        q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    // Reached also after a failure or without open(), so the connection is always released here.
    _dropStatements();
    if (_db.isValid()) {
        _db = QSqlDatabase();
        Recording::close(_connection);
    }
}
