#pragma once

#include <QWidget>

class QmFloatingActionButton;
class QmVerticalIntervalProgressBar;

// The squelch column beside the analysis charts: an up and a down arrow (disabled while some
// channel is busy), a bar of five blocks with the channel's squelch level, and "SQ". The arrows
// act on the channel state of the address given, looked up when pressed.
class BusSession;

class SquelchColumn : public QWidget {
    Q_OBJECT
    BusSession &_session;

public:
    SquelchColumn(BusSession &session, const QString &objectPrefix, QWidget *parent = nullptr);

    void setAddress(int address) { _address = address; }
    // Shows level (0 without a channel state) and enables the arrows unless busy.
    void showLevel(int level, bool busy);

    QmFloatingActionButton *upButton() const { return _up; }
    QmFloatingActionButton *downButton() const { return _down; }
    QmVerticalIntervalProgressBar *bar() const { return _bar; }

private:
    int _address = 0;
    QmFloatingActionButton *_up;
    QmFloatingActionButton *_down;
    QmVerticalIntervalProgressBar *_bar;
};
