#pragma once

#include "torva_command.h"
#include "utils/qm_async_lock.h"
#include "utils/qm_log.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>

// Abstract link to the receiver bus: serialises whole exchanges (write, wait for the reply,
// optional pause) with a FIFO lock and matches incoming bytes against the current command.
// Always owned by std::shared_ptr: an exchange in flight keeps its link alive.
class TorvaConnect : public QObject, public std::enable_shared_from_this<TorvaConnect> {
    Q_OBJECT
public:
    TorvaConnect();
    ~TorvaConnect() override;

    // Carries one command frame (including its CR) and collects its reply. timeout <= 0: no
    // reply is awaited. delay: pause after the exchange, still holding the bus. Never fails.
    QCoro::Task<std::shared_ptr<TorvaCommand>> send(QString command, int timeout = -1, int delay = 0);

    // Writes command->command to the bus; false when the link is not open.
    virtual QCoro::Task<bool> innerSend(std::shared_ptr<TorvaCommand> command) = 0;

    // Every chunk of bytes read from the bus, in arrival order.
    void onReceivedData(const QByteArray &bytes);

    // Completes once every exchange queued before the call has ended.
    QCoro::Task<void> idle();

    // An exchange is running or waiting for the bus.
    bool isBusy() const { return _lock.isLocked(); }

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
    static const QmLogger &connectLogger();
};
