#pragma once

#include "recording_file.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <optional>
#include <QString>

#include <iterator>

// What the recorder hands the writer once a second: readings and events stamped with the wall
// clock (ms since the epoch, UTC), the channel names seen, and the time up to which every
// second is complete.
struct RecordingBatch {
    struct Reading {
        int address = 0;
        Recording::Sample sample; // tMs: ms since the epoch
    };
    struct Event {
        qint64 utcMs = 0;
        int address = 0;
        Recording::EventKind kind = Recording::EventKind::marker;
        QString what, before, after;
    };
    QList<Reading> readings;
    QList<Event> events;
    QMap<int, QString> names;
    qint64 completeBeforeUtcMs = 0;
};
Q_DECLARE_METATYPE(RecordingBatch)

// The writer of one recording file, living on a thread of its own with its own connection. Each
// batch goes into the file in one transaction: the seconds that are complete (one row per
// channel per second, its readings packed, with their minimum and maximum) and the coarser
// summaries they change; the second still running goes in as far as it is and is written again
// once it ends (its coarser summaries then). A second or a step that already has a row (a
// continued file, a clock set back while recording) is merged with it, never replaced. The first error (a full disk, a file gone, any failed statement) ends the writing
// and is reported by failed(); later batches are dropped.
class RecordingWriter : public QObject {
    Q_OBJECT
public:
    explicit RecordingWriter(QString path, QObject *parent = nullptr);
    ~RecordingWriter() override;

    // The file may not grow beyond about this many bytes (0: no limit); beyond it a write fails
    // as on a full disk. Before open().
    void setSizeLimit(qint64 bytes) { _sizeLimit = bytes; }

    // On the writer's thread.
    void open();
    void append(const RecordingBatch &batch);
    // Writes what is held and closes the file.
    void finish();

signals:
    void opened(qint64 startUtcMs);
    void failed(const QString &reason);
    // A batch was committed: the bytes of the file now (database and journal).
    void committed(qint64 fileBytes);

private:
    struct OpenSecond {
        qint64 second = -1; // from the start
        QList<Recording::Sample> samples; // tMs from the start
        Recording::Summary summary;
    };
    struct OpenStep {
        qint64 index = -1; // whole steps from the start
        Recording::Summary summary;
        bool dirty = false;
    };
    static constexpr int kStepCount = int(std::size(Recording::kSteps));
    struct Steps {
        OpenStep level[kStepCount];
    };
    // The last second and the last step of each level that the file held for a channel when
    // this writer first met it, kept up to date as rows are written: a second or a step at or
    // before them may already have a row (a continued file, a clock set back), which is read
    // and merged with what comes instead of being replaced.
    struct StoredEnds {
        qint64 second = -1;
        qint64 step[kStepCount] = {};
    };
    StoredEnds *_storedEnds(int address);
    bool _openSecond(int address, OpenSecond &open, qint64 second);
    bool _openStep(int address, int level, OpenStep &step, qint64 index);
    bool _writeRow(int address, OpenSecond &open);
    bool _writeSecond(int address, OpenSecond &open);
    bool _writeStep(int address, int level, OpenStep &step);
    void _fail(const QString &reason);
    void _dropStatements();
    bool _commitHeld(qint64 completeBeforeMs, bool all);

    QString _path;
    QString _connection;
    QSqlDatabase _db;
    std::optional<QSqlQuery> _secInsert, _aggInsert, _eventInsert, _secSelect, _aggSelect;
    bool _broken = false;
    qint64 _sizeLimit = 0;
    qint64 _startUtcMs = 0;
    QHash<int, OpenSecond> _seconds;
    QHash<int, Steps> _steps;
    QHash<int, StoredEnds> _stored;
    QHash<int, QString> _namesWritten;
};
