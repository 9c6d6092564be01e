#pragma once

#include <QPointer>
#include <QWidget>

class QVariantAnimation;

// A grey box filled from the bottom in cyan to `value` of its height, with a red 2-pixel marker
// line whose bottom edge sits at `marker` of the height. The fill starts empty when first shown;
// each new value runs a 100 ms ease-in-out transition from the previous value to the new one.
class QmVerticalSmoothProgressBar : public QWidget
{
    Q_OBJECT
public:
    QmVerticalSmoothProgressBar(qreal width, qreal height, qreal value, qreal marker, QWidget *parent = nullptr);

    qreal value() const { return _value; }
    qreal marker() const { return _marker; }
    // The fraction of the height filled now.
    qreal shownValue() const { return _shown; }
    bool isAnimating() const;

    // A new record: value and marker. The fill moves from the previous value to the new one.
    void setValue(qreal value, qreal marker);
    void setValue(qreal value) { setValue(value, _marker); }
    void setMarker(qreal marker);

    QSize sizeHint() const override;

    static constexpr int transitionMs = 100;

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // The box unlit or fully lit, drawn once per size and pixel ratio.
    static const QPixmap &look(QSize size, qreal dpr, bool lit);

    qreal _width;
    qreal _height;
    qreal _value;
    qreal _marker;
    qreal _shown = 0;
    QPointer<QVariantAnimation> _animation;
};
