/*
 * Builds the RF-monitor page for the selected address. The top band holds the address, the
 * frequency, the per-antenna level readout and the Run/Stop and Clear buttons, and the bottom band
 * holds FreqMonitorChart and SquelchColumn. A change of the selected address in HomeUiState calls
 * _bindAddress, which fetches that address's FreqMonitorNotifier from BusSession, watches it, and
 * hands the address to the chart and the squelch column. Changes from the watch and from the
 * channel-info list go through the RedrawThrottle to _refresh, while changes of the exclusive slot
 * call _refresh directly. Showing the page, or binding while it is visible, runs _prepare.
 */
#include "freq_monitor_home.h"

#include "freq_chart_parts.h"
#include "freq_monitor_chart.h"
#include "freq_spectrum_home.h"
#include "my_uikits/qm_address_label.h"
#include "my_uikits/qm_snack_bar.h"
#include "my_uikits/qm_theme.h"
#include "my_uikits/torva_button_factory.h"
#include "my_uikits/torva_common_ui.h"
#include "providers/freq_monitor_notifier.h"
#include "home_ui_state.h"
#include "providers/torva_channel_notifier.h"
#include "providers/bus_session.h"
#include "redraw_throttle.h"
#include "squelch_column.h"
#include "utils/torva_helper.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QLabel *levelLabel(const QString &objectName, const QColor &colour, Qt::Alignment alignment, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    // The fixed width with a monospace font keeps the µV and dBm columns aligned whatever the
    // value's length.
    label->setFixedWidth(86);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setFont(QmTheme::monoFont(15, QFont::Bold));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    return label;
}

template <typename W>
void setTextIfChanged(W *widget, const QString &text)
{
    // _refresh runs on every state change, so the text is set only when it differs.
    if (widget->text() != text)
        widget->setText(text);
}

} // namespace

QString FreqMonitorHome::formatSecondsToMinutesAndSeconds(int seconds)
{
    return FreqChartParts::minutesAndSeconds(seconds);
}

