/*
 * A square mute button drawn by hand, in layers: a rounded background in the state's colour, a
 * hover tint, a ripple spreading from the press point, then the mute picture. The disabled flag
 * both disables the widget and blocks the tap action, while muted only picks the colour. The
 * ripple animation is created on the first left press and stopped when the button hides.
 */
#include "qm_mute_button.h"

#include "qm_theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QtMath>

QmMuteButton::QmMuteButton(bool muted, bool disabled, qreal size, QmAction onTap, QWidget *parent)
    : QAbstractButton(parent), _size(size), _muted(muted), _disabled(disabled), _onTap(std::move(onTap)),
      _picture(QStringLiteral(":/assets/images/mute_on.png"))
{
    // The button is fixed at the ceiling of the size, so 40.5 gives 41 x 41.
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setEnabled(!_disabled);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The flag is tested here as well, so the action is dropped whenever _disabled is set.
        if (!_disabled && _onTap)
            _onTap();
    });
}

void QmMuteButton::setMuted(bool muted)
{
    if (muted == _muted)
        return;
    _muted = muted;
    update();
}

void QmMuteButton::setMuteDisabled(bool disabled)
{
    if (disabled == _disabled)
        return;
    _disabled = disabled;
    setEnabled(!disabled);
    update();
}

void QmMuteButton::setOnTap(QmAction onTap)
{
    _onTap = std::move(onTap);
}

QColor QmMuteButton::backgroundColour() const
{
    // Disabled is checked first, so a muted button that is disabled shows grey.
    if (_disabled)
        return QmTheme::disabledGrey();
    return _muted ? QmTheme::amber() : QmTheme::accent();
}

QSize QmMuteButton::sizeHint() const
{
    const int side = qCeil(_size);
    return QSize(side, side);
}

void QmMuteButton::mousePressEvent(QMouseEvent *event)
{
    QAbstractButton::mousePressEvent(event);
    // The base handler always runs first, so the button's own press handling is kept; only the
    // ripple is limited to enabled left presses.
    if (_disabled || event->button() != Qt::LeftButton)
        return;
    _rippleCentre = event->position();
    if (!_rippleAnimation) {
        _rippleAnimation = new QVariantAnimation(this);
        _rippleAnimation->setDuration(200);
        _rippleAnimation->setStartValue(0.0);
        _rippleAnimation->setEndValue(1.0);
        connect(_rippleAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            _ripple = v.toReal();
            update();
        });
        connect(_rippleAnimation, &QVariantAnimation::finished, this, [this] {
            // -1 marks the ripple as idle, so paintEvent skips the wave.
            _ripple = -1;
            update();
        });
    }
    // Stopping first makes a press during a running ripple begin a new one at 0 from the new
    // point.
    _rippleAnimation->stop();
    _rippleAnimation->start();
}

void QmMuteButton::hideEvent(QHideEvent *event)
{
    if (_rippleAnimation)
        _rippleAnimation->stop();
    // Reset so a half-run wave is not painted when the button is shown again.
    _ripple = -1;
    QAbstractButton::hideEvent(event);
}

void QmMuteButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, _size, _size);
    // For example, size 48 gives corners of radius 8.
    const qreal radius = _size / 6.0;
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    p.fillPath(shape, backgroundColour());
    if (!_disabled && underMouse())
        p.fillPath(shape, QColor(255, 255, 255, 20));
    if (_ripple >= 0) {
        p.save();
        p.setClipPath(shape);
        // The diagonal is the farthest any point of the box can be from the press point, so by the
        // end the wave covers the whole box wherever it started.
        const qreal reach = std::hypot(_size, _size);
        // The wave fades as it grows: alpha 70 at the start, 35 halfway and 0 at the end.
        QColor wave(255, 255, 255, int(70 * (1.0 - _ripple)));
        p.setPen(Qt::NoPen);
        p.setBrush(wave);
        p.drawEllipse(_rippleCentre, reach * _ripple, reach * _ripple);
        p.restore();
    }
    // The picture fills 72 % of the box, centred: size 50 gives a 36-pixel picture at offset 7.
    const qreal side = _size * 0.72;
    const QRectF pictureBox((_size - side) / 2, (_size - side) / 2, side, side);
    // The opacity is set after the background and ripple are drawn, so only the picture is dimmed.
    if (_disabled)
        p.setOpacity(0.45);
    p.drawPixmap(pictureBox, _picture, QRectF(_picture.rect()));
}
