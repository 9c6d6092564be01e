#pragma once

#include "utils/qm_int_provider.h"

#include <QObject>

// Index of the visible home tab: 0 Device Arrangement, 1 Frequency Analysis, 2 Monitor.
QmIntProvider &gHomeTabProvider();
// Index of the visible frequency-analysis tab: 0 Spectrum, 1 RF Monitor.
QmIntProvider &gFrAnTabProvider();
// Address chosen in the single-select scanner list of the frequency-analysis page; 0 = none.
QmIntProvider &gSelectedAddressProvider();
// Address of the channel that runs an exclusive operation (location check, infra-red sync,
// free-channel analysis); 0 = none. Screens disable such operations while it is above 0.
QmIntProvider &gBusyAddressProvider();
// Address of the channel whose control dialog is open; 0 = none.
QmIntProvider &gCtrlDialogAddressProvider();

class MonitorNotifier;
class TvChannelNotifier;
// The one Monitor list state, created on first use.
MonitorNotifier &gMonitorProvider();
// The one TV channel state, created on first use.
TvChannelNotifier &gTvChannelProvider();
