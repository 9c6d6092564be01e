#include "torva_connect.h"

#include <limits>

QString TorvaLinkStats::toText() const
{
    return QStringLiteral("exchanges %1, time-outs %2, late %3 (max %4 ms), stray %5, foreign %6, malformed %7, "
                          "write failures %8")
        .arg(exchanges)
        .arg(timeouts)
        .arg(late)
        .arg(lateMsMax)
        .arg(stray)
        .arg(foreign)
        .arg(malformed)
        .arg(writeFailures);
}

const QmLogger &TorvaConnect::connectLogger()
{
    static const QmLogger log = QmLog::getLogger(QStringLiteral("TorvaCmd-Connect"));
    return log;
}

TorvaConnect::TorvaConnect()
{
    _clock.start();
}

TorvaConnect::~TorvaConnect() = default;

TorvaConnect::Drain *TorvaConnect::_draining(const QString &address)
{
    const qint64 now = _nowMs();
    _drains.removeIf([now](const Drain &d) { return d.deadlineMs <= now; });
    for (Drain &d : _drains) {
        if (d.address == address)
            return &d;
    }
    return nullptr;
}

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

    // A late reply from this address may still be on its way: the frame waits until it came or
    // the drain time is over, so that the late reply can never be taken for this one's.
    if (const Drain *drain = self->_draining(cmd->_address)) {
        const std::shared_ptr<QmOneShot> arrived = drain->arrived;
        const int rest = int(drain->deadlineMs - self->_nowMs());
        if (rest > 0) {
            const bool came = co_await arrived->wait(rest);
            Q_UNUSED(came);
        }
        // Over either way: what comes from the address from now on is this frame's business.
        self->_drains.removeIf([&cmd](const Drain &d) { return d.address == cmd->_address; });
    }

    // Whatever arrived before this frame is written cannot be its reply.
    if (const int dropped = self->_framer.clear(); dropped > 0) {
        ++self->_stats.stray;
        connectLogger().debug(QStringLiteral("[%1:send] %2 bytes dropped before the frame").arg(cmd->sequence).arg(dropped));
    }

    self->_currentCommand = cmd;
    // The signal exists before the write so that a reply arriving while the write returns is
    // never lost; the time-out itself counts from the moment the write returned.
    std::shared_ptr<QmOneShot> signal;
    if (cmd->timeout > 0) {
        signal = std::make_shared<QmOneShot>();
        cmd->replySignal = signal;
    }
    const qint64 sentAt = self->_nowMs();
    const bool written = co_await self->innerSend(cmd);
    if (written) {
        ++self->_stats.exchanges;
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
                ++self->_stats.timeouts;
                self->_drains.removeIf([&cmd](const Drain &d) { return d.address == cmd->_address; });
                self->_drains.append(Drain{cmd->_address, sentAt, self->_nowMs() + kDrainMs, cmd->sequence,
                                           std::make_shared<QmOneShot>()});
            }
        }
        if (delay > 0) {
            connectLogger().debug(QStringLiteral("[send] delayed %1 ms...").arg(delay));
            // A precise timer: the pause must not end early, or the next frame could reach a
            // receiver that is still retuning.
            QmOneShot pause;
            co_await pause.wait(delay);
        }
    } else {
        ++self->_stats.writeFailures;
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
    if (QmLog::isLogging()) {
        // A flood arrives in large chunks: its length and its first bytes tell enough.
        const bool cut = bytes.size() > kLoggedChunkBytes;
        connectLogger().debug(QStringLiteral("[received] %1 bytes : %2%3")
                                  .arg(bytes.size())
                                  .arg(TorvaCommand::toHexString(cut ? bytes.left(kLoggedChunkBytes) : bytes),
                                       cut ? QStringLiteral(" ...") : QString()));
    }
    const QList<QString> frames = _framer.feed(bytes);
    if (_framer.wasCut() && !_replyCutLogged) {
        _replyCutLogged = true;
        connectLogger().warning(QStringLiteral("no reply end in sight: the link keeps only the last %1 characters of "
                                               "a line without a carriage return (logged once)")
                                    .arg(TorvaCommand::kReplyBufferLimit));
    }
    // Waiters are resumed only once every frame of the chunk has been looked at: a waiter may
    // write the next frame at once, and the rest of this chunk arrived before it.
    std::shared_ptr<QmOneShot> answered;
    std::shared_ptr<QmOneShot> drained;
    for (const QString &frame : frames) {
        const auto cmd = _currentCommand;
        const bool waiting = cmd && cmd->replySignal && cmd->status == TorvaCmdStatus::unknown && !answered;
        // The address of the reply in the frame, if it holds one.
        QString address;
        for (qsizetype s = frame.indexOf(u'$'); s >= 0 && s + 2 < frame.size(); s = frame.indexOf(u'$', s + 1)) {
            const QChar a = frame.at(s + 1), b = frame.at(s + 2);
            if (a >= u'0' && a <= u'9' && b >= u'0' && b <= u'9') {
                address = frame.mid(s + 1, 2);
                break;
            }
        }
        // A late reply is never an answer, not even to the broadcast, which takes any line. (A
        // frame for the drained address itself goes out only once its drain is over.)
        Drain *drain = address.isEmpty() ? nullptr : _draining(address);
        if (!drain && waiting && cmd->acceptFrame(frame)) {
            _currentCommand.reset();
            answered = cmd->replySignal;
            continue;
        }
        if (drain) {
            const qint64 after = _nowMs() - drain->sentAtMs;
            ++_stats.late;
            _stats.lateMsMax = qMax(_stats.lateMsMax, after);
            connectLogger().info(QStringLiteral("[%1:received] late reply from %2, %3 ms after its frame: dropped (%4)")
                                     .arg(drain->sequence)
                                     .arg(address)
                                     .arg(after)
                                     .arg(frame.left(TorvaCommand::kLongestReply)));
            drained = drain->arrived;
            const QString gone = drain->address;
            _drains.removeIf([&gone](const Drain &d) { return d.address == gone; });
        } else if (waiting) {
            if (address == cmd->_address || address.isEmpty())
                ++_stats.malformed;
            else
                ++_stats.foreign;
            connectLogger().info(QStringLiteral("[%1:received] %2 reply while %3 waits: dropped (%4)")
                                     .arg(cmd->sequence)
                                     .arg(address == cmd->_address ? QStringLiteral("malformed")
                                          : address.isEmpty()      ? QStringLiteral("unreadable")
                                                                   : QStringLiteral("foreign"))
                                     .arg(cmd->command.trimmed(), frame.left(TorvaCommand::kReplyBufferLimit)));
        } else {
            ++_stats.stray;
            connectLogger().info(QStringLiteral("[received] stray frame, no command waits: dropped (%1)")
                                     .arg(frame.left(TorvaCommand::kReplyBufferLimit)));
        }
    }
    if (drained)
        drained->complete();
    if (answered)
        answered->complete();
}
