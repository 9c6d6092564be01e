#pragma once

#include "channel_lease.h"

#include <QList>
#include <QObject>

#include <map>
#include <optional>

class BusSession;

enum class MonitorSortBy { address, manual };

// The state behind the Monitor tab: the addresses chosen for watching in tile order, whether
// that order follows the addresses or the user's dragging, and the scanner list's select-all
// box. While the Monitor tab is the visible home tab (the home page tells it) and no control
// dialog of another channel is open, the list holds a watch (WatchPurpose::monitorTile) on every
// found channel whose address is selected, and none on the others. One per bus session:
// BusSession::monitor().
class MonitorNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr int kMonitorTabIndex = 2;

    explicit MonitorNotifier(BusSession &session, QObject *parent = nullptr);

    // Whether the Monitor tab is the visible home tab; monitoring follows it.
    void setMonitorTabVisible(bool visible);
    bool isMonitorTabVisible() const { return _monitorTabVisible; }
    // The address of the open control dialog (0 = none): the other channels' watches pause.
    void setControlDialogAddress(int address);

    MonitorSortBy sortBy = MonitorSortBy::address;
    // Select-all box: true = every found channel selected, false = none selected, none = some
    // selected or no channel found.
    std::optional<bool> selectAllState;
    // The addresses to show and monitor, in tile order.
    QList<int> selectedAddressList;
    // Counts every replacement of selectedAddressList by a new list: a watcher that must redraw
    // whenever the list is replaced (even by an equal one) compares this number.
    quint64 selectedAddressListRevision = 0;

    // Appends address (manual order); then monitoring, select-all state, notify with a new list.
    void addToAddressList(int address);
    // Removes the first occurrence of address (nothing when absent); then the same three steps.
    void removeAddressFromList(int address);
    // Takes list as the selection; monitoring, select-all state, notify.
    void setSelectedAddressList(const QList<int> &list);
    // Every found address in discovery order; ticks every row of the found-channel list.
    void selectAll();
    // Nothing selected; clears every row's tick.
    void unselectAll();
    // A new sort mode sorts the list ascending and notifies; the current mode does nothing.
    void setSortBy(MonitorSortBy value);

    void _updateChannelMonitor();
    void _updateTristateCheckBox();
    void _forceNotifyUpdateList();
    void _setAllChannelSelectedState(bool value);

signals:
    // One signal for the whole object.
    void changed();

private:
    void _replaceList(QList<int> list);

    BusSession &_session;
    bool _monitorTabVisible = false;
    int _dialogAddress = 0;
    std::map<int, ChannelLease> _leases; // by address
};
