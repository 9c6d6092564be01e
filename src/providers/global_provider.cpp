/*
 * Holds the single instance behind each accessor declared in the header, so every screen that
 * calls one reads and writes the same state.
 */
#include "global_provider.h"

#include "monitor_notifier.h"
#include "tv_channel_notifier.h"

// Function-local statics: created on first use, so no static-initialisation order issues.
QmIntProvider &gHomeTabProvider()
{
    static QmIntProvider provider;
    return provider;
}

QmIntProvider &gFrAnTabProvider()
{
    static QmIntProvider provider;
    return provider;
}

QmIntProvider &gSelectedAddressProvider()
{
    static QmIntProvider provider;
    return provider;
}

QmIntProvider &gBusyAddressProvider()
{
    static QmIntProvider provider;
    return provider;
}

QmIntProvider &gCtrlDialogAddressProvider()
{
    static QmIntProvider provider;
    return provider;
}

MonitorNotifier &gMonitorProvider()
{
    // Lives until program exit, so the returned reference stays valid for the whole run.
    static MonitorNotifier notifier;
    return notifier;
}

TvChannelNotifier &gTvChannelProvider()
{
    static TvChannelNotifier notifier;
    return notifier;
}
