#pragma once

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

// A rolling placeholder: starts empty, then shows the digits 0 to 9 in turn, one every 80 ms,
// driven by an 800 ms animation from 0 to 10 that repeats while the text is on screen.
class QmLoadingText : public QWidget
{
    Q_OBJECT
public:
    explicit QmLoadingText(const QFont &font, const QColor &colour = Qt::white, QWidget *parent = nullptr);

    // The text drawn now: "" before the animation first ticks, then one digit.
    QString currentText() const;
    bool isAnimating() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QColor _colour;
    int _digit = -1;
    QPointer<QVariantAnimation> _animation;
};
