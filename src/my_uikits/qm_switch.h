#pragma once

#include "qm_action.h"

#include <QAbstractButton>
#include <QPointer>

class QVariantAnimation;

// An on/off switch: a rounded track with a round thumb that slides to the right when on (accent
// track, light thumb) and to the left when off (grey). The switch shows the value it is given;
// a tap runs the action, and the owner sets the new value when its state changes.
class QmSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit QmSwitch(bool on, QmAction onToggle, QWidget *parent = nullptr);

    bool isOn() const { return _on; }
    // A new value; the thumb slides over 150 ms while shown.
    void setOn(bool on);
    void setOnToggle(QmAction onToggle);

    QSize sizeHint() const override { return QSize(52, 32); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    bool _on;
    qreal _position; // 0 off .. 1 on, as drawn
    QmAction _onToggle;
    QPointer<QVariantAnimation> _animation;
};
