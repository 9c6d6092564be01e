/*
 * Coroutines that walk the found channels one at a time through their channel notifiers. found()
 * reads each channel's state and collects the readouts; deploy() writes new frequencies. Each
 * channel is awaited before the next one starts. A QPointer to the session is checked after each
 * suspension, because the session can be destroyed while a coroutine waits.
 */
#include "plan_readout.h"

#include "freq_spectrum_notifier.h"
#include "spectrum_scan_file.h"
#include "torva_channel_notifier.h"
#include "bus_session.h"

#include <QPointer>

static_assert(SpectrumScanFile::kUnmeasuredDbuv == FreqSpectrumNotifier::kUnmeasured,
              "scan files and the point table mark an unmeasured point alike");

namespace PlanReadout {

QCoro::Task<QList<ChannelReadout>> found(BusSession &session, bool readAgain)
{
    QList<ChannelReadout> out;
    const QPointer<BusSession> alive(&session);
    // The address list is copied before the first await, so a rescan during the reads does not
    // change what is iterated.
    const QList<int> addresses = session.foundAddressList();
    for (const int address : addresses) {
        // This check runs before each channel, that is, after the previous channel's await has
        // resumed.
        if (!alive)
            break;
        const std::shared_ptr<TorvaChannelNotifier> notifier = alive->getChannelProvider(address);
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

QCoro::Task<QList<int>> deploy(BusSession &session, QList<PlanChange> changes)
{
    QList<int> failed;
    const QPointer<BusSession> alive(&session);
    for (const PlanChange &change : changes) {
        // Proposals with no channel (address 0) or no change are skipped, and they are not counted
        // as failed.
        if (change.address <= 0 || change.unchanged())
            continue;
        // A vanished session does not stop the loop: every remaining change is then reported as
        // failed.
        const std::shared_ptr<TorvaChannelNotifier> notifier = alive ? alive->getChannelProvider(change.address) : nullptr;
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
