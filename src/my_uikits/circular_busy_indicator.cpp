/*
 * A spinner widget whose arc grows and shrinks while the whole ring turns, with an optional label
 * in its centre. showEvent creates the two looping animations if needed and starts them. Each ring
 * tick stores a phase and repaints, paintEvent draws the arc from that phase, and hideEvent
 * destroys the animations again.
 */
#include "circular_busy_indicator.h"

#include "qm_theme.h"

#include <QPainter>
#include <QVariantAnimation>
#include <QtMath>

CircularBusyIndicator::CircularBusyIndicator(const QString &label, QWidget *parent, qreal size, const QColor &colour,
                                             qreal strokeWidth, qreal fontSize, const QColor &labelColour)
    : QWidget(parent), _label(label), _size(size), _colour(colour), _strokeWidth(strokeWidth), _fontSize(fontSize),
      _labelColour(labelColour)
{
    // The widget's size is fixed at construction; a size of 46.5 rounds up to a 47 x 47 square.
    setFixedSize(sizeHint());
}

void CircularBusyIndicator::setLabel(const QString &label)
{
    if (label == _label)
        return;
    _label = label;
    update();
}

bool CircularBusyIndicator::isAnimating() const
{
    // The pointers are guarded, so after hideEvent they are null and this reports false.
    return _ring && _ring->state() == QAbstractAnimation::Running;
}

QSize CircularBusyIndicator::sizeHint() const
{
    const int side = qCeil(_size);
    return QSize(side, side);
}

void CircularBusyIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_ring) {
        _ring = new QVariantAnimation(this);
        _ring->setStartValue(0.0);
        _ring->setEndValue(1.0);
        // One full phase takes 5332 ms and loops forever; each tick stores the phase and schedules
        // a repaint.
        _ring->setDuration(1333 * 4);
        _ring->setLoopCount(-1);
        connect(_ring, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            _phase = v.toReal();
            update();
        });
    }
    if (!_clock) {
        _clock = new QVariantAnimation(this);
        _clock->setStartValue(0.0);
        _clock->setEndValue(1.0);
        _clock->setDuration(6000);
        _clock->setLoopCount(-1);
    }
    _ring->start();
    _clock->start();
}

void CircularBusyIndicator::hideEvent(QHideEvent *event)
{
    // Released when the spinner leaves the screen.
    delete _ring;
    // Deleting nulls the guarded pointers, so the next show builds fresh animations. The phase
    // keeps its last value until the new animation ticks.
    delete _clock;
    QWidget::hideEvent(event);
}

void CircularBusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half the stroke plus one pixel keeps the pen inside the widget: stroke 4 on size 46 gives a
    // 40 x 40 ring at offset 3.
    const qreal inset = _strokeWidth / 2 + 1;
    const QRectF ring(inset, inset, _size - 2 * inset, _size - 2 * inset);

    // Four growth cycles per turn: the arc's head runs ahead in the first half of a cycle, its
    // tail catches up in the second, while the whole ring keeps turning.
    const qreal cycles = _phase * 4;
    const int cycle = int(cycles);
    // Example: phase 0.3 gives cycles 1.2, cycle 1 and t 0.2; head is ease(0.4) × 270 ≈ 69.1°,
    // tail is 0, rotation is 216 + 270 = 486° and span is ≈ 69.1°.
    const qreal t = cycles - cycle;
    auto ease = [](qreal x) { return x < 0.5 ? 4 * x * x * x : 1 - std::pow(-2 * x + 2, 3) / 2; };
    const qreal head = ease(qMin<qreal>(1, t * 2)) * 270;
    const qreal tail = ease(qMax<qreal>(0, t * 2 - 1)) * 270;
    // Adding cycle × 270 makes each cycle start where the previous tail ended (k × 270 + 270
    // equals (k + 1) × 270 + 0), so the arc does not jump.
    const qreal rotation = _phase * 360 * 2 + cycle * 270 + tail;
    // The 10° floor keeps a visible arc when the head and tail meet at a cycle's ends.
    const qreal span = qMax<qreal>(10, head - tail);

    QPen pen(_colour, _strokeWidth);
    pen.setCapStyle(Qt::SquareCap);
    p.setPen(pen);
    // Qt angles are in 1/16 degree and run counter-clockwise from 3 o'clock. Negating them turns
    // the arc clockwise, and the 90° shift puts rotation 0 at 12 o'clock.
    p.drawArc(ring, int(-(rotation - 90) * 16), int(-span * 16));

    if (!_label.isEmpty()) {
        p.setPen(_labelColour);
        p.setFont(QmTheme::font(_fontSize, QFont::Medium));
        p.drawText(QRectF(0, 0, _size, _size), Qt::AlignCenter, _label);
    }
}
