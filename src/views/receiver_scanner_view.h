#pragma once

#include "utils/qm_log.h"

#include <QPointer>
#include <QWidget>

#include <memory>

#include <qcoro/qcorotask.h>

class CircularBusyIndicator;
class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;
class ReceiverScannerDataSource;

// Where the list is used: the Device Arrangement tab (main), the Frequency Analysis tab
// (singleSelect), the Monitor tab's drawer (multiSelect).
enum class ReceiverScannerMode { main, singleSelect, multiSelect };

// The list of found receiver channels (the registry's found-channel list, in discovery order) in a
// grid of five columns: address, model, group and channel, frequency, and a last column that
// holds a count-down "Check" button (main, singleSelect) or a tick box (multiSelect).
//
// - main: the bottom bar with the scan progress, the result and Scan / Stop; the first scan
//   100 ms after the view is first shown; link errors, home-tab changes and system sleep/wake;
//   after a scan, a self-closing warning naming the local ports this user may not open.
// - singleSelect: one row can be selected; the choice is published in HomeUiState::selectedAddress
//   (refused while the chosen channel sweeps or records, and reset while a scan runs).
// - multiSelect: a tick per row and a three-state tick in the header choose the Monitor tab's
//   channels.
//
// The view is 386 pixels wide. Object names of its controls (for pages and tests):
//   "ReceiverScannerView" (the view), "ReceiverScannerGrid" (the QTableView),
//   "ReceiverScannerCheck<NN>" (a row's Check button, NN the two-digit address),
//   "ReceiverScannerTick<NN>" (a row's tick box), "ReceiverScannerSelectAll" (header tick box),
//   "ReceiverScannerBar", "ReceiverScannerBusy", "ReceiverScannerInfoIcon", "ReceiverScannerStatus"
//   (bar text), "ReceiverScannerScan", "ReceiverScannerStop" (main only).
class BusSession;
class HomeUiState;

class ReceiverScannerView : public QWidget
{
    Q_OBJECT
    BusSession &_session;
    HomeUiState &_ui;

public:
    static constexpr int kWidth = 386;
    static constexpr int kRowHeight = 48;
    static constexpr int kHeaderHeight = 48;
    static constexpr int kBarHeight = 60;
    static constexpr int kFirstScanDelayMs = 100;

    explicit ReceiverScannerView(BusSession &session, HomeUiState &ui, ReceiverScannerMode mode, QWidget *parent = nullptr);
    ~ReceiverScannerView() override;

    ReceiverScannerMode mode() const { return _mode; }
    QTableView *grid() const { return _grid; }
    ReceiverScannerDataSource *dataSource() const { return _rxChannelDataSource; }

    // The selected row (the grid controller's index), -1 for none.
    int selectedIndex() const { return _selectedIndex; }
    // Selects row index and, when it is a row, publishes its address as HomeUiState::selectedAddress.
    void notifySelectProvider(int index);

    // main: a scan started here has ended (the bar shows its result).
    bool isScanFinished() const { return _isScanFinished; }
    bool hasLaunched() const { return _hasLaunched; }
    // main: the Scan and Stop buttons.
    void startScan();
    void stopScan();

    // The Check button (main, singleSelect) or tick box (multiSelect) of row index, or null.
    QWidget *locationCell(int row) const;
    // multiSelect: the header's three-state tick box.
    QCheckBox *selectAllBox() const { return _selectAll; }
    // main: the bar's text ("Searching…", "N channels found.", "Device not found." or "").
    QString statusText() const;

public slots:
    // System sleep (true) and wake (false); main only. Connected to logind's PrepareForSleep.
    void onPrepareForSleep(bool sleeping);

signals:
    // main: a scan started by this view has returned.
    void scanFinished();
    // singleSelect: the user's choice of a row was accepted and published.
    void rowSelected(int address);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _buildGrid();
    void _buildBar();
    void _onListChanged();
    void _installCells(int first, int last);
    void _updateCheckButtons();
    void _updateTicks();
    void _updateSelectAll();
    void _placeSelectAll();
    void _updateBar();
    void _applySelection(int index);
    void _onUserSelected(int index);
    void _syncSelectionFromProvider();
    void _resetSingleSelectIfScanning();
    void _onHomeTabChanged(int previous, int current);
    void _onLinkError(int code, const QString &message);
    void _onTick(int address, bool ticked);
    void _setupSleepWake();

    static QCoro::Task<void> _runScan(QPointer<ReceiverScannerView> view);
    void _runCheckLocation(int address);

    ReceiverScannerMode _mode;
    QmLogger _log;
    bool _isScanFinished = false;
    ReceiverScannerDataSource *_rxChannelDataSource;
    int _selectedIndex = -1;
    bool _hasLaunched = false;
    bool _applyingSelection = false;
    bool _ownsErrorListener = false;
    bool _sleepWakeConnected = false;

    QTableView *_grid = nullptr;
    QCheckBox *_selectAll = nullptr;
    QWidget *_bar = nullptr;
    CircularBusyIndicator *_busy = nullptr;
    QLabel *_infoIcon = nullptr;
    QLabel *_status = nullptr;
    QPushButton *_scanButton = nullptr;
    QPushButton *_stopButton = nullptr;
};
