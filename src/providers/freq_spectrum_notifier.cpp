#include "freq_spectrum_notifier.h"

std::shared_ptr<FreqSpectrumNotifier> FreqSpectrumNotifier::create() { return std::make_shared<FreqSpectrumNotifier>(); }
FreqSpectrumNotifier::FreqSpectrumNotifier() = default;
FreqSpectrumNotifier::~FreqSpectrumNotifier() = default;
const QmLogger &FreqSpectrumNotifier::logger()
{
    static const QmLogger log = QmLog::getLogger(QStringLiteral("FreqSpectrumNotifier"));
    return log;
}
QCoro::Task<void> FreqSpectrumNotifier::initWithAddress(int) { co_return; }
QCoro::Task<void> FreqSpectrumNotifier::runSpectrum(std::shared_ptr<TorvaChannelNotifier>, bool, int) { co_return; }
void FreqSpectrumNotifier::stopSpectrum(const std::shared_ptr<TorvaChannelNotifier> &) {}
void FreqSpectrumNotifier::clearSpectrum() {}
QCoro::Task<void> FreqSpectrumNotifier::goTopPeak() { co_return; }
QCoro::Task<void> FreqSpectrumNotifier::goNextPeak() { co_return; }
QCoro::Task<void> FreqSpectrumNotifier::goLeftFrequency(int) { co_return; }
QCoro::Task<void> FreqSpectrumNotifier::goRightFrequency(int) { co_return; }
QCoro::Task<void> FreqSpectrumNotifier::trySelectFrequency(double) { co_return; }
QCoro::Task<void> FreqSpectrumNotifier::selectSpotOnChart(int) { co_return; }
QCoro::Task<void> FreqSpectrumNotifier::selectFrequency(double) { co_return; }
QCoro::Task<void> FreqSpectrumNotifier::setAnalysisGroup(int) { co_return; }
QCoro::Task<void> FreqSpectrumNotifier::_updateTotalChannelsWithCurrentAddress() { co_return; }
QCoro::Task<AnalysisResult> FreqSpectrumNotifier::analyzeFreeChannels(std::shared_ptr<TorvaChannelNotifier>, QmIntProvider &) { co_return AnalysisResult::error; }
QCoro::Task<void> FreqSpectrumNotifier::uploadReport() { co_return; }
void FreqSpectrumNotifier::stopUploadReport() {}
QCoro::Task<bool> FreqSpectrumNotifier::_setFrequecyToChannel(double) { co_return false; }
int FreqSpectrumNotifier::_findSpotListIndexWithFrequency(double) const { return -1; }
QList<QPointF> FreqSpectrumNotifier::_createSpotList() const { return {}; }
int FreqSpectrumNotifier::_updateFrequencyStrength(double, double, int) { return -1; }
void FreqSpectrumNotifier::_updatePeakIndexMap(const QList<QPointF> &) {}
void FreqSpectrumNotifier::_changeChartState(SpectrumChartState) {}
void FreqSpectrumNotifier::_notify() {}
QString FreqSpectrumNotifier::_addressText() const { return {}; }
void FreqSpectrumNotifier::_onStrength(const FrequencyStrength &, int, qint64) {}
