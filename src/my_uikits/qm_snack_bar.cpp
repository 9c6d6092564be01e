/*
 * Shows a short message in a rounded bar floating at the bottom of a widget's window, grey for
 * messages and amber for warnings. A property on the window marks that a message is up; while it
 * is set, new messages for that window are dropped, not queued. A single-shot timer tied to the
 * window clears the property and closes the bar after the given time. The bar deletes itself when
 * closed, by that timer or by its own button, and follows the window's size through an event
 * filter.
 */
#include "qm_snack_bar.h"

#include "qm_icons.h"
#include "qm_theme.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

namespace {

// The window's property set while its message's display time runs.
constexpr char kShowing[] = "qmSnackBarShowing";

QWidget *windowOf(const QWidget *context)
{
    // A null context gives no window, and then no bar is shown.
    return context ? context->window() : nullptr;
}

// The floating bar itself: a rounded panel over the bottom of the window.
class SnackBarView : public QWidget
{
public:
    SnackBarView(QWidget *window, const QString &text, const QColor &colour) : QWidget(window), _colour(colour)
    {
        setObjectName(QStringLiteral("QmSnackBar"));
        // close() deletes the view, which turns the timer's QPointer null.
        setAttribute(Qt::WA_DeleteOnClose);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(20, 12, 10, 12);
        row->setSpacing(12);
        _label = new QLabel(text, this);
        _label->setObjectName(QStringLiteral("QmSnackBarText"));
        _label->setFont(QmTheme::font(22, QFont::Bold));
        _label->setWordWrap(true);
        QPalette pal = _label->palette();
        pal.setColor(QPalette::WindowText, QmTheme::surface());
        _label->setPalette(pal);
        row->addWidget(_label, 1);
        auto *close = new QToolButton(this);
        close->setObjectName(QStringLiteral("QmSnackBarClose"));
        close->setIcon(QmIcons::close(QmTheme::surface()));
        close->setIconSize(QSize(24, 24));
        close->setAutoRaise(true);
        close->setCursor(Qt::PointingHandCursor);
        // The 24-pixel icon plus 6 pixels of padding on each side makes a 36-pixel button, so a
        // radius of 18 gives a round hover shade.
        close->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 18px; padding: 6px; }"
                                            "QToolButton:hover { background: rgba(0, 0, 0, 28); }"));
        row->addWidget(close, 0, Qt::AlignVCenter);
        connect(close, &QToolButton::clicked, this, &QWidget::close);

        auto *shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(18);
        shadow->setOffset(0, 3);
        shadow->setColor(QColor(0, 0, 0, 150));
        setGraphicsEffect(shadow);

        // Watching the parent window lets the bar place itself again whenever the window is
        // resized.
        window->installEventFilter(this);
        place();
    }

    QString text() const { return _label->text(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent() && event->type() == QEvent::Resize)
            place();
        // The base filter blocks nothing, so the window still handles every event it sees.
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(shape, _colour);
    }

private:
    void place()
    {
        auto *window = parentWidget();
        const int margin = 24;
        // For a window of 800 x 600 the bar is 752 wide, and at a height of 56 it sits at y 520,
        // 24 pixels above the bottom. It is never narrower than 200.
        const int width = qMax(200, window->width() - 2 * margin);
        // The height follows the wrapped text at that width, with 56 as the minimum.
        const int height = qMax(56, layout()->heightForWidth(width));
        setGeometry(margin, window->height() - margin - height, width, height);
        // This keeps the bar above the window's other children.
        raise();
    }

    QColor _colour;
    QLabel *_label;
};

} // namespace

bool QmSnackBar::isShowing(const QWidget *context)
{
    const QWidget *window = windowOf(context);
    return window && window->property(kShowing).toBool();
}

void QmSnackBar::showMessage(QWidget *context, const QString &text, int milliseconds)
{
    _showMessage(context, text, milliseconds, QmTheme::snackGrey());
}

void QmSnackBar::showWarning(QWidget *context, const QString &text, int milliseconds)
{
    _showMessage(context, text, milliseconds, QmTheme::amber());
}

void QmSnackBar::_showMessage(QWidget *context, const QString &text, int milliseconds, const QColor &colour)
{
    QWidget *window = windowOf(context);
    // A message that arrives while another is up is dropped.
    if (!window || isShowing(window))
        return;
    window->setProperty(kShowing, true);
    auto *view = new SnackBarView(window, text, colour);
    view->show();
    // One timer ends both the bar and the window's flag, so a new message never overlaps the old
    // one; it goes with the window.
    QTimer::singleShot(qMax(0, milliseconds), window, [window, view = QPointer<SnackBarView>(view)] {
        window->setProperty(kShowing, false);
        if (view)
            view->close();
    });
}
