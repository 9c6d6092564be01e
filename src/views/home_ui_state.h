#pragma once

#include "models/racks_model.h"
#include "providers/tv_channel_notifier.h"
#include "utils/qm_int_provider.h"

#include <QObject>
#include <QPointer>

#include <functional>

class AlertEngine;
class RemoteAccess;
class BusSession;

// The state of the window's screens that is no bus state: which home tab and which
// frequency-analysis tab is visible, the address picked in the single-select scanner list, the
// address of the open control dialog, the TV channel tables of the control dialog and the rack
// plan. The home page owns one and hands it, with its BusSession, to the screens that need it;
// a test that builds a screen alone makes its own.
//
// It tells the session's Monitor list whether the Monitor tab is visible, and points the rack
// plan's channel release at the session's channel states.
class HomeUiState : public QObject {
    Q_OBJECT
public:
    static constexpr int kDeviceArrangementTab = 0;
    static constexpr int kFrequencyAnalysisTab = 1;
    static constexpr int kMonitorTab = 2;
    static constexpr int kTimelineTab = 3;

    explicit HomeUiState(BusSession &session, QObject *parent = nullptr);

    // Index of the visible home tab: 0 Device Arrangement, 1 Frequency Analysis, 2 Monitor.
    QmIntProvider homeTab;
    // Index of the visible frequency-analysis tab: 0 Spectrum, 1 RF Monitor.
    QmIntProvider frAnTab;
    // Address chosen in the single-select scanner list of the frequency-analysis page; 0 = none.
    QmIntProvider selectedAddress;
    // Address of the channel whose control dialog is open; 0 = none.
    QmIntProvider ctrlDialogAddress;
    // The TV channel state the control dialog watches.
    TvChannelNotifier tvChannel;
    // The rack configuration of the Device Arrangement page and its file.
    RackManager racks;

    // Opens the channel control dialog for address over context (the rack tiles' "..." button).
    // Empty until the control dialog is wired in: the button then does nothing.
    std::function<void(QWidget *context, int address)> showControlDialog;

    BusSession &session() const { return _session; }

    // The show-time alerts of the session, made next to it by whoever made the session (the
    // window, a test); null when none is: the tiles then show no alert and the Monitor tab no
    // alert list. It must outlive the screens or be handed over as null before it goes.
    AlertEngine *alerts() const;
    void setAlerts(AlertEngine *alerts);

    // The window's network server switch, made next to the session like the alerts; null when
    // none is: the application bar then shows no "Remote" button.
    RemoteAccess *remoteAccess() const;
    void setRemoteAccess(RemoteAccess *access);

signals:
    void alertsChanged();
    void remoteAccessChanged();

private:
    BusSession &_session;
    QPointer<AlertEngine> _alerts;
    QPointer<RemoteAccess> _remoteAccess;
};
