#pragma once

// Raw converter values from levels: the inverse of the console's calibration conversions, so a
// console that decodes correctly shows the simulated dBµV within one raw step.

namespace OmbrevoSim::Levels {

// qir8 (one antenna): raw = low + (dBµV − 6) / 34 × (high − low), rounded, within 0 to 255.
int rawFromDbuv8(double dbuv, int vtLow, int vtHigh);

// qir7 (two antennas on the common scale of the larger low point; the other antenna's reading is
// sent lower by the difference of the low points). Answers both raw values.
struct RawPair {
    int a;
    int b;
};
RawPair rawFromDbuv7(double dbuvA, double dbuvB, int vtaLow, int vtaHigh, int vtbLow, int vtbHigh);

// The qir8 phase value: 18 when antenna A wins, 0 when B wins, 9 while both are within 1 dB
// under automatic selection.
int phaseValue(double dbuvA, double dbuvB, int antennaDigit);

// Analog meters: bars to the raw values the analog receivers send (higher battery raw = fewer
// bars). Audio bars 0 to 6 (1 is sent as 2, which the meter cannot show), battery bars 0 to 5.
int analogAudioRaw(int bars);
int analogBatteryRaw(int bars);

} // namespace OmbrevoSim::Levels
