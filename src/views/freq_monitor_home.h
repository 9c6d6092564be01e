#pragma once

#include "address_state_watch.h"
#include "utils/qm_log.h"

#include <QWidget>

#include <functional>
#include <memory>

class FreqMonitorChart;
class FreqMonitorNotifier;
class QFrame;
class QLabel;
class QPushButton;
class QmAddressLabel;
class RedrawThrottle;
class SquelchColumn;
class TorvaChannelNotifier;

// The "RF Monitor" sub-tab: for the channel picked in the scanner list, its frequency, the level
// of the selected sample in µV and dBm (rows A and B for dual-antenna channels), Run / Stop /
// Clear of the RF-level monitor, the 30-second chart and the squelch column.
class BusSession;
class HomeUiState;

class FreqMonitorHome : public QWidget {
    Q_OBJECT
    BusSession &_session;
    HomeUiState &_ui;

public:
    static constexpr int kWarningMs = 2000;
    // What the frequency box reads without a channel state.
    static constexpr double kDefaultFrequency = 626.0;

    explicit FreqMonitorHome(BusSession &session, HomeUiState &ui, std::function<void(int)> setTabIndex, QWidget *parent = nullptr);

    // "mm:ss": the minutes with at least two digits, the seconds with two (75 gives 01:15).
    static QString formatSecondsToMinutesAndSeconds(int seconds);

    int address() const { return _address; }
    bool isDualAntenna() const { return _isDualAntenna; }
    FreqMonitorChart *chart() const { return _chart; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _bindAddress(int address);
    void _prepare();
    void _refresh();
    void _onStateChanged();
    void _onFrAnTabChanged(int previous, int current);
    std::shared_ptr<TorvaChannelNotifier> _channelState() const;

    QmLogger _log;
    std::function<void(int)> _setTabIndex;
    int _address = -1;
    bool _isDualAntenna = false;
    std::shared_ptr<FreqMonitorNotifier> _monitor;
    AddressStateWatch _watch;
    RedrawThrottle *_throttle = nullptr;

    QmAddressLabel *_addressLabel = nullptr;
    QFrame *_box = nullptr;
    QLabel *_frequencyText = nullptr;
    QWidget *_rowB = nullptr;
    QLabel *_captionA = nullptr;
    QLabel *_uvA = nullptr;
    QLabel *_dbmA = nullptr;
    QLabel *_uvB = nullptr;
    QLabel *_dbmB = nullptr;
    QPushButton *_runButton = nullptr;
    QPushButton *_clearButton = nullptr;
    FreqMonitorChart *_chart = nullptr;
    SquelchColumn *_squelch = nullptr;
};
