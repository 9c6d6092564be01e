#pragma once

// The description of a simulated rack: receiver channels on one bus, their transmitters, the
// radio environment, the timing and the faults. Loaded from JSON (see README.md for the format)
// or taken from the built-in demo rack. The same structures hold the live state of a running
// bus (SimBus::channel() hands out a SimChannel that tests may read and change).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace OmbrevoSim {

enum class Model { qir7, qir8 }; // qir7: analog, two antennas; qir8: digital, EQ/encryption/lock

// The antenna selection digit of the #R write: 0 = A, 1 = B, 2 = automatic by phase.
enum class Antenna { a = 0, b = 1, phase = 2 };

// Faults on demand. Per channel (SimChannel::faults) or bus-wide (SimBus::busFaults()); the
// bus-wide set applies to every reply, broadcast answers included. Times here are real
// milliseconds: they are never scaled by the delay scale, so a late reply stays late at scale 0.
struct Faults {
    double dropProbability = 0.0; // each reply lost with this probability (the write still acts)
    int dropNext = 0;             // the next N replies are lost; counts down
    QByteArray noise;             // bytes sent just before every reply while not empty
    int splitChunks = 1;          // a reply is sent in this many chunks (1 = whole)
    int splitGapMs = 5;           // real time between the chunks of a split reply
    int answerAs = 0;             // replies carry this address instead of the channel's own (0 = own)
    int lateMs = 0;               // real time added before each reply
    // Once: the reply to the next frame that starts with lateOncePrefix ("%01C", "#01E") comes
    // lateOnceMs later than it would; then the prefix is cleared.
    QByteArray lateOncePrefix;
    int lateOnceMs = 0;
    // Each reply comes lateChanceMs later than it would, with this probability.
    double lateChance = 0.0;
    int lateChanceMs = 0;
    bool silent = false;          // stops answering (frames are ignored as by a dead channel)
    int disconnectAfterFrames = 0; // bus-wide only: the connection is closed after N more frames
};

// The transmitter that belongs to one receiver channel.
struct Transmitter {
    bool on = true;
    double frequency = 0.0; // MHz; it follows its receiver's frequency after an infra-red sync
    double rfDbuvA = 40.0;  // RF level at antenna A and B, dBµV
    double rfDbuvB = 40.0;
    double widthKHz = 200.0; // occupied width seen by a sweep
    int audio = 4;           // audio meter, 0 to 6
    int battery = 5;         // battery bars, 0 to 5
};

// One change of a scripted show, at a time counted from the channel's first level reading. Only
// the fields given change.
struct ScriptStep {
    double atSeconds = 0.0;
    std::optional<bool> on;         // the transmitter is switched on or off
    std::optional<double> rfDbuvA;  // its RF level at antenna A / B
    std::optional<double> rfDbuvB;
    std::optional<int> audio;       // its audio meter, 0 to 6
    std::optional<int> battery;     // its battery bars, 0 to 5
    std::optional<bool> silent;     // the receiver channel stops (or starts again) answering
};

// A channel's scripted show: steps in ascending time. With repeatSeconds above 0 the show starts
// again every repeatSeconds, from the values the rack description gave.
struct Script {
    QList<ScriptStep> steps;
    double repeatSeconds = 0.0;
};

// One receiver channel: its fixed properties, its settings and the runtime flags.
struct SimChannel {
    int address = 0; // 1 to 64
    Model model = Model::qir8;
    QString modelText;     // 3 characters; begins with "7" (qir7) or "8" (qir8)
    QString firmware;      // "d.dd"
    int receiver = 0;      // index of the receiver in the description
    int vtaLow = 40, vtaHigh = 200, vtbLow = 40, vtbHigh = 200; // calibration points (raw)
    double startFrequency = 470.0, endFrequency = 608.0;           // tuning range, MHz
    QList<QList<double>> groups; // frequency plan: group g (1-based) = groups[g-1], preset MHz
    int squelchMax = 5;
    int eqMax = 10;             // qir8 only
    bool needsRemote = true;    // answers only while the bus-wide remote control is on
    bool locked = false;        // qir8 only (lock flag of the firmware reply)

