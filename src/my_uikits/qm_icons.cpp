/*
 * Builds the kit's icons from drawing code instead of image files. Each public QmIcons function
 * passes a lambda that draws in a 24 x 24 design box to make, which wraps the lambda and the
 * colour in a PathIconEngine owned by the returned QIcon. When Qt asks the icon for a picture, the
 * engine takes a square of the requested rectangle's smaller side, centres it and scales the
 * design box onto it. It then runs the lambda with the colour, dimmed for the disabled mode.
 * Pixmap requests render through that same paint into a transparent pixmap, and strokePen supplies
 * the round-capped pen the line icons share.
 */
#include "qm_icons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

#include <functional>

namespace {

// Draws into a 24 x 24 design box scaled to the requested rectangle.
using IconPainter = std::function<void(QPainter *p, const QColor &colour)>;

class PathIconEngine : public QIconEngine
{
public:
    PathIconEngine(IconPainter painter, QColor colour) : _painter(std::move(painter)), _colour(colour) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        // The colour is copied so the dimming applies to this paint only; for example, alpha 1.0
        // becomes 0.38.
        QColor c = _colour;
        if (mode == QIcon::Disabled)
            c.setAlphaF(c.alphaF() * 0.38);
        // The box stays square so the icon is never stretched: a 32 x 24 rectangle gets a 24-pixel
        // box shifted 4 pixels right.
        const qreal side = qMin(rect.width(), rect.height());
        // save and restore keep the translate, the scale and any pen or brush the lambda sets from
        // leaking into the caller's painter.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
        painter->scale(side / 24.0, side / 24.0);
        _painter(painter, c);
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // The pixmap holds size * scale device pixels with a matching pixel ratio, so paint still
        // works in logical units: 24 x 24 at scale 2 gives 48 x 48 pixels drawn through a 24 x 24
        // rectangle.
        QPixmap pm(size * scale);
        pm.setDevicePixelRatio(scale);
        // The transparent fill is needed because every icon covers only part of its box.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }

