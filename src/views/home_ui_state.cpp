/*
 * Holds the screens' shared state and ties parts of it to the bus session. homeTab changes tell
 * the session's monitor whether index 2 is showing, ctrlDialogAddress changes are forwarded to it,
 * and the rack manager releases channels through the session. Alerts and remote access are held by
 * QPointer, so they read as null once deleted. Setting either one emits a signal only when the
 * pointer actually changes.
 */
#include "home_ui_state.h"

#include "providers/alert_engine.h"
#include "providers/bus_session.h"
#include "providers/monitor_notifier.h"
#include "remote/remote_access.h"

HomeUiState::HomeUiState(BusSession &session, QObject *parent) : QObject(parent), _session(session)
{
    connect(&homeTab, &QmIntProvider::changed, this, [this](int, int current) {
        _session.monitor().setMonitorTabVisible(current == kMonitorTab);
    });
    connect(&ctrlDialogAddress, &QmIntProvider::changed, this,
            [this](int, int current) { _session.monitor().setControlDialogAddress(current); });
    // The rack plan calls this to release a channel's state in the session by address.
    racks.channelDisposer = [this](int address) { _session.unbindChannelState(address); };
}

AlertEngine *HomeUiState::alerts() const
{
    return _alerts.data();
}

void HomeUiState::setAlerts(AlertEngine *alerts)
{
    if (_alerts == alerts)
        return;
    _alerts = alerts;
    emit alertsChanged();
}

RemoteAccess *HomeUiState::remoteAccess() const
{
    return _remoteAccess.data();
}

void HomeUiState::setRemoteAccess(RemoteAccess *access)
{
    if (_remoteAccess == access)
        return;
    _remoteAccess = access;
    emit remoteAccessChanged();
}
