/*
 * Turns the editor's text into a frequency on the 25 kHz raster, comparing everything in whole
 * kHz; the shown frequency counts as unchanged even outside the range.
 */
#include "frequency_entry.h"

#include <cmath>

namespace FrequencyEntry {

namespace {

int toKHz(double mhz)
{
    return int(std::lround(mhz * 1000.0));
}

} // namespace

Result evaluate(const QString &text, double currentMhz, double startMhz, double endMhz)
{
    bool ok = false;
    const double typed = text.toDouble(&ok);
    if (text.isEmpty() || !ok || !std::isfinite(typed))
        return {};
    int k = toKHz(typed);
    if (k == toKHz(currentMhz))
        return {Result::Kind::unchanged, k, false};
    if (k < toKHz(startMhz) || k > toKHz(endMhz))
        return {};
    // 470.437 gives r = 12 and snaps down to 470425; 470.438 gives r = 13 and snaps up to 470450.
    const int r = k % 25;
    if (r >= 1 && r <= 12)
        k -= r;
    else if (r >= 13)
        k = k - r + 25;
    return {Result::Kind::accepted, k, r != 0};
}

} // namespace FrequencyEntry
