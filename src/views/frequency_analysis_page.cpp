/*
 * Builds the frequency-analysis screen from three parts: a fixed-width single-select scanner, a
 * one-pixel divider, and a tab bar over a stacked widget that holds the spectrum and RF-monitor
 * pages. The tab bar leads for the sub-tab. Its currentChanged signal drives the stack and writes
 * the index into the UI state's frAnTab, and both pages get a callback that goes through
 * setTabIndex. If the home tab moves away from index 1 while a chart for the selected address is
 * running, a warning is shown and the home tab is switched back on a later event-loop turn.
 */
#include "frequency_analysis_page.h"

#include "freq_monitor_home.h"
#include "freq_spectrum_home.h"
#include "my_uikits/qm_snack_bar.h"
#include "my_uikits/qm_theme.h"
#include "providers/freq_monitor_notifier.h"
#include "providers/freq_spectrum_notifier.h"
#include "home_ui_state.h"
#include "providers/bus_session.h"
#include "receiver_scanner_view.h"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

FrequencyAnalysisPage::FrequencyAnalysisPage(BusSession &session, HomeUiState &ui, std::function<void(int)> setHomeTabIndex, QWidget *parent)
    : QWidget(parent), _session(session), _ui(ui), _log(QmLog::getLogger(QStringLiteral("FrequencyAnalysisPage"))),
      _setHomeTabIndex(std::move(setHomeTabIndex))
{
    setObjectName(QStringLiteral("FrequencyAnalysisPage"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // The scanner shares the session and UI state with the pages. Its width is fixed, so the right
    // column added with stretch 1 takes all remaining width.
    _scanner = new ReceiverScannerView(_session, _ui, ReceiverScannerMode::singleSelect, this);
    _scanner->setObjectName(QStringLiteral("FrAnScannerView"));
    _scanner->setFixedWidth(kScannerWidth);
    row->addWidget(_scanner);

    auto *divider = new QWidget(this);
    divider->setFixedWidth(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(QmTheme::outline().name()));
    row->addWidget(divider);

    auto *right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    _tabBar = new QTabBar(this);
    _tabBar->setObjectName(QStringLiteral("FrAnTabBar"));
    _tabBar->setDocumentMode(true);
    _tabBar->setDrawBase(false);
    _tabBar->setExpanding(false);
    _tabBar->setFont(QmTheme::font(15, QFont::DemiBold));
    _tabBar->setStyleSheet(QStringLiteral("QTabBar::tab { min-width: 140px; }"));
    for (const QString &title : tabTitles())
        _tabBar->addTab(title);
    right->addWidget(_tabBar);

    // Both pages switch sub-tabs through this lambda, so their requests get the same range check
    // as outside callers of setTabIndex.
    auto switchTab = [this](int index) { setTabIndex(index); };
    _pages = new QStackedWidget(this);
    _spectrumHome = new FreqSpectrumHome(_session, _ui, switchTab, _pages);
    _monitorHome = new FreqMonitorHome(_session, _ui, switchTab, _pages);
    _pages->addWidget(_spectrumHome);
    _pages->addWidget(_monitorHome);
    right->addWidget(_pages, 1);
    row->addLayout(right, 1);

    // The stored sub-tab is clamped to 0..1 so that an out-of-range value still picks a page: 5
    // becomes 1 and -1 becomes 0. This runs before the currentChanged connection exists, so it
    // never writes back into frAnTab.
    _tabBar->setCurrentIndex(qBound(0, _ui.frAnTab.value(), 1));
    // The stack is synced by hand here because _onTabChanged is not connected yet.
    _pages->setCurrentIndex(_tabBar->currentIndex());
    connect(_tabBar, &QTabBar::currentChanged, this, &FrequencyAnalysisPage::_onTabChanged);
    connect(&_ui.homeTab, &QmIntProvider::changed, this, &FrequencyAnalysisPage::_onHomeTabChanged);
}

FrequencyAnalysisPage::~FrequencyAnalysisPage()
{
    // Dropping these connections in the body means that signals emitted while children are torn
    // down afterwards no longer call into this page's members.
    disconnect(_tabBar, nullptr, this, nullptr);
    disconnect(&_ui.homeTab, nullptr, this, nullptr);
}

void FrequencyAnalysisPage::setTabIndex(int index)
{
    // Indices outside the tab range, -1 included, are ignored. There are two tabs here.
    if (index >= 0 && index < _tabBar->count())
        _tabBar->setCurrentIndex(index);
}

int FrequencyAnalysisPage::tabIndex() const
{
    return _tabBar->currentIndex();
}

void FrequencyAnalysisPage::_onTabChanged(int index)
{
    _pages->setCurrentIndex(index);
    // The guard keeps frAnTab.set from being called when the value already matches.
    if (index != _ui.frAnTab.value())
        _ui.frAnTab.set(index);
}

void FrequencyAnalysisPage::_onHomeTabChanged(int previous, int current)
{
    Q_UNUSED(current);
    // Only leaving the Frequency Analysis home tab (index 1) matters. Changes between other home
    // tabs pass through untouched.
    if (previous != 1)
        return;
    const int address = _ui.selectedAddress.value();
    // Both the spectrum and the RF-monitor provider for the selected address are checked, so
    // either running chart blocks leaving.
    const bool sweeping = _session.getSpectrumProvider(address)->chartState == SpectrumChartState::running;
    const bool monitoring = _session.getRfMonitorProvider(address)->chartState == SpectrumChartState::running;
    if (!sweeping && !monitoring)
        return;
    QmSnackBar::showWarning(this, FreqSpectrumHome::kLeaveWarning, FreqSpectrumHome::kWarningMs);
    // Put back once the shell has finished its own change.
    QTimer::singleShot(0, this, [this] {
        // The guard covers an empty callback, since calling an empty std::function throws
        // std::bad_function_call. Index 1 is the Frequency Analysis home tab.
        if (_setHomeTabIndex)
            _setHomeTabIndex(1);
    });
}
