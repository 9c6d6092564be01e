#include "torva_channel_notifier.h"

// Interface first; the bodies follow.

std::shared_ptr<TorvaChannelNotifier> TorvaChannelNotifier::create(std::weak_ptr<TorvaChannel> weakChannel)
{
    return std::make_shared<TorvaChannelNotifier>(PrivateTag{}, std::move(weakChannel));
}

TorvaChannelNotifier::TorvaChannelNotifier(PrivateTag, std::weak_ptr<TorvaChannel> weakChannel)
    : weakChannel(std::move(weakChannel))
{
    qRegisterMetaType<FrequencyStrength>();
}

TorvaChannelNotifier::~TorvaChannelNotifier() = default;

const QmLogger &TorvaChannelNotifier::logger()
{
    static const QmLogger instance = QmLog::getLogger(QStringLiteral("TorvaChannelNotifier"));
    return instance;
}

int TorvaChannelNotifier::toKHz(double mhz) { return int(std::lround(mhz * 1000.0)); }
bool TorvaChannelNotifier::isQIRing() const { return false; }
QCoro::Task<void> TorvaChannelNotifier::startMonitoring(QString) { co_return; }
void TorvaChannelNotifier::stopMonitoring(const QString &) {}
void TorvaChannelNotifier::forceStopMonitoring() {}
QCoro::Task<void> TorvaChannelNotifier::initForScanList() { co_return; }
QCoro::Task<void> TorvaChannelNotifier::checkLocation() { co_return; }
void TorvaChannelNotifier::dispose() { isDisposed = true; }
QCoro::Task<bool> TorvaChannelNotifier::setFrequency(double) { co_return false; }
void TorvaChannelNotifier::frequencyUp() {}
void TorvaChannelNotifier::frequencyDown() {}
QCoro::Task<bool> TorvaChannelNotifier::setGroupAndChannel(int, int) { co_return false; }
void TorvaChannelNotifier::groupUp() {}
void TorvaChannelNotifier::groupDown() {}
void TorvaChannelNotifier::channelUp() {}
void TorvaChannelNotifier::channelDown() {}
QCoro::Task<void> TorvaChannelNotifier::setSqLevel(int, bool) { co_return; }
void TorvaChannelNotifier::reduceSQ() {}
void TorvaChannelNotifier::increaseSQ() {}
void TorvaChannelNotifier::eqUp() {}
void TorvaChannelNotifier::eqDown() {}
void TorvaChannelNotifier::setAntenna(TorvaAntenna) {}
void TorvaChannelNotifier::toggleEncryption() {}
void TorvaChannelNotifier::toggleMute() {}
QCoro::Task<void> TorvaChannelNotifier::rename(QString) { co_return; }
QCoro::Task<void> TorvaChannelNotifier::qir(QmIntProvider &) { co_return; }
QCoro::Task<void> TorvaChannelNotifier::initForSpectrumHome() { co_return; }
QCoro::Task<bool> TorvaChannelNotifier::startScanSpectrum(bool, int, std::optional<double>,
                                                         std::function<void(const FrequencyStrength &)>, QObject *)
{
    co_return false;
}
void TorvaChannelNotifier::stopScanSpectrum() {}
bool TorvaChannelNotifier::_isScanRunning() { return false; }
