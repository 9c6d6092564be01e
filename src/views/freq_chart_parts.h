#pragma once

#include <QColor>
#include <QList>
#include <QPair>
#include <QString>

class QCategoryAxis;
class QChart;
class QFont;
class QLineSeries;
class QPainter;
class QPointF;
class QRectF;

// What the spectrum chart and the RF-level chart draw alike: a black plot without legend whose
// changes animate over 100 ms, category axes labelled on their values, the level axis in µV, the
// red squelch line, the selected point's marker and the tooltip box.
namespace FreqChartParts {

constexpr double kMaxDbuv = 60.0;

// The shared look; animation is switched off by the chart while a run goes on.
void styleChart(QChart *chart);
// A bottom or left axis with its labels on their values, in the charts' label font and colour.
QCategoryAxis *newAxis(bool gridLines);
// 0 to 60 dBµV, labelled 1, 10, 100 and "uV" over 1000 (leftLabel).
void makeLevelAxis(QCategoryAxis *axis);
// The y-axis label of a level (0 "1", 20 "10", 40 "100", 60 "uV" over "1000"; others none).
QString leftLabel(double value);
// Labels sit centred on their values, so one on the plot's right edge reaches past it: keeps
// room at the right for half of label (or the usual margin when label is empty).
void keepRoomForEndLabel(QChart *chart, const QFont &font, const QString &label);
// The red squelch line (2 wide, round caps).
QLineSeries *newSquelchLine(const QString &objectName);
// "mm:ss" of a number of seconds (75 gives 01:15; 3600 gives 60:00).
QString minutesAndSeconds(int seconds);

// The selected point's marker at pos (its place in the chart) of a point at level dBµV: above
// the chart's top the "↑" symbol held at the top edge, else a small dot with a white outline.
void drawMarker(QPainter &painter, const QRectF &plot, const QPointF &pos, double level, const QColor &colour);
// A rounded box of lines (text, colour) over pos, kept inside the plot, and a dashed line down
// the plot through pos.
void drawTooltip(QPainter &painter, const QRectF &plot, const QPointF &pos, const QList<QPair<QString, QColor>> &lines,
                 const QFont &font);

} // namespace FreqChartParts
