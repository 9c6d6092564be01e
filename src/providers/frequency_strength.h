#pragma once

#include <QMetaType>

// One measured point of a spectrum sweep: the frequency in MHz and the stronger of the two
// antenna levels in dBµV right after the retune.
struct FrequencyStrength {
    double frequency = 0.0; // MHz
    double strength = 0.0;  // dBµV
};

Q_DECLARE_METATYPE(FrequencyStrength)

// Run state of a spectrum or RF-level chart: nothing measured since the last clear, a run in
// progress, or the last run has ended (by itself or by Stop).
enum class SpectrumChartState { none, running, finish };
