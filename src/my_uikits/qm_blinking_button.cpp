/*
 * Draws a button whose colours swap between accent and on-accent while blinking, with each swap
 * eased by an animation. _commonInit decides from the blinking flag and visibility whether to run
 * the repeating blink timer or stop it and ease back to normal; it runs on each show and after
 * setBlinking and setOnPressed. Each tick flips _inverted through animateTo, which animates _look
 * between 0 and 1, and paintEvent mixes its colours by _look. Hiding stops both timer and
 * animation, and presses call the action only while the timer is not running.
 */
#include "qm_blinking_button.h"

#include "qm_theme.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>
#include <QtMath>

namespace {

QColor mix(const QColor &a, const QColor &b, qreal t)
{
    // Linear blend per channel, alpha included: t = 0 gives a, t = 1 gives b, t = 0.5 the
    // midpoint.
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

} // namespace

QmBlinkingButton::QmBlinkingButton(const QString &label, bool blinking, QmAction onPressed, QSizeF size,
                                   QWidget *parent)
    : QAbstractButton(parent), _blinking(blinking), _action(std::move(onPressed)), _size(size)
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // With no action the button is disabled, and a disabled QAbstractButton never emits clicked.
    setEnabled(bool(_action));
    // Only a valid, non-empty size fixes the button; otherwise its size follows the label through
    // sizeHint.
    if (_size.isValid() && !_size.isEmpty())
        setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, &QmBlinkingButton::_onPressed);
}

bool QmBlinkingButton::isBlinkTimerRunning() const
{
    return _timer && _timer->isActive();
}

void QmBlinkingButton::setBlinking(bool blinking)
{
    _blinking = blinking;
    // Turning blinking off here stops the timer and eases an inverted look back to normal.
    _commonInit();
}

void QmBlinkingButton::setOnPressed(QmAction onPressed)
{
    _action = std::move(onPressed);
    setEnabled(bool(_action));
    _commonInit();
}

void QmBlinkingButton::setLabel(const QString &label)
{
    setText(label);
    update();
}

QSize QmBlinkingButton::sizeHint() const
{
    if (_size.isValid() && !_size.isEmpty())
        return QSize(qCeil(_size.width()), qCeil(qMin<qreal>(_size.height(), 50)));
    const QFontMetrics fm(labelFont());
    // Without a size: label width plus 40 px of padding, 40 px high.
    return QSize(fm.horizontalAdvance(text()) + 40, 40);
}

QFont QmBlinkingButton::labelFont() const
{
    const qreal height = (_size.isValid() && !_size.isEmpty()) ? qMin<qreal>(_size.height(), 50) : 40;
    QFont font = QmTheme::font(height * 0.46, QFont::Bold);
    // Fitted on one line: shrink when the label is wider than the button.
    const qreal room = ((_size.isValid() && !_size.isEmpty()) ? _size.width() : 1e9) - 12;
    const QFontMetricsF fm(font);
    const qreal w = fm.horizontalAdvance(text());
    if (w > room && w > 0)
        font.setPixelSize(qMax(1, int(font.pixelSize() * room / w)));
    return font;
}

void QmBlinkingButton::showEvent(QShowEvent *event)
{
    QAbstractButton::showEvent(event);
    // The timer starts only while visible, so showing is what starts a blinking button's timer.
    _commonInit();
}

void QmBlinkingButton::hideEvent(QHideEvent *event)
{
    if (_timer)
        _timer->stop();
    if (_lookAnimation)
        _lookAnimation->stop();
    QAbstractButton::hideEvent(event);
}

void QmBlinkingButton::_commonInit()
{
    if (_blinking) {
        // Hidden buttons wait: showEvent calls _commonInit again and starts the timer then.
        if (isVisible())
            _startTimer();
    } else {
        _cancelTimer();
        // Eases back only from the inverted look, so a button at its normal look is not animated.
        if (_inverted)
            animateTo(false);
    }
}

void QmBlinkingButton::_startTimer()
{
    // A running timer is left alone, so repeated calls do not push back its next tick.
    if (isBlinkTimerRunning())
        return;
    if (!_timer) {
        _timer = new QTimer(this);
        _timer->setInterval(blinkMs);
        // Each tick flips the look, so a full blink cycle takes two intervals, 1000 ms.
        connect(_timer, &QTimer::timeout, this, [this] { animateTo(!_inverted); });
    }
    _timer->start();
}

void QmBlinkingButton::_cancelTimer()
{
    if (_timer)
        _timer->stop();
}

void QmBlinkingButton::_onPressed()
{
    // While the blink timer runs the action is skipped, so a press acts only when the button is
    // not blinking.
    if (isBlinkTimerRunning() || !_action)
        return;
    _action();
    if (_blinking && isVisible())
        _startTimer();
}

void QmBlinkingButton::animateTo(bool inverted)
{
    _inverted = inverted;
    // Hidden: jump straight to the end look with no animation.
    if (!isVisible()) {
        _look = inverted ? 1 : 0;
        update();
        return;
    }
    if (!_lookAnimation) {
        _lookAnimation = new QVariantAnimation(this);
        _lookAnimation->setDuration(blinkMs);
        _lookAnimation->setEasingCurve(QEasingCurve::InOutCubic);
        connect(_lookAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            _look = v.toReal();
            update();
        });
    }
    // Restarting from the current _look lets a flip in mid-animation turn back smoothly instead of
    // jumping.
    _lookAnimation->stop();
    _lookAnimation->setStartValue(_look);
    _lookAnimation->setEndValue(inverted ? 1.0 : 0.0);
    _lookAnimation->start();
}

void QmBlinkingButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    QColor background;
    QColor label;
    // Disabled buttons ignore _look and draw grey with a translucent white label.
    if (!isEnabled()) {
        background = QmTheme::disabledGrey();
        label = QColor(255, 255, 255, 97);
    } else {
        background = mix(QmTheme::accent(), QmTheme::onAccent(), _look);
        label = mix(QColor(Qt::white), QColor(Qt::black), _look);
    }
    p.fillPath(shape, background);
    // The hover and press highlight appears only while the blink timer is not running, matching
    // when presses act.
    if (isEnabled() && !isBlinkTimerRunning() && (isDown() || underMouse()))
        p.fillPath(shape, QColor(255, 255, 255, isDown() ? 46 : 22));
    p.setFont(labelFont());
    p.setPen(label);
    // Kept to one line; labelFont has already shrunk the font so the label fits the width.
    p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text());
}
