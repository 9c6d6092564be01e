/*
 * Paints the chart marker for a level above the plot: a filled circle in the darkened colour with
 * the symbol centred on it in white. getSize measures the symbol in the normal-weight font, while
 * draw paints it in the demibold one. draw saves and restores the painter, so its translation, pen
 * and brush do not leak to the caller.
 */
#include "torva_symbol_painter.h"

#include "my_uikits/qm_theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace {

QFont symbolFont(QFont::Weight weight)
{
    return QmTheme::font(TorvaSymbolPainter::kSize, weight);
}

} // namespace

QColor TorvaSymbolPainter::darken(const QColor &colour)
{
    const QColor c = colour.toRgb();
    // Example: (100, 200, 50) becomes (60, 120, 30).
    return QColor(int(std::lround(c.red() * 0.6)), int(std::lround(c.green() * 0.6)),
                  int(std::lround(c.blue() * 0.6)), c.alpha());
}

TorvaSymbolPainter::TorvaSymbolPainter(const QColor &colour)
    : _symbol(QStringLiteral("\u2191")), _colour(darken(colour.isValid() ? colour : QColor(Qt::green))), _size(kSize)
{
}

QSizeF TorvaSymbolPainter::getSize() const
{
    const QFontMetricsF metrics(symbolFont(QFont::Normal));
    const QRectF r = metrics.boundingRect(_symbol);
    return QSizeF(std::ceil(r.width()), std::ceil(metrics.height()));
}

void TorvaSymbolPainter::draw(QPainter &painter, QPointF centre, qreal plotTop) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A centre above the plot: shift down so the circle's top touches the plot's top edge.
    const qreal above = centre.y() - plotTop;
    // Example: centre.y −4 with plotTop 0 gives above −4, so the shift is 10 + 4 = 14; the centre
    // lands at y 10 and the circle's top at 0.
    if (above < 0)
        painter.translate(0, _size / 2 - above);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_colour);
    painter.drawEllipse(centre, _size / 2, _size / 2);
    painter.setPen(Qt::white);
    painter.setFont(symbolFont(QFont::DemiBold));
    // The 40×40 box is centred on centre, so AlignCenter puts the glyph at the circle's centre.
    const QRectF box(centre.x() - _size, centre.y() - _size, 2 * _size, 2 * _size);
    painter.drawText(box, Qt::AlignCenter, _symbol);
    painter.restore();
}
