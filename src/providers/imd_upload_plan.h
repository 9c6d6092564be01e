#pragma once

#include "free_channel_analysis.h"
#include "torva_connect/torva_model.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The intermod-safe upload's plan: which found receivers keep their frequency, which are given a
// free channel of an analysis report, and which free channels are handed out at all. Pure code,
// in whole kHz: no bus, no Qt objects; the upload (FreqSpectrumNotifier) reads the receivers,
// plans, writes, and plans again when a receiver turns out not to match.
//
// The plan is made by the largest-set search (ImdSearch, default guards). Every receiver
// expected to be retuned (waiting) ends on one carrier: its present frequency when it keeps it,
// else a free channel of the report. The plan is the largest compatible set among the free
// channels and the present frequencies of the waiting receivers on the report's group, with the
// fixed carriers; a waiting receiver whose frequency is in the set keeps it, and the free
// channels of the set go to the others. When they do not suffice, the receivers that are served
// last are parked, in found order, on their own frequency or else on a free channel outside the
// plan, wherever no conflict involves a carrier of the plan (a plan one carrier smaller is tried
// when they cannot all be parked). Only when no plan leaves room for them do receivers keep
// their frequency as carriers the plan must live with (one at a time: the one whose carrier
// leaves the plan serving the most, the last found on a tie), until every other receiver has its
// carrier.

// A receiver the upload expects to retune.
struct ImdWaitingReceiver {
    qsizetype found = 0;  // position in the found list
    int kHz = 0;          // present frequency, 0 = unknown
    bool onGroup = false; // on the report's group: the upload's reads leave its frequency
    bool operator==(const ImdWaitingReceiver &) const = default;
};

struct ImdUploadPlan {
    QList<qsizetype> keepers;  // found positions that keep their frequency in the plan
    QList<int> keptKHz;        // their frequencies: free channels there are not handed out
    QList<qsizetype> leftOver; // found positions that keep their frequency outside the plan
    // Found positions outside the plan put where no product involves a carrier of the plan: kHz
    // of a free channel outside the plan, or their own frequency.
    QMap<qsizetype, int> parked;
    // Per free channel planned: whether it is in the plan (a keeper's frequency included), and
    // when not, why ("502.000: 3rd-order product of 501.000 and 500.000", or that every receiver
    // has a channel without it).
    QList<bool> accepted;
    QStringList reasons;
};

// A found channel as the upload knows it without asking the bus.
struct ImdUploadReceiver {
    bool present = false; // false: no channel object at that position
    TorvaModel model = TorvaModel::unknown;
    double startFrequency = 0.0, endFrequency = 0.0; // MHz, both 0 = not read
    int group = 0;
    double frequency = 0.0; // MHz, 0 = unknown
    QList<int> maxChannels; // channels per group (index group - 1), 0 = not read
};

// The upload's view of the found channels: who is expected to be retuned and which carriers stay.
struct ImdUploadBus {
    QList<int> fixed;    // kHz of the receivers that keep their frequency
    QList<bool> waiting; // per found channel: expected to be retuned

    // A receiver is expected to be retuned when its model is the report's and its range and the
    // channel count of the report's group match the report's or were not read yet (the upload
    // reads them, and plans again when one does not match).
    static ImdUploadBus of(const QList<ImdUploadReceiver> &found, const AnalysisReport &r);
    // The waiting receivers after found position `after`, where they will be when the upload
    // reaches them: a receiver on another group is put on channel 1 of the report's group by the
    // upload's count read, so when that channel is a free one of the report, that is where it is.
    QList<ImdWaitingReceiver> waitingAfter(const QList<ImdUploadReceiver> &found, qsizetype after,
                                           const AnalysisReport &r) const;
    // The receiver at found position j turned out not to match: it keeps frequencyKHz (0 = none).
    void keeps(qsizetype j, int frequencyKHz);
};

class ImdUploadPlanner {
public:
    // The plan for the free channels freeKHz (in the report's order) with the fixed carriers.
    static ImdUploadPlan plan(const QList<int> &freeKHz, const QList<int> &fixedKHz,
                              const QList<ImdWaitingReceiver> &waiting);
    // Plans r's free channels from position from on and writes the verdicts into those entries
    // (imdAccepted, imdReason).
    static ImdUploadPlan planReport(AnalysisReport &r, qsizetype from, const QList<int> &fixedKHz,
                                    const QList<ImdWaitingReceiver> &waiting);
    // Free channels of r the coordinator accepts.
    static int acceptedCount(const AnalysisReport &r);
};
