#pragma once

#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <QString>

class QPainter;

// The point marker of the analysis charts for a level above the top of the chart: a white "↑" in
// a filled circle of diameter 20, the circle in the line's colour darkened by 40 %. Drawn over the
// plot at a point's position; a centre above the plot is moved down so the circle touches the
// plot's top edge.
class TorvaSymbolPainter {
public:
    static constexpr qreal kSize = 20;

    // The line's colour, darkened (each of red, green and blue × 0.6, rounded; alpha kept);
    // green when no colour is given.
    explicit TorvaSymbolPainter(const QColor &colour = QColor());

    QString symbol() const { return _symbol; }
    QColor colour() const { return _colour; }
    qreal size() const { return _size; }

    // Laid-out width and height of the symbol at font size 20, each rounded up.
    QSizeF getSize() const;
    // Paints the marker around centre; centre is in the painter's coordinates, whose y = plotTop
    // is the top edge of the plot.
    void draw(QPainter &painter, QPointF centre, qreal plotTop = 0) const;

    bool operator==(const TorvaSymbolPainter &other) const
    {
        return _symbol == other._symbol && _colour == other._colour && _size == other._size;
    }

    static QColor darken(const QColor &colour);

private:
    QString _symbol;
    QColor _colour;
    qreal _size;
};
