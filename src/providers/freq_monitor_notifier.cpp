#include "freq_monitor_notifier.h"

std::shared_ptr<FreqMonitorNotifier> FreqMonitorNotifier::create() { return std::make_shared<FreqMonitorNotifier>(); }
FreqMonitorNotifier::FreqMonitorNotifier() : nowMicros(&FreqMonitorNotifier::systemMicros) {}
FreqMonitorNotifier::~FreqMonitorNotifier() = default;
const QmLogger &FreqMonitorNotifier::logger()
{
    static const QmLogger log = QmLog::getLogger(QStringLiteral("FreqMonitorNotifier"));
    return log;
}
qint64 FreqMonitorNotifier::systemMicros() { return 0; }
QCoro::Task<void> FreqMonitorNotifier::initWithAddress(int) { co_return; }
QCoro::Task<void> FreqMonitorNotifier::runRfMonitor() { co_return; }
void FreqMonitorNotifier::stopSpectrum() {}
void FreqMonitorNotifier::clearSpectrum() {}
QCoro::Task<void> FreqMonitorNotifier::selectSpotOnChart(int) { co_return; }
void FreqMonitorNotifier::_changeChartState(SpectrumChartState) {}
void FreqMonitorNotifier::_notify() {}
QString FreqMonitorNotifier::_addressText() const { return {}; }
