#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSize>

class QPainter;
class QTimer;
class QVariantAnimation;

// Meters without a widget of their own: the widget that holds them places them, paints them in
// its paintEvent and repaints their rectangle when `changed` is emitted. A Monitor tile shows
// four meters, and a page of 25 tiles was shown and painted far faster without a widget per
// meter. The meter widgets (QmVerticalSmoothProgressBar, QmVerticalIntervalProgressBar,
// QmVerticalBatteryLevelBar) are thin hosts of these.

// A grey box filled from the bottom in cyan to `value` of its height, with a red 2-pixel marker
// line whose bottom edge sits at `marker` of the height. Both are held to 0..1: whatever it is
// given, the meter paints inside its box (empty below its range, full above it). A new value runs a 100 ms ease-in-out
// transition from the previous value when the holder asks for it (while it is on screen).
class QmSmoothMeter : public QObject
{
    Q_OBJECT
public:
    QmSmoothMeter(qreal width, qreal height, qreal value, qreal marker, QObject *parent = nullptr);

    QSize size() const;
    qreal value() const { return _value; }
    qreal marker() const { return _marker; }
    // The fraction of the height filled now.
    qreal shownValue() const { return _shown; }
    bool isAnimating() const;

    // A new record. `animate`: the fill moves from the previous value; otherwise it jumps.
    void setValue(qreal value, qreal marker, bool animate);
    void setMarker(qreal marker);
    // Ends a running transition at its end value (the holder went off screen).
    void settle();

    void paint(QPainter &p, QPointF topLeft, qreal dpr) const;

    static constexpr int transitionMs = 100;

signals:
    void changed();

private:
    qreal _width;
    qreal _height;
    qreal _value;
    qreal _marker;
    qreal _shown = 0;
    QPointer<QVariantAnimation> _animation;
};

// A column of blocks lit from the bottom; the level is held to 0..blocks. The shown level walks one block per 50 ms towards the
// wanted level while the holder lets it run: from 0 at the first start, and from the previous
// wanted level after each change.
class QmBlockMeter : public QObject
{
    Q_OBJECT
public:
    QmBlockMeter(int level, int blocks, qreal width, QObject *parent = nullptr);

    QSize size() const;
    int level() const { return _level; }
    int blocks() const { return _blocks; }
    int shownLevel() const { return _shownLevel; }
    bool isStepping() const;

    // A new wanted level: the walk restarts from the previous wanted level (and runs when
    // `running`, the holder being on screen).
    void setLevel(int level, bool running);
    // The holder came on screen: the first time the walk starts from 0, later it carries on.
    void start();
    // The holder went off screen: the walk pauses where it is.
    void pause();

    // Geometry of block i (0 is the bottom one), from the meter's top left corner.
    QRectF blockRect(int index) const;

    void paint(QPainter &p, QPointF topLeft) const;

    static constexpr int stepMs = 50;

signals:
    void shownLevelChanged(int shownLevel);

private:
    void _run();
    void _tick();
    void _setShownLevel(int level);

    int _level;
    int _blocks;
    qreal _width;
    qreal _blockHeight;
    qreal _gap;
    int _shownLevel = 0;
    int _step = 1;
    bool _everStarted = false;
    QTimer *_timer = nullptr;
};

// A battery of five blocks in a grey case with a terminal strip on top: its geometry and its
// picture for a level. Levels 1 to 5 light that many blocks from the bottom: red at 1, yellow at
// 2, green from 3; any other level lights none.
struct QmBatteryLook {
    QmBatteryLook(qreal width, qreal blockHeight);

    qreal width;
    qreal blockHeight;
    qreal blockPadding;
    qreal blockBorderRadius;
    qreal contactWidth;
    qreal marginContact;

    QSize size() const;
    QRectF caseRect() const;
    QRectF blockRect(int index) const;
    static QColor blockColour(int level, int index);
    static QColor levelColour(int level);
    static QColor caseColour();
    static QColor borderColour();

    void paint(QPainter &p, QPointF topLeft, int level) const;

    static constexpr int blockCount = 5;
};
