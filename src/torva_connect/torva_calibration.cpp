/*
 * Converts a receiver's raw level readings into displayable values. rfBars and dbuvOf map a raw
 * distance above the low calibration point onto bars and onto a linear 6–40 dBµV scale.
 * singleAntenna and twoAntennas choose the base, top and antenna values that feed them. levels
 * picks the reply fields and bar tables by model. The squelch pair converts between wire and user
 * counting.
 */
#include "torva_calibration.h"

#include <QtGlobal>

#include <limits>

namespace TorvaCalibration {

namespace {

double dbuvOf(double d, double span)
{
    // d = 0 gives 6 and d = span gives 40. With span 200 and d 100 the result is 23. A span of 0
    // gives a result that is not finite.
    return d / span * 34.0 + 6.0;
}

} // namespace

int rfBars(double d, double span)
{
    // Written as !(span >= 1.0) so that a NaN span also returns 0.
    if (!(span >= 1.0))
        return 0;
    // With span 200 each bar is 40: d = 100 gives floor(2.5)+1 = 3, and d = -10 gives
    // floor(-0.25)+1 = 0.
    const double level = std::floor(d / (span / 5.0)) + 1.0;
    if (std::isnan(level))
        return 0;
    // Clamping to the int range before the cast keeps a very large quotient from overflowing the
    // conversion.
    return static_cast<int>(qBound(static_cast<double>(std::numeric_limits<int>::min()), level,
                                   static_cast<double>(std::numeric_limits<int>::max())));
}

Rf singleAntenna(int rfAdc, const Points &p)
{
    Rf rf;
    rf.base = p.vtaLow;
    rf.top = p.vtaHigh;
    const double d = rfAdc - p.vtaLow;
    const double span = p.vtaHigh - p.vtaLow;
    rf.dbuvA = rf.dbuvB = dbuvOf(d, span);
    rf.barsA = rf.barsB = rfBars(d, span);
    return rf;
}

Rf twoAntennas(int rfAdcA, int rfAdcB, const Points &p)
{
    Rf rf;
    double a, b;
    // Example with vtaLow 100 and vtbLow 80: A's points form the scale, and B's raw value is
    // raised by 20. Equal low points take the else branch.
    if (p.vtaLow > p.vtbLow) {
        rf.base = p.vtaLow;
        rf.top = p.vtaHigh;
        a = rfAdcA;
        b = rfAdcB + (p.vtaLow - p.vtbLow);
    } else {
        rf.base = p.vtbLow;
        rf.top = p.vtbHigh;
        a = rfAdcA + (p.vtbLow - p.vtaLow);
        b = rfAdcB;
    }
    const double span = rf.top - rf.base;
    rf.dbuvA = dbuvOf(a - rf.base, span);
    rf.dbuvB = dbuvOf(b - rf.base, span);
    rf.barsA = rfBars(a - rf.base, span);
    rf.barsB = rfBars(b - rf.base, span);
    return rf;
}

int analogBatteryBars(int c)
{
    // The first threshold the raw value does not exceed decides the result, so raw 25 gives 3 bars
    // and anything above 36 gives 0.
    if (c <= 18)
        return 5;
    if (c <= 23)
        return 4;
    if (c <= 28)
        return 3;
    if (c <= 32)
        return 2;
    if (c <= 36)
        return 1;
    return 0;
}

int analogAudioBars(int a)
{
    // Raw 120 gives 4 bars. A value below 99 gives 0, so no raw value yields 1 bar.
    if (a >= 158)
        return 6;
    if (a >= 130)
        return 5;
    if (a >= 115)
        return 4;
    if (a >= 102)
        return 3;
    if (a >= 99)
        return 2;
    return 0;
}

Levels levels(TorvaModel model, const TorvaCodec::LevelReply &r, const Points &points)
{
    Levels out;
    out.audioRaw = r.audio;
    if (isAnalogModel(model)) {
        out.rfAdcA = r.rfA;
        out.rfAdcB = r.rfBOrPhase;
        out.batteryRaw = r.battery;
        out.afLevel = analogAudioBars(r.audio);
        out.batteryLevel = analogBatteryBars(r.battery);
        out.rf = twoAntennas(r.rfA, r.rfBOrPhase, points);
    } else if (model == TorvaModel::qir8) {
        out.rfAdcA = out.rfAdcB = r.rfA;
        out.phaseAdc = r.rfBOrPhase;
        out.batteryRaw = r.battery;
        out.afLevel = r.audio;
        out.batteryLevel = r.battery;
        out.rf = singleAntenna(r.rfA, points);
    } else {
        out.batteryRaw = r.rfBOrPhase;
        out.afLevel = r.audio;
        out.batteryLevel = r.rfBOrPhase;
    }
    return out;
}

int userSquelch(TorvaModel model, int max, int wireLevel)
{
    // The two conversions undo each other. With max 5, wire level 2 means user level 3, and user 3
    // goes back to wire 2.
    return isAnalogModel(model) ? max - wireLevel : wireLevel;
}

int wireSquelch(TorvaModel model, int max, int userLevel)
{
    return isAnalogModel(model) ? max - userLevel : userLevel;
}

} // namespace TorvaCalibration
