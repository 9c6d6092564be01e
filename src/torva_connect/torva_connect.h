#pragma once

#include "torva_command.h"
#include "utils/qm_async_lock.h"
#include "utils/qm_log.h"

#include <QElapsedTimer>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>

// What a link saw of replies that were not the answer to the command in flight.
struct TorvaLinkStats {
    qint64 exchanges = 0;   // frames written
    qint64 timeouts = 0;    // exchanges that waited for a reply in vain
    qint64 late = 0;        // replies of a timed-out command that came while its drain ran
    qint64 lateMsMax = 0;   // the latest of them, in ms after their frame was written
    qint64 stray = 0;       // frames (or bytes) that came while no command waited
    qint64 foreign = 0;     // replies from another address while a command waited
    qint64 malformed = 0;   // frames from the awaited address that failed the reply's shape or
                            // values, and noise while a command waited
    qint64 writeFailures = 0; // frames the transport did not take whole

    // "exchanges 120, time-outs 1, late 1 (max 95 ms), stray 0, foreign 0, malformed 0, write failures 0"
    QString toText() const;
};

// Abstract link to the receiver bus: serialises whole exchanges (write, wait for the reply,
// optional pause) with a FIFO lock and matches incoming frames against the current command.
// Always owned by std::shared_ptr: an exchange in flight keeps its link alive.
//
// Which reply answers which command: the bytes are cut into whole frames (up to each CR) in
// arrival order. A frame is the answer only when it comes while its command waits, from the
// command's address, with the command's reply shape (TorvaCodec). Bytes that arrived before a
// frame is written are dropped. After a time-out the timed-out command's address is drained:
// its late reply is expected for kDrainMs more (each address has its own drain); what comes from that address in that time is
// dropped (and counted as late), and the next frame for the same address goes out only once
// the late reply came or the drain time is over. Frames for other addresses go out at once:
// a late reply can never answer them, because its address differs.
class TorvaConnect : public QObject, public std::enable_shared_from_this<TorvaConnect> {
    Q_OBJECT
public:
    // How long after a time-out a late reply is still waited for, before the next frame goes to
    // the same address.
    static constexpr int kDrainMs = 150;

    TorvaConnect();
    ~TorvaConnect() override;

    // Carries one command frame (including its CR) and collects its reply. timeout <= 0: no
    // reply is awaited. delay: pause after the exchange, still holding the bus. Never fails.
    QCoro::Task<std::shared_ptr<TorvaCommand>> send(QString command, int timeout = -1, int delay = 0);

    // Writes command->command to the bus; false when the link is not open or the transport did
    // not take every byte.
    virtual QCoro::Task<bool> innerSend(std::shared_ptr<TorvaCommand> command) = 0;

    // Every chunk of bytes read from the bus, in arrival order.
    void onReceivedData(const QByteArray &bytes);

    // A reply that had the right shape but values a decoder refused: counted as malformed.
    void noteRefusedReply() { ++_stats.malformed; }

    // Completes once every exchange queued before the call has ended.
    QCoro::Task<void> idle();

    // An exchange is running or waiting for the bus.
    bool isBusy() const { return _lock.isLocked(); }

    const TorvaLinkStats &stats() const { return _stats; }

    qint64 sequenceCounter() const { return _sequenceCounter; }
    // For tests of the wrap rule.
    void setSequenceCounterForTest(qint64 value) { _sequenceCounter = value; }
    std::shared_ptr<TorvaCommand> currentCommand() const { return _currentCommand; }

    // How many bytes of a received chunk the debug log shows.
    static constexpr int kLoggedChunkBytes = 64;

protected:
    QmAsyncLock _lock;
    bool _replyCutLogged = false;
    qint64 _sequenceCounter = 0;
    std::shared_ptr<TorvaCommand> _currentCommand;
    TorvaLinkStats _stats;
    static const QmLogger &connectLogger();

private:
    // The address whose late reply is still expected after a time-out.
    struct Drain {
        QString address;
        qint64 sentAtMs = 0;   // when the timed-out frame was written
        qint64 deadlineMs = 0; // end of the drain
        qint64 sequence = 0;
        std::shared_ptr<QmOneShot> arrived; // completed by the late reply
    };

    // The running drain of address, or nullptr (drains past their end are forgotten here).
    Drain *_draining(const QString &address);
    qint64 _nowMs() const { return _clock.elapsed(); }

    TorvaFramer _framer;
    QElapsedTimer _clock;
    QList<Drain> _drains; // one per address at most
};
