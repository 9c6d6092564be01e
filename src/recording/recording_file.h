#pragma once

#include <QSqlDatabase>
#include <QString>

#include <optional>

// The recording file: an SQLite database written by its own journal (WAL), marked as ours by
// PRAGMA application_id and user_version. Time is kept as offsets from the recording's start
// (meta "start_utc_ms", milliseconds since the epoch, UTC), so that every row stays small.
//
// Tables:
//   meta(key, value)                 start_utc_ms, created_by
//   channel(address, name)           the channels recorded and the last name seen
//   sec(address, t, sum, samples)    one row per channel per second (t = whole seconds from the
//                                    start): its summary (packSummary) and its readings, packed
//                                    (pack), Sample::kBytes each
//   agg(step, address, t, sum)       summaries over coarser steps (kSteps seconds; t = whole
//                                    steps from the start), written while recording, so that a
//                                    timeline draws any zoom from a bounded number of rows
//   event(id, t, address, kind, what, old, new)
//                                    t in ms from the start; kind: EventKind; address 0 for a
//                                    marker of the whole show
namespace Recording {

inline constexpr int kApplicationId = 0x4F4D5243; // "OMRC"
inline constexpr int kSchemaVersion = 1;
inline constexpr const char *kExtension = ".ombrec";

enum class EventKind { alertRaised = 1, alertCleared = 2, change = 3, marker = 4 };
QString eventKindName(EventKind kind);

// One level reading of one channel.
struct Sample {
    static constexpr int kBytes = 5;
    qint64 tMs = 0; // from the recording's start
    double rfA = 0.0, rfB = 0.0; // dBµV
    int audio = 0;   // 0..15
    int battery = 0; // 0..7
    bool online = true;
};

// dBµV to the stored half-dB step and back (clamped to 0..127.5 dBµV).
int rfStep(double dbuv);
double rfDbuv(int step);

// The coarser summary steps of table agg, in seconds (the 1 s one is in sec).
inline constexpr int kSteps[] = {10, 60, 600};

// The summary of a span of readings (a second, a step, a pixel column): RF minimum and maximum
// (in rfStep units), the loudest audio, the lowest battery, 0 when the channel was offline at
// some reading, and the number of readings (n is not stored).
struct Summary {
    int rfaLo = 255, rfaHi = 0, rfbLo = 255, rfbHi = 0; // steps
    int afHi = 0;
    int batLo = 7;
    int onLo = 1;
    int n = 0;
    void add(const Sample &s);
    void merge(const Summary &other);
    bool isEmpty() const { return n == 0; }
};
QByteArray packSummary(const Summary &s); // 5 bytes
Summary unpackSummary(const QByteArray &bytes); // n = 1 when the bytes hold one

// Packs samples of one second (tMs % 1000 kept) and unpacks them with their second's start.
QByteArray pack(const QList<Sample> &samples);
QList<Sample> unpack(const QByteArray &bytes, qint64 secondStartMs);

// Opens (and creates when absent or empty) a recording under connectionName on the calling
// thread. A file that is not an SQLite database, or one that is not a recording of ours (another
// application id, a newer schema), is refused: the answer is empty and *error says why.
// forWriting sets WAL and synchronous=NORMAL and creates the tables on a new file; reading
// never creates anything (a missing file is refused).
std::optional<QSqlDatabase> open(const QString &path, const QString &connectionName, bool forWriting,
                                 QString *error);
// Closes and removes the connection (its database object must be gone first).
void close(const QString &connectionName);

// The default file name of a show recorded now: "show-YYYY-MM-DD-HHmmss.ombrec".
QString defaultFileName();

} // namespace Recording
