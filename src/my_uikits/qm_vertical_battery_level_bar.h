#pragma once

#include "qm_painted_meters.h"

#include <QColor>
#include <QWidget>

// A battery of five blocks in a grey case with a terminal strip on top. Levels 1 to 5 light that
// many blocks from the bottom: red at 1, yellow at 2, green from 3. Any other level lights none.
// The widget shows a QmBatteryLook.
class QmVerticalBatteryLevelBar : public QWidget
{
    Q_OBJECT
public:
    QmVerticalBatteryLevelBar(int level, qreal width, qreal blockHeight, QWidget *parent = nullptr);

    int level() const { return _level; }
    void setLevel(int level);

    const QmBatteryLook look;

    // Geometry of block i (0 is the bottom one), and its colour (transparent when unlit).
    QRectF blockRect(int index) const { return look.blockRect(index); }
    QColor blockColour(int index) const { return QmBatteryLook::blockColour(_level, index); }
    static QColor levelColour(int level) { return QmBatteryLook::levelColour(level); }

    static QColor caseColour() { return QmBatteryLook::caseColour(); }
    static QColor borderColour() { return QmBatteryLook::borderColour(); }

    QSize sizeHint() const override { return look.size(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int _level;
};
