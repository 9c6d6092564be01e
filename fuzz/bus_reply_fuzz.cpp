// Bytes from the receiver bus: the link's framing and reply matching, the protocol codec's
// shapes and typed decoders, and the channel's reads.
//
// Input: one byte for the channel's model, then exchanges, each
//   [operation] [split seed] [reply length] [reply bytes...]
// The channel runs the operations in order against a link whose transport hands each frame the
// next reply, cut into chunks of any size as a serial port delivers them. A reply that does not
// complete its command counts as an exchange that was never answered: the transport reports the
// write as failed, so the read sees a failed exchange at once instead of after its time-out
// (the channel treats both alike).
//
// Invariants, whatever the bytes:
//   - a completed command's reply has the command's reply shape and address (TorvaCodec::fits);
//   - while a reply is incomplete the link keeps at most TorvaCommand::kReplyBufferLimit characters;
//   - every typed decoder either refuses the reply or answers values within its limits;
//   - a decoded level is finite (or the read failed);
//   - a read that fails leaves the channel's cached values as they were (except the fields the
//     protocol stores before its checks: the model and calibration points of the model read, the
//     span of the user-channel read).

#include "fuzz_support.h"

#include "torva_connect/torva_channel.h"
#include "torva_connect/torva_connect.h"

#include <QList>

#include <cmath>
#include <cstring>
#include <deque>

namespace {

class FuzzTransport : public TorvaConnect {
public:
    std::deque<QList<QByteArray>> replies;

    QCoro::Task<bool> innerSend(std::shared_ptr<TorvaCommand> command) override
    {
        if (replies.empty())
            co_return false;
        const QList<QByteArray> pieces = replies.front();
        replies.pop_front();
        bool completed = false;
        for (const QByteArray &piece : pieces) {
            onReceivedData(piece);
            if (!completed && currentCommand() != command) {
                completed = true;
                FUZZ_CHECK(TorvaCodec::fits(command->expected, command->_address, command->response));
            }
            if (!completed)
                FUZZ_CHECK(command->response.size() <= TorvaCommand::kReplyBufferLimit);
        }
        co_return completed;
    }
};

// Everything a read may change.
struct Snapshot {
    int rfLevelA, rfLevelB;
    double rfDbuvA, rfDbuvB;
    TorvaModel model;
    int vtaLow, vtaHigh, vtbLow, vtbHigh;
    QString name, firmwareVersion;
    bool isMute, isUserDefinedFrequency, isEncryption, isLocked;
    double frequency, startFrequency, endFrequency;
    int maxUserChannel, group, channel, squelchLevel, squelchMax, squelchAdc, eqMax, eqLevel;
    int afLevel, rfAdcA, rfAdcB, phaseAdc, batteryLevel, maxGroup;
    QList<int> maxChannels;

    explicit Snapshot(const TorvaChannel &c)
        : rfLevelA(c.rfLevelA), rfLevelB(c.rfLevelB), rfDbuvA(c.rfDbuvA), rfDbuvB(c.rfDbuvB), model(c.model),
          vtaLow(c.vtaLow), vtaHigh(c.vtaHigh), vtbLow(c.vtbLow), vtbHigh(c.vtbHigh), name(c.name),
          firmwareVersion(c.firmwareVersion), isMute(c.isMute), isUserDefinedFrequency(c.isUserDefinedFrequency),
          isEncryption(c.isEncryption), isLocked(c.isLocked), frequency(c.frequency), startFrequency(c.startFrequency),
          endFrequency(c.endFrequency), maxUserChannel(c.maxUserChannel), group(c.group), channel(c.channel),
          squelchLevel(c.squelchLevel), squelchMax(c.squelchMax), squelchAdc(c.squelchAdc), eqMax(c.eqMax),
          eqLevel(c.eqLevel), afLevel(c.afLevel), rfAdcA(c.rfAdcA), rfAdcB(c.rfAdcB), phaseAdc(c.phaseAdc),
          batteryLevel(c.batteryLevel), maxGroup(c.maxGroup), maxChannels(c.maxChannels)
    {
    }

    // The model read stores the model and the calibration points before it checks them; the
    // level and EQ reads run it first on a channel of unknown model.
    void allowModelRead(const TorvaChannel &c)
    {
        model = c.model;
        vtaLow = c.vtaLow;
        vtaHigh = c.vtaHigh;
        vtbLow = c.vtbLow;
        vtbHigh = c.vtbHigh;
    }

    // Doubles compared by bits, so that a NaN kept as it was counts as unchanged.
    static bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

