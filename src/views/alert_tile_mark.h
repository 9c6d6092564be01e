#pragma once

#include "providers/alert_engine.h"

#include <QColor>
#include <QPointer>
#include <QRect>
#include <QWidget>

class HomeUiState;
class QTimer;

// The alerts of one channel drawn over its tile: a border in the colour of the gravest alert
// (red for RF low and channel lost, amber for a low battery, violet for clipping) that blinks
// until every alert of the channel is acknowledged and then stays steady, and the alerts in words
// over the tile's information box (with the last battery the transmitter reported and its age
// while the transmitter is not heard). A child of the tile, laid over all of it, transparent for
// the mouse and hidden while the channel has no alert, so a tile without alerts costs nothing.
//
// It also gives the tile its alert menu (right click): arming (automatic, armed, disarmed as a
// spare) and the channel's RF and battery thresholds.
//
// The blinking of every tile keeps time with the wall clock (500 ms on, 500 ms off), so tiles
// blink together without sharing a timer.
class AlertTileMark : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBlinkMs = 500;
    static constexpr int kBorderWidth = 3;

    // wordsRect: where on the tile the words go (the tile's information box).
    AlertTileMark(QWidget *tile, int address, HomeUiState &ui, QRect wordsRect);

    const int address;

    // What is shown, as the user sees it.
    const AlertTileState &state() const { return _state; }
    bool hasAlert() const { return !_state.active.isEmpty(); }
    QString words() const;        // "RF LOW", "RF LOW · BATTERY LOW"...; "" without an alert
    QString batteryWords() const; // "Battery 3/5, 12 s ago" while the transmitter is not heard
    QColor borderColour() const;  // the gravest alert's colour
    bool isBlinking() const { return hasAlert() && _state.unacknowledged; }
    bool isBorderLit() const;     // drawn now (always when steady; every other half second when blinking)

    static QColor colourOf(AlertKind kind);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _attach();
    void _refresh();
    void _onTimer();
    void _scheduleTimer();
    void _showMenu(QPoint globalPosition);
    QRegion _borderRegion() const;

    HomeUiState &_ui;
    QPointer<AlertEngine> _engine;
    QMetaObject::Connection _engineConnection;
    QRect _wordsRect;
    AlertTileState _state;
    QString _shownBatteryWords;
    bool _litShown = true;
    QTimer *_timer;
};
