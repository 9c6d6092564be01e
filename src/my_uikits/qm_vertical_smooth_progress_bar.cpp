/*
 * Hosts a QmSmoothMeter whose changed signal repaints the widget. setValue animates only while the
 * widget is visible, and hiding settles the meter so no transition is left part-way. Painting
 * passes the device pixel ratio along with the top-left corner.
 */
#include "qm_vertical_smooth_progress_bar.h"

#include <QPainter>

QmVerticalSmoothProgressBar::QmVerticalSmoothProgressBar(qreal width, qreal height, qreal value, qreal marker,
                                                         QWidget *parent)
    : QWidget(parent), _meter(width, height, value, marker)
{
    setFixedSize(sizeHint());
    connect(&_meter, &QmSmoothMeter::changed, this, qOverload<>(&QWidget::update));
}

void QmVerticalSmoothProgressBar::setValue(qreal value, qreal marker)
{
    // Off screen nothing animates; the new value is there when the meter shows again.
    _meter.setValue(value, marker, isVisible());
}

void QmVerticalSmoothProgressBar::hideEvent(QHideEvent *event)
{
    _meter.settle();
    QWidget::hideEvent(event);
}

void QmVerticalSmoothProgressBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    _meter.paint(p, QPointF(0, 0), devicePixelRatioF());
}
