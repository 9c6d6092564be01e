#pragma once

#include <QString>

// Receiver models, in this order. qir7 and qir5 are the analog models; qir8 is the digital
// model, the only one with EQ, encryption and the lock flag.
enum class TorvaModel { unknown, qir7, qir8, qir5 };

// Antenna selection of writeAntenna: the digit sent is the position in this enumeration.
enum class TorvaAntenna { a, b, phase };

// "TorvaModel.qir8" and so on (the text form used in log lines).
QString toString(TorvaModel model);
// "TorvaAntenna.phase" and so on.
QString toString(TorvaAntenna antenna);

// qir7 and qir5: the receiver counts squelch the other way and reports two antennas.
inline bool isAnalogModel(TorvaModel model)
{
    return model == TorvaModel::qir7 || model == TorvaModel::qir5;
}
