/*
 * Shows one digit that counts from 0 to 9 over and over while the widget is visible. The animation
 * is created on the first show and runs from 0 to 10 over 800 ms, and its value is turned into the
 * digit. The widget repaints only when the digit changes, and hiding stops the animation.
 */
#include "qm_loading_text.h"

#include <QPainter>
#include <QVariantAnimation>
#include <QtMath>

QmLoadingText::QmLoadingText(const QFont &font, const QColor &colour, QWidget *parent)
    : QWidget(parent), _colour(colour)
{
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString QmLoadingText::currentText() const
{
    // -1 means no tick has arrived yet, so the text stays empty.
    return _digit < 0 ? QString() : QString::number(_digit);
}

bool QmLoadingText::isAnimating() const
{
    return _animation && _animation->state() == QAbstractAnimation::Running;
}

QSize QmLoadingText::sizeHint() const
{
    const QFontMetrics fm(font());
    // The width is one "0" plus 2 spare pixels, and the height is one line of the font.
    return QSize(fm.horizontalAdvance(QStringLiteral("0")) + 2, fm.height());
}

void QmLoadingText::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_animation) {
        _animation = new QVariantAnimation(this);
        _animation->setDuration(800);
        _animation->setStartValue(0.0);
        _animation->setEndValue(10.0);
        _animation->setLoopCount(-1);
        connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            // A value of 3.7 gives digit 3, so each digit lasts 80 ms; the end value 10 wraps to 0
            // through the modulo.
            const int digit = int(std::floor(value.toReal())) % 10;
            if (digit != _digit) {
                _digit = digit;
                update();
            }
        });
    }
    // start runs from 0 again on each show.
    _animation->start();
}

void QmLoadingText::hideEvent(QHideEvent *event)
{
    if (_animation)
        _animation->stop();
    QWidget::hideEvent(event);
}

void QmLoadingText::paintEvent(QPaintEvent *)
{
    if (_digit < 0)
        return;
    QPainter p(this);
    p.setPen(_colour);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, currentText());
}
