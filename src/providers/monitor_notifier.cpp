#include "monitor_notifier.h"

#include "global_provider.h"
#include "torva_channel_notifier.h"
#include "torva_connect/torva_wireless_system.h"
#include "torva_providers.h"

#include <QSet>

#include <algorithm>

MonitorNotifier::MonitorNotifier(QObject *parent) : QObject(parent) {}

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
    _replaceList(TorvaWirelessSystem::getFoundAddressList());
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
    if (gHomeTabProvider().value() != kMonitorTabIndex)
        return;
    const QList<int> selected = selectedAddressList;
    const QSet<int> wanted(selected.cbegin(), selected.cend());
    for (int address : TorvaWirelessSystem::getFoundAddressList()) {
        std::shared_ptr<TorvaChannelNotifier> notifier = TorvaProviders::getChannelProvider(address);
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
    const int found = TorvaWirelessSystem::getFoundChannelCount();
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
    const auto rows = TorvaProviders::chInfoListProvider().value();
    for (const auto &row : rows) {
        if (row)
            row->isSelected.set(value);
    }
}