    // The copy gets its own copy of the drawing function and colour, so the two engines share
    // nothing mutable.
    QIconEngine *clone() const override { return new PathIconEngine(_painter, _colour); }

private:
    IconPainter _painter;
    QColor _colour;
};

QIcon make(IconPainter painter, const QColor &colour)
{
    // QIcon takes ownership of the engine and deletes it with the icon.
    return QIcon(new PathIconEngine(std::move(painter), colour));
}

QPen strokePen(const QColor &c, qreal width)
{
    QPen pen(c, width);
    // Round caps and joins soften line ends and corners at small sizes.
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

} // namespace

QIcon QmIcons::close(const QColor &colour)
{
    return make([](QPainter *p, const QColor &c) {
        p->setPen(strokePen(c, 2.2));
        // Two diagonals of 11 units each, crossing at the box centre (12, 12).
        p->drawLine(QPointF(6.5, 6.5), QPointF(17.5, 17.5));
        p->drawLine(QPointF(17.5, 6.5), QPointF(6.5, 17.5));
    }, colour);
}

QIcon QmIcons::info(const QColor &colour)
{
    return make([](QPainter *p, const QColor &c) {
        QPainterPath path;
        // Under odd-even filling, the stem and dot lie inside the circle and become holes, so the
        // "i" shows the background.
        path.setFillRule(Qt::OddEvenFill);
        path.addEllipse(QPointF(12, 12), 10, 10);
        path.addRoundedRect(QRectF(10.9, 10.4, 2.2, 7.2), 1.1, 1.1);
        path.addEllipse(QPointF(12, 7.6), 1.35, 1.35);
        p->fillPath(path, c);
    }, colour);
}

QIcon QmIcons::arrowUp(const QColor &colour)
{
    return make([](QPainter *p, const QColor &c) {
        QPainterPath path;
        path.moveTo(5, 16);
        path.lineTo(12, 8);
        path.lineTo(19, 16);
        path.closeSubpath();
        // A stroke around the filled triangle uses the round joins, so its three corners come out
        // rounded and it grows slightly.
        p->setPen(strokePen(c, 1.6));
        p->setBrush(c);
        p->drawPath(path);
    }, colour);
}

QIcon QmIcons::arrowDown(const QColor &colour)
{
    return make([](QPainter *p, const QColor &c) {
        QPainterPath path;
        // The same triangle, pointing down with its apex at (12, 16).
        path.moveTo(5, 8);
        path.lineTo(12, 16);
        path.lineTo(19, 8);
        path.closeSubpath();
        p->setPen(strokePen(c, 1.6));
        p->setBrush(c);
        p->drawPath(path);
    }, colour);
}

QIcon QmIcons::arrowLeft(const QColor &colour)
{
    return make([](QPainter *p, const QColor &c) {
        QPainterPath path;
        path.moveTo(16, 5);
        path.lineTo(8, 12);
        path.lineTo(16, 19);
        path.closeSubpath();
        p->setPen(strokePen(c, 1.6));
        p->setBrush(c);
        p->drawPath(path);
    }, colour);
}

QIcon QmIcons::arrowRight(const QColor &colour)
{
    return make([](QPainter *p, const QColor &c) {
        QPainterPath path;
        path.moveTo(8, 5);
        path.lineTo(16, 12);
        path.lineTo(8, 19);
        path.closeSubpath();
        p->setPen(strokePen(c, 1.6));
        p->setBrush(c);
        p->drawPath(path);
    }, colour);
}

QIcon QmIcons::checkBox(bool checked, const QColor &colour)
{
    return make([checked](QPainter *p, const QColor &c) {
        if (checked) {
            // A filled box with the tick cut out of it, so the icon works on any background.
            QPainterPath box;
            box.addRoundedRect(QRectF(3, 3, 18, 18), 2.5, 2.5);
            QPainterPath tick;
            tick.moveTo(7, 12.3);
            tick.lineTo(10.4, 15.6);
            tick.lineTo(17.2, 8.6);
            QPainterPathStroker stroker;
            stroker.setWidth(2.4);
            stroker.setCapStyle(Qt::RoundCap);
            stroker.setJoinStyle(Qt::RoundJoin);
            // Subtracting the outline of a 2.4-wide stroke of the tick leaves the tick as a hole
            // in the filled box.
            p->fillPath(box.subtracted(stroker.createStroke(tick)), c);
        } else {
            // The rectangle spans 4 to 20 and the 2-wide pen adds 1 on each side, so the outline's
            // outer edge spans 3 to 21, the same as the checked box.
            p->setPen(strokePen(c, 2));
            p->setBrush(Qt::NoBrush);
            p->drawRoundedRect(QRectF(4, 4, 16, 16), 2, 2);
        }
    }, colour);
}

QIcon QmIcons::settings(const QColor &colour)
{
    return make([](QPainter *p, const QColor &c) {
        // A gear: eight teeth around a ring.
        QPainterPath gear;
        const int teeth = 8;
        // There are 16 arcs of pi / 8 each, with outer radius 10 (a tooth) and 7.6 (a gap) in
        // turn. Arc i is centred at angle i * pi / 8, so arc 0 runs from -11.25 to 11.25 degrees
        // at radius 10. Joining each arc's start to the previous end with lineTo draws the radial
        // flanks.
        for (int i = 0; i < teeth * 2; ++i) {
            const qreal a0 = (i - 0.5) * M_PI / teeth;
            const qreal a1 = (i + 0.5) * M_PI / teeth;
            const qreal r = (i % 2 == 0) ? 10.0 : 7.6;
            const QPointF p0(12 + r * qCos(a0), 12 + r * qSin(a0));
            const QPointF p1(12 + r * qCos(a1), 12 + r * qSin(a1));
            if (i == 0)
                gear.moveTo(p0);
            else
                gear.lineTo(p0);
            gear.lineTo(p1);
        }
        gear.closeSubpath();
        // This circle becomes the hole in the middle, because the odd-even rule set next applies
        // when the path is filled.
        gear.addEllipse(QPointF(12, 12), 3.4, 3.4);
        gear.setFillRule(Qt::OddEvenFill);
        p->fillPath(gear, c);
    }, colour);
}

QIcon QmIcons::ballot(const QColor &colour)
{
    return make([](QPainter *p, const QColor &c) {
        // A sheet with two rows, each a ticked box and a line, cut out of the filled sheet.
        QPainterPath sheet;
        sheet.addRoundedRect(QRectF(3, 3, 18, 18), 2.5, 2.5);
        QPainterPath marks;
        // The rows are centred at y 8.5 and 15.5. Each has a 4 x 4 box from x 6 and a 6.2 x 1.8
        // bar from x 12, both cut out of the sheet.
        for (qreal y : {8.5, 15.5}) {
            marks.addRect(QRectF(6, y - 2, 4, 4));
            marks.addRoundedRect(QRectF(12, y - 0.9, 6.2, 1.8), 0.9, 0.9);
        }
        p->fillPath(sheet.subtracted(marks), c);
        QPainterPath ticks;
        // Each check runs from x 6.9 to 9.3 inside the 6 to 10 hole cut for its box, so it shows
        // in the icon colour on the background.
        for (qreal y : {8.5, 15.5}) {
            ticks.moveTo(6.9, y);
            ticks.lineTo(7.8, y + 1);
            ticks.lineTo(9.3, y - 1);
        }
        p->setPen(strokePen(c, 0.9));
        p->setBrush(Qt::NoBrush);
        p->drawPath(ticks);
    }, colour);
}

QIcon QmIcons::stopwatch(const QColor &colour)
{
    return make([](QPainter *p, const QColor &c) {
        p->setPen(strokePen(c, 2));
        p->setBrush(Qt::NoBrush);
        // The dial is centred at y 13.5, below the box centre, leaving room for the crown above.
        // Its top is at 5.5 and the stem reaches down to 6, so the two overlap.
        p->drawEllipse(QPointF(12, 13.5), 8, 8);
        p->drawLine(QPointF(12, 13.5), QPointF(12, 9)); // the hand
        // A short stub on the 45-degree line up and right of the dial.
        p->drawLine(QPointF(18, 7.5), QPointF(19.4, 6.1)); // the side button
        p->setPen(Qt::NoPen);
        p->setBrush(c);
        p->drawRoundedRect(QRectF(9.5, 2, 5, 2.4), 1, 1); // the crown
        // This stem joins the crown to the dial.
        p->drawRect(QRectF(11.1, 4, 1.8, 2));
        p->drawEllipse(QPointF(12, 13.5), 1.4, 1.4);
    }, colour);
}

QIcon QmIcons::selectedMark(const QColor &colour)
{
    return make([](QPainter *p, const QColor &c) {
        p->setPen(QPen(c, 1.8));
        p->setBrush(Qt::NoBrush);
        // A ring of radius 7.5 with a filled dot of radius 3.6 at its centre.
        p->drawEllipse(QPointF(12, 12), 7.5, 7.5);
        p->setPen(Qt::NoPen);
        p->setBrush(c);
        p->drawEllipse(QPointF(12, 12), 3.6, 3.6);
    }, colour);
}

QIcon QmIcons::recordDot(const QColor &colour)
{
    return make([](QPainter *p, const QColor &c) {
        p->setPen(Qt::NoPen);
        p->setBrush(c);
        p->drawEllipse(QPointF(12, 12), 7, 7);
    }, colour);
}

QIcon QmIcons::stopSquare(const QColor &colour)
{
    return make([](QPainter *p, const QColor &c) {
        QPainterPath square;
        // A 12 x 12 square centred on (12, 12).
        square.addRoundedRect(QRectF(6, 6, 12, 12), 1.5, 1.5);
        p->fillPath(square, c);
    }, colour);
}
