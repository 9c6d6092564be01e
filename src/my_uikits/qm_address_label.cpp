/*
 * A fixed-size coloured box with white text scaled to fill it. fittedFont measures the text once
 * at a reference size and scales the font linearly to the box. paintEvent fills the rounded shape
 * and draws the text with that font. The setters repaint only when a value actually changes.
 */
#include "qm_address_label.h"

#include "qm_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

QmAddressLabel::QmAddressLabel(const QString &text, qreal width, qreal height, const QColor &colour, QWidget *parent)
    : QWidget(parent), _text(text), _size(width, height), _colour(colour)
{
    setFixedSize(sizeHint());
}

void QmAddressLabel::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    update();
}

void QmAddressLabel::setColour(const QColor &colour)
{
    if (colour == _colour)
        return;
    _colour = colour;
    update();
}

QSize QmAddressLabel::sizeHint() const
{
    return QSize(qCeil(_size.width()), qCeil(_size.height()));
}

QFont QmAddressLabel::fittedFont() const
{
    // Measure at a reference size, then scale linearly: the line height becomes the box height.
    const qreal reference = 100;
    QFont font = QmTheme::monoFont(reference, QFont::Bold);
    const QFontMetricsF fm(font);
    // Example: box 40 × 30 and line height 120 at the reference size give scale 0.25. Text 120
    // wide then needs 30 ≤ 40, so the font size is 25. In a box 20 wide, scale becomes 20/120 and
    // the size is 16.
    qreal scale = _size.height() / fm.height();
    // Empty text is measured as "0", so the division never uses a zero width.
    const qreal textWidth = fm.horizontalAdvance(_text.isEmpty() ? QStringLiteral("0") : _text);
    if (textWidth * scale > _size.width())
        scale = _size.width() / textWidth;
    // Flooring keeps the text inside the box; the floor of 1 keeps the pixel size valid for very
    // small boxes.
    font.setPixelSize(qMax(1, int(std::floor(reference * scale))));
    return font;
}

void QmAddressLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF box(QPointF(0, 0), _size);
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    p.fillPath(shape, _colour);
    // Empty text still shows the coloured box.
    if (_text.isEmpty())
        return;
    p.setFont(fittedFont());
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, _text);
}
