#include "torva_providers.h"

const QmLogger &TorvaProviders::logger()
{
    static const QmLogger log = QmLog::getLogger(QStringLiteral("TorvaProviders"));
    return log;
}

RxChannelInfoListProvider &TorvaProviders::chInfoListProvider()
{
    static RxChannelInfoListProvider provider;
    return provider;
}

TorvaScanStatusProvider &TorvaProviders::scanProgressProvider()
{
    static TorvaScanStatusProvider provider;
    return provider;
}

std::shared_ptr<TorvaChannelNotifier> TorvaProviders::getChannelProvider(int) { return {}; }
QCoro::Task<bool> TorvaProviders::startScan() { co_return true; }
void TorvaProviders::stopScan() {}
bool TorvaProviders::clearAllChannels() { return false; }
void TorvaProviders::forceStopAllMonitoring() {}
void TorvaProviders::updateSelectedAddressList() {}
void TorvaProviders::disposeChannelProvider(int) {}
void TorvaProviders::init() {}
QList<int> TorvaProviders::channelProviderAddresses() { return _chProvidersMap.keys(); }
void TorvaProviders::_didFoundChannel(std::shared_ptr<TorvaChannel>) {}
void TorvaProviders::_onScanProgress(const TorvaScanStatus &) {}