    // Settings (kept in EEPROM by #N; a power cycle goes back to the stored ones).
    QString name; // up to 6 characters
    bool mute = false;
    bool userDefinedFrequency = false;
    bool encryption = false; // qir8 only
    double frequency = 0.0;  // MHz, the tuned frequency
    int group = 1, channel = 1;
    int squelchLevel = 2; // in user terms (0 = most open); qir7 counts the other way on the wire
    int eqLevel = 5;
    Antenna antenna = Antenna::phase;

    // Runtime.
    bool remoteControl = false; // set by the #00A broadcast
    bool poweredOff = false;    // switched off for a while (SimBus::powerCycle): answers nothing, #00A included
    bool syncBusy = false;      // an infra-red sync is running: no answers
    int syncCount = 0;          // completed infra-red syncs
    Transmitter transmitter;
    Faults faults;
    Script script;

    int presetCount(int g) const { return g >= 1 && g <= groups.size() ? int(groups[g - 1].size()) : 0; }
    double presetFrequency(int g, int c) const
    {
        return c >= 1 && c <= presetCount(g) ? groups[g - 1][c - 1] : 0.0;
    }
    // Squelch threshold on the dBµV scale of the RF readings.
    double squelchThresholdDbuv() const { return 6.0 + 6.8 * squelchLevel; }
};

// One failure of the rack's scripted failures, at a time counted from the first level reading on
// the bus. Exactly one of the two kinds.
struct BusEvent {
    double atSeconds = 0.0;
    double outageSeconds = 0.0; // above 0: the bus goes away for this long (SimBus::startOutage)
    int powerCycleAddress = 0;  // above 0: this channel is switched off...
    double offSeconds = 0.0;    // ...for this long, then on again (SimBus::powerCycle)
};

// The rack's scripted failures: events in ascending time. With repeatSeconds above 0 they come
// again every repeatSeconds.
struct BusScript {
    QList<BusEvent> events;
    double repeatSeconds = 0.0;
};

struct Carrier {
    double frequency = 0.0; // MHz
    double levelA = 30.0;   // dBµV at antenna A and B
    double levelB = 30.0;
    double widthKHz = 200.0;
    QString label;
};

// A TV transmitter: a flat plateau from start to start + width.
struct TvTransmitter {
    double start = 0.0; // MHz, lower edge
    double width = 8.0; // 6, 7 or 8 MHz
    double level = 35.0;
    QString label;
};

struct Environment {
    double noiseFloor = 3.0; // dBµV
    double ripple = 1.5;     // fixed, frequency-dependent unevenness of the floor and plateaus, ± dB
    double jitter = 0.0;     // random variation of each reading, ± dB (audio meters also vary when > 0)
    QList<Carrier> carriers;
    QList<TvTransmitter> tv;
};

// Reply timing. Each reply leaves after (wire time of the command and reply + processing) times
// the delay scale. Milliseconds.
struct Timing {
    double processingMs = 1.0;          // every command
    double frequencyWriteMs = 3.0;      // #E: retune and measure (instead of processingMs)
    double groupChannelWriteMs = 60.0;  // #D: retune to a preset (instead of processingMs)
    double eepromWriteMs = 20.0;        // #N (instead of processingMs)
    double syncBusyMs = 4000.0;         // %O: the channel does not answer for this long
    int baud = 115200;
    int bitsPerByte = 10; // 8N1
    double delayScale = 1.0; // 0 = as fast as possible
};

struct RackDescription {
    QString name;
    quint32 seed = 1; // random faults and jitter are reproducible
    QStringList receiverNames;
    QList<SimChannel> channels; // ascending address
    Environment environment;
    Timing timing;
    Faults busFaults;
    BusScript script;

    // Largest rack file read.
    static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
    // Largest delay scale accepted (rack files and ombrevo-sim --delay-scale).
    static constexpr double kMaxDelayScale = 1000.0;

    // Parses a rack description; on failure answers nothing and sets *error.
    static std::optional<RackDescription> fromJson(const QByteArray &json, QString *error = nullptr);
    // Reads a regular file of at most kMaxFileBytes; anything else is refused with *error set.
    static std::optional<RackDescription> fromFile(const QString &path, QString *error = nullptr);
    // The built-in demo rack (resource :/sim/racks/demo.json).
    static RackDescription demo();
    static QByteArray demoJson();

    const SimChannel *channelAt(int address) const;
};

} // namespace OmbrevoSim