FreqMonitorHome::FreqMonitorHome(BusSession &session, HomeUiState &ui, std::function<void(int)> setTabIndex, QWidget *parent)
    : QWidget(parent), _session(session), _ui(ui), _log(QmLog::getLogger(QStringLiteral("FreqMonitorHome"))), _setTabIndex(std::move(setTabIndex)), _watch(session)
{
    setObjectName(QStringLiteral("FreqMonitorHome"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 12, 8);
    column->setSpacing(10);

    // Top band
    auto *top = new QHBoxLayout;
    top->setSpacing(16);
    _addressLabel = TorvaCommonUI::buildAddressLabel(QString(), 80, 60, Qt::black, this);
    _addressLabel->setObjectName(QStringLiteral("MonitorAddressLabel"));
    top->addWidget(_addressLabel, 0, Qt::AlignVCenter);

    _box = new QFrame(this);
    _box->setObjectName(QStringLiteral("MonitorBox"));
    // The ID selector limits the border to this frame; without it, the QLabels inside, which are
    // QFrames too, would draw the border as well.
    _box->setStyleSheet(QStringLiteral("QFrame#MonitorBox { border: 1px solid %1; border-radius: 6px; }")
                            .arg(QmTheme::outline().name()));
    _box->setFixedWidth(330);
    auto *boxRow = new QHBoxLayout(_box);
    // 330 wide (360 with antenna B's row): the frequency, 8 apart, then per antenna its letter and
    // two level texts, 4 apart, so that all of it fits inside the frame.
    boxRow->setContentsMargins(8, 6, 8, 6);
    boxRow->setSpacing(8);
    _frequencyText = new QLabel(_box);
    _frequencyText->setObjectName(QStringLiteral("MonitorFrequencyText"));
    _frequencyText->setFixedSize(130, 56);
    _frequencyText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _frequencyText->setFont(QmTheme::monoFont(16, QFont::Bold));
    _frequencyText->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 4px; padding-right: 8px;")
                                      .arg(QmTheme::surfaceHigh().name(), QmTheme::onSurface().name()));
    boxRow->addWidget(_frequencyText);
    auto *strength = new QVBoxLayout;
    strength->setSpacing(2);
    auto *rowA = new QHBoxLayout;
    rowA->setSpacing(4);
    _captionA = new QLabel(QStringLiteral("A"), _box);
    _captionA->setFont(QmTheme::font(15, QFont::Bold));
    _captionA->setFixedWidth(14);
    _uvA = levelLabel(QStringLiteral("MonitorStrengthUvA"), FreqMonitorChart::colourA(), Qt::AlignLeft, _box);
    _dbmA = levelLabel(QStringLiteral("MonitorStrengthDbmA"), FreqMonitorChart::colourA(), Qt::AlignRight, _box);
    rowA->addWidget(_captionA);
    rowA->addWidget(_uvA);
    rowA->addWidget(_dbmA);
    strength->addLayout(rowA);
    // Row B sits in its own widget so that _refresh can hide it as a whole. Row A is a bare
    // layout, so only its caption is hidden.
    _rowB = new QWidget(_box);
    auto *rowB = new QHBoxLayout(_rowB);
    rowB->setContentsMargins(0, 0, 0, 0);
    rowB->setSpacing(4);
    auto *captionB = new QLabel(QStringLiteral("B"), _rowB);
    captionB->setFont(QmTheme::font(15, QFont::Bold));
    captionB->setFixedWidth(14);
    _uvB = levelLabel(QStringLiteral("MonitorStrengthUvB"), FreqMonitorChart::colourB(), Qt::AlignLeft, _rowB);
    _dbmB = levelLabel(QStringLiteral("MonitorStrengthDbmB"), FreqMonitorChart::colourB(), Qt::AlignRight, _rowB);
    rowB->addWidget(captionB);
    rowB->addWidget(_uvB);
    rowB->addWidget(_dbmB);
    strength->addWidget(_rowB);
    boxRow->addLayout(strength);
    top->addWidget(_box, 0, Qt::AlignVCenter);

    const QSizeF size(100, 34);
    // With no monitor bound the button does nothing; otherwise it stops a running chart or starts
    // the monitor.
    _runButton = TorvaButtonFactory::buildFilledButton(QStringLiteral("Run"), size, QIcon(), [this] {
        if (!_monitor)
            return;
        if (_monitor->chartState == SpectrumChartState::running)
            _monitor->stopSpectrum();
        else
            _monitor->runRfMonitor(); // runs on its own
    }, this);
    _runButton->setObjectName(QStringLiteral("MonitorRunButton"));
    _clearButton = TorvaButtonFactory::buildFilledButton(QStringLiteral("Clear"), size, QIcon(), [this] {
        if (_monitor)
            _monitor->clearSpectrum();
    }, this);
    _clearButton->setObjectName(QStringLiteral("MonitorClearButton"));
    top->addWidget(_runButton, 0, Qt::AlignVCenter);
    top->addWidget(_clearButton, 0, Qt::AlignVCenter);
    top->addStretch(1);
    column->addLayout(top);

    // Bottom band
    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(10);
    auto *chartColumn = new QVBoxLayout;
    chartColumn->setSpacing(0);
    // The chart binds itself to the selected address when it is built, and after that it follows
    // _bindAddress.
    _chart = new FreqMonitorChart(_session, _ui, this);
    chartColumn->addWidget(_chart, 1);
    auto *caption = new QLabel(QStringLiteral("Time (secs)"), this);
    caption->setObjectName(QStringLiteral("MonitorTimeCaption"));
    caption->setAlignment(Qt::AlignCenter);
    caption->setFont(QmTheme::font(13, QFont::Medium));
    caption->setStyleSheet(QStringLiteral("color: %1;").arg(QmTheme::onSurfaceVariant().name()));
    chartColumn->addWidget(caption);
    bottom->addLayout(chartColumn, 1);
    _squelch = new SquelchColumn(_session, QStringLiteral("Monitor"), this);
    bottom->addWidget(_squelch);
    column->addLayout(bottom, 1);

    _throttle = new RedrawThrottle(
        [this] { return _monitor && _monitor->chartState == SpectrumChartState::running; }, [this] { _refresh(); }, this);
    // Only the new value of the selected address is used.
    connect(&_ui.selectedAddress, &QmIntProvider::changed, this, [this](int, int current) { _bindAddress(current); });
    // Changes of the exclusive slot skip the throttle and refresh at once.
    connect(&_session.exclusive(), &BusExclusiveSlot::changed, this, [this] { _refresh(); });
    connect(&_ui.frAnTab, &QmIntProvider::changed, this, &FreqMonitorHome::_onFrAnTabChanged);
    connect(&_session.chInfoListProvider(), &RxChannelInfoListProvider::changed, this,
            &FreqMonitorHome::_onStateChanged);
    // No monitor is bound yet, so this binds even when the address matches the default.
    _bindAddress(_ui.selectedAddress.value());
}

