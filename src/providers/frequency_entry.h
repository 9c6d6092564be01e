#pragma once

#include <QString>

// The rules of the control dialog's frequency editor, apart from the editor: the typed text
// becomes a frequency on the receivers' 25 kHz raster inside the channel's range, or is refused.
namespace FrequencyEntry {

struct Result {
    enum class Kind {
        unchanged, // the frequency shown already: nothing to write
        refused,   // not a number, or outside the range: the editor goes back to the frequency
        accepted,  // write kHz
    };
    Kind kind = Kind::refused;
    int kHz = 0;         // accepted: the frequency to write, on the raster
    bool snapped = false; // accepted: moved onto the raster (the editor shows the new value)
    bool operator==(const Result &) const = default;
};

// text: what the editor holds (MHz, up to three decimals); currentMhz, startMhz, endMhz: the
// channel's frequency and range as last read. The range is checked before the raster: 1 to 12 kHz
// over a raster step go down, 13 to 24 go up.
Result evaluate(const QString &text, double currentMhz, double startMhz, double endMhz);

} // namespace FrequencyEntry
