/*
 * Provides a modal dialog that plans frequencies for the session's receivers. The list holds one
 * checkable line per receiver that has a channel state, and each line follows that state live.
 * Propose turns ticked receivers into ranges to fill, fixes the current frequency of the others,
 * and keeps free the instrument's last sweep carriers. It then runs
 * FrequencyCoordination::coordinate and fills the table with each planned frequency, its nearest
 * intermodulation product and the margin to it. Propose stores _request and _plan, which Deploy
 * then writes out; Deploy is enabled only by a proposal with at least one planned receiver.
 * reportDeploy reports the outcome once every write has ended.
 */
#include "coordinate_dialog.h"

#include "my_uikits/torva_button_factory.h"
#include "providers/freq_spectrum_notifier.h"
#include "providers/imd_coordinator.h"
#include "providers/spectrum_scan_file.h"
#include "providers/torva_channel_notifier.h"
#include "providers/bus_session.h"
#include "utils/torva_helper.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

int kHz(double mhz) { return ImdCoordinator::toKHz(mhz); }

// "01  470.0 - 608.0 MHz, now 498.900"; a range or frequency not read yet says so.
QString receiverText(const QString &address, const TorvaChannelNotifier &cs)
{
    // A range counts as read only when the end lies above a start that is above zero. A frequency
    // of zero or less shows "--".
    const QString range = cs.endFrequency > cs.startFrequency && cs.startFrequency > 0
                              ? QStringLiteral("%1 - %2 MHz").arg(TorvaHelper::doubleToString(cs.startFrequency),
                                                                   TorvaHelper::doubleToString(cs.endFrequency))
                              : QStringLiteral("range not read yet");
    const QString now = cs.frequency > 0 ? ImdCoordinator::mhzText(kHz(cs.frequency)) : QStringLiteral("--");
    return QStringLiteral("%1  %2, now %3").arg(address, range, now);
}

// Tells, once every write of a deploy has ended, which receivers took their frequency. The label
// is looked at only after the last write: the dialog may have been closed meanwhile.
QCoro::Task<void> reportDeploy(QPointer<QLabel> status, QList<int> addresses, QList<QmOutcome<bool>> outcomes)
{
    // Each outcome is awaited in turn, so the loop finishes only after the last write has ended,
    // whatever order the writes end in. Example: three writes where the second is refused give "2
    // of 3 receivers took their frequency; not taken: " followed by that receiver's address.
    QStringList refused;
    for (qsizetype i = 0; i < outcomes.size(); ++i) {
        const bool taken = co_await outcomes.at(i);
        if (!taken)
            refused << TorvaHelper::toStringAddress(addresses.at(i));
    }
    // The QPointer is null once the label has been destroyed with a closed dialog, so nothing is
    // written then.
    if (!status)
        co_return;
    if (refused.isEmpty())
        status->setText(QStringLiteral("All %1 receivers took their frequency").arg(outcomes.size()));
    else
        status->setText(QStringLiteral("%1 of %2 receivers took their frequency; not taken: %3")
                            .arg(outcomes.size() - refused.size())
                            .arg(outcomes.size())
                            .arg(refused.join(QStringLiteral(", "))));
}

} // namespace

