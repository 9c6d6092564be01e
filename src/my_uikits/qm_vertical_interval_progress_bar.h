#pragma once

#include <QPointer>
#include <QWidget>

class QTimer;

// A column of blocks lit from the bottom. The shown level walks one block per 50 ms towards the
// wanted level: from 0 when first shown, and from the previous wanted level after each change.
class QmVerticalIntervalProgressBar : public QWidget
{
    Q_OBJECT
public:
    QmVerticalIntervalProgressBar(int level, int blocks, qreal width, QWidget *parent = nullptr);

    int level() const { return _level; }
    int blocks() const { return _blocks; }
    int shownLevel() const { return _shownLevel; }
    bool isStepping() const;

    // A new wanted level: restarts the walk from the previous wanted level.
    void setLevel(int level);

    QSize sizeHint() const override;

    // Geometry of block i (0 is the bottom one).
    QRectF blockRect(int index) const;

    static constexpr int stepMs = 50;

signals:
    void shownLevelChanged(int shownLevel);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void reCalculateSize();
    void _startUpdateTimer();
    void _stopUpdateTimer();
    void _tick();
    void setShownLevel(int level);

    int _level;
    int _blocks;
    qreal _width;
    qreal _blockHeight = 0;
    qreal _gap = 0;
    int _shownLevel = 0;
    int _step = 1;
    bool _everShown = false;
    QPointer<QTimer> _timer;
};
