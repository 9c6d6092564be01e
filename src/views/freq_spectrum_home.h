#pragma once

#include "address_state_watch.h"
#include "utils/qm_log.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class FreqSpectrumChart;
class FreqSpectrumNotifier;
class QCheckBox;
class QLabel;
class QPushButton;
class QmAddressLabel;
class QmBlinkingButton;
class QmColorBgLabel;
class QmFloatingActionButton;
class QmSwitch;
class RedrawThrottle;
class SpectrumFileBar;
class SquelchColumn;
class TorvaChannelNotifier;

// The "Spectrum" sub-tab of the frequency-analysis page, for the channel picked in the scanner
// list: the free-channel analysis group and the device box (top), the selected frequency and its
// level, the sweep mode and step, Run / Stop / Clear and the peak buttons (middle), the spectrum
// chart with the peak-hold switch and Export…, and the squelch column (bottom). Everything shown
// comes from the per-address state objects; the screen keeps only the mode and step choices.
class BusSession;
class HomeUiState;

class FreqSpectrumHome : public QWidget {
    Q_OBJECT
    BusSession &_session;
    HomeUiState &_ui;

public:
    static constexpr int kWarningMs = 2000;
    static inline const QString kLeaveWarning = QStringLiteral("Cannot go to other page while performing spectrum analysis.");

    // setTabIndex switches the page's sub-tab.
    explicit FreqSpectrumHome(BusSession &session, HomeUiState &ui, std::function<void(int)> setTabIndex, QWidget *parent = nullptr);

    static QList<int> stepValues() { return {25, 50, 100, 125}; }
    // The selected step in kHz; 0 when none is selected.
    int getSelectedStepValue() const;
    bool isContinuous() const { return _continuous; }
    int address() const { return _address; }

    // Chooses the file an export goes to (proposed path in, chosen path out, empty = cancelled).
    // A native save dialog unless replaced (tests replace it).
    static inline std::function<QString(QWidget *parent, const QString &proposed)> saveFileChooser;
    // The file name an export proposes: the address and the current date and time.
    QString proposedExportName() const;

    FreqSpectrumChart *chart() const { return _chart; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *_buildTopBand();
    QWidget *_buildMiddleBand();
    QWidget *_buildBottomBand();
    void _bindAddress(int address);
    void _prepare();
    static QCoro::Task<void> _prepareFor(std::shared_ptr<TorvaChannelNotifier> channelState,
                                         std::shared_ptr<FreqSpectrumNotifier> spectrum, int address);
    void _refresh();
    void _onFrAnTabChanged(int previous, int current);
    void _onStateChanged();
    std::shared_ptr<TorvaChannelNotifier> _channelState() const;

    void _pressMode(bool continuous);
    void _pressStep(int index);
    void _applyChoices();
    void _run();
    void _stop();
    void _chooseGroup();
    static QCoro::Task<void> _chooseGroupFrom(QPointer<FreqSpectrumHome> self, QPoint at, int maxGroup, int selected);
    void _analyze();
    void _upload();
    void _coordinate();
    void _export();

    QmLogger _log;
    std::function<void(int)> _setTabIndex;
    int _address = -1;
    std::shared_ptr<FreqSpectrumNotifier> _spectrum;
    AddressStateWatch _watch;
    RedrawThrottle *_throttle = nullptr;

    bool _continuous = false;          // Single / Continuous
    QList<bool> _steps{true, false, false, false}; // 25, 50, 100, 125
    int _loggedGroup = -1;
    int _loggedTotal = -1;

    // Top band
    QmAddressLabel *_addressLabel = nullptr;
    QPushButton *_groupButton = nullptr;
    QmColorBgLabel *_totalLabel = nullptr;
    QmColorBgLabel *_foundLabel = nullptr;
    static constexpr int kFoundWidth = 34;    // "9"
    static constexpr int kFoundImdWidth = 70; // "12 / 32", accepted / free
    QmSwitch *_imdSwitch = nullptr;
    QPushButton *_analyzeButton = nullptr;
    QPushButton *_uploadButton = nullptr;
    QPushButton *_coordinateButton = nullptr;
    QmBlinkingButton *_qirButton = nullptr;
    // Middle band
    QmFloatingActionButton *_leftButton = nullptr;
    QmFloatingActionButton *_rightButton = nullptr;
    QLabel *_frequencyText = nullptr;
    QLabel *_strengthUv = nullptr;
    QLabel *_strengthDbm = nullptr;
    QPushButton *_singleButton = nullptr;
    QPushButton *_continuousButton = nullptr;
    QList<QPushButton *> _stepButtons;
    QPushButton *_runButton = nullptr;
    QPushButton *_clearButton = nullptr;
    QPushButton *_topPeakButton = nullptr;
    QPushButton *_nextPeakButton = nullptr;
    // Bottom band
    QCheckBox *_peakHoldBox = nullptr;
    SpectrumFileBar *_fileBar = nullptr;
    QPushButton *_exportButton = nullptr;
    FreqSpectrumChart *_chart = nullptr;
    SquelchColumn *_squelch = nullptr;
};
