#include "monitor_notifier.h"

#include "bus_session.h"
#include "torva_channel_notifier.h"

#include <QSet>

#include <algorithm>

MonitorNotifier::MonitorNotifier(BusSession &session, QObject *parent) : QObject(parent), _session(session) {}

void MonitorNotifier::setMonitorTabVisible(bool visible)
{
    if (visible == _monitorTabVisible)
        return;
    _monitorTabVisible = visible;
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
    std::sort(selectedAddressList.begin(), selectedAddressList.end());
    _forceNotifyUpdateList();
}

void MonitorNotifier::_updateChannelMonitor()
{
    if (!_monitorTabVisible)
        return;
    const QList<int> selected = selectedAddressList;
    const QSet<int> wanted(selected.cbegin(), selected.cend());
    for (int address : _session.foundAddressList()) {
        std::shared_ptr<TorvaChannelNotifier> notifier = _session.getChannelProvider(address);
        if (!notifier)
            continue;
        if (wanted.contains(address))
            notifier->startMonitoring(kMonitorTag); // runs on by itself
        else
            notifier->stopMonitoring(kMonitorTag);
    }
}

void MonitorNotifier::_updateTristateCheckBox()
{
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
    _replaceList(selectedAddressList);
    emit changed();
}

void MonitorNotifier::_setAllChannelSelectedState(bool value)
{
    const auto rows = _session.chInfoListProvider().value();
    for (const auto &row : rows) {
        if (row)
            row->isSelected.set(value);
    }
}
