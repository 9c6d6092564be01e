#pragma once

#include "recording/recording_file.h"
#include "recording/recording_reader.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>

// What the timeline asks of a recording: the summaries of [fromMs, toMs) in `columns` columns
// for each address (all recorded channels when none is named), the events in that range, and the
// recording's channels and span.
struct TimelineRequest {
    quint64 generation = 0;
    QString path;
    qint64 fromMs = 0, toMs = 0;
    int columns = 0;
    QList<int> addresses;
};

struct TimelineData {
    quint64 generation = 0;
    QString path;
    QString error; // the file was refused or a query failed
    qint64 startUtcMs = 0;
    qint64 spanFromMs = 0, spanToMs = 0;
    QList<RecordingReader::Channel> channels;
    qint64 fromMs = 0, toMs = 0;
    int columns = 0;
    QHash<int, QList<Recording::Summary>> rows;
    QList<RecordingReader::Event> events;
};
Q_DECLARE_METATYPE(TimelineRequest)
Q_DECLARE_METATYPE(TimelineData)

// Reads for the timeline on a thread of its own (its own connection), so that the window never
// waits for the file. Requests are answered in order; the page drops answers it no longer wants.
class TimelineLoader : public QObject {
    Q_OBJECT
public:
    TimelineLoader();
    ~TimelineLoader() override;
    // On the loader's thread.
    void load(const TimelineRequest &request);
    // Closes the file (on the loader's thread, before it ends).
    void close() { _reader.reset(); }
    // Reads synchronously on the calling thread (benchmarks, and load()).
    static TimelineData read(RecordingReader &reader, const TimelineRequest &request);

signals:
    void loaded(const TimelineData &data);

private:
    std::unique_ptr<RecordingReader> _reader;
};
