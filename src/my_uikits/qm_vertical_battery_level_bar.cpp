/*
 * Wraps a QmBatteryLook: the widget is fixed to the look's size, repaints only when the level
 * changes, and has the look draw everything from its top-left corner.
 */
#include "qm_vertical_battery_level_bar.h"

#include <QPainter>

QmVerticalBatteryLevelBar::QmVerticalBatteryLevelBar(int level, qreal width, qreal blockHeight, QWidget *parent)
    : QWidget(parent), look(width, blockHeight), _level(level)
{
    setFixedSize(sizeHint());
}

void QmVerticalBatteryLevelBar::setLevel(int level)
{
    if (level == _level)
        return;
    _level = level;
    update();
}

void QmVerticalBatteryLevelBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    look.paint(p, QPointF(0, 0), _level);
}
