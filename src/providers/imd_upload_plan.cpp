#include "imd_upload_plan.h"

#include "imd_coordinator.h"
#include "imd_search.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace {

// The search's share of an upload: the receivers of one bus are few.
constexpr std::chrono::milliseconds kImdPlanBudget{2000};

// One try of the plan with the given receivers left over: the largest compatible set, who keeps
// a frequency in it, and how many receivers it serves.
struct ImdTry {
    QList<int> chosen;
    QList<qsizetype> keepers;
    qsizetype served = 0;
    qsizetype shortage = 0; // receivers still without a carrier of the plan
};

ImdTry tryPlan(const QList<int> &freeKHz, const QList<int> &fixed, const QList<ImdWaitingReceiver> &waiting,
               const QList<qsizetype> &leftOver, int cap = 0)
{
    QList<int> carriers = fixed;
    QList<int> present; // frequencies that waiting receivers can keep
    for (const ImdWaitingReceiver &w : waiting) {
        if (leftOver.contains(w.found)) {
            if (w.kHz > 0)
                carriers << w.kHz;
        } else if (w.onGroup && w.kHz > 0) {
            present << w.kHz;
        }
    }
    const int wanted = int(waiting.size() - leftOver.size());
    const int most = cap > 0 ? std::min(cap, wanted) : wanted;
    auto largest = [](const QList<int> &candidates, const QList<int> &with, int count) {
        return count > 0 ? ImdSearch::largest(ImdSearchRequest{candidates, with, ImdGuards{}, count, kImdPlanBudget}).frequenciesKHz
                         : QList<int>{};
    };
    auto settle = [&](QList<int> chosen) {
        ImdTry t;
        t.chosen = std::move(chosen);
        QList<int> claimed;
        for (const ImdWaitingReceiver &w : waiting) {
            if (leftOver.contains(w.found) || !w.onGroup || !t.chosen.contains(w.kHz) || claimed.contains(w.kHz))
                continue;
            t.keepers << w.found;
            claimed << w.kHz;
        }
        const qsizetype freeInPlan = t.chosen.size() - claimed.size();
        const qsizetype retuned = wanted - t.keepers.size();
        t.served = t.keepers.size() + std::min(freeInPlan, retuned);
        t.shortage = retuned - std::min(freeInPlan, retuned);
        return t;
    };
    // Every carrier of the plan at once; and the receivers' own frequencies first, then the free
    // channels around them, which writes less and is taken when it serves as many.
    const ImdTry joint = settle(largest(freeKHz + present, carriers, most));
    const QList<int> kept = largest(present, carriers, most);
    // Nobody can keep a frequency: putting the keepers first would search the joint plan again.
    if (kept.isEmpty())
        return joint;
    const ImdTry keepFirst = settle(kept + largest(freeKHz, carriers + kept, most - int(kept.size())));
    return keepFirst.served >= joint.served ? keepFirst : joint;
}

} // namespace

ImdUploadPlan ImdUploadPlanner::plan(const QList<int> &freeKHz, const QList<int> &fixed, const QList<ImdWaitingReceiver> &waiting)
{
    ImdUploadPlan plan;
    ImdTry current = tryPlan(freeKHz, fixed, waiting, plan.leftOver);
    // The receivers the plan cannot serve are the last ones to be retuned. Each is parked, in
    // found order, on its own frequency or else on a free channel outside the plan, wherever no
    // conflict involves a carrier of the plan (conflicts among the parked ones are theirs). When
    // they cannot all be parked, the plan is made one carrier smaller and tried again; only when
    // no plan leaves room for them do receivers stay where they are as carriers the plan must
    // live with (below).
    auto planStaysClear = [](const QList<int> &chosen, const QList<int> &around) {
        for (int c : chosen) {
            ImdCoordinator others;
            for (int k : around)
                others.addFixed(k);
            for (int k : chosen)
                if (k != c)
                    others.addFixed(k);
            if (others.check(c))
                return false;
        }
        return true;
    };
    for (qsizetype cap = current.served; current.shortage > 0 && cap >= 1; --cap) {
        const ImdTry t = cap == current.served ? current : tryPlan(freeKHz, fixed, waiting, {}, int(cap));
        QList<qsizetype> unserved; // positions in waiting
        for (qsizetype i = waiting.size() - 1; i >= 0 && unserved.size() < t.shortage; --i)
            if (!t.keepers.contains(waiting.at(i).found))
                unserved.prepend(i);
        QList<int> carriers = fixed;
        QMap<qsizetype, int> parked;
        for (qsizetype i : unserved) {
            QList<int> options;
            if (waiting.at(i).kHz > 0)
                options << waiting.at(i).kHz;
            for (int k : freeKHz)
                if (!t.chosen.contains(k) && !options.contains(k) && !parked.values().contains(k))
                    options << k;
            for (int k : options) {
                if (planStaysClear(t.chosen, carriers + QList<int>{k})) {
                    parked.insert(waiting.at(i).found, k);
                    carriers << k;
                    break;
                }
            }
            if (!parked.contains(waiting.at(i).found))
                break;
        }
        if (parked.size() == unserved.size()) {
            plan.parked = parked;
            current = t;
            current.shortage = 0;
        }
    }
    while (current.shortage > 0) {
        // One more receiver keeps its frequency outside the plan: the one whose carrier leaves
        // the plan serving the most (on a tie the last found).
        qsizetype pick = -1;
        ImdTry best;
        for (qsizetype i = waiting.size() - 1; i >= 0; --i) {
            const qsizetype f = waiting.at(i).found;
            if (current.keepers.contains(f) || plan.leftOver.contains(f))
                continue;
            const ImdTry t = tryPlan(freeKHz, fixed, waiting, plan.leftOver + QList<qsizetype>{f});
            if (pick < 0 || t.served > best.served) {
                pick = f;
                best = t;
            }
        }
        if (pick < 0)
            break;
        plan.leftOver << pick;
        current = best;
    }
    plan.keepers = current.keepers;
    const QList<int> chosen = current.chosen;
    // The entries: accepted when the plan holds them (a keeper's frequency included); the others
    // say why not.
    for (const ImdWaitingReceiver &w : waiting)
        if (plan.keepers.contains(w.found))
            plan.keptKHz << w.kHz;
    ImdCoordinator planned;
    for (int f : fixed)
        planned.addFixed(f);
    for (const ImdWaitingReceiver &w : waiting)
        if (plan.leftOver.contains(w.found) && w.kHz > 0)
            planned.addFixed(w.kHz);
    for (int k : plan.parked)
        planned.addFixed(k);
    for (int k : chosen)
        planned.addFixed(k);
    for (int k : freeKHz) {
        const bool accepted = chosen.contains(k);
        plan.accepted << accepted;
        if (accepted) {
            plan.reasons << QString();
            continue;
        }
        const std::optional<ImdConflict> reason = planned.check(k); // k is none of the plan's carriers
        plan.reasons << (reason ? reason->text()
                                : ImdCoordinator::mhzText(k) + QStringLiteral(": not needed, every receiver has a channel"));
    }
    return plan;
}

