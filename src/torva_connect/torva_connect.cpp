#include "torva_connect.h"

#include <QElapsedTimer>

#include <limits>

const QmLogger &TorvaConnect::connectLogger()
{
    static const QmLogger log = QmLog::getLogger(QStringLiteral("TorvaCmd-Connect"));
    return log;
}

TorvaConnect::TorvaConnect() = default;
TorvaConnect::~TorvaConnect() = default;

QCoro::Task<std::shared_ptr<TorvaCommand>> TorvaConnect::send(QString command, int timeout, int delay)
{
    // The link stays alive for the whole exchange, whoever else lets go of it.
    std::shared_ptr<TorvaConnect> self = shared_from_this();

    auto cmd = std::make_shared<TorvaCommand>(command, timeout);
    cmd->sequence = self->_sequenceCounter;
    self->_sequenceCounter += 1;
    if (self->_sequenceCounter == std::numeric_limits<qint64>::max())
        self->_sequenceCounter = 0;

    co_await self->_lock.lock();
    QmAsyncLock::Guard guard(self->_lock);

    self->_currentCommand = cmd;
    // The signal exists before the write so that a reply arriving while the write returns is
    // never lost; the time-out itself counts from the moment the write returned.
    std::shared_ptr<QmOneShot> signal;
    if (cmd->timeout > 0) {
        signal = std::make_shared<QmOneShot>();
        cmd->replySignal = signal;
    }
    const bool written = co_await self->innerSend(cmd);
    if (written) {
        if (cmd->timeout <= 0) {
            cmd->status = TorvaCmdStatus::success;
        } else {
            const bool replied = co_await signal->wait(cmd->timeout);
            if (replied) {
                cmd->status = TorvaCmdStatus::success;
            } else {
                connectLogger().debug(QStringLiteral("[%1:send] TimeoutException after %2 ms: Future not completed")
                                          .arg(cmd->sequence)
                                          .arg(cmd->timeout));
                cmd->status = TorvaCmdStatus::timeout;
            }
        }
        if (delay > 0) {
            connectLogger().debug(QStringLiteral("[send] delayed %1 ms...").arg(delay));
            // A precise timer: the pause must not end early, or the next frame could reach a
            // receiver that is still retuning.
            QmOneShot pause;
            co_await pause.wait(delay);
        }
    }
    if (self->_currentCommand == cmd)
        self->_currentCommand.reset();
    guard.release();
    co_return cmd;
}

QCoro::Task<void> TorvaConnect::idle()
{
    std::shared_ptr<TorvaConnect> self = shared_from_this();
    // The lock is FIFO: holding it once means everything queued earlier has run.
    co_await self->_lock.lock();
    self->_lock.unlock();
}

void TorvaConnect::onReceivedData(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    if (QmLog::isDevelopmentBuild()) {
        // A flood arrives in large chunks: its length and its first bytes tell enough.
        const bool cut = bytes.size() > kLoggedChunkBytes;
        connectLogger().debug(QStringLiteral("[received] %1 bytes : %2%3")
                                  .arg(bytes.size())
                                  .arg(TorvaCommand::toHexString(cut ? bytes.left(kLoggedChunkBytes) : bytes),
                                       cut ? QStringLiteral(" ...") : QString()));
    }
    if (!_currentCommand)
        return;
    auto cmd = _currentCommand;
    const bool complete = cmd->handleRecvData(bytes);
    if (cmd->responseCut && !_replyCutLogged) {
        _replyCutLogged = true;
        connectLogger().warning(QStringLiteral("[%1:received] no reply end in sight: the reply buffer keeps only its "
                                               "last %2 characters (logged once)")
                                    .arg(cmd->sequence)
                                    .arg(TorvaCommand::kReplyBufferLimit));
    }
    if (complete) {
        _currentCommand.reset();
        if (cmd->replySignal)
            cmd->replySignal->complete();
    }
}
