/*
 * Hosts a QmBlockMeter and ties its stepping to visibility: showing starts it and hiding pauses
 * it. Each step of the shown level repaints the widget and is passed on as shownLevelChanged.
 */
#include "qm_vertical_interval_progress_bar.h"

#include <QPainter>

QmVerticalIntervalProgressBar::QmVerticalIntervalProgressBar(int level, int blocks, qreal width, QWidget *parent)
    : QWidget(parent), _meter(level, blocks, width)
{
    setFixedSize(sizeHint());
    connect(&_meter, &QmBlockMeter::shownLevelChanged, this, [this](int shown) {
        update();
        emit shownLevelChanged(shown);
    });
}

void QmVerticalIntervalProgressBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _meter.start();
}

void QmVerticalIntervalProgressBar::hideEvent(QHideEvent *event)
{
    _meter.pause();
    QWidget::hideEvent(event);
}

void QmVerticalIntervalProgressBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    _meter.paint(p, QPointF(0, 0));
}