ImdUploadPlan ImdUploadPlanner::planReport(AnalysisReport &r, qsizetype from, const QList<int> &fixedKHz,
                                           const QList<ImdWaitingReceiver> &waiting)
{
    QList<int> freeKHz;
    for (qsizetype i = from; i < r.freeChannels.size(); ++i)
        freeKHz << ImdCoordinator::toKHz(r.freeChannels.at(i).frequency);
    ImdUploadPlan p = plan(freeKHz, fixedKHz, waiting);
    for (qsizetype i = from; i < r.freeChannels.size(); ++i) {
        AnalyzedChannelInfo &entry = r.freeChannels[i];
        entry.imdAccepted = p.accepted.at(i - from);
        entry.imdReason = p.reasons.at(i - from);
    }
    return p;
}

int ImdUploadPlanner::acceptedCount(const AnalysisReport &r)
{
    return int(std::count_if(r.freeChannels.cbegin(), r.freeChannels.cend(), [](const AnalyzedChannelInfo &e) { return e.imdAccepted; }));
}

// ---------------------------------------------------------------------------------------------
// The upload's view of the bus

namespace {

int kHz(double mhz) { return ImdCoordinator::toKHz(mhz); }

bool expectedToMatch(const ImdUploadReceiver &receiver, const AnalysisReport &r)
{
    if (receiver.model != r.model)
        return false;
    const bool rangeKnown = receiver.startFrequency > 0 || receiver.endFrequency > 0;
    if (rangeKnown && (kHz(receiver.startFrequency) != kHz(r.startFrequency) || kHz(receiver.endFrequency) != kHz(r.endFrequency)))
        return false;
    const int count = r.group >= 1 && r.group <= receiver.maxChannels.size() ? receiver.maxChannels.at(r.group - 1) : 0;
    return count == 0 || count == r.maxChannel;
}

} // namespace

ImdUploadBus ImdUploadBus::of(const QList<ImdUploadReceiver> &found, const AnalysisReport &r)
{
    ImdUploadBus bus;
    for (const ImdUploadReceiver &receiver : found) {
        const bool waits = receiver.present && expectedToMatch(receiver, r);
        bus.waiting << waits;
        if (receiver.present && !waits && receiver.frequency > 0)
            bus.fixed << kHz(receiver.frequency);
    }
    return bus;
}

QList<ImdWaitingReceiver> ImdUploadBus::waitingAfter(const QList<ImdUploadReceiver> &found, qsizetype after,
                                                     const AnalysisReport &r) const
{
    int channelOneKHz = 0;
    for (const AnalyzedChannelInfo &e : r.freeChannels)
        if (e.channel == 1)
            channelOneKHz = kHz(e.frequency);
    QList<ImdWaitingReceiver> out;
    for (qsizetype i = after + 1; i < found.size(); ++i) {
        if (!waiting.at(i))
            continue;
        const ImdUploadReceiver &rx = found.at(i);
        if (rx.group != r.group && channelOneKHz > 0)
            out << ImdWaitingReceiver{i, channelOneKHz, true};
        else
            out << ImdWaitingReceiver{i, rx.frequency > 0 ? kHz(rx.frequency) : 0, rx.group == r.group};
    }
    return out;
}

void ImdUploadBus::keeps(qsizetype j, int frequencyKHz)
{
    waiting[j] = false;
    if (frequencyKHz > 0)
        fixed << frequencyKHz;
}
