#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

// A square with an endlessly turning progress ring and a label centred over it. Its animations
// run only while it is on screen.
class CircularBusyIndicator : public QWidget
{
    Q_OBJECT
public:
    explicit CircularBusyIndicator(const QString &label = QString(), QWidget *parent = nullptr, qreal size = 46,
                                   const QColor &colour = QColor(0xFFA0F0FE), qreal strokeWidth = 4,
                                   qreal fontSize = 12, const QColor &labelColour = Qt::white);

    QString label() const { return _label; }
    void setLabel(const QString &label);
    bool isAnimating() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QString _label;
    qreal _size;
    QColor _colour;
    qreal _strokeWidth;
    qreal _fontSize;
    QColor _labelColour;
    qreal _phase = 0; // 0..1 over one turn of the ring
    QPointer<QVariantAnimation> _ring;
    // A 6-second repeating clock kept for the spinner's lifetime on screen; nothing draws from it.
    QPointer<QVariantAnimation> _clock;
};
