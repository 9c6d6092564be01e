#include "plan_readout.h"

#include "freq_spectrum_notifier.h"
#include "spectrum_scan_file.h"
#include "torva_channel_notifier.h"
#include "torva_providers.h"

static_assert(SpectrumScanFile::kUnmeasuredDbuv == FreqSpectrumNotifier::kUnmeasured,
              "scan files and the point table mark an unmeasured point alike");

namespace PlanReadout {

QCoro::Task<QList<ChannelReadout>> found(bool readAgain)
{
    QList<ChannelReadout> out;
    const QList<int> addresses = TorvaProviders::foundAddressList();
    for (const int address : addresses) {
        const std::shared_ptr<TorvaChannelNotifier> notifier = TorvaProviders::getChannelProvider(address);
        if (!notifier || notifier->isDisposed)
            continue;
        if (readAgain) {
            const bool read = co_await notifier->readAll();
            Q_UNUSED(read); // what did not answer keeps its last value
        }
        const std::optional<ChannelReadout> readout = notifier->readout();
        if (readout)
            out << *readout;
    }
    co_return out;
}

QCoro::Task<QList<int>> deploy(QList<PlanChange> changes)
{
    QList<int> failed;
    for (const PlanChange &change : changes) {
        if (change.address <= 0 || change.unchanged())
            continue;
        const std::shared_ptr<TorvaChannelNotifier> notifier = TorvaProviders::getChannelProvider(change.address);
        if (!notifier || notifier->isDisposed) {
            failed << change.address;
            continue;
        }
        const bool written = co_await notifier->setFrequency(change.frequency);
        if (!written)
            failed << change.address;
    }
    co_return failed;
}

} // namespace PlanReadout
