#pragma once

#include "qm_action.h"

#include <QAbstractButton>
#include <QPixmap>
#include <QPointer>

class QVariantAnimation;

// A square mute button: accent background, amber while muted, disabled grey while disabled
// (whatever "muted" says). Shows the mute picture centred, corners of size / 6 and a 200 ms
// touch ripple. While disabled the tap action is dropped.
class QmMuteButton : public QAbstractButton
{
    Q_OBJECT
public:
    QmMuteButton(bool muted, bool disabled, qreal size, QmAction onTap, QWidget *parent = nullptr);

    bool isMuted() const { return _muted; }
    bool isMuteDisabled() const { return _disabled; }
    void setMuted(bool muted);
    void setMuteDisabled(bool disabled);
    void setOnTap(QmAction onTap);

    // The background drawn for the current state.
    QColor backgroundColour() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    qreal _size;
    bool _muted;
    bool _disabled;
    QmAction _onTap;
    QPixmap _picture;
    QPointF _rippleCentre;
    qreal _ripple = -1; // 0..1 while the ripple runs, -1 when idle
    QPointer<QVariantAnimation> _rippleAnimation;
};
