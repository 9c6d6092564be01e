#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QmFloatingActionButton;
class QmMuteButton;
class QmVerticalBatteryLevelBar;
class QmVerticalIntervalProgressBar;
class TorvaChannelNotifier;

// The control dialog's meter row: the RF meters (one for a qir8, A and B for the analog models)
// with the antenna in use, the squelch with its arrows, the audio level with the mute button and
// the battery. It reads nothing by itself: the dialog hands it the levels to show, and its
// buttons act on the channel state that state() answers.
class ControlMeterSection : public QWidget {
    Q_OBJECT
public:
    struct Levels {
        int rfA = 0, rfB = 0;
        int phase = 2; // TorvaAntenna: 0 A, 1 B, 2 neither lit
        int sq = 0, af = 0, battery = 0;
        bool mute = false;
    };

    ControlMeterSection(bool singleRf, std::function<std::shared_ptr<TorvaChannelNotifier>()> state, QWidget *parent);

    // Shows levels; only what differs from the last call is redrawn (everything the first time).
    void show(const Levels &levels);
    // While the bus is busy, the arrows and the mute button do nothing.
    void setBusy(bool busy);

private:
    QWidget *_buildRfColumn(int meters);
    QWidget *_buildRfPhase(int indent);
    QWidget *_buildSqBar();
    QWidget *_buildAfBar();
    QWidget *_buildBaBar();
    QmFloatingActionButton *_arrow(bool up, const QString &name, std::function<void()> action, QWidget *parent);

    std::function<std::shared_ptr<TorvaChannelNotifier>()> _state;
    bool _drawn = false;
    Levels _shown;
    QList<QPair<QmFloatingActionButton *, std::function<void()>>> _arrows;
    QmVerticalIntervalProgressBar *_rfMeters[2] = {nullptr, nullptr};
    QLabel *_phaseMarks[2] = {nullptr, nullptr};
    QmVerticalIntervalProgressBar *_sqMeter = nullptr;
    QmVerticalIntervalProgressBar *_afMeter = nullptr;
    QmMuteButton *_muteButton = nullptr;
    QmVerticalBatteryLevelBar *_batteryMeter = nullptr;
};
