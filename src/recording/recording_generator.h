#pragma once

#include "recording_file.h"

#include <QString>

// A made-up show written through the recorder's own writer, for the timeline's tests and
// benchmarks: channels 1..channelCount, a reading every intervalMs for durationMs, the values
// of generatedSample(), and a marker "act N" every 30 minutes. Answers false with *error when
// the file cannot be written. Blocks while it writes (not for the window's thread).
namespace Recording {

bool generate(const QString &path, int channelCount, qint64 durationMs, int intervalMs, QString *error,
              qint64 *startUtcMs = nullptr);
// The reading of address at tMs from the start: RF A steps by a whole dB each minute, RF B
// with a 7 s ripple below it, audio by the 10 s, battery by the hour, and every eighth channel
// offline for the first 3 s of each half hour.
Sample generatedSample(int address, qint64 tMs);
inline constexpr qint64 kGeneratedMarkerEveryMs = 30 * 60 * 1000;

} // namespace Recording
