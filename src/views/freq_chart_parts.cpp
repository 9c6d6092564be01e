/*
 * Stateless helpers that give the spectrum chart and the RF-level chart the same styling, axes,
 * squelch line, time text, marker and tooltip. A caller makes its axes with newAxis and fills the
 * level axis with makeLevelAxis, whose labels come from leftLabel. From its own foreground
 * painting it calls drawMarker and drawTooltip, passing the plot rectangle and a point already
 * mapped into the chart. keepRoomForEndLabel may be called again whenever the last bottom label
 * changes, since it only touches the right margin.
 */
#include "freq_chart_parts.h"

#include "my_uikits/qm_theme.h"
#include "torva_symbol_painter.h"

#include <QCategoryAxis>
#include <QChart>
#include <QEasingCurve>
#include <QFontMetricsF>
#include <QLineSeries>
#include <QPainter>
#include <QtMath>

namespace FreqChartParts {

void styleChart(QChart *chart)
{
    chart->legend()->hide();
    chart->setBackgroundVisible(false);
    chart->setPlotAreaBackgroundBrush(Qt::black);
    chart->setPlotAreaBackgroundVisible(true);
    chart->setMargins(QMargins(4, 8, 8, 4));
    chart->setAnimationDuration(100);
    chart->setAnimationEasingCurve(QEasingCurve::Linear);
    chart->setAnimationOptions(QChart::SeriesAnimations);
}

QCategoryAxis *newAxis(bool gridLines)
{
    auto *axis = new QCategoryAxis;
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    axis->setGridLineVisible(gridLines);
    if (gridLines)
        axis->setGridLineColor(QColor(255, 255, 255, 40));
    axis->setLineVisible(false);
    axis->setLabelsFont(QmTheme::font(12, QFont::Bold));
    axis->setLabelsColor(QColor(0xFFB8C2C6));
    axis->setTruncateLabels(false);
    return axis;
}

void makeLevelAxis(QCategoryAxis *axis)
{
    axis->setRange(0, kMaxDbuv);
    // The first category starts just under 0, so the category that ends at 0 is not empty and its
    // label "1" is placed.
    axis->setStartValue(-1e-6);
    for (int v : {0, 20, 40, 60})
        axis->append(leftLabel(v), v);
}

QString leftLabel(double value)
{
    // Because the value is cut rather than rounded, 20.7 still gives "10" while 19.9 gives no
    // label.
    switch (int(value)) { // cut to a whole number
    case 0: return QStringLiteral("1");
    case 20: return QStringLiteral("10");
    case 40: return QStringLiteral("100");
    case 60: return QStringLiteral("<br>uV<br>1000");
    default: return QString();
    }
}

void keepRoomForEndLabel(QChart *chart, const QFont &font, const QString &label)
{
    // Half the label's advance plus 6, never under 8. For example, a label 30 px wide gives
    // ceil(15) + 6 = 21, and one 2 px wide gives max(8, 7) = 8.
    const int right = label.isEmpty() ? 8 : qMax(8, qCeil(QFontMetricsF(font).horizontalAdvance(label) / 2) + 6);
    QMargins margins = chart->margins();
    // The margins are set only when the right side differs, so repeated calls with the same label
    // leave the chart alone.
    if (margins.right() != right) {
        margins.setRight(right);
        chart->setMargins(margins);
    }
}

QLineSeries *newSquelchLine(const QString &objectName)
{
    auto *line = new QLineSeries;
    line->setObjectName(objectName);
    QPen red(QColor(0xFFFF1744), 2);
    red.setCapStyle(Qt::RoundCap);
    line->setPen(red);
    return line;
}

QString minutesAndSeconds(int seconds)
{
    // A negative count is clamped, so -5 reads "00:00".
    if (seconds < 0)
        seconds = 0;
    // Minutes are not wrapped into hours and the width of 2 is only a minimum. For example, 125
    // gives "02:05" and 6000 gives "100:00".
    return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void drawMarker(QPainter &painter, const QRectF &plot, const QPointF &pos, double level, const QColor &colour)
{
    // A level over the axis top maps above the plot. qMin keeps the y at least one pixel over the
    // top edge, and the symbol painter also gets that edge.
    if (level > kMaxDbuv) {
        TorvaSymbolPainter(colour).draw(painter, QPointF(pos.x(), qMin(pos.y(), plot.top() - 1)), plot.top());
        return;
    }
    // The 3 px white pen around a 2 px radius fill gives the white outline.
    painter.setPen(QPen(Qt::white, 3));
    painter.setBrush(colour);
    painter.drawEllipse(pos, 2, 2);
}

void drawTooltip(QPainter &painter, const QRectF &plot, const QPointF &pos, const QList<QPair<QString, QColor>> &lines,
                 const QFont &font)
{
    painter.setFont(font);
    const QFontMetricsF fm(font);
    qreal width = 0;
    for (const auto &line : lines)
        width = qMax(width, fm.horizontalAdvance(line.first));
    // The width is the widest line plus 16. The height is one font height per line plus 10, i.e. 5
    // above and below, which matches the +5 row offset used when drawing the text.
    QRectF box(0, 0, width + 16, fm.height() * lines.size() + 10);
    box.moveCenter(QPointF(pos.x(), pos.y() - box.height() / 2 - 10));
    // Clamping runs top, then left, then right. A box wider than the plot therefore ends flush
    // with the right edge, and a box pushed down may cover the point.
    if (box.top() < plot.top())
        box.moveTop(plot.top() + 4);
    if (box.left() < plot.left())
        box.moveLeft(plot.left());
    if (box.right() > plot.right())
        box.moveRight(plot.right());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x37, 0x47, 0x4F, 230));
    painter.drawRoundedRect(box, 4, 4);
    for (int i = 0; i < lines.size(); ++i) {
        painter.setPen(lines.at(i).second);
        painter.drawText(QRectF(box.left(), box.top() + 5 + i * fm.height(), box.width(), fm.height()), Qt::AlignCenter,
                         lines.at(i).first);
    }
    // A dashed guide runs over the full plot height at the point's x.
    painter.setPen(QPen(QColor(255, 255, 255, 90), 1, Qt::DashLine));
    painter.drawLine(QPointF(pos.x(), plot.top()), QPointF(pos.x(), plot.bottom()));
}

} // namespace FreqChartParts
