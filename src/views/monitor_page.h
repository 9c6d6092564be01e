#pragma once

#include "utils/qm_log.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QWidget>

class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QTimer;
class AlertListPanel;
class QmFadingButton;
class QmFlowLayout;
class QmFloatingActionButton;
class MonitorChannelWidget;
class ReceiverScannerView;

// The Monitor tab: one tile per channel of the session's Monitor list (BusSession::monitor()), in
// list order, in a wrapping layout that the user reorders by dragging; "Sort By Address" puts the
// address order back. The scanner list in its multi-select mode lives in a drawer that slides in
// from the right (opened on the first visit, and again when a new scan has refilled the
// found-channel list).
// The floating buttons fade to 20 % and the pointer hides over the tiles after 5 s without mouse
// movement. The page is created once and keeps its state while other tabs are shown.
class BusSession;
class HomeUiState;

class MonitorPage : public QWidget {
    Q_OBJECT
    BusSession &_session;
    HomeUiState &_ui;

public:
    static constexpr int kHideButtonsMs = 5000;
    static constexpr int kDrawerWidth = 386;
    static constexpr int kTileWidth = 160;
    // New tiles are made a few per event-loop turn (at least kTilesPerTurn, then more while the
    // turn has lasted under kTileTurnMs), so that a list of 64 channels never holds the window up.
    static constexpr int kTilesPerTurn = 3;
    static constexpr int kTileTurnMs = 6;
    // How long after the page is shown tile turns wait, so that its first paint comes first.
    static constexpr int kFirstPaintMs = 50;

    explicit MonitorPage(BusSession &session, HomeUiState &ui, QWidget *parent = nullptr);
    ~MonitorPage() override;

    // Page state.
    bool openDrawerPending = true;
    bool waitingForChannels = false;
    bool buttonsVisible = true;

    bool isDrawerOpen() const { return _drawerOpen; }
    void openDrawer();
    void closeDrawer();
    QWidget *drawer() const { return _drawer; }
    // The scanner list shown in the drawer.
    ReceiverScannerView *scannerView() const { return _scannerView; }
    // The alert list along the bottom of the page (shown while the window has an alert engine).
    AlertListPanel *alertList() const { return _alertList; }

    // The tiles in the order shown.
    QList<MonitorChannelWidget *> tiles() const;
    QList<int> shownAddresses() const { return _shownList; }
    // Tiles of the list are still to be made (in the next event-loop turns).
    bool isBuildingTiles() const { return _tileTurnQueued; }
    bool isHideTimerRunning() const;

    // The user dragged the tile at position from to position to: manual order from now on.
    void reorder(int from, int to);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _startHideButtonTimer();
    void _setButtonsVisible(bool visible);
    void _onPointerMoved();
    void _onFoundChannelsChanged();
    void _onMonitorChanged();
    void _rebuildTiles();
    void _nextTileTurn();
    void _updateSortButton();
    void _placeOverlays();
    int _dropIndex(QPoint position) const;

    QmLogger _log;
    QScrollArea *_scroll;
    QWidget *_tileArea;
    QmFlowLayout *_flow;
    QMap<int, MonitorChannelWidget *> _tiles;
    QList<int> _shownList;
    // The list's addresses, each once, whether its tile is made yet or not.
    QList<int> _wantedList;
    quint64 _shownRevision = 0;
    int _shownSortBy = -1;
    int _lastRowCount = -1;
    bool _tileTurnQueued = false;
    QElapsedTimer _shownAt;

    QmFadingButton *_sortButton;
    QmFloatingActionButton *_drawerButton;
    QWidget *_scrim;
    QWidget *_drawer;
    ReceiverScannerView *_scannerView;
    QPropertyAnimation *_drawerAnimation;
    bool _drawerOpen = false;
    QTimer *_hideTimer;
    AlertListPanel *_alertList;
};
