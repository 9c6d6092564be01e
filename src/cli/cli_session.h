#pragma once

#include "providers/bus_session.h"
#include "providers/torva_channel_notifier.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

// What every bus command of ombrevo-cli shares: the bus session it runs on, how it ends early,
// and how it enters and leaves the bus. cli_main makes one and hands it to the command.
//
// A command ends early for one of three reasons, whichever comes first:
// - Ctrl-C (or SIGTERM), or a write to standard output that failed: exit status 130 and the
//   line "stopped";
// - a failure of the open port: exit status 1 and the line "connection to PORT lost: REASON".
// From that moment no new write is started; the running step is asked to end (each command
// says how with onStop) and the command leaves the bus.
class CliSession : public QObject {
    Q_OBJECT
public:
    enum class StopReason { none, interrupted, linkLost };

    explicit CliSession(QObject *parent = nullptr);

    // The bus this command runs on.
    BusSession bus;

    // Ctrl-C, SIGTERM or a failed write to standard output.
    void interrupt();
    // A failure of the open port.
    void linkLost(const QString &port, const QString &reason);
    bool stopped() const { return _reason != StopReason::none; }
    StopReason stopReason() const { return _reason; }

    // Runs stop (once) when the session stops, at once when it has stopped already; until context
    // is destroyed.
    void onStop(QObject *context, std::function<void()> stop);

    // Waits ms milliseconds, or less when the session stops. Answers false when it stopped.
    QCoro::Task<bool> sleep(qint64 ms);

    // Prints the last line of a stopped command and answers its exit status (130 or 1).
    int finishStopped();

    // Starts listening to link failures (bus commands call it first).
    void watchLink();

    // Scans the bus with a progress bar; answers whether channels were found and the session is
    // still running. Names the ports this user may not open ("No permission to open ...") when the
    // scan met any; otherwise prints "Device not found." when the scan ended without channels.
    // A session entered for named addresses (BusSession::setProbedAddresses) probes only those;
    // when none of them answers it scans every address, so that the command can tell a missing
    // channel ("channel NN not found") from a missing bus.
    QCoro::Task<bool> enterBus();
    // enterBus() and the state object of address (null after "channel NN not found").
    QCoro::Task<std::shared_ptr<TorvaChannelNotifier>> enterChannel(int address);
    // enterBus() and the state objects of every address, in order, into found when given;
    // answers false when the bus is not entered, the session stopped, or a channel is not found
    // (after "channel NN not found").
    QCoro::Task<bool> enterChannels(QList<int> addresses, QList<std::shared_ptr<TorvaChannelNotifier>> *found = nullptr);
    // The state object of a found channel, or null after printing "channel NN not found".
    std::shared_ptr<TorvaChannelNotifier> findChannel(int address);
    // Leaves the bus: remote control off on a port that was found (unless it failed), channels
    // cleared, the system disposed, the link drained.
    QCoro::Task<void> leaveBus();
    // leaveBus() then prints the link's counters of late, stray, foreign and malformed replies
    // on standard error (--link-stats).
    void setPrintLinkStats(bool on) { _printLinkStats = on; }

    // "01".."64".
    static QString address2(int address);

signals:
    void stopRequested();

private:
    QCoro::Task<void> _scanOnce();
    void stopWith(StopReason reason);

    StopReason _reason = StopReason::none;
    QString _lostPort;
    QString _lostReason;
    bool _watchingLink = false;
    // While a scan runs and nothing was found yet, a port that fails is only a port that is not
    // the bus: the scan goes on with the next one.
    bool _scanningForBus = false;
    bool _printLinkStats = false;
};
