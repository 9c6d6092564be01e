#pragma once

#include "utils/qm_log.h"

#include <QWidget>

#include <functional>

class FreqMonitorHome;
class FreqSpectrumHome;
class QStackedWidget;
class QTabBar;
class ReceiverScannerView;

// The "Frequency Analysis" tab: the scanner list in single-select mode on the left (the pick is
// the measuring channel), and the "Spectrum" and "RF Monitor" sub-tabs on the right. Neither the
// sub-tab nor the home tab can be left while the picked channel sweeps or monitors: the warning
// shows and the tab is put back.
class BusSession;
class HomeUiState;

class FrequencyAnalysisPage : public QWidget {
    Q_OBJECT
    BusSession &_session;
    HomeUiState &_ui;

public:
    static constexpr int kScannerWidth = 386;
    enum Tab { spectrum = 0, rfMonitor = 1 };

    // setHomeTabIndex switches the home shell's tab.
    explicit FrequencyAnalysisPage(BusSession &session, HomeUiState &ui, std::function<void(int)> setHomeTabIndex, QWidget *parent = nullptr);
    ~FrequencyAnalysisPage() override;

    void setTabIndex(int index);
    int tabIndex() const;

    QTabBar *tabBar() const { return _tabBar; }
    FreqSpectrumHome *spectrumHome() const { return _spectrumHome; }
    FreqMonitorHome *monitorHome() const { return _monitorHome; }
    ReceiverScannerView *scannerView() const { return _scanner; }

    static QStringList tabTitles() { return {QStringLiteral("Spectrum"), QStringLiteral("RF Monitor")}; }

private:
    void _onTabChanged(int index);
    void _onHomeTabChanged(int previous, int current);

    QmLogger _log;
    std::function<void(int)> _setHomeTabIndex;
    ReceiverScannerView *_scanner;
    QTabBar *_tabBar;
    QStackedWidget *_pages;
    FreqSpectrumHome *_spectrumHome;
    FreqMonitorHome *_monitorHome;
};
