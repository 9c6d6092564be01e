#pragma once

#include "providers/plan_sheet.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QString>

// What the printable plan shows besides the channels.
struct PlanReportInfo {
    QString title = QStringLiteral("Frequency plan");
    QDateTime time;           // when the plan was made; the current time when invalid
    QList<QPointF> sweepDbm;  // the last sweep: x = MHz, y = dBm; empty = no picture
    QString sweepCaption;     // "Channel 01, 470.000 to 608.000 MHz"
};

// The printable plan: one table per rack (receiver, slot, address, name, frequency, group and
// channel, TV channel), the found channels placed in no rack, and the last sweep as a picture.
class PlanReport {
public:
    // The sweep as a picture: the level (dBm, -110 to -40, clamped) over the frequency range of
    // the points, a green curve over a filled area on black, the range's ends and the level grid
    // labelled.
    static QImage sweepPicture(const QList<QPointF> &mhzDbm, const QSize &size = QSize(1200, 420));

    // The plan as an HTML document; the picture, when there is one, is referred to as pictureSrc.
    static QString html(const PlanSheet &sheet, const PlanReportInfo &info, const QString &pictureSrc);
    // A stand-alone HTML file (UTF-8): the picture embedded as a PNG data URL.
    static QByteArray htmlFile(const PlanSheet &sheet, const PlanReportInfo &info);
    // The plan as a PDF document (A4 portrait, as many pages as it takes).
    static QByteArray pdf(const PlanSheet &sheet, const PlanReportInfo &info);
};
