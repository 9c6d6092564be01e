#include "monitor_notifier.h"

MonitorNotifier::MonitorNotifier(QObject *parent) : QObject(parent) {}

void MonitorNotifier::addToAddressList(int) {}
void MonitorNotifier::removeAddressFromList(int) {}
void MonitorNotifier::setSelectedAddressList(const QList<int> &) {}
void MonitorNotifier::selectAll() {}
void MonitorNotifier::unselectAll() {}
void MonitorNotifier::setSortBy(MonitorSortBy) {}
void MonitorNotifier::_updateChannelMonitor() {}
void MonitorNotifier::_updateTristateCheckBox() {}
void MonitorNotifier::_forceNotifyUpdateList() {}
void MonitorNotifier::_setAllChannelSelectedState(bool) {}
void MonitorNotifier::_replaceList(QList<int>) {}
