#pragma once

// The simulated receiver bus: takes the bytes a console writes and answers with the bytes the
// receivers would send, at the time they would send them. Transport-neutral: SimTcpServer and
// SimPty carry the bytes; a test may also feed receive() and watch transmit() directly.
//
// All of it lives on one thread (the thread that created it); it is not thread-safe.

#include "sim_rack.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QRandomGenerator>

class QTimer;

namespace OmbrevoSim {

class SimDeadlineTimer;

class SimBus : public QObject {
    Q_OBJECT
public:
    explicit SimBus(const RackDescription &rack = RackDescription::demo(), QObject *parent = nullptr);
    ~SimBus() override;

    // --- the wire ---
    // Bytes written by the console, in arrival order. Complete frames (ending in CR) are acted
    // on at once; their replies are emitted by transmit() when due (synchronously from within
    // receive() when the delay scale is 0 and no fault delays them).
    void receive(const QByteArray &bytes);
    // Forgets half-received input and every reply not sent yet (a new connection).
    void resetLine();
    // Closes the connection (or pty) that carries the bus: emits disconnectRequested().
    void requestDisconnect();

    // --- state for tests ---
    SimChannel *channel(int address); // nullptr when no channel has that address
    const SimChannel *channel(int address) const;
    QList<int> addresses() const;     // ascending
    Environment &environment() { return _rack.environment; }
    Timing &timing() { return _rack.timing; }
    Faults &busFaults() { return _rack.busFaults; }
    Faults &faults(int address);      // the channel's faults; address 0 = bus-wide
    const RackDescription &rack() const { return _rack; }

    // Clamped to 0 .. RackDescription::kMaxDelayScale; a value that is not a number leaves it as it was.
    void setDelayScale(double scale)
    {
        if (scale == scale)
            _rack.timing.delayScale = scale < 0 ? 0 : scale > RackDescription::kMaxDelayScale ? RackDescription::kMaxDelayScale : scale;
    }
    double delayScale() const { return _rack.timing.delayScale; }

    // Every complete frame received (up to and including the CR), valid or not.
    const QList<QByteArray> &receivedFrames() const { return _frames; }
    void clearReceivedFrames() { _frames.clear(); }
    int repliesSent() const { return _repliesSent; }
    int pendingReplies() const { return int(_pending.size()); }

    // RF level the channel's antenna ('A' or 'B') sees at a frequency, without jitter: the noise
    // floor, the TV plateaus, the extra carriers and every transmitter of the rack that is on.
    double levelAt(double mhz, char antenna) const;
    // The level reply that the channel would send now (what %N answers), without "$", address
    // and CR: eight upper-case hexadecimal digits.
    QByteArray levelReplyData(int address);

    // The channel stores its settings in EEPROM (as #N does) / is switched off and on again:
    // settings go back to the stored ones, remote control off, a running sync is abandoned.
    // With offMs above 0 the channel stays off that long (real milliseconds) and answers
    // nothing meanwhile, not even the remote control broadcast. Only #N stores: a setting
    // written without it is lost with the power.
    void storeSettings(int address);
    void powerCycle(int address, int offMs = 0);

    // --- the bus goes away ---
    // The line that carries the bus goes away for downMs (real milliseconds) and comes back, as
    // a serial device server that reboots or an adapter knocked out and put back does: at once
    // outageStarted() (SimTcpServer closes its listening socket and the connection, SimPty
    // closes the pty), and after downMs outageEnded() (the server listens again on the same
    // port, the pty opens again). Meanwhile nothing is received or sent. Every channel is out
    // of remote control afterwards: it answers again after #00A1. Settings stay as they are
    // (the receivers kept their power). An outage during another one ends at the later end.
    void startOutage(int downMs);
    bool isOutage() const { return _outageEndNs >= 0; }

    // The rack's scripted failures (RackDescription::script) start at the first level reading
    // on the bus; seconds since then, below 0 before it or without a script.
    double failureScriptSeconds() const;

    // Seconds since the channel's scripted show started (at its first level reading); below 0
    // while it has not started or the channel has no script.
    double scriptSeconds(int address) const;

signals:
    void transmit(const QByteArray &bytes); // bytes to the console, when due
    void frameReceived(const QByteArray &frame);
    void disconnectRequested();
    void outageStarted();
    void outageEnded();

private:
    struct Pending {
        qint64 dueNs;
        QByteArray bytes;
        bool countsAsReply;
    };
    struct Stored {
        QString name;
        bool mute, userDefinedFrequency, encryption;
        double frequency;
        int group, channel, squelchLevel, eqLevel;
        Antenna antenna;
    };

    int indexOf(int address) const;
    void handleFrame(const QByteArray &frame, qint64 arrivalNs);
    void handleChannelFrame(SimChannel *ch, char direction, char letter, const QByteArray &data,
                            qint64 arrivalNs, int frameBytes);
    void answer(int address, const QByteArray &data, qint64 arrivalNs, double processingMs,
                int frameBytes);
    void startSync(int index);
    // Plays the channel's script up to now; a level reading (%N) starts it.
    void runScript(int index, bool levelRead, qint64 nowNs);
    // Runs the scripted failures that are due and waits for the next one.
    void runFailureScript();
    void endOutage();
    void queue(qint64 dueNs, const QByteArray &bytes, bool countsAsReply);
    void flushDue();
    qint64 nowNs() const { return _clock.nsecsElapsed(); }
    qint64 scaledNs(double ms) const;
    double jitter();

    RackDescription _rack;
    QList<Stored> _stored;          // per channel index: the settings kept in EEPROM
    QList<quint64> _syncGeneration; // per channel index: a power cycle abandons a running sync
    QList<quint64> _powerGeneration; // per channel index: a later power cycle decides when it is on
    // Per channel index: where its script stands.
    struct ScriptPlay {
        qint64 startNs = -1; // the first level reading; -1 before it
        qint64 cycle = 0;
        int next = 0;        // the next step to apply in this cycle
        Transmitter base;    // what the description gave, put back at each new cycle
        bool baseSilent = false;
    };
    QList<ScriptPlay> _scripts;
    // Where the scripted failures stand.
    qint64 _failureStartNs = -1; // the first level reading on the bus; -1 before it
    qint64 _failureCycle = 0;
    int _failureNext = 0;
    QTimer *_failureTimer = nullptr;
    qint64 _outageEndNs = -1; // while the bus is away
    QTimer *_outageTimer = nullptr;
    Faults _nowhere;                // handed out for an address without a channel
    QByteArray _input;
    QList<QByteArray> _frames;
    QList<Pending> _pending; // ascending dueNs
    qint64 _wireFreeNs = 0;  // the bus carries one reply at a time
    int _repliesSent = 0;
    int _lateOnceNowMs = 0; // the one-shot late reply's delay, for the frame being answered
    bool _flushing = false;
    QElapsedTimer _clock;
    QRandomGenerator _random;
    SimDeadlineTimer *_timer = nullptr;
};

} // namespace OmbrevoSim
