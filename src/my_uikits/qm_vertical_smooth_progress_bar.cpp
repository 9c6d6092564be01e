#include "qm_vertical_smooth_progress_bar.h"

#include "qm_theme.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QtMath>

namespace {

// The classic ease-in-out cubic Bézier (0.42, 0) (0.58, 1).
QEasingCurve easeInOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

} // namespace

QmVerticalSmoothProgressBar::QmVerticalSmoothProgressBar(qreal width, qreal height, qreal value, qreal marker,
                                                         QWidget *parent)
    : QWidget(parent), _width(width), _height(height), _value(value), _marker(marker)
{
    setFixedSize(sizeHint());
}

QSize QmVerticalSmoothProgressBar::sizeHint() const
{
    return QSize(qCeil(_width), qCeil(_height));
}

bool QmVerticalSmoothProgressBar::isAnimating() const
{
    return _animation && _animation->state() == QAbstractAnimation::Running;
}

void QmVerticalSmoothProgressBar::setValue(qreal value, qreal marker)
{
    const qreal previous = _value;
    _value = value;
    _marker = marker;
    if (!isVisible()) {
        // Off screen nothing animates; the new value is there when the meter shows again.
        _shown = value;
        update();
        return;
    }
    if (!_animation) {
        _animation = new QVariantAnimation(this);
        _animation->setDuration(transitionMs);
        _animation->setEasingCurve(easeInOut());
        connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            _shown = v.toReal();
            update();
        });
    }
    _animation->stop();
    _animation->setStartValue(previous);
    _animation->setEndValue(value);
    _shown = previous;
    _animation->start();
    update();
}

void QmVerticalSmoothProgressBar::setMarker(qreal marker)
{
    if (marker == _marker)
        return;
    _marker = marker;
    update();
}

void QmVerticalSmoothProgressBar::hideEvent(QHideEvent *event)
{
    if (_animation) {
        _animation->stop();
        _shown = _animation->endValue().toReal();
    }
    QWidget::hideEvent(event);
}

void QmVerticalSmoothProgressBar::paintEvent(QPaintEvent *)
{
    // The rounded box unlit, then the lit box's lower part over it: two blits of pictures shared
    // by every meter of this size, where clipping each paint to a rounded path cost a path fill.
    QPainter p(this);
    const qreal dpr = devicePixelRatioF();
    const QSize size(qCeil(_width), qCeil(_height));
    p.drawPixmap(0, 0, look(size, dpr, false));
    const qreal fill = qBound<qreal>(0, _shown, 1.0) * _height;
    if (fill > 0) {
        const QPixmap &lit = look(size, dpr, true);
        const QRectF target(0, _height - fill, _width, fill);
        p.drawPixmap(target, lit, QRectF(target.topLeft() * dpr, target.size() * dpr));
    }
    const qreal markerBottom = _height - _marker * _height;
    p.fillRect(QRectF(0, markerBottom - 2, _width, 2), QColor(0xFFFF1744));
}

const QPixmap &QmVerticalSmoothProgressBar::look(QSize size, qreal dpr, bool lit)
{
    static QPixmap cached[2];
    QPixmap &pm = cached[lit ? 1 : 0];
    if (pm.isNull() || pm.deviceIndependentSize().toSize() != size || pm.devicePixelRatio() != dpr) {
        pm = QPixmap(size * dpr);
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(lit ? QmTheme::meterLit() : QmTheme::meterUnlit());
        const qreal radius = size.width() / 8.0;
        p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
    }
    return pm;
}
