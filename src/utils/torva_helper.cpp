/*
 * Turns numbers into the text shown in frames, labels and log lines: device addresses, RF levels
 * converted from dBuV to microvolts or dBm, and real numbers in shortest, fixed or exponential
 * form. Each real-number formatter first passes its value through nonFiniteText, so NaN and the
 * infinities print the same words whatever the form, and both exponential forms strip leading
 * zeros from the exponent.
 */
#include "torva_helper.h"

#include <QLocale>

#include <cmath>

namespace {

// Non-finite values read the same in every form.
bool nonFiniteText(double value, QString *text)
{
    // Answers true and fills text only for NaN or an infinity; a finite value leaves text
    // untouched for the caller to format.
    if (std::isnan(value)) {
        *text = QStringLiteral("NaN");
        return true;
    }
    if (std::isinf(value)) {
        *text = value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
        return true;
    }
    return false;
}

} // namespace

QString TorvaHelper::toStringAddress(int n)
{
    // rightJustified only pads and never cuts, so 123 stays "123"; a negative single digit such as
    // -5 is already 2 characters and stays "-5".
    return QString::number(n).rightJustified(2, QLatin1Char('0'));
}

QString TorvaHelper::getString_uV_from_dBuV(double dBuV)
{
    // 40 dBuV gives 10^(40/20) = 100 uV, which takes the whole-number branch as "100 uV"; 20 dBuV
    // gives 10 uV, shown as "10.0 uV".
    const double uV = std::pow(10.0, dBuV / 20.0);
    // Only a NaN input gets here; +infinity dBuV gives an infinite uV that reaches the exponential
    // branch as "Infinity uV", and -infinity gives 0, shown as "0.0 uV".
    if (std::isnan(uV))
        return QStringLiteral("NaN uV");
    if (uV >= 100.0) {
        // Up to 9999.5 the whole number has at most 4 digits ("9999 uV" is 7 characters); from
        // there on it has 5 or more and the exponential form is used.
        if (uV < 9999.5)
            return QString::number(std::llround(uV)) + QStringLiteral(" uV");
        // 80 dBuV is 10000 uV, which QString::number gives as "1.00e+04" and doubleToExponential
        // trims to "1.00e+4 uV".
        return doubleToExponential(uV, 2) + QStringLiteral(" uV");
    }
    return doubleToFixed(uV, 1) + QStringLiteral(" uV");
}

QString TorvaHelper::getString_dBm_From_dBuV(double dBuV)
{
    // Truncation, not rounding: 6.5 dBuV gives -100.5, then -100, "-100 dBm".
    const double dBm = std::trunc(dBuV - 107.0);
    QString text;
    if (nonFiniteText(dBm, &text))
        return text + QStringLiteral(" dBm");
    // Below about 9e18 the value fits a qint64 and prints as a plain integer; larger magnitudes
    // would not fit the cast and are printed with no decimals instead.
    if (std::fabs(dBm) < 9.0e18)
        return QString::number(static_cast<qint64>(dBm)) + QStringLiteral(" dBm");
    return QString::number(dBm, 'f', 0) + QStringLiteral(" dBm");
}

QString TorvaHelper::doubleToString(double value)
{
    QString text;
    if (nonFiniteText(value, &text))
        return text;
    // Zero is handled first so that negative zero keeps its sign as "-0.0".
    if (value == 0.0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    const double magnitude = std::fabs(value);
    // Very large or very small magnitudes switch to exponential form: 1e21 prints "1e+21" and 1e-7
    // prints "1e-7", while 470.025 stays "470.025".
    if (magnitude >= 1e21 || magnitude < 1e-6) {
        // Shortest digits in exponential form, exponent without padding.
        text = QString::number(value, 'e', QLocale::FloatingPointShortest);
        const qsizetype e = text.indexOf(QLatin1Char('e'));
        QString mantissa = text.left(e);
        QString exponent = text.mid(e + 1);
        // The sign is split off first so that only the digits lose leading zeros, and at least one
        // digit is kept.
        const QChar sign = exponent.at(0);
        exponent = exponent.mid(1);
        while (exponent.size() > 1 && exponent.startsWith(QLatin1Char('0')))
            exponent.remove(0, 1);
        return mantissa + QLatin1Char('e') + sign + exponent;
    }
    text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    // The shortest fixed form has no point for whole numbers, so 470 gets ".0" appended to read
    // "470.0".
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

QString TorvaHelper::doubleToFixed(double value, int decimals)
{
    QString text;
    if (nonFiniteText(value, &text))
        return text;
    return QString::number(value, 'f', decimals);
}

QString TorvaHelper::doubleToExponential(double value, int decimals)
{
    QString text;
    if (nonFiniteText(value, &text))
        return text;
    // 1.23e-7 with 2 decimals comes back as "1.23e-07"; the sign sits right after 'e' and the
    // exponent is trimmed to "7".
    text = QString::number(value, 'e', decimals);
    const qsizetype e = text.indexOf(QLatin1Char('e'));
    const QString mantissa = text.left(e);
    const QChar sign = text.at(e + 1);
    QString exponent = text.mid(e + 2);
    while (exponent.size() > 1 && exponent.startsWith(QLatin1Char('0')))
        exponent.remove(0, 1);
    return mantissa + QLatin1Char('e') + sign + exponent;
}
