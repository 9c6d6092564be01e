/*
 * Keeps the Monitor tab's selection list, its select-all box and its channel watches in step. Each
 * public method that changes the list repeats the same three steps in the same order: recompute
 * the wanted watches, recompute the select-all state, then publish the list with a new revision
 * and emit changed(). _updateChannelMonitor owns the ChannelLease objects in _leases, one per
 * wanted address, and holds leases only while the tab is visible. _replaceList is the only place
 * where the list object is swapped and the revision is raised.
 */
#include "monitor_notifier.h"

#include "bus_session.h"
#include "torva_channel_notifier.h"

#include <QSet>

#include <algorithm>

MonitorNotifier::MonitorNotifier(BusSession &session, QObject *parent) : QObject(parent), _session(session) {}

void MonitorNotifier::setMonitorTabVisible(bool visible)
{
    // An unchanged value returns at once, so repeated visibility calls do not rescan the leases.
    if (visible == _monitorTabVisible)
        return;
    _monitorTabVisible = visible;
    _updateChannelMonitor();
}

void MonitorNotifier::setControlDialogAddress(int address)
{
    if (address == _dialogAddress)
        return;
    _dialogAddress = address;
    _updateChannelMonitor();
}

void MonitorNotifier::_replaceList(QList<int> list)
{
    // A list object of its own (never sharing data with the previous one) and a new revision.
    list.detach();
    selectedAddressList = std::move(list);
    ++selectedAddressListRevision;
}

void MonitorNotifier::addToAddressList(int address)
{
    // No duplicate check: adding an address twice lists it twice, and removeAddressFromList takes
    // out only one of the copies.
    selectedAddressList.append(address);
    _updateChannelMonitor();
    _updateTristateCheckBox();
    _forceNotifyUpdateList();
}

void MonitorNotifier::removeAddressFromList(int address)
{
    selectedAddressList.removeOne(address);
    _updateChannelMonitor();
    _updateTristateCheckBox();
    _forceNotifyUpdateList();
}

void MonitorNotifier::setSelectedAddressList(const QList<int> &list)
{
    _replaceList(list);
    _updateChannelMonitor();
    _updateTristateCheckBox();
    emit changed();
}

void MonitorNotifier::selectAll()
{
    _replaceList(_session.foundAddressList());
    _setAllChannelSelectedState(true);
    _updateChannelMonitor();
    _updateTristateCheckBox();
    emit changed();
}

void MonitorNotifier::unselectAll()
{
    _replaceList({});
    _setAllChannelSelectedState(false);
    _updateChannelMonitor();
    _updateTristateCheckBox();
    emit changed();
}

void MonitorNotifier::setSortBy(MonitorSortBy value)
{
    if (value == sortBy)
        return;
    sortBy = value;
    // Any change of mode sorts the list ascending, including a switch to manual order.
    std::sort(selectedAddressList.begin(), selectedAddressList.end());
    _forceNotifyUpdateList();
}

void MonitorNotifier::_updateChannelMonitor()
{
    // A hidden tab drops every lease. The leases are rebuilt from the selection when the tab
    // becomes visible again.
    if (!_monitorTabVisible) {
        _leases.clear();
        return;
    }
    const QList<int> selected = selectedAddressList;
    QSet<int> wanted;
    // The loop walks the found addresses, not the selection, so a selected address that is no
    // longer found gets no watch, and duplicates in the selection collapse into the set. A dialog
    // address below 1 lets every selected address through; otherwise only the dialog's own address
    // passes, and only if it is selected. For example, selected {3, 5} with dialog 5 gives wanted
    // {5}.
    for (int address : _session.foundAddressList())
        if (selected.contains(address) && (_dialogAddress < 1 || _dialogAddress == address))
            wanted.insert(address);
    // Unwanted leases are erased first. Any lease that is still wanted stays in place, and the
    // loop below adds leases only for new addresses.
    std::erase_if(_leases, [&wanted](const auto &entry) { return !wanted.contains(entry.first); });
    for (int address : wanted)
        if (!_leases.contains(address))
            _leases.emplace(address, _session.watch(address, WatchPurpose::monitorTile));
}

void MonitorNotifier::_updateTristateCheckBox()
{
    // The state rests on counts alone. With 3 found channels, any three-entry list reads true, an
    // empty list reads false, and any other size reads as none.
    const int found = _session.foundChannelCount();
    if (found < 1)
        selectAllState = std::nullopt;
    else if (selectedAddressList.isEmpty())
        selectAllState = false;
    else if (selectedAddressList.size() == found)
        selectAllState = true;
    else
        selectAllState = std::nullopt;
}

void MonitorNotifier::_forceNotifyUpdateList()
{
    // The list is replaced by a copy of itself, so the revision advances even though the content
    // is the same.
    _replaceList(selectedAddressList);
    emit changed();
}

void MonitorNotifier::_setAllChannelSelectedState(bool value)
{
    const auto rows = _session.chInfoListProvider().value();
    for (const auto &row : rows) {
        // Null rows in the provider's list are skipped.
        if (row)
            row->isSelected.set(value);
    }
}
