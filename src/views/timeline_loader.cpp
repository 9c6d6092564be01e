/*
 * Answers a TimelineRequest with TimelineData, keeping one RecordingReader open across requests
 * for the same path. load reopens only when the path changes. When the open fails, it emits data
 * that carries only the generation, the path and the error. read always fills the recording's
 * metadata, and it queries rows and events only for a non-empty range.
 */
#include "timeline_loader.h"

TimelineLoader::TimelineLoader()
{
    // Registration lets both types pass through queued connections between threads.
    qRegisterMetaType<TimelineRequest>();
    qRegisterMetaType<TimelineData>();
}

TimelineLoader::~TimelineLoader() = default;

TimelineData TimelineLoader::read(RecordingReader &reader, const TimelineRequest &request)
{
    TimelineData d;
    d.generation = request.generation;
    d.path = request.path;
    d.startUtcMs = reader.startUtcMs();
    d.channels = reader.channels();
    std::tie(d.spanFromMs, d.spanToMs) = reader.span();
    d.fromMs = request.fromMs;
    d.toMs = request.toMs;
    d.columns = request.columns;
    QList<int> addresses = request.addresses;
    if (addresses.isEmpty()) {
        for (const auto &c : d.channels)
            addresses << c.address;
    }
    // Zero columns or an empty or reversed range returns the metadata with no rows and no events.
    if (request.columns > 0 && request.toMs > request.fromMs) {
        for (int a : addresses)
            d.rows.insert(a, reader.columns(a, request.fromMs, request.toMs, request.columns));
        d.events = reader.events(request.fromMs, request.toMs, addresses);
    }
    d.error = reader.lastError();
    return d;
}

void TimelineLoader::load(const TimelineRequest &request)
{
    if (!_reader || _reader->path() != request.path) {
        // The old reader is dropped before the new path is opened, so a failed open leaves no
        // reader and the next request tries again.
        _reader.reset();
        QString error;
        _reader = RecordingReader::open(request.path, &error);
        if (!_reader) {
            TimelineData d;
            d.generation = request.generation;
            d.path = request.path;
            d.error = error;
            emit loaded(d);
            return;
        }
    }
    emit loaded(read(*_reader, request));
}
