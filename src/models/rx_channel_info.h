#pragma once

#include "torva_connect/torva_model.h"

#include <QObject>
#include <QString>

#include <memory>

class TorvaChannel;

// A boolean that screens watch: changed() is emitted only when the value really changes.
class ObservableFlag : public QObject {
    Q_OBJECT
public:
    explicit ObservableFlag(bool value = false, QObject *parent = nullptr) : QObject(parent), _value(value) {}

    bool value() const { return _value; }
    void set(bool value)
    {
        if (value == _value)
            return;
        _value = value;
        emit changed(value);
    }

signals:
    void changed(bool current);

private:
    bool _value;
};

// One row of the found-channel list: a snapshot of a channel at the moment it was found. Rows
// are shared (std::shared_ptr) between the list and the screens; they never keep the channel
// alive.
class RxChannelInfo {
public:
    QString address;   // two digits
    QString model;     // display label of the model
    double frequency = 0.0; // MHz
    int group = 0;
    int channel = 0;
    // The row's tick in the multi-select scanner list; selects the channel for the Monitor tab.
    ObservableFlag isSelected{true};
    std::weak_ptr<TorvaChannel> weakTorvaChannel;

    RxChannelInfo() = default;
    RxChannelInfo(const RxChannelInfo &) = delete;
    RxChannelInfo &operator=(const RxChannelInfo &) = delete;

    static std::shared_ptr<RxChannelInfo> fromTorvaChannel(const std::shared_ptr<TorvaChannel> &channel);
    // "Unknown", "QIR-7", "QIR-8", "QIR-5".
    static QString modelLabel(TorvaModel model);

    int intAddress() const { return address.toInt(); }
};