// Rows that are null or have no channel state get no line. Each line keeps the integer address in
// Qt::UserRole, which is how propose() finds the receiver again. Every line starts ticked, and
// Deploy stays off until a proposal exists.
CoordinateDialog::CoordinateDialog(BusSession &session, int instrumentAddress, QWidget *parent)
    : QDialog(parent)
    , _session(session)
    , _instrument(instrumentAddress)
{
    setObjectName(QStringLiteral("CoordinateDialog"));
    setWindowTitle(QStringLiteral("Coordinate"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Receivers to plan (unticked ones keep their frequency)"), this));
    _receivers = new QListWidget(this);
    _receivers->setObjectName(QStringLiteral("CoordinateReceivers"));
    for (const std::shared_ptr<RxChannelInfo> &row : _session.chInfoListProvider().value()) {
        if (!row)
            continue;
        const std::shared_ptr<TorvaChannelNotifier> cs = _session.getChannelProvider(row->intAddress());
        if (!cs)
            continue;
        auto *item = new QListWidgetItem(receiverText(row->address, *cs), _receivers);
        item->setData(Qt::UserRole, row->intAddress());
        // The line follows the receiver: its range and frequency as they are read.
        const QString address = row->address;
        // _receivers is the connection's context, so the connection ends with the list. The weak
        // pointer keeps the lambda from holding the channel state alive and skips the update once
        // the state is gone.
        connect(cs.get(), &TorvaChannelNotifier::changed, _receivers, [item, address, weak = std::weak_ptr(cs)] {
            if (const auto state = weak.lock())
                item->setText(receiverText(address, *state));
        });
        // A range not read yet is read now (with the frequency and squelch), for the plan.
        if (cs->endFrequency <= cs->startFrequency)
            cs->initForSpectrumHome();
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    layout->addWidget(_receivers);

    _table = new QTableWidget(0, 4, this);
    _table->setObjectName(QStringLiteral("CoordinatePlanTable"));
    _table->setHorizontalHeaderLabels({QStringLiteral("Address"), QStringLiteral("Freq. (MHz)"),
                                       QStringLiteral("Nearest product"), QStringLiteral("Margin (kHz)")});
    // The product column takes the room left; a text still too long has its whole as a tooltip.
    _table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    _table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    _table->verticalHeader()->hide();
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(_table);

    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("CoordinateStatus"));
    _status->setWordWrap(true);
    layout->addWidget(_status);

    auto *buttons = new QHBoxLayout;
    _proposeButton = TorvaButtonFactory::buildOutlinedButton(QStringLiteral("Propose"), QIcon(), [this] { propose(); }, this);
    _proposeButton->setObjectName(QStringLiteral("CoordinateProposeButton"));
    _deployButton = TorvaButtonFactory::buildOutlinedButton(QStringLiteral("Deploy"), QIcon(), [this] { deploy(); }, this);
    _deployButton->setObjectName(QStringLiteral("CoordinateDeployButton"));
    _deployButton->setEnabled(false);
    auto *close = TorvaButtonFactory::buildOutlinedButton(QStringLiteral("Close"), QIcon(), [this] { reject(); }, this);
    close->setObjectName(QStringLiteral("CoordinateCloseButton"));
    buttons->addWidget(_proposeButton);
    buttons->addWidget(_deployButton);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
    resize(680, 560);
}

void CoordinateDialog::propose()
{
    // Each proposal starts from an empty request with a search budget of two seconds. A ticked
    // receiver with a read range becomes a receiver to place. Any other receiver with a known
    // frequency becomes a fixed frequency the plan must keep clear. Receivers whose state has gone
    // are left out entirely.
    _request = CoordinationRequest{};
    _request.budget = std::chrono::seconds(2);
    QList<int> planned; // addresses, in list order
    for (int i = 0; i < _receivers->count(); ++i) {
        const QListWidgetItem *item = _receivers->item(i);
        const int address = item->data(Qt::UserRole).toInt();
        const std::shared_ptr<TorvaChannelNotifier> cs = _session.getChannelProvider(address);
        if (!cs)
            continue;
        if (item->checkState() == Qt::Checked && cs->endFrequency > cs->startFrequency) {
            _request.receivers << CoordinationReceiver{KHzRange{kHz(cs->startFrequency), kHz(cs->endFrequency)}, 25};
            // planned stays parallel to _request.receivers, so index i of result.receiverKHz
            // belongs to planned[i].
            planned << address;
        } else if (cs->frequency > 0) {
            _request.fixedKHz << kHz(cs->frequency);
        }
    }
    // The last sweep's carriers above the instrument's squelch line (both in dBµV).
    int sweepCarriers = 0;
    const std::shared_ptr<FreqSpectrumNotifier> spectrum = _session.getSpectrumProvider(_instrument);
    const std::shared_ptr<TorvaChannelNotifier> instrument = _session.getChannelProvider(_instrument);
    if (spectrum && instrument) {
        // Measured points only: an unmeasured slot is no point below the line, it is no point.
        _request.exclusions = FrequencyCoordination::scanExclusions(SpectrumScanFile::measuredPoints(spectrum->spotList),
                                                                    instrument->sqThresholdDbuv + SpectrumScanFile::kDbuvToDbm);
        // The count of exclusions is what the status line reports as sweep carriers; it stays 0
        // when the instrument has no spectrum or channel state.
        sweepCarriers = int(_request.exclusions.size());
    }

    const CoordinationResult result = FrequencyCoordination::coordinate(_request);
    _plan.clear();
    // A result of 0 kHz means that receiver could not be placed, and it is left out of the plan.
    // Example: planned {1, 2, 3} with results {470100, 0, 470900} gives two rows, and the status
    // reads "2 of 3".
    for (qsizetype i = 0; i < planned.size(); ++i)
        if (result.receiverKHz.at(i) > 0)
            _plan << QPair<int, int>{planned.at(i), result.receiverKHz.at(i)};

    _table->setRowCount(int(_plan.size()));
    for (qsizetype row = 0; row < _plan.size(); ++row) {
        const int f = _plan.at(row).second;
        // The products are checked against the fixed frequencies plus every planned frequency
        // except this row's own.
        QList<int> others = _request.fixedKHz;
        for (int k : result.frequenciesKHz)
            if (k != f)
                others << k;
        const std::optional<NearestProduct> nearest = FrequencyCoordination::nearestProduct(f, others, _request.guards);
        QStringList sources;
        if (nearest)
            for (int k : nearest->sourcesKHz)
                sources << ImdCoordinator::mhzText(k);
        const QStringList cells{TorvaHelper::toStringAddress(_plan.at(row).first), ImdCoordinator::mhzText(f),
                                nearest ? QStringLiteral("%1 (%2: %3)").arg(ImdCoordinator::mhzText(nearest->productKHz),
                                                                             nearest->kind, sources.join(QStringLiteral(", ")))
                                        : QStringLiteral("none"),
                                nearest ? QString::number(nearest->marginKHz) : QString()};
        for (int c = 0; c < cells.size(); ++c) {
            auto *cell = new QTableWidgetItem(cells.at(c));
            cell->setToolTip(cells.at(c));
            _table->setItem(int(row), c, cell);
        }
    }
    _status->setText(QStringLiteral("%1 of %2 receivers planned%3; %4 sweep carriers above the squelch line kept free")
                         .arg(_plan.size())
                         .arg(planned.size())
                         .arg(result.optimal ? QString() : QStringLiteral(" (not proven the most that fit)"))
                         .arg(sweepCarriers));
    // Deploy can only write a plan that has rows; an empty proposal leaves it disabled.
    _deployButton->setEnabled(!_plan.isEmpty());
}

void CoordinateDialog::deploy()
{
    QList<int> addresses;
    QList<QmOutcome<bool>> outcomes;
    // The plan is in kHz and setFrequency takes MHz, so 498900 is written as 498.9. A receiver
    // whose state has gone counts as an immediate refusal, which keeps addresses and outcomes
    // parallel for reportDeploy.
    for (const QPair<int, int> &p : _plan) {
        const std::shared_ptr<TorvaChannelNotifier> cs = _session.getChannelProvider(p.first);
        addresses << p.first;
        outcomes << (cs ? cs->setFrequency(p.second / 1000.0) : QmOutcome<bool>::ready(false));
    }
    _status->setText(QStringLiteral("Writing %1 frequencies…").arg(outcomes.size()));
    // Deploy stays disabled after writing until the next Propose produces rows again.
    _deployButton->setEnabled(false);
    // Only a guarded pointer to the label is passed, because the writes may end after the dialog
    // has closed.
    reportDeploy(QPointer<QLabel>(_status), std::move(addresses), std::move(outcomes));
}
