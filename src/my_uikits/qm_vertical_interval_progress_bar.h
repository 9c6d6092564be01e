#pragma once

#include "qm_painted_meters.h"

#include <QWidget>

// A column of blocks lit from the bottom. The shown level walks one block per 50 ms towards the
// wanted level: from 0 when first shown, and from the previous wanted level after each change.
// The widget hosts a QmBlockMeter.
class QmVerticalIntervalProgressBar : public QWidget
{
    Q_OBJECT
public:
    QmVerticalIntervalProgressBar(int level, int blocks, qreal width, QWidget *parent = nullptr);

    int level() const { return _meter.level(); }
    int blocks() const { return _meter.blocks(); }
    int shownLevel() const { return _meter.shownLevel(); }
    bool isStepping() const { return _meter.isStepping(); }

    // A new wanted level: restarts the walk from the previous wanted level.
    void setLevel(int level) { _meter.setLevel(level, isVisible()); }

    QSize sizeHint() const override { return _meter.size(); }

    // Geometry of block i (0 is the bottom one).
    QRectF blockRect(int index) const { return _meter.blockRect(index); }

    static constexpr int stepMs = QmBlockMeter::stepMs;

signals:
    void shownLevelChanged(int shownLevel);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QmBlockMeter _meter;
};
