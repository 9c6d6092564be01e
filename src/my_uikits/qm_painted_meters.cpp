#include "qm_painted_meters.h"

#include "qm_theme.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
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

// The smooth meter's box unlit or fully lit, drawn once per size and pixel ratio and shared by
// every meter of that size.
const QPixmap &smoothLook(QSize size, qreal dpr, bool lit)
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

// A fraction of the meter's height held to the meter: a reading below its zero shows it empty,
// one above its full scale full, one that is not a number empty.
qreal withinMeter(qreal fraction)
{
    return fraction > 0 ? qMin<qreal>(fraction, 1.0) : 0.0;
}

} // namespace

// --- QmSmoothMeter ---

QmSmoothMeter::QmSmoothMeter(qreal width, qreal height, qreal value, qreal marker, QObject *parent)
    : QObject(parent), _width(width), _height(height), _value(withinMeter(value)), _marker(withinMeter(marker))
{
}

QSize QmSmoothMeter::size() const
{
    return QSize(qCeil(_width), qCeil(_height));
}

bool QmSmoothMeter::isAnimating() const
{
    return _animation && _animation->state() == QAbstractAnimation::Running;
}

void QmSmoothMeter::setValue(qreal value, qreal marker, bool animate)
{
    value = withinMeter(value);
    marker = withinMeter(marker);
    const qreal previous = _value;
    _value = value;
    _marker = marker;
    if (!animate) {
        if (_animation)
            _animation->stop();
        _shown = value;
        emit changed();
        return;
    }
    if (!_animation) {
        _animation = new QVariantAnimation(this);
        _animation->setDuration(transitionMs);
        _animation->setEasingCurve(easeInOut());
        connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            _shown = v.toReal();
            emit changed();
        });
    }
    _animation->stop();
    _animation->setStartValue(previous);
    _animation->setEndValue(value);
    _shown = previous;
    _animation->start();
    emit changed();
}

void QmSmoothMeter::setMarker(qreal marker)
{
    marker = withinMeter(marker);
    if (marker == _marker)
        return;
    _marker = marker;
    emit changed();
}

void QmSmoothMeter::settle()
{
    if (_animation && _animation->state() == QAbstractAnimation::Running) {
        _animation->stop();
        _shown = _value;
        emit changed();
    }
}

void QmSmoothMeter::paint(QPainter &p, QPointF topLeft, qreal dpr) const
{
    // The rounded box unlit, then the lit box's lower part over it: two blits of pictures shared
    // by every meter of this size, where clipping each paint to a rounded path cost a path fill.
    const QSize box = size();
    p.drawPixmap(topLeft, smoothLook(box, dpr, false));
    const qreal fill = withinMeter(_shown) * _height;
    if (fill > 0) {
        const QPixmap &lit = smoothLook(box, dpr, true);
        const QRectF source(0, _height - fill, _width, fill);
        p.drawPixmap(source.translated(topLeft), lit, QRectF(source.topLeft() * dpr, source.size() * dpr));
    }
    // At the top of the scale the line lies just inside the box, not above it.
    const qreal markerTop = qBound<qreal>(0, _height - _marker * _height - 2, _height - 2);
    p.fillRect(QRectF(0, markerTop, _width, 2).translated(topLeft), QColor(0xFFFF1744));
}

// --- QmBlockMeter ---

QmBlockMeter::QmBlockMeter(int level, int blocks, qreal width, QObject *parent)
    : QObject(parent), _level(qBound(0, level, qMax(0, blocks))), _blocks(qMax(0, blocks)), _width(width), _blockHeight(width * 0.605), _gap(width * 0.09)
{
}

QSize QmBlockMeter::size() const
{
    return QSize(qCeil(_width), qCeil(_blocks * (_gap + _blockHeight)));
}

QRectF QmBlockMeter::blockRect(int index) const
{
    // Stacked top to bottom from the highest index; each block has its gap above it.
    const int fromTop = _blocks - 1 - index;
    return QRectF(0, fromTop * (_gap + _blockHeight) + _gap, _width, _blockHeight);
}

bool QmBlockMeter::isStepping() const
{
    return _timer && _timer->isActive();
}

void QmBlockMeter::setLevel(int level, bool running)
{
    if (_timer)
        _timer->stop();
    level = qBound(0, level, _blocks);
    const int previous = _level;
    _level = level;
    _setShownLevel(previous);
    if (level == previous) {
        _setShownLevel(level);
        return;
    }
    _step = level < previous ? -1 : 1;
    if (running)
        _run();
}

