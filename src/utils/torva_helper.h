#pragma once

#include <QString>

// Formatting of addresses and RF levels for frames, labels and log lines.
class TorvaHelper {
public:
    // n in decimal, padded on the left with "0" to at least 2 characters: 7 -> "07", 123 -> "123".
    static QString toStringAddress(int n);

    // dBuV as microvolts: "1.0 uV" below 100 uV, whole numbers up to 4 digits ("1000 uV"),
    // beyond that 3 significant digits in exponential form ("1.00e+4 uV").
    static QString getString_uV_from_dBuV(double dBuV);

    // dBuV - 107, truncated towards zero: "-100 dBm".
    static QString getString_dBm_From_dBuV(double dBuV);

    // A real number as log lines show it: the shortest digits that read back to the same value,
    // always with a decimal point ("470.0", "470.025", "23.0"); "Infinity", "-Infinity", "NaN".
    static QString doubleToString(double value);

    // A real number with a fixed count of decimals ("470.000"); "Infinity", "-Infinity", "NaN".
    static QString doubleToFixed(double value, int decimals);

    // A real number in exponential form with the given decimals, exponent without padding
    // ("1.00e+4", "1.23e-7"); "Infinity", "-Infinity", "NaN".
    static QString doubleToExponential(double value, int decimals);
};
