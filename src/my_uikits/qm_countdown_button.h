#pragma once

#include "qm_action.h"

#include <QAbstractButton>
#include <QPointer>

class QTimer;

// A button that starts a count-down when pressed: it runs its action, then shows the seconds
// left ("4s", "3s", ...) once a second, the title again at zero, and accepts presses only once the
// count-down has ended (one tick later). Without an action it is drawn disabled.
class QmCountdownButton : public QAbstractButton
{
    Q_OBJECT
public:
    QmCountdownButton(const QString &title, int countdownSeconds, QmAction onPressed, QWidget *parent = nullptr);

    bool isCounting() const { return _counting; }
    int remainingSeconds() const { return _remaining; }
    // The label drawn now: the title, or the seconds left followed by "s".
    QString label() const;

    // A new record replaces the action; an empty one disables the button.
    void setOnPressed(QmAction onPressed);

    QSize sizeHint() const override;

signals:
    void ticked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void _startCountdown();
    void _tick();
    void _onPressed();

    QString _title;
    int _countdownSeconds;
    QmAction _action;
    bool _counting = false;
    int _remaining;
    QPointer<QTimer> _timer;
};
