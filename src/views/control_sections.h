#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class QProgressBar;
class QPushButton;
class QmBlinkingButton;
class QmSwitch;
class TorvaChannelNotifier;

// The control dialog's infra-red sync row: the QIR button and the progress of a running sync.
class ControlQirSection : public QWidget {
    Q_OBJECT
public:
    ControlQirSection(qreal dialogHeight, std::function<std::shared_ptr<TorvaChannelNotifier>()> state, QWidget *parent);

    // The progress runs endlessly while this channel syncs and stands at 0 otherwise.
    void showSyncing(bool syncing);
    // While the bus is busy the button does nothing.
    void setBusy(bool busy);

private:
    std::function<std::shared_ptr<TorvaChannelNotifier>()> _state;
    QmBlinkingButton *_button = nullptr;
    QProgressBar *_progress = nullptr;
};

// The antenna mode (A, Diversity, B) and the encryption switch of a qir8 receiver.
class ControlAntennaSection : public QWidget {
    Q_OBJECT
public:
    ControlAntennaSection(qreal dialogHeight, std::function<std::shared_ptr<TorvaChannelNotifier>()> state, QWidget *parent);

    // antenna: the TorvaAntenna value chosen last.
    void show(int antenna, bool encryption);

private:
    QWidget *_buildAntenna(qreal dialogHeight);
    QWidget *_buildEncryption(qreal dialogHeight);
    QPushButton *_antennaButton(const QString &text, int antenna, QSize size, QWidget *parent);

    std::function<std::shared_ptr<TorvaChannelNotifier>()> _state;
    bool _drawn = false;
    int _antenna = -1;
    bool _encryption = false;
    QPushButton *_antennaButtons[3] = {nullptr, nullptr, nullptr}; // by TorvaAntenna value
    QmSwitch *_encryptionSwitch = nullptr;
};
