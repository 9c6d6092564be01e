/*
 * Draws a button that, when pressed, starts a once-a-second count-down and runs its action; label
 * gives the seconds left while counting and the title otherwise. _tick lowers _remaining to zero,
 * then on the next tick resets it to countdownSeconds and stops the timer, which ends the
 * count-down. Hiding pauses the timer and showing resumes it while a count-down is under way.
 */
#include "qm_countdown_button.h"

#include "qm_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

QmCountdownButton::QmCountdownButton(const QString &title, int countdownSeconds, QmAction onPressed, QWidget *parent)
    : QAbstractButton(parent), _title(title), _countdownSeconds(countdownSeconds), _action(std::move(onPressed)),
      _remaining(countdownSeconds)
{
    setText(title);
    setFont(QmTheme::font(14, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setEnabled(bool(_action));
    connect(this, &QAbstractButton::clicked, this, &QmCountdownButton::_onPressed);
}

QString QmCountdownButton::label() const
{
    if (_counting && _remaining > 0)
        return QString::number(_remaining) + QLatin1Char('s');
    return _title;
}

void QmCountdownButton::setOnPressed(QmAction onPressed)
{
    _action = std::move(onPressed);
    setEnabled(bool(_action));
    update();
}

QSize QmCountdownButton::sizeHint() const
{
    const QFontMetrics fm(font());
    // Reserves the wider of the title and "00s", so the width stays the same while two-digit
    // counts show.
    const int textWidth = qMax(fm.horizontalAdvance(_title), fm.horizontalAdvance(QStringLiteral("00s")));
    return QSize(textWidth + 28, 32);
}

void QmCountdownButton::_onPressed()
{
    // Presses are ignored while counting, and always when there is no action.
    if (_counting || !_action)
        return;
    // The count-down starts before the action runs, so if the action hides the button, hideEvent
    // stops the timer that was just started.
    _startCountdown();
    _action();
}

void QmCountdownButton::_startCountdown()
{
    _counting = true;
    if (!_timer) {
        _timer = new QTimer(this);
        _timer->setInterval(1000);
        connect(_timer, &QTimer::timeout, this, &QmCountdownButton::_tick);
    }
    _timer->start();
    // Keeps the button's own text in step with what paintEvent draws.
    setText(label());
    update();
}

void QmCountdownButton::_tick()
{
    // Example with countdownSeconds 3: a press shows "3s", ticks show "2s", "1s", then the title
    // at 0 while still counting; the next tick resets to 3 and stops, and only then do presses
    // act.
    if (_remaining < 1) {
        _counting = false;
        _remaining = _countdownSeconds;
        if (_timer)
            _timer->stop();
    } else {
        --_remaining;
    }
    setText(label());
    update();
    // Emitted on every tick, the final resetting one included.
    emit ticked();
}

void QmCountdownButton::showEvent(QShowEvent *event)
{
    QAbstractButton::showEvent(event);
    // Resumes only a count-down under way; the restart begins a full new second.
    if (_counting && _timer && !_timer->isActive())
        _timer->start();
}

void QmCountdownButton::hideEvent(QHideEvent *event)
{
    if (_timer)
        _timer->stop();
    QAbstractButton::hideEvent(event);
}

void QmCountdownButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    p.fillPath(shape, isEnabled() ? QmTheme::accent() : QmTheme::disabledGrey());
    if (isEnabled() && !_counting && (isDown() || underMouse()))
        p.fillPath(shape, QColor(255, 255, 255, isDown() ? 46 : 22));
    QColor colour;
    // Translucent white when disabled, white while seconds show, the on-accent colour for the
    // title.
    if (!isEnabled())
        colour = QColor(255, 255, 255, 97);
    else if (_counting && _remaining > 0)
        colour = Qt::white;
    else
        colour = QmTheme::onAccent();
    p.setPen(colour);
    p.setFont(font());
    p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, label());
}
