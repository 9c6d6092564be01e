/*
 * Paints a push button through a style painter at an opacity kept between 0 and 1; setOpacity
 * clamps the value and repaints only when it changes.
 */
#include "qm_fading_button.h"

#include <QStyleOptionButton>
#include <QStylePainter>

QmFadingButton::QmFadingButton(const QString &text, QWidget *parent) : QPushButton(text, parent) {}

void QmFadingButton::setOpacity(qreal opacity)
{
    opacity = qBound(0.0, opacity, 1.0);
    // An unchanged value skips the repaint.
    if (qFuzzyCompare(opacity, _opacity))
        return;
    _opacity = opacity;
    update();
}

void QmFadingButton::paintEvent(QPaintEvent *)
{
    // As QPushButton paints itself, through the painter's opacity.
    QStylePainter p(this);
    // Set before drawing, so frame, background and label are all drawn at this opacity.
    p.setOpacity(_opacity);
    QStyleOptionButton option;
    // Fills the option as QPushButton itself would, so style sheets and states still apply.
    initStyleOption(&option);
    p.drawControl(QStyle::CE_PushButton, option);
}
