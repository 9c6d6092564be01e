#pragma once

#include <QString>

// Renders the Frequency Analysis tab against the demo rack into out: a full sweep with the top
// peak selected, a continuous run with the peak-hold line, the RF monitor of a qir8 and a qir7
// channel, and the upload dialog half-way and completed.
void frequencyAnalysisScreens(const QString &out);
