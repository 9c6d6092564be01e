/*
 * Draws a square icon button whose enabled state follows whether an action is set. Clicks reach
 * the action through one lambda connected in the constructor, so setOnPressed can swap the action
 * at any time. paintEvent draws the rounded background, a hover or press highlight, the icon at
 * three quarters of the side and a focus ring; the ring shows only when focus arrived by Tab or
 * Backtab, a flag the focus events keep.
 */
#include "qm_floating_action_button.h"

#include "qm_theme.h"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

QmFloatingActionButton::QmFloatingActionButton(qreal size, QmAction onPressed, const QIcon &icon, QWidget *parent)
    : QAbstractButton(parent), _size(size)
{
    setIcon(icon);
    // Fixed to the side rounded up; painting uses the exact side, so 47.5 gives a 48 px widget
    // with a half-pixel strip left unpainted.
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Checked again at click time, since the action may have been replaced or emptied.
        if (_onPressed)
            _onPressed();
    });
    // Goes through setOnPressed, so the enabled state is set from the start.
    setOnPressed(std::move(onPressed));
}

void QmFloatingActionButton::setOnPressed(QmAction onPressed)
{
    _onPressed = std::move(onPressed);
    setEnabled(bool(_onPressed));
    update();
}

void QmFloatingActionButton::setOpacity(qreal opacity)
{
    opacity = qBound(0.0, opacity, 1.0);
    if (qFuzzyCompare(opacity, _opacity))
        return;
    _opacity = opacity;
    update();
}

QSize QmFloatingActionButton::sizeHint() const
{
    const int side = qCeil(_size);
    return QSize(side, side);
}

void QmFloatingActionButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(_opacity);
    const QRectF box(0, 0, _size, _size);
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    p.fillPath(shape, isEnabled() ? QmTheme::accent() : QmTheme::disabledGrey());
    if (isEnabled() && (isDown() || underMouse()))
        p.fillPath(shape, QColor(255, 255, 255, isDown() ? 46 : 22));
    // Example: side 48 gives a 36 px icon inset 6 px on each side.
    const qreal iconSide = _size * 0.75;
    const QRectF iconBox((_size - iconSide) / 2, (_size - iconSide) / 2, iconSide, iconSide);
    icon().paint(&p, iconBox.toAlignedRect(), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    if (hasFocus() && _keyboardFocus) {
        p.setPen(QPen(QmTheme::primary(), 1.5));
        p.setBrush(Qt::NoBrush);
        // Inset by half the 1.5 px pen width, so the whole stroke stays inside the button.
        p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
    }
}

void QmFloatingActionButton::focusInEvent(QFocusEvent *event)
{
    // Any other reason, such as a programmatic setFocus, leaves the ring off.
    _keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void QmFloatingActionButton::focusOutEvent(QFocusEvent *event)
{
    _keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}
