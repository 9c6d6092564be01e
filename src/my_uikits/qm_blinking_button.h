#pragma once

#include "qm_action.h"

#include <QAbstractButton>
#include <QPointer>
#include <QSizeF>

class QTimer;
class QVariantAnimation;

// A button that, while `blinking`, swaps its accent and on-accent colours every 500 ms (the
// change of look itself eases over 500 ms). Presses run the action only while no blink timer
// runs; without an action it is drawn disabled. With a size it is size.width wide and
// min(size.height, 50) high, its label 0.46 of that height.
class QmBlinkingButton : public QAbstractButton
{
    Q_OBJECT
public:
    QmBlinkingButton(const QString &label, bool blinking, QmAction onPressed, QSizeF size = QSizeF(),
                     QWidget *parent = nullptr);

    bool isBlinking() const { return _blinking; }
    bool isBlinkTimerRunning() const;
    bool isInverted() const { return _inverted; }

    // A new record.
    void setBlinking(bool blinking);
    void setOnPressed(QmAction onPressed);
    void setLabel(const QString &label);

    QSize sizeHint() const override;

    static constexpr int blinkMs = 500;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void _commonInit();
    void _startTimer();
    void _cancelTimer();
    void _onPressed();
    void animateTo(bool inverted);
    QFont labelFont() const;

    bool _blinking;
    QmAction _action;
    QSizeF _size;
    bool _inverted = false;
    qreal _look = 0; // 0 normal, 1 inverted, eased between
    QPointer<QTimer> _timer;
    QPointer<QVariantAnimation> _lookAnimation;
};
