#pragma once

#include "qm_action.h"

#include <QIcon>
#include <QSizeF>

class QPushButton;
class QWidget;
class QmFadingButton;
class QmFloatingActionButton;

// The console's buttons. A button built without an action is disabled.
class TorvaButtonFactory
{
public:
    // Flat filled button: 16 px text, on-accent on accent; fixed size when size is valid; the
    // icon, when given, stands before the text.
    static QPushButton *buildFilledButton(const QString &text, QSizeF size = QSizeF(), const QIcon &icon = QIcon(),
                                          QmAction onPressed = {}, QWidget *parent = nullptr);
    // Outlined button: 16 px accent text on the on-accent colour, an accent line, 6-pixel corners;
    // disabled: disabled-grey background and grey text.
    static QPushButton *buildOutlinedButton(const QString &text, const QIcon &icon = QIcon(), QmAction onPressed = {},
                                            QWidget *parent = nullptr);
    // The outlined button, one that can be dimmed (QmFadingButton::setOpacity).
    static QmFadingButton *buildFadingOutlinedButton(const QString &text, QmAction onPressed, QWidget *parent = nullptr);
    static QmFloatingActionButton *buildIconFAB(qreal size, const QIcon &icon, QmAction onPressed,
                                                QWidget *parent = nullptr);

    // The style sheets of the two text buttons (for buttons built elsewhere that should match).
    static QString filledStyleSheet();
    static QString outlinedStyleSheet();
};
