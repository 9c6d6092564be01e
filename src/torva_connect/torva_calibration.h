#pragma once

#include "torva_codec.h"
#include "torva_model.h"

#include <cmath>
#include <optional>

// What a receiver's raw readings mean: RF converter values as dBµV and meter bars on the scale of
// the model's calibration points (the %A reply), the analog models' audio and battery bar tables,
// and the squelch level in user terms. Pure code: no I/O, no state.
//
// The RF scale: a raw value at the low calibration point is 6 dBµV and one at the high point
// 40 dBµV, linear between and beyond. Bars: 0 below the low point, then one bar per fifth of
// the span from 1 up, not clamped at the top.
namespace TorvaCalibration {

// The calibration points of the model read: raw values of antenna A and B at the low and the
// high end of the scale.
struct Points {
    int vtaLow = 0, vtaHigh = 0, vtbLow = 0, vtbHigh = 0;
};

// Bar level of a raw distance d above the low calibration point: 0 when span < 1 (or the result
// is not a number), else floor(d / (span / 5)) + 1, not clamped.
int rfBars(double d, double span);

// The RF reading of both antennas.
struct Rf {
    // dBµV; not finite when the span of the scale is 0 (calibration never read, or both points
    // equal): then there is no level to show.
    double dbuvA = 0.0, dbuvB = 0.0;
    int barsA = 0, barsB = 0;
    double base = 0.0, top = 0.0; // the raw values of the scale's low and high point
    bool dbuvUsable() const { return std::isfinite(dbuvA) && std::isfinite(dbuvB); }
};

// The digital model: one RF value, on antenna A's calibration; both antennas read the same.
Rf singleAntenna(int rfAdc, const Points &points);
// The analog models: both antennas on a common scale. The larger low point is the base (antenna
// B's on a tie), its antenna's high point the top, and the other antenna's value is shifted up
// by the difference of the low points.
Rf twoAntennas(int rfAdcA, int rfAdcB, const Points &points);

// The analog models' meters, 0 to 5 and 0 to 6 bars. A higher raw battery value means an
// emptier battery.
int analogBatteryBars(int raw);
int analogAudioBars(int raw);

// A level reply by model. The analog models report audio, RF A, RF B, battery; the digital model
// audio, RF, phase, battery; without a model the third field is read as the battery and nothing
// of the RF is known.
struct Levels {
    int afLevel = 0;      // bars on the analog models, else raw
    int batteryLevel = 0; // bars on the analog models, else raw
    int audioRaw = 0, batteryRaw = 0;
    std::optional<int> rfAdcA, rfAdcB, phaseAdc; // the fields the model's reply carries
    std::optional<Rf> rf;                        // with a known model
};
Levels levels(TorvaModel model, const TorvaCodec::LevelReply &reply, const Points &points);

// Squelch as the receiver counts it and as the user does: the analog models count the other way
// (wire = max - user); the digital model, and a model not known, count alike.
int userSquelch(TorvaModel model, int max, int wireLevel);
int wireSquelch(TorvaModel model, int max, int userLevel);

} // namespace TorvaCalibration
