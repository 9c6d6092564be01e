#include "qm_vertical_battery_level_bar.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace {
constexpr int blockCount = 5;
}

QmVerticalBatteryLevelBar::QmVerticalBatteryLevelBar(int level, qreal width, qreal blockHeight, QWidget *parent)
    : QWidget(parent), blockPadding(width * 0.118), blockBorderRadius(width * 0.118), contactWidth(width * 0.176),
      marginContact((width - width * 0.176) / 2), _level(level), _width(width), _blockHeight(blockHeight)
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

// Layout: the terminal strip (blockPadding high) on top, then the case: a border of
// blockPadding around the blocks, which are blockPadding apart and from the border.
QRectF QmVerticalBatteryLevelBar::caseRect() const
{
    const qreal p = blockPadding;
    return QRectF(0, p, _width + 4 * p, blockCount * _blockHeight + (blockCount + 3) * p);
}

QSize QmVerticalBatteryLevelBar::sizeHint() const
{
    const QRectF c = caseRect();
    return QSize(qCeil(c.right()), qCeil(c.bottom()));
}

QRectF QmVerticalBatteryLevelBar::blockRect(int index) const
{
    const qreal p = blockPadding;
    const QRectF c = caseRect();
    const int fromTop = blockCount - 1 - index;
    return QRectF(c.left() + 2 * p, c.top() + 2 * p + fromTop * (_blockHeight + p), _width, _blockHeight);
}

QColor QmVerticalBatteryLevelBar::levelColour(int level)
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

QColor QmVerticalBatteryLevelBar::blockColour(int index) const
{
    if (_level > index && _level <= blockCount)
        return levelColour(_level);
    return Qt::transparent;
}

void QmVerticalBatteryLevelBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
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
        const QColor colour = blockColour(i);
        if (colour.alpha() == 0)
            continue;
        p.setBrush(colour);
        p.drawRoundedRect(blockRect(i), blockBorderRadius * 0.6, blockBorderRadius * 0.6);
    }

    // Terminal strip, centred over the case.
    const qreal contactLeft = c.left() + 2 * pad + marginContact;
    p.setBrush(borderColour());
    p.drawRoundedRect(QRectF(contactLeft, 0, contactWidth, pad + 0.5), pad * 0.4, pad * 0.4);
}
