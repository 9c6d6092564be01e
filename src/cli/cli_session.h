#pragma once

#include "providers/torva_channel_notifier.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

// What every bus command of ombrevo-cli shares: how it ends early, and how it enters and leaves
// the bus.
//
// A command ends early for one of three reasons, whichever comes first:
// - Ctrl-C (or SIGTERM), or a write to standard output that failed: exit status 130 and the
//   line "stopped";
// - a failure of the open port: exit status 1 and the line "connection to PORT lost: REASON".
// From that moment no new write is started; the running step is asked to end (each command
// says how with onStop) and the command leaves the bus.
namespace CliSession {

enum class StopReason { none, interrupted, linkLost };

class Events : public QObject {
    Q_OBJECT
signals:
    void stopRequested();
};
Events &events();

// Ctrl-C, SIGTERM or a failed write to standard output.
void interrupt();
// A failure of the open port.
void linkLost(const QString &port, const QString &reason);
bool stopped();
StopReason stopReason();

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
QCoro::Task<bool> enterBus();
// enterBus() and the state object of address (null after "channel NN not found").
QCoro::Task<std::shared_ptr<TorvaChannelNotifier>> enterChannel(int address);
// The state object of a found channel, or null after printing "channel NN not found".
std::shared_ptr<TorvaChannelNotifier> findChannel(int address);
// Leaves the bus: remote control off on a port that was found (unless it failed), channels
// cleared, the system disposed, the link drained.
QCoro::Task<void> leaveBus();
// leaveBus() then prints the link's counters of late, stray, foreign and malformed replies
// on standard error (--link-stats).
void setPrintLinkStats(bool on);

// "01".."64".
QString address2(int address);

} // namespace CliSession
