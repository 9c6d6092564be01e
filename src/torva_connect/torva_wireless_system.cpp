#include "torva_wireless_system.h"

#include "utils/qm_async_lock.h"

#include <QMetaObject>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>

namespace {

// Counts a call of startScanChannel for as long as it has not returned, and says when it has.
struct ScanCallCounter {
    ScanCallCounter(int &count, TorvaWirelessSystemEvents *events) : _count(count), _events(events) { ++_count; }
    ~ScanCallCounter()
    {
        --_count;
        emit _events->scanCallEnded();
    }
    ScanCallCounter(const ScanCallCounter &) = delete;
    ScanCallCounter &operator=(const ScanCallCounter &) = delete;

private:
    int &_count;
    TorvaWirelessSystemEvents *_events;
};

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A real number the way the log lines show it: at least one decimal ("470.0", "470.25").
QString numberText(double value)
{
    QString text = QString::number(value, 'g', 12);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

const QString kUsbSerialText = QStringLiteral("USB <--> Serial");

} // namespace

const QmLogger &TorvaWirelessSystem::logger()
{
    static const QmLogger log = QmLog::getLogger(QStringLiteral("TorvaWirelessSystem"));
    return log;
}

TorvaWirelessSystem::TorvaWirelessSystem()
    : _events(std::make_unique<TorvaWirelessSystemEvents>()), _scanLock(std::make_unique<QmAsyncLock>())
{
    qRegisterMetaType<TorvaScanStatus>();
    qRegisterMetaType<TorvaError>();
    qRegisterMetaType<std::shared_ptr<TorvaChannel>>();
}

TorvaWirelessSystem::~TorvaWirelessSystem()
{
    // No event of this system is delivered after it is gone (queued calls on the events object
    // die with it), and the kept port is closed.
    if (_connectSerial)
        _connectSerial->close();
}

void TorvaWirelessSystem::addPort(const QString &portName)
{
    if (!portName.isEmpty() && !_addedPorts.contains(portName))
        _addedPorts.append(portName);
}

QStringList TorvaWirelessSystem::connectablePorts() const
{
    return TorvaConnectSerial::getConnectableAddress(_addedPorts);
}

void TorvaWirelessSystem::setProbedAddresses(QList<int> addresses)
{
    addresses.removeIf([](int a) { return a < kFirstAddress || a > kLastAddress; });
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    _probedAddresses = std::move(addresses);
}

// ---------------------------------------------------------------------------------------------
// Scan

QCoro::Task<void> TorvaWirelessSystem::startScanChannel(ChannelListener onChannel, ProgressListener onProgress)
{
    if (_isScanning) {
        logger().info(QStringLiteral("startScanChannel - Already Scanning..."));
        co_return;
    }
    // The system outlives this call, whoever lets go of it meanwhile.
    const std::shared_ptr<TorvaWirelessSystem> self = shared_from_this();
    // Claim the scan at once, so that a second call made while this one waits below only logs.
    _isScanning = true;
    const quint64 stopsAtEntry = _stopCount;
    ScanCallCounter counter(_scanCalls, _events.get());

    // This call's listeners, detached once the events it published have been delivered (a
    // queued detach runs after them).
    TorvaWirelessSystemEvents *hub = _events.get();
    QMetaObject::Connection channelSubscription;
    QMetaObject::Connection progressSubscription;
    if (onChannel)
        channelSubscription = QObject::connect(hub, &TorvaWirelessSystemEvents::channelFound, hub, std::move(onChannel));
    if (onProgress)
        progressSubscription = QObject::connect(hub, &TorvaWirelessSystemEvents::scanProgress, hub, std::move(onProgress));
    struct Detach {
        TorvaWirelessSystemEvents *hub;
        QMetaObject::Connection a, b;
        ~Detach()
        {
            QMetaObject::invokeMethod(
                hub, [a = a, b = b]() { QObject::disconnect(a), QObject::disconnect(b); }, Qt::QueuedConnection);
        }
    } detach{hub, channelSubscription, progressSubscription};

    // A stopped scan may still be finishing its last exchange: wait until its call returned.
    co_await _scanLock->lock();
    QmAsyncLock::Guard scanGuard(*_scanLock);
    if (_stopCount != stopsAtEntry) {
        // Stopped before it could start.
        co_return;
    }

    _isStopRequested = false;
    _isScanning = true;
    logger().info(QStringLiteral("clearScanResult"));
    _clearResult();
    _deniedPorts.clear();
    logger().info(QStringLiteral("startScanChannel"));
    const quint64 generation = ++_scanGeneration;

    auto link = std::make_shared<TorvaConnectSerial>();
    const QStringList ports = connectablePorts();
    for (int portIndex = 0; portIndex < ports.size(); ++portIndex) {
        const QString portName = ports.at(portIndex);
        bool accepted = false;
        const bool opened = co_await link->open(portName, errorHandlerForLink(portName));
        if (!opened && link->lastOpenFailure() == TorvaConnectSerial::OpenFailure::permissionDenied)
            _deniedPorts.append(portName);
        if (opened) {
            // Always: a port just opened gets its settle time, also when a stop came meanwhile.
            co_await QCoro::sleepFor(std::chrono::milliseconds(kSettleMs));
            if (!_isStopRequested && co_await _setAllRemoteControl(link, true))
                accepted = co_await _checkAllChannels(link, portIndex);
            // A clear during the scan (the port failed, the user cleared) drops the port too.
            if (accepted && generation == _scanGeneration) {
                _connectSerial = link;
                break;
            }
            link->close();
        }
        if (_isStopRequested)
            break;
    }

    if (!_isStopRequested)
        _finishScanChannel(true);
    co_return;
}

double TorvaWirelessSystem::progressFor(int n, int count)
{
    return std::min(double(n) / std::max(count, 1), kLastProbeProgress);
}

QCoro::Task<bool> TorvaWirelessSystem::_checkAllChannels(std::shared_ptr<TorvaConnectSerial> link, int portIndex)
{
    Q_UNUSED(portIndex)
    QList<int> addresses = _probedAddresses;
    if (addresses.isEmpty()) {
        for (int n = kFirstAddress; n <= kLastAddress; ++n)
            addresses.append(n);
    }
    bool result = false;
    for (int i = 0; i < addresses.size() && !_isStopRequested; ++i) {
        const int n = addresses.at(i);
        auto channel = TorvaChannel::create(QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')), link);
        if (co_await channel->readModel()) {
            logger().debug(QString::number(n) + QStringLiteral(" Model = ") + toString(channel->model));
            if (co_await _guaranteedGetFirmwareGrChFreq(channel)) {
                logger().debug(QString::number(n) + QStringLiteral(" frequency = ") + numberText(channel->frequency));
                logger().debug(QString::number(n) + QStringLiteral(" group = ") + QString::number(channel->group));
                logger().debug(QString::number(n) + QStringLiteral(" channel = ") + QString::number(channel->channel));
                if (_isStopRequested) {
                    logger().debug(QStringLiteral("checkAllChannels, Stop Scan, leave 2"));
                    result = true;
                    break;
                }
                _didFoundDeviceChannel(channel);
                co_await channel->readMaxGroupOnly(_foundDevChannels.isEmpty());
            }
            // The port is right even when this channel could not be completed.
            result = true;
        }
        if (!_isStopRequested)
            publishProgress(TorvaScanStatus{link->getName().value_or(QString()), progressFor(i + 1, int(addresses.size()))},
                            false);
    }
    co_return result;
}

QCoro::Task<bool> TorvaWirelessSystem::_guaranteedGetFirmwareGrChFreq(std::shared_ptr<TorvaChannel> channel)
{
    bool firmware = false;
    bool groupAndChannel = false;
    bool frequency = false;
    // A stop request ends the completion after the exchange under way; the channel then counts
    // as not completed.
    for (int round = 0; round < kCompletionRounds; ++round) {
        if (!firmware) {
            firmware = co_await channel->readFirmwareVersion();
            if (_isStopRequested && !(firmware && groupAndChannel && frequency))
                co_return false;
        }
        if (!groupAndChannel) {
            groupAndChannel = co_await channel->readGroupAndChannel();
            if (_isStopRequested && !(firmware && groupAndChannel && frequency))
                co_return false;
        }
        if (!frequency) {
            frequency = co_await channel->readFrequency();
            if (_isStopRequested && !(firmware && groupAndChannel && frequency))
                co_return false;
        }
        if (firmware && groupAndChannel && frequency)
            co_return true;
    }
    co_return false;
}

void TorvaWirelessSystem::_didFoundDeviceChannel(std::shared_ptr<TorvaChannel> channel)
{
    logger().info(QStringLiteral("didFoundDeviceChannel : ") + QString::number(channel->intAddress()));
    if (_isStopRequested)
        return;
    const int address = channel->intAddress();
    auto it = std::find_if(_foundDevChannels.begin(), _foundDevChannels.end(),
                           [address](const auto &entry) { return entry.first == address; });
    if (it != _foundDevChannels.end())
        it->second = channel;
    else
        _foundDevChannels.append({address, channel});
    publishChannel(std::move(channel));
}

void TorvaWirelessSystem::_finishScanChannel(bool notify)
{
    if (notify) {
        logger().info(QStringLiteral("_finishScanChannel"));
        publishProgress(TorvaScanStatus{QString(), 1.0}, true);
    }
    _isScanning = false;
}

void TorvaWirelessSystem::stopScanChannel()
{
    logger().info(QStringLiteral("stopScanChannel"));
    _isStopRequested = true;
    _isScanning = false;
    ++_stopCount;
}

bool TorvaWirelessSystem::clearScanResult()
{
    logger().info(QStringLiteral("clearScanResult"));
    // A scan that went on would fill the emptied table again with channels whose port it can
    // no longer keep: a clear ends the running scan the way a stop does.
    if (_scanCalls > 0 && !_isStopRequested)
        stopScanChannel();
    return _clearResult();
}

bool TorvaWirelessSystem::_clearResult()
{
    const bool hadLink = _connectSerial != nullptr;
    if (_connectSerial) {
        // Dropped before closing: nothing reached through the table sees a half-closed link.
        auto link = std::move(_connectSerial);
        _connectSerial.reset();
        link->close();
    }
    _foundDevChannels.clear();
    // Events of the cleared scan that are still on their way are no longer delivered.
    ++_scanGeneration;
    return hadLink;
}

// ---------------------------------------------------------------------------------------------
// Remote control

QCoro::Task<void> TorvaWirelessSystem::setAllRemoteControl(bool on)
{
    auto link = _connectSerial;
    if (!link) {
        logger().warning(QStringLiteral("setAllRemoteControl - serial is closed."));
        co_return;
    }
    co_await _setAllRemoteControl(std::move(link), on);
}

QCoro::Task<bool> TorvaWirelessSystem::_setAllRemoteControl(std::shared_ptr<TorvaConnectSerial> link, bool on)
{
    const QString frame = TorvaCodec::frame(u'#', u"00", u'A', on ? u"1" : u"0");
    if (on) {
        const auto cmd = co_await link->send(frame, kRemoteControlTimeoutMs, kRemoteOnPauseMs);
        if (!cmd || cmd->status != TorvaCmdStatus::success) {
            logger().warning(QStringLiteral("setAllRemoteControl : ") + boolText(on) + QStringLiteral(", Failed!"));
            co_return false;
        }
        logger().debug(QStringLiteral("setAllRemoteControl : ") + boolText(on) + QStringLiteral(", OK"));
        co_return true;
    }
    logger().debug(QStringLiteral("setAllRemoteControl : ") + boolText(on));
    co_await link->send(frame, kRemoteControlTimeoutMs, kRemoteOffPauseMs);
    co_return true;
}

// ---------------------------------------------------------------------------------------------
// Errors

TorvaConnectSerial::ErrorHandler TorvaWirelessSystem::errorHandlerForLink(const QString &portName)
{
    // One error per opened link: a pulled adapter is one event, however its reader reports it.
    auto reported = std::make_shared<bool>(false);
    std::weak_ptr<TorvaWirelessSystem> weakSelf = weak_from_this();
    return [reported, portName, weakSelf](const QString &error) {
        if (*reported)
            return;
        *reported = true;
        if (auto self = weakSelf.lock())
            self->_onReceivedError(error, portName);
    };
}

void TorvaWirelessSystem::_onReceivedError(const QString &error, const QString &portName)
{
    logger().error(QStringLiteral("onReceivedError: ") + error);
    TorvaError torvaError;
    torvaError.code = 1;
    if (!_connectSerial)
        torvaError.message = kUsbSerialText;
    else
        torvaError.message = _connectSerial->getName().value_or(QString());
    torvaError.port = portName;
    torvaError.reason = error;
    publishError(std::move(torvaError));
}

void TorvaWirelessSystem::setErrorListener(ErrorListener listener)
{
    logger().info(QStringLiteral("setErrorListener"));
    if (_errorSubscription || !listener)
        return;
    TorvaWirelessSystemEvents *hub = _events.get();
    _errorSubscription = QObject::connect(hub, &TorvaWirelessSystemEvents::errorOccurred, hub, std::move(listener));
}

void TorvaWirelessSystem::cancelErrorListener()
{
    logger().info(QStringLiteral("cancelErrorListener"));
    if (_errorSubscription)
        QObject::disconnect(_errorSubscription);
    _errorSubscription = QMetaObject::Connection();
}

// ---------------------------------------------------------------------------------------------
// Publishing: every event reaches its listeners from the event loop, after the publishing call
// has returned.

void TorvaWirelessSystem::publishChannel(std::shared_ptr<TorvaChannel> channel)
{
    // The events object dies with this system, and its queued calls with it.
    QMetaObject::invokeMethod(
        _events.get(),
        [this, channel = std::move(channel)]() {
            // A channel that has left the table since (the result was cleared) is not news.
            const bool stillFound = std::any_of(_foundDevChannels.cbegin(), _foundDevChannels.cend(),
                                                [&channel](const auto &entry) { return entry.second == channel; });
            if (stillFound)
                emit _events->channelFound(channel);
        },
        Qt::QueuedConnection);
}

void TorvaWirelessSystem::publishProgress(TorvaScanStatus status, bool final)
{
    const quint64 generation = _scanGeneration;
    QMetaObject::invokeMethod(
        _events.get(),
        [this, status = std::move(status), final, generation]() {
            if (generation != _scanGeneration)
                return;
            // Once a scan has been stopped (it publishes no final event), its earlier events
            // would only make the screens show it as running again.
            if (!final && _isStopRequested)
                return;
            emit _events->scanProgress(status);
        },
        Qt::QueuedConnection);
}

void TorvaWirelessSystem::publishError(TorvaError error)
{
    QMetaObject::invokeMethod(
        _events.get(), [this, error = std::move(error)]() { emit _events->errorOccurred(error); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// Lookups

std::shared_ptr<TorvaChannel> TorvaWirelessSystem::getChannel(int address) const
{
    for (const auto &entry : _foundDevChannels) {
        if (entry.first == address)
            return entry.second && entry.second->hasConnect() ? entry.second : nullptr;
    }
    return nullptr;
}

QList<int> TorvaWirelessSystem::getFoundAddressList() const
{
    QList<int> list;
    list.reserve(_foundDevChannels.size());
    for (const auto &entry : _foundDevChannels)
        list.append(entry.first);
    return list;
}

QList<std::shared_ptr<TorvaChannel>> TorvaWirelessSystem::getFoundChannelList() const
{
    QList<std::shared_ptr<TorvaChannel>> list;
    list.reserve(_foundDevChannels.size());
    for (const auto &entry : _foundDevChannels)
        list.append(entry.second);
    return list;
}

int TorvaWirelessSystem::getFoundChannelCount() const
{
    return int(_foundDevChannels.size());
}

void TorvaWirelessSystem::dispose()
{
    clearScanResult();
    cancelErrorListener();
    logger().info(QStringLiteral("dispose"));
}