    bool operator==(const Snapshot &o) const
    {
        return rfLevelA == o.rfLevelA && rfLevelB == o.rfLevelB && same(rfDbuvA, o.rfDbuvA) && same(rfDbuvB, o.rfDbuvB)
               && model == o.model && vtaLow == o.vtaLow && vtaHigh == o.vtaHigh && vtbLow == o.vtbLow
               && vtbHigh == o.vtbHigh && name == o.name && firmwareVersion == o.firmwareVersion && isMute == o.isMute
               && isUserDefinedFrequency == o.isUserDefinedFrequency && isEncryption == o.isEncryption
               && isLocked == o.isLocked && same(frequency, o.frequency) && same(startFrequency, o.startFrequency)
               && same(endFrequency, o.endFrequency) && maxUserChannel == o.maxUserChannel && group == o.group
               && channel == o.channel && squelchLevel == o.squelchLevel && squelchMax == o.squelchMax
               && squelchAdc == o.squelchAdc && eqMax == o.eqMax && eqLevel == o.eqLevel && afLevel == o.afLevel
               && rfAdcA == o.rfAdcA && rfAdcB == o.rfAdcB && phaseAdc == o.phaseAdc && batteryLevel == o.batteryLevel
               && maxGroup == o.maxGroup && maxChannels == o.maxChannels;
    }
};

enum Op {
    opModel,
    opFirmware,
    opName,
    opGroupChannel,
    opFrequency,
    opSquelch,
    opEq,
    opStartFrequency,
    opMaxUserChannel,
    opLevels,
    opFrequencyWrite,
    opMaxGroup,
    opBroadcast,
    opCount
};

bool run(const std::shared_ptr<TorvaChannel> &ch, const std::shared_ptr<FuzzTransport> &link, Op op)
{
    switch (op) {
    case opModel: return QCoro::waitFor(ch->readModel());
    case opFirmware: return QCoro::waitFor(ch->readFirmwareVersion());
    case opName: return QCoro::waitFor(ch->readName());
    case opGroupChannel: return QCoro::waitFor(ch->readGroupAndChannel());
    case opFrequency: return QCoro::waitFor(ch->readFrequency());
    case opSquelch: return QCoro::waitFor(ch->readSquelch());
    case opEq: return QCoro::waitFor(ch->readEQ());
    case opStartFrequency: return QCoro::waitFor(ch->readStartFrequency());
    case opMaxUserChannel: return QCoro::waitFor(ch->readMaxUserChannel());
    case opLevels: return QCoro::waitFor(ch->readAdcValue());
    case opFrequencyWrite: return QCoro::waitFor(ch->writeFrequencyReturnADC(606.125, 80));
    case opMaxGroup: return QCoro::waitFor(ch->readMaxGroupOnly(false));
    case opBroadcast: {
        const auto cmd = QCoro::waitFor(link->send(QStringLiteral("#00A1\r"), 350));
        return cmd->status == TorvaCmdStatus::success;
    }
    case opCount: break;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::ensureApplication();
    Fuzz::Reader in(data, size);
    static const TorvaModel models[] = {TorvaModel::unknown, TorvaModel::qir7, TorvaModel::qir8, TorvaModel::qir5};
    const TorvaModel model = models[in.byte() % 4];

    QList<Op> ops;
    auto link = std::make_shared<FuzzTransport>();
    while (!in.atEnd()) {
        ops << Op(in.byte() % opCount);
        const uint8_t seed = in.byte();
        link->replies.push_back(Fuzz::chunks(in.bytes(in.byte()), seed));
    }

    // The typed decoders on every reply as it stands.
    for (const QList<QByteArray> &pieces : link->replies) {
        const QString reply = QString::fromLatin1(pieces.join()).section(QLatin1Char('\r'), 0, 0);
        const QString a = QStringLiteral("07");
        if (const auto gc = TorvaCodec::decodeGroupChannel(a, reply))
            FUZZ_CHECK(gc->group >= 1 && gc->group <= 30 && gc->channel >= 0 && gc->channel <= 60);
        if (const auto sq = TorvaCodec::decodeSquelch(a, reply))
            FUZZ_CHECK(sq->max >= 1 && sq->wireLevel <= sq->max);
        if (const auto eq = TorvaCodec::decodeEq(a, reply))
            FUZZ_CHECK(eq->level <= eq->max);
        if (const auto f = TorvaCodec::decodeFrequency(a, reply, TorvaCodec::FrequencyRange{470.0, 608.0}))
            FUZZ_CHECK(*f >= 470.0 && *f <= 608.0);
        if (const auto st = TorvaCodec::decodeStartFrequency(a, reply))
            FUZZ_CHECK(*st >= 400.0 && *st <= 952.0);
        if (const auto span = TorvaCodec::decodeSpan(a, reply, 470.0))
            FUZZ_CHECK(*span >= 1 && 470.0 + *span * 0.025 <= 952.0 + 1e-9);
        if (const auto n = TorvaCodec::decodeName(a, reply))
            FUZZ_CHECK(n->size() <= 6);
        if (const auto m = TorvaCodec::decodeMaxGroupChannel(a, reply))
            FUZZ_CHECK(m->groups <= 30 && m->channels <= 98);
        if (TorvaCodec::decodeLevel(a, reply))
            FUZZ_CHECK(reply.size() == 11);
    }

    auto ch = TorvaChannel::create(QStringLiteral("07"), link);
    ch->model = model;
    for (const Op op : ops) {
        Snapshot before(*ch);
        const bool modelUnknown = ch->model == TorvaModel::unknown;
        const bool ok = run(ch, link, op);
        FUZZ_CHECK(std::isfinite(ch->rfDbuvA) && std::isfinite(ch->rfDbuvB));
        FUZZ_CHECK(!link->currentCommand());
        if (ok) {
            if (op == opName)
                FUZZ_CHECK(ch->name.size() <= 6);
            if (op == opGroupChannel)
                FUZZ_CHECK(ch->group >= 1 && ch->group <= 30 && ch->channel <= 60);
            if (op == opFrequency)
                FUZZ_CHECK(ch->frequency >= 400.0);
            if (op == opSquelch)
                FUZZ_CHECK(ch->squelchLevel >= 0 && ch->squelchLevel <= ch->squelchMax);
            if (op == opMaxGroup)
                FUZZ_CHECK(ch->maxGroup <= 30);
            continue;
        }
        if (op == opModel || ((op == opLevels || op == opEq) && modelUnknown))
            before.allowModelRead(*ch);
        if (op == opMaxUserChannel)
            before.maxUserChannel = ch->maxUserChannel;
        FUZZ_CHECK(before == Snapshot(*ch));
    }
    return 0;
}
