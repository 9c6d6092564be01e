/*
 * Builds the console's push buttons through one shared maker, which sets the 16-pixel medium font,
 * the pointing cursor and an optional 20-pixel icon, then either connects the action to clicked or
 * disables the button. The public builders add the filled or outlined style sheet, and the filled
 * one an optional fixed size. The floating action button goes straight to its own constructor. All
 * sheet colours come from QmTheme, written as rgba() text.
 */
#include "torva_button_factory.h"

#include "qm_fading_button.h"
#include "qm_floating_action_button.h"
#include "qm_theme.h"

#include <QPushButton>
#include <QtMath>

namespace {

QString css(const QColor &c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Button must be constructible from (text, parent) and be a QAbstractButton, since the action is
// connected to its clicked signal.
template <class Button = QPushButton>
Button *makeButton(const QString &text, const QIcon &icon, QmAction onPressed, QWidget *parent)
{
    auto *button = new Button(text, parent);
    button->setFont(QmTheme::font(16, QFont::Medium));
    button->setCursor(Qt::PointingHandCursor);
    if (!icon.isNull()) {
        button->setIcon(icon);
        button->setIconSize(QSize(20, 20));
    }
    if (onPressed)
        QObject::connect(button, &QPushButton::clicked, button, [action = std::move(onPressed)] { action(); });
    else
        button->setEnabled(false);
    return button;
}

} // namespace

QString TorvaButtonFactory::filledStyleSheet()
{
    const QColor accent = QmTheme::accent();
    return QStringLiteral(
               "QPushButton { background: %1; color: %2; border: none; border-radius: 6px; padding: 8px 20px; }"
               "QPushButton:hover { background: %3; }"
               "QPushButton:pressed { background: %4; }"
               "QPushButton:focus { outline: none; }"
               "QPushButton:disabled { background: %5; color: %6; }")
        .arg(css(accent), css(QmTheme::onAccent()), css(accent.lighter(118)), css(accent.darker(125)),
             css(QmTheme::disabledGrey()), css(QColor(255, 255, 255, 97)));
}

QString TorvaButtonFactory::outlinedStyleSheet()
{
    const QColor accent = QmTheme::accent();
    // %2 occurs twice, as the text and border colour, and arg fills every occurrence, so both are
    // the accent.
    return QStringLiteral(
               "QPushButton { background: %1; color: %2; border: 1px solid %2; border-radius: 6px; padding: 7px 18px; }"
               "QPushButton:hover { background: %3; }"
               "QPushButton:pressed { background: %4; }"
               "QPushButton:focus { outline: none; }"
               "QPushButton:disabled { background: %5; color: %6; border-color: %7; }")
        .arg(css(QmTheme::onAccent()), css(accent), css(QmTheme::onAccent().darker(108)),
             css(QmTheme::onAccent().darker(118)), css(QmTheme::disabledGrey()), css(QColor(0xFF9E9E9E)),
             css(QColor(255, 255, 255, 31)));
}

QPushButton *TorvaButtonFactory::buildFilledButton(const QString &text, QSizeF size, const QIcon &icon,
                                                   QmAction onPressed, QWidget *parent)
{
    QPushButton *button = makeButton(text, icon, std::move(onPressed), parent);
    button->setStyleSheet(filledStyleSheet());
    // A default QSizeF() is invalid (-1 by -1) and a size with a side of 0 or less is empty; both
    // leave the button to size itself. Fractions round up: 120.2 by 40 becomes 121 by 40.
    if (size.isValid() && !size.isEmpty())
        button->setFixedSize(qCeil(size.width()), qCeil(size.height()));
    return button;
}

QPushButton *TorvaButtonFactory::buildOutlinedButton(const QString &text, const QIcon &icon, QmAction onPressed,
                                                     QWidget *parent)
{
    QPushButton *button = makeButton(text, icon, std::move(onPressed), parent);
    button->setStyleSheet(outlinedStyleSheet());
    return button;
}

QmFadingButton *TorvaButtonFactory::buildFadingOutlinedButton(const QString &text, QmAction onPressed, QWidget *parent)
{
    auto *button = makeButton<QmFadingButton>(text, QIcon(), std::move(onPressed), parent);
    button->setStyleSheet(outlinedStyleSheet());
    return button;
}

QmFloatingActionButton *TorvaButtonFactory::buildIconFAB(qreal size, const QIcon &icon, QmAction onPressed,
                                                         QWidget *parent)
{
    // The action is handed on as given; the text buttons' disabling of an empty action does not
    // apply here.
    return new QmFloatingActionButton(size, std::move(onPressed), icon, parent);
}
