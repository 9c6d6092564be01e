/*
 * Shows a message panel centred over the whole parent window and closes itself after a number of
 * seconds, on Escape, or on a press outside the panel. The constructor builds the panel and calls
 * applyRecord, which sets the colours, text and icon and then calls place to size and centre the
 * panel; setRecord runs the same path with new values. An event filter on the parent window calls
 * place again on each of its resizes. A single-shot timer is made on the first show and restarted
 * on every show; hide and close stop it, and close also emits dismissed.
 */
#include "qm_auto_dismiss_dialog.h"

#include "qm_icons.h"
#include "qm_theme.h"

#include <QCloseEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>

QmAutoDismissDialog::QmAutoDismissDialog(const QString &message, int seconds, QmDialogStyle style, QWidget *window)
    : QWidget(window), _message(message), _seconds(seconds), _style(style)
{
    setObjectName(QStringLiteral("QmAutoDismissDialog"));
    // Every way of closing (timeout, Escape, outside press) deletes the dialog, so a caller
    // keeping the pointer from showWarning must not use it after dismissed.
    setAttribute(Qt::WA_DeleteOnClose);
    // Strong focus lets showWarning give it keyboard focus, so Escape reaches keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);

    _panel = new QWidget(this);
    _panel->setObjectName(QStringLiteral("QmAutoDismissPanel"));
    _panel->setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(_panel);
    row->setContentsMargins(28, 22, 32, 22);
    row->setSpacing(10);
    _icon = new QLabel(_panel);
    _icon->setFixedSize(40, 40);
    row->addWidget(_icon, 0, Qt::AlignVCenter);
    _text = new QLabel(_panel);
    _text->setFont(QmTheme::font(30));
    _text->setWordWrap(false);
    row->addWidget(_text, 0, Qt::AlignVCenter);

    auto *shadow = new QGraphicsDropShadowEffect(_panel);
    shadow->setBlurRadius(32);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 170));
    _panel->setGraphicsEffect(shadow);

    // Without a window there is nothing to follow, and place keeps the overlay's own size.
    if (window)
        window->installEventFilter(this);
    applyRecord();
}

QmAutoDismissDialog *QmAutoDismissDialog::showWarning(QWidget *context, const QString &message)
{
    // A null context gives no window, so no dialog is made and the caller gets null.
    QWidget *window = context ? context->window() : nullptr;
    if (!window)
        return nullptr;
    auto *dialog = new QmAutoDismissDialog(message, 3, QmDialogStyle::warning, window);
    dialog->show();
    dialog->raise();
    dialog->setFocus(Qt::PopupFocusReason);
    return dialog;
}

QColor QmAutoDismissDialog::colourForStyle(QmDialogStyle style)
{
    switch (style) {
    case QmDialogStyle::info:
        return Qt::white;
    case QmDialogStyle::warning:
        return QColor(0xFFFF6F00);
    // error, and any value not listed above, falls through to this colour.
    default:
        return QColor(0xFFD32F2F);
    }
}

QColor QmAutoDismissDialog::backgroundColour() const
{
    return colourForStyle(_style);
}

bool QmAutoDismissDialog::isTimerRunning() const
{
    return _timer && _timer->isActive();
}

void QmAutoDismissDialog::setRecord(const QString &message, int seconds, QmDialogStyle style)
{
    _message = message;
    _seconds = seconds;
    _style = style;
    applyRecord();
}

void QmAutoDismissDialog::applyRecord()
{
    const QColor bg = backgroundColour();
    // The info panel is light, so its text is near-black; warning and error get white text. The
    // icon below is tinted with the same colour.
    const QColor fg = _style == QmDialogStyle::info ? QColor(0xFF1B1B1B) : QColor(Qt::white);
    // The selector names the panel's object name, so the background and corners apply to the panel
    // only and not to the labels inside it.
    _panel->setStyleSheet(QStringLiteral("QWidget#QmAutoDismissPanel { background: rgb(%1, %2, %3); border-radius: 12px; }")
                              .arg(bg.red())
                              .arg(bg.green())
                              .arg(bg.blue()));
    QPalette pal = _text->palette();
    pal.setColor(QPalette::WindowText, fg);
    _text->setPalette(pal);
    _text->setText(_message);
    // Rendering at the device pixel ratio keeps the 40 px icon sharp on high-density screens.
    _icon->setPixmap(QmIcons::info(fg).pixmap(QSize(40, 40), devicePixelRatioF()));
    place();
}

void QmAutoDismissDialog::place()
{
    // The overlay fills the parent window, so a press anywhere on the window lands on it and
    // reaches mousePressEvent.
    if (QWidget *window = parentWidget())
        setGeometry(window->rect());
    // Leaves 24 px on each side; the clamp keeps room at zero rather than negative in a very small
    // window.
    const QSize room = (size() - QSize(48, 48)).expandedTo(QSize(0, 0));
    // One line while it fits; a longer message wraps to the room there is instead of being cut.
    _text->setWordWrap(false);
    QSize s = _panel->sizeHint();
    // Example: room 400 wide and a one-line hint of 560 wide turns wrapping on, and the height
    // comes from the layout's heightForWidth(400); if that gives no height, the wrapped label's
    // plain size hint height is used.
    if (s.width() > room.width()) {
        _text->setWordWrap(true);
        const int height = _panel->layout()->heightForWidth(room.width());
        s = QSize(room.width(), height > 0 ? height : _panel->sizeHint().height());
    }
    // The panel never grows past the room, even when a wrapped message would need more height.
    s = s.boundedTo(room);
    _panel->resize(s);
    // Integer halves centre it: a window 800 wide and a panel 400 wide give x = 200.
    _panel->move((width() - s.width()) / 2, (height() - s.height()) / 2);
}

bool QmAutoDismissDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Only the parent's resizes matter; the event is still passed on, so the window handles it as
    // usual.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void QmAutoDismissDialog::mousePressEvent(QMouseEvent *event)
{
    // The barrier: a press outside the panel dismisses the dialog.
    if (!_panel->geometry().contains(event->position().toPoint()))
        close();
    // Accepted for presses inside the panel too, so no press passes through to the window beneath.
    event->accept();
}

void QmAutoDismissDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    // Other keys go to the base handler, which lets them travel on to the parent.
    QWidget::keyPressEvent(event);
}

void QmAutoDismissDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Placed again on show, since the window may have changed size after construction.
    place();
    if (!_timer) {
        _timer = new QTimer(this);
        _timer->setSingleShot(true);
        // A coarse timer may fire up to 5 % early; the warning stays its full time.
        _timer->setTimerType(Qt::PreciseTimer);
        connect(_timer, &QTimer::timeout, this, &QWidget::close);
    }
    // Restarted on every show, so a dialog shown again gets its full time: 3 seconds become 3000
    // ms.
    _timer->start(_seconds * 1000);
}

void QmAutoDismissDialog::hideEvent(QHideEvent *event)
{
    // Stopping on hide keeps a hidden dialog from closing itself; the next show starts the count
    // from the full time.
    if (_timer)
        _timer->stop();
    QWidget::hideEvent(event);
}

void QmAutoDismissDialog::closeEvent(QCloseEvent *event)
{
    if (_timer)
        _timer->stop();
    // Emitted on each close, after the timer is stopped and before the base class handles the
    // event.
    emit dismissed();
    QWidget::closeEvent(event);
}
