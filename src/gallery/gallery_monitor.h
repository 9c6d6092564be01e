#pragma once

#include <QString>

// Renders the Monitor tab (tiles, drawer) and the control dialog of a qir8 and a qir7 channel of
// the demo rack into out.
void monitorScreens(const QString &out);
