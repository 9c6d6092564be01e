#pragma once

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QString>

// What reading a scan file gave.
struct ScanReadResult {
    QList<QPointF> points;   // x = MHz, y = dBm, in file order
    QList<int> skippedLines; // 1-based numbers of lines that were not data
    QString error;           // empty when ok
    int errorLine = 0;       // 1-based line of the error, 0 when none
    bool ok = false;
};

// The scan file of a spectrum sweep: one "MHz, dBm" line per measured point ("470.125, -72.3"),
// so a frequency-coordination tool can import the sweep. Written by the command-line console
// (sweep --csv) and by the spectrum screen's Export button.
class SpectrumScanFile {
public:
    // The file's text for a point table (x = MHz, y = dBµV): unmeasured points are left out, and
    // so are the copies a wide step leaves in the slots it skips (same x as the point before).
    static QByteArray toCsv(const QList<QPointF> &spotList);
    // Number of lines toCsv() writes for spotList.
    static int measuredCount(const QList<QPointF> &spotList);
    // Writes the file in one step (the previous file stays whole when the write fails). Answers
    // false with the file system's message in *errorString on failure.
    static bool write(const QString &path, const QList<QPointF> &spotList, QString *errorString = nullptr);
    // Reads a scan file of "MHz, dBm" lines; lines that are not two numbers are skipped.
    static ScanReadResult read(const QString &path);
};