void QmBlockMeter::start()
{
    if (!_everStarted) {
        _everStarted = true;
        _setShownLevel(0);
        _step = 1;
        if (_level > 0)
            _run();
        return;
    }
    // Back on screen: carry on towards the wanted level.
    if (_shownLevel != _level) {
        _step = _level < _shownLevel ? -1 : 1;
        _run();
    }
}

void QmBlockMeter::pause()
{
    if (_timer)
        _timer->stop();
}

void QmBlockMeter::_run()
{
    if (!_timer) {
        _timer = new QTimer(this);
        _timer->setTimerType(Qt::PreciseTimer);
        _timer->setInterval(stepMs);
        connect(_timer, &QTimer::timeout, this, &QmBlockMeter::_tick);
    }
    _timer->start();
}

void QmBlockMeter::_tick()
{
    if ((_step > 0 && _shownLevel < _level) || (_step < 0 && _shownLevel > _level))
        _setShownLevel(_shownLevel + _step);
    else
        _timer->stop();
}

void QmBlockMeter::_setShownLevel(int level)
{
    if (level == _shownLevel)
        return;
    _shownLevel = level;
    emit shownLevelChanged(level);
}

void QmBlockMeter::paint(QPainter &p, QPointF topLeft) const
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < _blocks; ++i) {
        p.setBrush(i < _shownLevel ? QmTheme::meterLit() : QmTheme::meterUnlit());
        p.drawRoundedRect(blockRect(i).translated(topLeft), _gap, _gap);
    }
    p.restore();
}

// --- QmBatteryLook ---

QmBatteryLook::QmBatteryLook(qreal width_, qreal blockHeight_)
    : width(width_), blockHeight(blockHeight_), blockPadding(width_ * 0.118), blockBorderRadius(width_ * 0.118),
      contactWidth(width_ * 0.176), marginContact((width_ - width_ * 0.176) / 2)
{
}

// Layout: the terminal strip (blockPadding high) on top, then the case: a border of
// blockPadding around the blocks, which are blockPadding apart and from the border.
QRectF QmBatteryLook::caseRect() const
{
    const qreal p = blockPadding;
    return QRectF(0, p, width + 4 * p, blockCount * blockHeight + (blockCount + 3) * p);
}

QSize QmBatteryLook::size() const
{
    const QRectF c = caseRect();
    return QSize(qCeil(c.right()), qCeil(c.bottom()));
}

QRectF QmBatteryLook::blockRect(int index) const
{
    const qreal p = blockPadding;
    const QRectF c = caseRect();
    const int fromTop = blockCount - 1 - index;
    return QRectF(c.left() + 2 * p, c.top() + 2 * p + fromTop * (blockHeight + p), width, blockHeight);
}

QColor QmBatteryLook::levelColour(int level)
{
    switch (level) {
    case 1:
        return QColor(0xFFFF370C);
    case 2:
        return QColor(0xFFFCE300);
    default:
        return QColor(0xFF26B00E);
    }
}

QColor QmBatteryLook::blockColour(int level, int index)
{
    if (level > index && level <= blockCount)
        return levelColour(level);
    return Qt::transparent;
}

QColor QmBatteryLook::caseColour()
{
    return QColor(0xFFB7B7B7);
}

QColor QmBatteryLook::borderColour()
{
    return QColor(0xFF848485);
}

void QmBatteryLook::paint(QPainter &p, QPointF topLeft, int level) const
{
    p.save();
    p.translate(topLeft);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal pad = blockPadding;
    const QRectF c = caseRect();

    // Case: the border colour outside, the case colour inside it.
    const qreal outerRadius = 2 * blockBorderRadius;
    p.setBrush(borderColour());
    p.drawRoundedRect(c, outerRadius, outerRadius);
    p.setBrush(caseColour());
    const qreal innerRadius = qMax<qreal>(0, outerRadius - pad);
    p.drawRoundedRect(c.adjusted(pad, pad, -pad, -pad), innerRadius, innerRadius);

    for (int i = 0; i < blockCount; ++i) {
        const QColor colour = blockColour(level, i);
        if (colour.alpha() == 0)
            continue;
        p.setBrush(colour);
        p.drawRoundedRect(blockRect(i), blockBorderRadius * 0.6, blockBorderRadius * 0.6);
    }

    // Terminal strip, centred over the case.
    const qreal contactLeft = c.left() + 2 * pad + marginContact;
    p.setBrush(borderColour());
    p.drawRoundedRect(QRectF(contactLeft, 0, contactWidth, pad + 0.5), pad * 0.4, pad * 0.4);
    p.restore();
}
