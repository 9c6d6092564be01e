#include "sim_levels.h"

#include <algorithm>
#include <cmath>

namespace OmbrevoSim::Levels {

namespace {

int toRaw(double value)
{
    if (!std::isfinite(value))
        return 0;
    return std::clamp(int(std::lround(value)), 0, 255);
}

} // namespace

int rawFromDbuv8(double dbuv, int vtLow, int vtHigh)
{
    return toRaw(vtLow + (dbuv - 6.0) / 34.0 * (vtHigh - vtLow));
}

RawPair rawFromDbuv7(double dbuvA, double dbuvB, int vtaLow, int vtaHigh, int vtbLow, int vtbHigh)
{
    // The console decodes both antennas on the scale of the larger low point and lifts the other
    // antenna's reading by the difference of the low points first; this undoes exactly that.
    int base, top, shiftA = 0, shiftB = 0;
    if (vtaLow > vtbLow) {
        base = vtaLow;
        top = vtaHigh;
        shiftB = vtaLow - vtbLow;
    } else {
        base = vtbLow;
        top = vtbHigh;
        shiftA = vtbLow - vtaLow;
    }
    const double span = top - base;
    return {toRaw(base + (dbuvA - 6.0) / 34.0 * span - shiftA),
            toRaw(base + (dbuvB - 6.0) / 34.0 * span - shiftB)};
}

int phaseValue(double dbuvA, double dbuvB, int antennaDigit)
{
    if (antennaDigit == 0)
        return 18;
    if (antennaDigit == 1)
        return 0;
    if (std::abs(dbuvA - dbuvB) < 1.0)
        return 9;
    return dbuvA > dbuvB ? 18 : 0;
}

int analogAudioRaw(int bars)
{
    // Console's meter: >=158 -> 6, 130..157 -> 5, 115..129 -> 4, 102..114 -> 3, 99..101 -> 2, <99 -> 0.
    static const int codes[] = {60, 100, 100, 108, 122, 143, 170};
    return codes[std::clamp(bars, 0, 6)];
}

int analogBatteryRaw(int bars)
{
    // <=18 -> 5, 19..23 -> 4, 24..28 -> 3, 29..32 -> 2, 33..36 -> 1, >=37 -> 0.
    static const int codes[] = {45, 35, 30, 26, 21, 15};
    return codes[std::clamp(bars, 0, 5)];
}

} // namespace OmbrevoSim::Levels
