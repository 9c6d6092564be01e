/*
 * Writes a made-up show through RecordingWriter and computes its deterministic readings.
 * generate() opens the writer, learns the start time from its opened signal, appends one batch per
 * minute of show time and finishes. Failures arrive only through the failed signal, so the result
 * is judged by whether a reason was captured. Reading times are built as offsets and shifted by
 * the start before they are handed to the writer, which expects UTC.
 */
#include "recording_generator.h"

#include "recording_writer.h"

namespace Recording {

Sample generatedSample(int address, qint64 tMs)
{
    const qint64 s = tMs / 1000;
    Sample out;
    out.tMs = tMs;
    // Example: address 8 at tMs 1800500 gives s 1800, and 1800 % 1800 = 0 < 3, so it is offline.
    // An offline reading keeps zero levels.
    out.online = !(address % 8 == 0 && s % 1800 < 3);
    if (!out.online)
        return out;
    // Example: address 1 at s 125 gives 125 / 60 = 2, (2 + 1) % 50 = 3, so rfA is 23 dBµV.
    out.rfA = 20 + (s / 60 + address) % 50;
    // s % 7 runs 0..6, so rfB lies between rfA - 3 and rfA.
    out.rfB = out.rfA - 3 + (s % 7) * 0.5;
    out.audio = int((s / 10 + address) % 7);
    out.battery = int(5 - (s / 3600 + address) % 6);
    return out;
}

bool generate(const QString &path, int channelCount, qint64 durationMs, int intervalMs, QString *error, qint64 *startUtcMs)
{
    RecordingWriter writer(path);
    QString failure;
    qint64 start = 0;
    // These lambdas have no context object, so they run inside the emit, and the locals are
    // already set when open, append or finish return.
    QObject::connect(&writer, &RecordingWriter::failed, [&failure](const QString &reason) { failure = reason; });
    QObject::connect(&writer, &RecordingWriter::opened, [&start](qint64 t) { start = t; });
    writer.open();
    if (!failure.isEmpty()) {
        if (error)
            *error = failure;
        return false;
    }
    // One batch (one transaction) a minute of the show.
    const qint64 batchMs = 60 * 1000;
    // Stops at the first batch after a failure, since the writer ignores appends once it has
    // failed.
    for (qint64 from = 0; from < durationMs && failure.isEmpty(); from += batchMs) {
        RecordingBatch batch;
        if (from == 0) {
            for (int a = 1; a <= channelCount; ++a)
                batch.names.insert(a, QStringLiteral("CH %1").arg(a, 2, 10, QLatin1Char('0')));
        }
        const qint64 to = std::min(durationMs, from + batchMs);
        // The + 1 covers a partial interval at the end. Example: intervalMs 100 gives 601 *
        // channelCount slots.
        batch.readings.reserve(int((to - from) / intervalMs + 1) * channelCount);
        for (qint64 t = from; t < to; t += intervalMs) {
            for (int a = 1; a <= channelCount; ++a) {
                RecordingBatch::Reading r;
                r.address = a;
                r.sample = generatedSample(a, t);
                r.sample.tMs = start + t;
                batch.readings << r;
            }
            // A marker is added only when a reading time falls exactly on a multiple of 30
            // minutes, and never at 0. The label is t / period + 1, so the first marker is "act
            // 2".
            if (t % kGeneratedMarkerEveryMs == 0 && t > 0)
                batch.events << RecordingBatch::Event{start + t, 0, EventKind::marker,
                                                      QStringLiteral("act %1").arg(t / kGeneratedMarkerEveryMs + 1), {}, {}};
        }
        // Tells the writer that every second before the batch's end is complete, so those seconds
        // are closed and stored as final.
        batch.completeBeforeUtcMs = start + to;
        writer.append(batch);
    }
    writer.finish();
    if (!failure.isEmpty()) {
        if (error)
            *error = failure;
        return false;
    }
    if (startUtcMs)
        *startUtcMs = start;
    return true;
}

} // namespace Recording
