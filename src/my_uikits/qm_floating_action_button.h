#pragma once

#include "qm_action.h"

#include <QAbstractButton>

// A square icon button with 6-pixel rounded corners: accent background while it has an action,
// disabled grey without one. A tap runs the action. It can be dimmed (opacity), painted so by the
// button itself: a graphics effect would lay out the whole window again before each of its paints.
class QmFloatingActionButton : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)
public:
    QmFloatingActionButton(qreal size, QmAction onPressed, const QIcon &icon, QWidget *parent = nullptr);

    qreal sideLength() const { return _size; }
    // A new action; an empty one disables the button.
    void setOnPressed(QmAction onPressed);

    QSize sizeHint() const override;

    qreal opacity() const { return _opacity; }
    void setOpacity(qreal opacity);

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    qreal _size;
    qreal _opacity = 1.0;
    QmAction _onPressed;
    bool _keyboardFocus = false; // the focus ring shows only when focus came from the keyboard
};
