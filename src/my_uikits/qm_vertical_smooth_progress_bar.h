#pragma once

#include "qm_painted_meters.h"

#include <QWidget>

// A grey box filled from the bottom in cyan to `value` of its height, with a red 2-pixel marker
// line whose bottom edge sits at `marker` of the height. The fill starts empty when first shown;
// each new value runs a 100 ms ease-in-out transition from the previous value to the new one.
// The widget hosts a QmSmoothMeter.
class QmVerticalSmoothProgressBar : public QWidget
{
    Q_OBJECT
public:
    QmVerticalSmoothProgressBar(qreal width, qreal height, qreal value, qreal marker, QWidget *parent = nullptr);

    qreal value() const { return _meter.value(); }
    qreal marker() const { return _meter.marker(); }
    // The fraction of the height filled now.
    qreal shownValue() const { return _meter.shownValue(); }
    bool isAnimating() const { return _meter.isAnimating(); }

    // A new record: value and marker. The fill moves from the previous value to the new one.
    void setValue(qreal value, qreal marker);
    void setValue(qreal value) { setValue(value, _meter.marker()); }
    void setMarker(qreal marker) { _meter.setMarker(marker); }

    QSize sizeHint() const override { return _meter.size(); }

    static constexpr int transitionMs = QmSmoothMeter::transitionMs;

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QmSmoothMeter _meter;
};
