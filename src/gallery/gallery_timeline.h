#pragma once

#include <QString>

// Renders the Timeline tab on a generated two-hour, twelve-channel recording opened from its file
// (no bus): the whole show, and ten minutes with the cursor on, into out.
void timelineScreens(const QString &out);
