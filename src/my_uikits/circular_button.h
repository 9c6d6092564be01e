#pragma once

#include "qm_action.h"

#include <QAbstractButton>

// A 34 x 34 round close button: a white close icon on a transparent circle that takes the accent
// colour while the pointer is over it. Releasing a tap on it runs the action.
class CircularButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit CircularButton(QmAction onPressed, QWidget *parent = nullptr);

    void setOnPressed(QmAction onPressed) { _action = std::move(onPressed); }
    QSize sizeHint() const override { return QSize(34, 34); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    QmAction _action;
};
