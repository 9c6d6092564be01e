#pragma once

#include "recording_file.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <memory>
#include <optional>

// Reads a recording (recording_file.h) on the thread that opened it, with a connection of its
// own; the live recording can be read while it is written (the journal lets readers see every
// committed second). Times are ms from the recording's start unless named UTC.
class RecordingReader {
public:
    // Null and *error set when the file is missing, damaged or not a recording of ours.
    static std::unique_ptr<RecordingReader> open(const QString &path, QString *error);
    ~RecordingReader();
    RecordingReader(const RecordingReader &) = delete;
    RecordingReader &operator=(const RecordingReader &) = delete;

    QString path() const { return _path; }
    qint64 startUtcMs() const { return _startUtcMs; }
    // The last error of a query ("" when none).
    QString lastError() const { return _error; }

    struct Channel {
        int address = 0;
        QString name;
    };
    QList<Channel> channels();
    // The first and the last ms that hold readings or events; {0, 0} when nothing is recorded.
    std::pair<qint64, qint64> span();

    // Every reading of address in [fromMs, toMs), in time order.
    QList<Recording::Sample> readings(int address, qint64 fromMs, qint64 toMs);
    // The last reading at or before tMs, no older than maxAgeMs.
    std::optional<Recording::Sample> readingAt(int address, qint64 tMs, qint64 maxAgeMs = 2000);

    struct Event {
        qint64 tMs = 0;
        int address = 0;
        Recording::EventKind kind = Recording::EventKind::marker;
        QString what, before, after;
    };
    // Events in [fromMs, toMs) in time order; of these addresses (and address 0) when any given.
    QList<Event> events(qint64 fromMs, qint64 toMs, const QList<int> &addresses = {});

    // [fromMs, toMs) cut into columns equal columns, each the summary of the readings in it
    // (empty where none). Reads the coarsest stored step no longer than four columns, so any
    // zoom reads a bounded number of rows (a step wider than a column fills each column it
    // covers).
    QList<Recording::Summary> columns(int address, qint64 fromMs, qint64 toMs, int columns);
    // The step columns() reads for that width (0: the readings themselves, else seconds).
    static int stepFor(qint64 fromMs, qint64 toMs, int columns);

private:
    RecordingReader() = default;
    QString _path;
    QString _connection;
    QSqlDatabase _db;
    qint64 _startUtcMs = 0;
    QString _error;
};
