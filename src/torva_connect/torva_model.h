#pragma once

#include <QString>

// Receiver models, in this order. qir7 and qir5 are the analog models; qir8 is the digital
// model, the only one with EQ, encryption and the lock flag.
enum class TorvaModel { unknown, qir7, qir8, qir5 };

// Antenna selection of writeAntenna: the digit sent is the position in this enumeration.
enum class TorvaAntenna { a, b, phase };

// Groups of a channel's fields that hold a value the receiver reported (TorvaChannel::known and
// what the state objects pass on of it, one bit each).
enum class TorvaKnown : unsigned {
    model = 1u << 0,        // model and calibration points
    firmware = 1u << 1,     // version and the flag byte's flags
    name = 1u << 2,
    groupChannel = 1u << 3,
    frequency = 1u << 4,
    squelch = 1u << 5,      // squelchMax, squelchLevel, squelchAdc
    eq = 1u << 6,
    range = 1u << 7,        // startFrequency, endFrequency, maxUserChannel
    maxGroup = 1u << 8,
    levels = 1u << 9,       // the last level reading
};

// "TorvaModel.qir8" and so on (the text form used in log lines).
QString toString(TorvaModel model);
// "TorvaAntenna.phase" and so on.
QString toString(TorvaAntenna antenna);

// qir7 and qir5: the receiver counts squelch the other way and reports two antennas.
inline bool isAnalogModel(TorvaModel model)
{
    return model == TorvaModel::qir7 || model == TorvaModel::qir5;
}
