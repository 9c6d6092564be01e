/*
 * Draws and animates an on/off switch whose value is set only by its owner: a click runs the
 * stored action, and setOn moves _position from where it is now towards 0 or 1. paintEvent turns
 * _position into both the thumb's place and its size. A slide runs only while the widget is
 * visible; hiding stops it and snaps _position to the value, so a switch never reappears with a
 * half-slid thumb.
 */
#include "qm_switch.h"

#include "qm_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

QmSwitch::QmSwitch(bool on, QmAction onToggle, QWidget *parent)
    : QAbstractButton(parent), _on(on), _position(on ? 1 : 0)
{
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Connected before the action is stored, and the lambda reads _onToggle at click time, so a
    // later setOnToggle swaps the action without reconnecting.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_onToggle)
            _onToggle();
    });
    setOnToggle(std::move(onToggle));
}

void QmSwitch::setOnToggle(QmAction onToggle)
{
    _onToggle = std::move(onToggle);
    // A switch without an action is disabled, which blocks clicks and makes paintEvent use the
    // grey colours.
    setEnabled(bool(_onToggle));
    update();
}

void QmSwitch::setOn(bool on)
{
    if (on == _on)
        return;
    _on = on;
    // Stopping deletes the old animation (DeleteWhenStopped) and clears the QPointer; the new one
    // starts from the current _position, so reversing mid-slide does not jump.
    if (_animation)
        _animation->stop();
    if (!isVisible()) {
        _position = on ? 1 : 0;
        update();
        return;
    }
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(150);
    animation->setStartValue(_position);
    animation->setEndValue(on ? 1.0 : 0.0);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _position = v.toReal();
        update();
    });
    _animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void QmSwitch::hideEvent(QHideEvent *event)
{
    if (_animation)
        _animation->stop();
    _position = _on ? 1 : 0;
    QAbstractButton::hideEvent(event);
}

void QmSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(1, 1, width() - 2, height() - 2);
    const qreal radius = track.height() / 2;
    QColor trackColour = _on ? QmTheme::accent() : QmTheme::surfaceHigh();
    QColor thumbColour = _on ? QmTheme::onAccent() : QmTheme::onSurfaceVariant();
    if (!isEnabled()) {
        trackColour = QmTheme::disabledGrey();
        thumbColour = QmTheme::meterUnlit();
    }
    // When on, the outline matches the track; when off, it is a grey ring around the darker track.
    p.setPen(QPen(_on ? trackColour : QmTheme::onSurfaceVariant(), 1.5));
    p.setBrush(trackColour);
    p.drawRoundedRect(track.adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
    const qreal small = track.height() * 0.5;
    const qreal large = track.height() * 0.75;
    // The thumb grows as it moves on: at the 52 by 32 size hint the track is 30 high, so d runs
    // from 15 when off to 22.5 when on.
    const qreal d = small + (large - small) * _position;
    const qreal left = track.left() + radius;
    const qreal right = track.right() - radius;
    const QPointF centre(left + (right - left) * _position, track.center().y());
    p.setPen(Qt::NoPen);
    p.setBrush(thumbColour);
    p.drawEllipse(centre, d / 2, d / 2);
}
