#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QString>

#include <optional>

// The three layouts a sweep is written in:
//  - csv: one "MHz, dBm" line per measured point ("470.125, -72.3"), no header (LF);
//  - semicolon: the header lines "Receiver;…", "Date/Time;…", "RFUnit;dBm",
//    "Frequency Range [kHz];START;STOP;STEP", "Frequency;RF level (%);RF level", then one
//    "kHz;;dBm" row per measured point ("470125;;-72.3"), CR LF line ends;
//  - xml: a scan_data_source document whose freq_set holds one <f> (kHz) per point and whose
//    data_set one <v> (dBm) per point, units in freq_units / ampl_units, and the no-data value
//    -140 on every point of the table not measured.
enum class ScanFormat { csv, semicolon, xml };

// What a scan file says besides its points (the semicolon and XML headers).
struct ScanFileInfo {
    QString receiver;  // "Channel 01"
    QDateTime time;    // when the sweep ended; the current time when invalid
    int stepKHz = 25;
};

struct ScanReadResult {
    QList<QPointF> points;   // x = MHz, y = dBm, in file order
    QList<int> skippedLines; // 1-based numbers of lines that were not data
    QString error;           // empty when ok
    int errorLine = 0;       // 1-based line of the error, 0 when none
    bool ok = false;
};

// Scan files of a spectrum sweep, for the frequency-coordination tools of the trade. Written by
// the command-line console (sweep --csv) and the spectrum screen's Export…; read by the spectrum
// screen's Import… (a reference trace) and the coordinator's --from-scan.
class SpectrumScanFile {
public:
    // The point table's level of a point not measured (FreqSpectrumNotifier::kUnmeasured; this
    // file stays free of the state objects so that the fuzz build can take it alone).
    static constexpr double kUnmeasuredDbuv = -999.0;
    // dBm = dBµV + kDbuvToDbm (50 ohm).
    static constexpr double kDbuvToDbm = -107.0;
    static constexpr double kNoDataDbm = -140.0; // the XML layout's level of an unmeasured point
    // Largest scan file read: a 25 kHz sweep of 30 to 3000 MHz in any layout is far below it.
    static constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;

    // "csv", "semicolon", "xml" (as --format takes them).
    static std::optional<ScanFormat> formatFromName(const QString &name);
    // The layout a file name asks for: ".xml" and ".sdb2" (any case) the XML one, any other the
    // two-column CSV. The semicolon layout has no extension of its own (its files end in ".csv"):
    // it is chosen by name only.
    static ScanFormat formatForPath(const QString &path);
    // The extension written for a layout, without the dot.
    static QString extensionOf(ScanFormat format);

    // The measured points of a point table (x = MHz, y = dBµV) as x = MHz, y = dBm (dBm = dBµV -
    // 107): unmeasured points are left out, and so are the copies a wide step leaves in the slots
    // it skips (same x as the point before).
    static QList<QPointF> measuredPoints(const QList<QPointF> &spotList);
    // Number of points encode() writes as measured for spotList.
    static int measuredCount(const QList<QPointF> &spotList);

    // The file's bytes in the given layout for a point table (x = MHz, y = dBµV).
    static QByteArray encode(ScanFormat format, const QList<QPointF> &spotList, const ScanFileInfo &info = {});

    // Writes the file in one step (the previous file stays whole when the write fails). Answers
    // false with the file system's message in *errorString on failure.
    static bool write(const QString &path, const QList<QPointF> &spotList, QString *errorString = nullptr);
    static bool write(const QString &path, ScanFormat format, const QList<QPointF> &spotList, const ScanFileInfo &info,
                      QString *errorString = nullptr);

    // Reads a scan file of any of the layouts above, or of the variants other tools write: a
    // header line or none, comment lines ("#", "//", "!"), an index column, frequencies in MHz,
    // kHz or Hz (told apart by size: below 10,000 MHz, below 10,000,000 kHz, else Hz), comma,
    // semicolon, TAB or blanks between fields (decimal commas where the fields are not separated
    // by commas), CR LF or LF line ends, UTF-8 with or without a byte-order mark. Levels are dBm
    // unless the header names dBµV. Every line that is not data is listed in skippedLines; a line
    // that starts as data but does not hold a frequency and a level, a text line after the data
    // has begun, a file without data, or malformed XML is refused with its line.
    static ScanReadResult read(const QString &path);
    static ScanReadResult parse(const QByteArray &bytes);
};
