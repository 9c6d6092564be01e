#include "torva_wireless_system.h"

const QmLogger &TorvaWirelessSystem::logger()
{
    static const QmLogger log = QmLog::getLogger(QStringLiteral("TorvaWirelessSystem"));
    return log;
}

TorvaWirelessSystemEvents &TorvaWirelessSystem::events()
{
    static TorvaWirelessSystemEvents object;
    return object;
}

QCoro::Task<void> TorvaWirelessSystem::startScanChannel(ChannelListener, ProgressListener) { co_return; }
void TorvaWirelessSystem::stopScanChannel() {}
bool TorvaWirelessSystem::clearScanResult() { return false; }
QCoro::Task<void> TorvaWirelessSystem::setAllRemoteControl(bool) { co_return; }
void TorvaWirelessSystem::setErrorListener(ErrorListener) {}
void TorvaWirelessSystem::cancelErrorListener() {}
std::shared_ptr<TorvaChannel> TorvaWirelessSystem::getChannel(int) { return {}; }
QList<int> TorvaWirelessSystem::getFoundAddressList() { return {}; }
QList<std::shared_ptr<TorvaChannel>> TorvaWirelessSystem::getFoundChannelList() { return {}; }
int TorvaWirelessSystem::getFoundChannelCount() { return 0; }
void TorvaWirelessSystem::dispose() {}
bool TorvaWirelessSystem::isScanning() { return _isScanning; }
bool TorvaWirelessSystem::isStopRequested() { return _isStopRequested; }
bool TorvaWirelessSystem::isScanCallRunning() { return _scanCalls > 0; }
std::shared_ptr<TorvaConnectSerial> TorvaWirelessSystem::connectSerial() { return _connectSerial; }
double TorvaWirelessSystem::progressFor(int, int, int) { return 0; }
QCoro::Task<bool> TorvaWirelessSystem::_setAllRemoteControl(std::shared_ptr<TorvaConnectSerial>, bool) { co_return false; }
QCoro::Task<bool> TorvaWirelessSystem::_checkAllChannels(std::shared_ptr<TorvaConnectSerial>, int, int) { co_return false; }
QCoro::Task<bool> TorvaWirelessSystem::_guaranteedGetFirmwareGrChFreq(std::shared_ptr<TorvaChannel>) { co_return false; }
void TorvaWirelessSystem::_didFoundDeviceChannel(std::shared_ptr<TorvaChannel>) {}
void TorvaWirelessSystem::_finishScanChannel(bool) {}
void TorvaWirelessSystem::_onReceivedError(const QString &) {}
void TorvaWirelessSystem::publishChannel(std::shared_ptr<TorvaChannel>) {}
void TorvaWirelessSystem::publishProgress(TorvaScanStatus, bool) {}
void TorvaWirelessSystem::publishError(TorvaError) {}
