#pragma once

#include "torva_connect/torva_model.h"

#include <QList>
#include <QString>

#include <memory>

class TorvaChannel;

// Progress of a free-channel analysis: none yet, running, or the last one has ended.
enum class FreeChannelAnalysisState { none, analysing, finish };

// Result of FreqSpectrumNotifier::analyzeFreeChannels.
enum class AnalysisResult { ok, error };

// One free preset channel of the analysed group.
struct AnalyzedChannelInfo {
    int channel = 0;         // preset channel number within the group, 1-based
    double frequency = 0.0;  // MHz, as the receiver reported it when switched to the channel
    int assignedAddress = 0; // receiver channel the upload gave it to; 0 = not given
    // With the intermod-safe upload: whether the coordinator lets the channel be handed out, and
    // when not, why ("502.000: 3rd-order product of 500.000 and 501.000"). Accepted otherwise.
    bool imdAccepted = true;
    QString imdReason;
};

// One finished free-channel analysis: the instrument's model, range, channel count and squelch
// level when it was made, and the free channels of the group in ascending channel order.
//
// Shared by the spectrum state (which owns the last one) and the upload dialog (which shows the
// entries and clears their assignments): always held by std::shared_ptr.
class AnalysisReport {
public:
    int address = 0;
    int group = 0;
    int maxChannel = 0;
    TorvaModel model = TorvaModel::unknown;
    double startFrequency = 0.0; // MHz
    double endFrequency = 0.0;   // MHz
    int sqLevel = 0;             // the instrument's squelch level in user terms
    QList<AnalyzedChannelInfo> freeChannels;
    // Preset channels the analysis could not measure (the instrument could not be switched to
    // them, or its level read failed): neither free nor occupied.
    QList<int> unmeasuredChannels;
    // Receiver channels to which the last upload could not write their free channel.
    QList<int> failedAddresses;
    // With the intermod-safe upload: receiver channels that kept their frequency in the plan.
    QList<int> keptAddresses;

    // An empty report whose model, range and squelch level come from channel (may be null:
    // those fields then keep their defaults).
    static std::shared_ptr<AnalysisReport> newReport(int address, int group, int maxChannel,
                                                     const std::shared_ptr<TorvaChannel> &channel);

    void _initWithTorvaChannel(const TorvaChannel &channel);
};