void FreqMonitorHome::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Every time the page is shown, the channel state and the monitor are initialised again.
    _prepare();
}

std::shared_ptr<TorvaChannelNotifier> FreqMonitorHome::_channelState() const
{
    return _watch.boundChannelState();
}

void FreqMonitorHome::_bindAddress(int address)
{
    // The same address with a monitor already bound is ignored.
    if (address == _address && _monitor)
        return;
    _address = address;
    _log.debug(QStringLiteral("build, Address = ") + QString::number(address));
    _monitor = _session.getRfMonitorProvider(address);
    _watch.watch(address, _monitor.get(), this, [this] { _onStateChanged(); });
    // The squelch column and the chart follow the new address before _prepare and the flush run.
    _squelch->setAddress(address);
    _chart->setAddress(address);
    // A hidden page is prepared later, by showEvent.
    if (isVisible())
        _prepare();
    _throttle->flush();
}

void FreqMonitorHome::_onStateChanged()
{
    _throttle->request();
}

void FreqMonitorHome::_prepare()
{
    if (!_monitor)
        return;
    // Without a bound channel state only the monitor is initialised.
    if (auto channelState = _channelState())
        channelState->initForSpectrumHome(); // runs on its own
    _monitor->initWithAddress(_address);
}

void FreqMonitorHome::_onFrAnTabChanged(int previous, int current)
{
    Q_UNUSED(current);
    // This acts only when the tab leaves index 1 while a run is going on: it warns, then switches
    // back.
    if (previous != 1 || !_monitor || _monitor->chartState != SpectrumChartState::running)
        return;
    QmSnackBar::showWarning(this, FreqSpectrumHome::kLeaveWarning, kWarningMs);
    // The switch back waits one event-loop pass, so the tab is not changed again from inside the
    // handler of its own change.
    QTimer::singleShot(0, this, [this] {
        // An empty callback means no switch back.
        if (_setTabIndex)
            _setTabIndex(1);
    });
}

void FreqMonitorHome::_refresh()
{
    if (!_monitor)
        return;
    const FreqMonitorNotifier &m = *_monitor;
    const auto channelState = _channelState();
    // Any nonzero value in the exclusive slot counts as busy.
    const bool busy = _session.exclusive().value() != 0;
    const bool running = m.chartState == SpectrumChartState::running;
    _isDualAntenna = m.isDualAntenna;

    // An address of 0 or below leaves the address label empty.
    const QString addressText = _address > 0 ? TorvaHelper::toStringAddress(_address) : QString();
    if (_addressLabel->text() != addressText)
        _addressLabel->setText(addressText);
    _box->setFixedWidth(_isDualAntenna ? 360 : 330);
    // With no channel state bound, kDefaultFrequency is shown.
    const double frequency = channelState ? channelState->frequency : kDefaultFrequency;
    setTextIfChanged(_frequencyText, QString::number(frequency, 'f', 3) + QStringLiteral(" MHz"));

    // These are the levels at the notifier's selected sample. An index of -1, or one past a list's
    // end, shows 0.0 dBµV.
    auto levelAt = [&m](const QList<QPointF> &spots) {
        return (m.selectedIndex >= 0 && m.selectedIndex < spots.size()) ? spots.at(m.selectedIndex).y() : 0.0;
    };
    const double la = levelAt(m.spotsA);
    setTextIfChanged(_uvA, TorvaHelper::getString_uV_from_dBuV(la));
    setTextIfChanged(_dbmA, TorvaHelper::getString_dBm_From_dBuV(la));
    // The "A" letter appears only when there is a B row to tell it from.
    _captionA->setVisible(_isDualAntenna);
    _rowB->setVisible(_isDualAntenna);
    if (_isDualAntenna) {
        const double lb = levelAt(m.spotsB);
        setTextIfChanged(_uvB, TorvaHelper::getString_uV_from_dBuV(lb));
        setTextIfChanged(_dbmB, TorvaHelper::getString_dBm_From_dBuV(lb));
    }

    setTextIfChanged(_runButton, running ? QStringLiteral("Stop") : QStringLiteral("Run"));
    // Stop stays enabled during a run even when the slot is busy. Run needs an address of at least
    // 1 and a free slot.
    _runButton->setEnabled(running || (_address >= 1 && !busy));
    _clearButton->setVisible(m.chartState == SpectrumChartState::finish);
    // A missing channel state or a non-positive squelch level shows 0.
    _squelch->showLevel(channelState && channelState->sqLevel > 0 ? channelState->sqLevel : 0, busy);
}
