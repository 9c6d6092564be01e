#pragma once

#include <QColor>
#include <QWidget>

// A battery of five blocks in a grey case with a terminal strip on top. Levels 1 to 5 light that
// many blocks from the bottom: red at 1, yellow at 2, green from 3. Any other level lights none.
class QmVerticalBatteryLevelBar : public QWidget
{
    Q_OBJECT
public:
    QmVerticalBatteryLevelBar(int level, qreal width, qreal blockHeight, QWidget *parent = nullptr);

    int level() const { return _level; }
    void setLevel(int level);

    const qreal blockPadding;
    const qreal blockBorderRadius;
    const qreal contactWidth;
    const qreal marginContact;

    // Geometry of block i (0 is the bottom one), and its colour (transparent when unlit).
    QRectF blockRect(int index) const;
    QColor blockColour(int index) const;
    static QColor levelColour(int level);

    static QColor caseColour() { return QColor(0xFFB7B7B7); }
    static QColor borderColour() { return QColor(0xFF848485); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRectF caseRect() const;

    int _level;
    qreal _width;
    qreal _blockHeight;
};
