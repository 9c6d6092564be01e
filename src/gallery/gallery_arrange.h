#pragma once

#include <QString>

// Renders the Device Arrangement tab against the built-in demo rack (started in this process):
// the scanner list during the first scan, the tab with a two-rack plan after the scan, a slot's
// popup of available addresses and the "Unsaved Changes" question.
void renderDeviceArrangement(const QString &outDir);
