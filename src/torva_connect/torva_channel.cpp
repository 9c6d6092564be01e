/*
 * One receiver address on a shared link: each read or write builds a frame with the codec, sends
 * it through the weakly held TorvaConnect, decodes the reply, stores the result in the channel's
 * fields and marks it known. Every coroutine holds shared_from_this, so the channel outlives its
 * awaits. A lost link makes exchanges return a null command, and callers treat that as failure.
 * Order matters: the model and calibration points govern squelch, EQ and level readings; the start
 * frequency must be read before the span gives an end. The backup and restore pair lets a group
 * switch put the channel's frequency setting back.
 */
#include "torva_channel.h"

#include "torva_calibration.h"
#include "utils/torva_helper.h"

namespace {

// Millisecond timeouts and delays handed to the link's send for each exchange. A group write waits
// longer, and also carries a delay, because its reply is the new frequency.
constexpr int kReadTimeoutMs = 80;
constexpr int kWriteTimeoutMs = 80;
constexpr int kEqWriteDelayMs = 200;
constexpr int kGroupWriteTimeoutMs = 350;
constexpr int kGroupWriteDelayMs = 100;
constexpr int kRangeRounds = 5;
constexpr int kMaxChannelTries = 3;
// Bounds enforced on writeFrequencyReturnADC only. The frequency range read from the receiver is
// checked separately by restoreFreqSettings.
constexpr double kMinFrequency = 470.0;
constexpr double kMaxFrequency = 952.0;

QString st(const std::shared_ptr<TorvaCommand> &cmd)
{
    return toString(cmd->status);
}

bool ok(const std::shared_ptr<TorvaCommand> &cmd)
{
    return cmd->status == TorvaCmdStatus::success;
}

QString num(double value)
{
    return TorvaHelper::doubleToString(value);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QString toString(TorvaModel model)
{
    switch (model) {
    case TorvaModel::unknown: return QStringLiteral("TorvaModel.unknown");
    case TorvaModel::qir7: return QStringLiteral("TorvaModel.qir7");
    case TorvaModel::qir8: return QStringLiteral("TorvaModel.qir8");
    case TorvaModel::qir5: return QStringLiteral("TorvaModel.qir5");
    }
    // Reached only for a value outside the listed enumerators, which then reads as unknown.
    return QStringLiteral("TorvaModel.unknown");
}

QString toString(TorvaAntenna antenna)
{
    switch (antenna) {
    case TorvaAntenna::a: return QStringLiteral("TorvaAntenna.a");
    case TorvaAntenna::b: return QStringLiteral("TorvaAntenna.b");
    case TorvaAntenna::phase: return QStringLiteral("TorvaAntenna.phase");
    }
    return QStringLiteral("TorvaAntenna.a");
}

const QmLogger &TorvaChannel::logger()
{
    // Built once on first use and shared by every channel.
    static const QmLogger log = QmLog::getLogger(QStringLiteral("TorvaChannel"));
    return log;
}

std::shared_ptr<TorvaChannel> TorvaChannel::create(const QString &address, std::weak_ptr<TorvaConnect> connect)
{
    // PrivateTag keeps construction going through create, so every channel is owned by a
    // shared_ptr. The coroutines' shared_from_this needs that ownership.
    return std::make_shared<TorvaChannel>(PrivateTag{}, address, std::move(connect));
}

TorvaChannel::TorvaChannel(PrivateTag, const QString &address_, std::weak_ptr<TorvaConnect> connect)
    : address(address_), weakConnect(std::move(connect))
{
}

QString TorvaChannel::_frame(QChar direction, QChar letter, const QString &data) const
{
    return TorvaCodec::frame(direction, address, letter, data);
}

// ---------------------------------------------------------------------------------------------
// Exchanges

TorvaChannel::Exchange TorvaChannel::_read(QChar letter, const char *what, QString label) const
{
    // Reads use '%' as direction and writes '#'. An empty label means _exchange logs no line for
    // this exchange.
    return Exchange{.what = what, .frame = _frame(u'%', letter), .timeout = kReadTimeoutMs, .label = std::move(label)};
}

TorvaChannel::Exchange TorvaChannel::_write(QChar letter, const QString &data, QString label) const
{
    return Exchange{.what = "", .frame = _frame(u'#', letter, data), .timeout = kWriteTimeoutMs, .label = std::move(label)};
}

QCoro::Task<std::shared_ptr<TorvaCommand>> TorvaChannel::_exchange(Exchange how)
{
    // self keeps the channel alive across the await. The link is locked only for this send, so the
    // channel never keeps the connection alive.
    auto self = shared_from_this();
    auto link = weakConnect.lock();
    if (!link)
        co_return std::shared_ptr<TorvaCommand>();
    // The link's answer may be unsuccessful but is never checked here. The log line and the caller
    // both see cmd's status.
    auto cmd = co_await link->send(how.frame, how.timeout, how.delay);
    // The lines of every sweep point and every reading are built only where they are written.
    if (!how.label.isEmpty() && QmLog::isLogging()) {
        const QString line = address + how.label + st(cmd) + QLatin1Char(' ') + cmd->response;
        if (how.labelAsDebug)
            logger().debug(line);
        else
            logger().info(line);
    }
    co_return cmd;
}

template <typename T>
QCoro::Task<TorvaChannel::Answer<T>> TorvaChannel::_decode(Exchange how, Decoder<T> decode)
{
    auto self = shared_from_this();
    // what and refusalNote are copied before how is moved into _exchange, since they are needed
    // afterwards.
    const char *what = how.what;
    const auto refusalNote = how.refusalNote;
    Answer<T> answer;
    answer.cmd = co_await _exchange(std::move(how));
    // A null command or an unsuccessful status returns an answer with no value and no refusal
    // logged. Callers use unanswered() to tell the two failure kinds apart.
    if (!answer.cmd || !ok(answer.cmd))
        co_return answer;
    // The decoder runs with the channel as it is after the reply, so frequencyOf and spanOf see
    // the range and start current at that moment.
    TorvaCodec::Decoded<T> decoded = decode(*this, answer.cmd->response);
    if (!decoded) {
        if (refusalNote)
            logger().warning(refusalNote(*this, *answer.cmd));
        _refused(answer.cmd, what, decoded.refusal);
        co_return answer;
    }
    answer.value = std::move(decoded.value);
    co_return answer;
}

namespace {

// The codec's decoders as the exchanges call them: with the channel whose reply it is, as it is
// when the reply has come.
using TorvaCodec::Decoded, TorvaCodec::ModelReply, TorvaCodec::FirmwareReply, TorvaCodec::GroupChannel,
    TorvaCodec::Squelch, TorvaCodec::Eq, TorvaCodec::MaxGroupChannel, TorvaCodec::LevelReply;
Decoded<ModelReply> modelOf(const TorvaChannel &c, QStringView r) { return TorvaCodec::decodeModel(c.address, r); }
Decoded<FirmwareReply> firmwareOf(const TorvaChannel &c, QStringView r) { return TorvaCodec::decodeFirmware(c.address, r); }
Decoded<QString> nameOf(const TorvaChannel &c, QStringView r) { return TorvaCodec::decodeName(c.address, r); }
Decoded<GroupChannel> groupChannelOf(const TorvaChannel &c, QStringView r) { return TorvaCodec::decodeGroupChannel(c.address, r); }
// Before the range is known, frequencyRange passes an empty range to the decoder.
Decoded<double> frequencyOf(const TorvaChannel &c, QStringView r) { return TorvaCodec::decodeFrequency(c.address, r, c.frequencyRange()); }
Decoded<Squelch> squelchOf(const TorvaChannel &c, QStringView r) { return TorvaCodec::decodeSquelch(c.address, r); }
Decoded<Eq> eqOf(const TorvaChannel &c, QStringView r) { return TorvaCodec::decodeEq(c.address, r); }
Decoded<MaxGroupChannel> maxGroupChannelOf(const TorvaChannel &c, QStringView r) { return TorvaCodec::decodeMaxGroupChannel(c.address, r); }
Decoded<double> startFrequencyOf(const TorvaChannel &c, QStringView r) { return TorvaCodec::decodeStartFrequency(c.address, r); }
Decoded<int> spanOf(const TorvaChannel &c, QStringView r) { return TorvaCodec::decodeSpan(c.address, r, c.startFrequency); }
Decoded<LevelReply> levelOf(const TorvaChannel &c, QStringView r) { return TorvaCodec::decodeLevel(c.address, r); }

// What a refused reply claimed, logged before the refusal.
QString groupChannelNote(const TorvaChannel &c, const TorvaCommand &cmd)
{
    // The note decodes the raw reply's hex fields itself. _intFromHexString returns 0 on any bad
    // field, so the note can always be built from a malformed reply.
    return c.address + QStringLiteral(" Group:%1 Channel:%2 (")
                           .arg(TorvaChannel::_intFromHexString(cmd.response, 3, 5))
                           .arg(TorvaChannel::_intFromHexString(cmd.response, 5, 7))
           + toString(cmd.status) + QLatin1Char(')');
}

QString strangeFrequencyNote(const TorvaChannel &c, const TorvaCommand &cmd)
{
    return c.address + QStringLiteral(" Strange Frequency: ") + num(c.frequency) + QStringLiteral(" (") + toString(cmd.status)
           + QLatin1Char(')');
}

QString spanNote(const TorvaChannel &c, const TorvaCommand &cmd)
{
    return c.address + QStringLiteral(" Read Max User Channel: %1 (").arg(TorvaChannel::_intFromHexString(cmd.response, 3, 7))
           + toString(cmd.status) + QLatin1Char(')');
}

QString levelNote(const TorvaChannel &c, const TorvaCommand &cmd)
{
    return c.address + QStringLiteral(" SKIP Parse ADC: not a level reply: ") + cmd.response;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Wire helpers

int TorvaChannel::_intFromHexString(const QString &text, int start, int end)
{
    // Returns 0 for an out-of-bounds range, a reversed range or a non-hex field, so a result of 0
    // cannot be told apart from a real zero. Example: "%01" with 3..5 is out of bounds and gives
    // 0.
    if (start < 0 || end > text.size())
        return 0;
    if (start > end) {
        logger().warning(QStringLiteral("Something really unknown: RangeError: invalid range %1..%2").arg(start).arg(end));
        return 0;
    }
    const std::optional<int> value = TorvaCodec::hexField(text, start, end);
    if (!value) {
        logger().warning(QStringLiteral("FormatException"));
        return 0;
    }
    return *value;
}

QString TorvaChannel::_hexStringFromFrequency(double mhz)
{
    return TorvaCodec::frequencyField(mhz);
}

QString TorvaChannel::_nameField(const QString &name)
{
    return TorvaCodec::nameField(name);
}

TorvaCodec::FrequencyRange TorvaChannel::frequencyRange() const
{
    // An empty range whenever the range flag is not set, even if startFrequency and endFrequency
    // hold values.
    if (!isKnown(Known::range))
        return {};
    return {startFrequency, endFrequency};
}

void TorvaChannel::_refused(const std::shared_ptr<TorvaCommand> &cmd, const char *what, const char *why) const
{
    logger().warning(address + QLatin1Char(' ') + QLatin1String(what) + QStringLiteral(" - reply refused (")
                     + QLatin1String(why) + QStringLiteral("): ") + cmd->response);
    // The link counts refusals; a lost link skips the count but still logs.
    if (auto link = weakConnect.lock())
        link->noteRefusedReply();
}

// ---------------------------------------------------------------------------------------------
// Reads

QCoro::Task<bool> TorvaChannel::readModel()
{
    // The calibration points are stored even when the model is unknown or not calibrated. The
    // model field keeps its earlier value when the reply names no known model. Known::model is set
    // only for a recognized, calibrated model.
    auto self = shared_from_this();
    const auto m = co_await _decode(_read(u'A', "readModel"), modelOf);
    if (!m) {
        if (m.unanswered())
            logger().warning(address + QStringLiteral(" readModel failed."));
        co_return false;
    }
    if (m->model != TorvaModel::unknown)
        model = m->model;
    else
        logger().warning(address + QStringLiteral(" Unknown Model"));
    vtaLow = m->vtaLow;
    vtbLow = m->vtbLow;
    vtaHigh = m->vtaHigh;
    vtbHigh = m->vtbHigh;
    logger().info(address + QStringLiteral(" Model: ") + m->modelText + QStringLiteral(" (") + st(m.cmd) + QLatin1Char(')'));
    logger().info(address + QStringLiteral(" Model: VTA %1 ~ %2").arg(vtaLow).arg(vtaHigh));
    logger().info(address + QStringLiteral(" Model: VTB %1 ~ %2").arg(vtbLow).arg(vtbHigh));
    if (m->calibrated() && model != TorvaModel::unknown) {
        _known(Known::model);
        co_return true;
    }
    logger().warning(address + QStringLiteral(" Model: FAILED!"));
    co_return false;
}

QCoro::Task<bool> TorvaChannel::readFirmwareVersion()
{
    auto self = shared_from_this();
    const auto f = co_await _decode(_read(u'B', "readFirmwareVersion"), firmwareOf);
    if (!f)
        co_return false;
    logger().info(address + QStringLiteral(" FirmwareVer: ") + f.cmd->response + QStringLiteral(" (") + st(f.cmd) + QLatin1Char(')'));
    firmwareVersion = f->version;
    // The flag byte shown in binary, padded to 8 digits: flags 5 logs "00000101".
    const QString bits = QString::number(f->flags, 2).rightJustified(8, QLatin1Char('0'));
    isMute = f->mute;
    isUserDefinedFrequency = f->userDefinedFrequency;
    // Only qir8 replies update encryption and lock. Other models keep whatever those fields held
    // before.
    const bool digital = model == TorvaModel::qir8;
    if (digital) {
        isEncryption = f->encryption;
        isLocked = f->locked;
    }
    _known(Known::firmware);
    logger().info(address + QStringLiteral(" FirmwareVer = ") + firmwareVersion);
    logger().info(address + QStringLiteral(" FirmwareVer TAG: ") + bits);
    logger().info(address + QStringLiteral("     isMute = ") + boolText(isMute));
    logger().info(address + QStringLiteral("     isUserDefinedFrequency = ") + boolText(isUserDefinedFrequency));
    if (digital) {
        logger().info(address + QStringLiteral("     isEncryption = ") + boolText(isEncryption));
        logger().info(address + QStringLiteral("     isLocked = ") + boolText(isLocked));
    }
    co_return true;
}

QCoro::Task<bool> TorvaChannel::readName()
{
    auto self = shared_from_this();
    const auto n = co_await _decode(_read(u'C', "readName"), nameOf);
    if (!n)
        co_return false;
    name = *n;
    _known(Known::name);
    logger().info(address + QStringLiteral(" Name: ") + name + QStringLiteral(" (") + st(n.cmd) + QLatin1Char(')'));
    co_return true;
}

QCoro::Task<bool> TorvaChannel::readGroupAndChannel()
{
    auto self = shared_from_this();
    Exchange how = _read(u'D', "readGroupAndChannel");
    how.refusalNote = groupChannelNote;
    const auto gc = co_await _decode(std::move(how), groupChannelOf);
    if (!gc)
        co_return false;
    group = gc->group;
    channel = gc->channel;
    _known(Known::groupChannel);
    logger().info(address + QStringLiteral(" Group:%1 Channel:%2 (").arg(group).arg(channel) + st(gc.cmd) + QLatin1Char(')'));
    co_return true;
}

QCoro::Task<bool> TorvaChannel::readFrequency()
{
    auto self = shared_from_this();
    Exchange how = _read(u'E', "readFrequency");
    how.refusalNote = strangeFrequencyNote;
    const auto f = co_await _decode(std::move(how), frequencyOf);
    if (!f)
        co_return false;
    frequency = *f;
    _known(Known::frequency);
    logger().info(address + QStringLiteral(" Frequency: ") + num(frequency) + QStringLiteral(" (") + st(f.cmd) + QLatin1Char(')'));
    co_return true;
}

QCoro::Task<bool> TorvaChannel::readSquelch()
{
    auto self = shared_from_this();
    const auto sq = co_await _decode(_read(u'F', "readSquelch", QStringLiteral(" Squelch: ")), squelchOf);
    if (!sq)
        co_return false;
    // Which way the level counts depends on the model: without it the level is not known.
    if (model == TorvaModel::unknown) {
        logger().warning(address + QStringLiteral(" readSquelch - model unknown, level not stored"));
        co_return false;
    }
    squelchMax = sq->max;
    squelchAdc = sq->adc;
    squelchLevel = TorvaCalibration::userSquelch(model, sq->max, sq->wireLevel);
    _known(Known::squelch);
    logger().info(address + QStringLiteral(" SQ: %1/%2, AD = %3 (").arg(sq->wireLevel).arg(squelchMax).arg(squelchAdc)
                  + st(sq.cmd) + QLatin1Char(')'));
    co_return true;
}

QCoro::Task<bool> TorvaChannel::readEQ()
{
    auto self = shared_from_this();
    // An unknown model is read first. The read proceeds only if qir8 results, so a failed
    // readModel also ends in false.
    if (!hasConnect())
        co_return false;
    if (model == TorvaModel::unknown) {
        logger().warning(address + QStringLiteral(" Read EQ - Ignore, No Model Name"));
        co_await readModel();
    }
    if (model != TorvaModel::qir8) {
        logger().debug(address + QStringLiteral(" Read EQ - Not Support"));
        co_return false;
    }
    const auto eq = co_await _decode(_read(u'G', "readEQ", QStringLiteral(" Read EQ : ")), eqOf);
    if (!eq)
        co_return false;
    eqMax = eq->max;
    eqLevel = eq->level;
    _known(Known::eq);
    logger().info(address + QStringLiteral(" EQ: %1/%2 (").arg(eqLevel).arg(eqMax) + st(eq.cmd) + QLatin1Char(')'));
    co_return true;
}

QCoro::Task<bool> TorvaChannel::readStartFrequency()
{
    auto self = shared_from_this();
    const auto f = co_await _decode(_read(u'I', "readStartFrequency", QStringLiteral(" Read Start Frequency : ")), startFrequencyOf);
    if (!f)
        co_return false;
    // A changed start frequency clears the range flag. frequencyRange then stops offering a start
    // and end that do not belong together.
    if (*f != startFrequency)
        _forget(Known::range); // the end belongs to the old start
    startFrequency = *f;
    logger().info(address + QStringLiteral(" Read Start Frequency: ") + num(startFrequency) + QStringLiteral(" (")
                  + st(f.cmd) + QLatin1Char(')'));
    co_return true;
}

QCoro::Task<bool> TorvaChannel::readMaxUserChannel()
{
    auto self = shared_from_this();
    Exchange how = _read(u'J', "readMaxUserChannel", QStringLiteral(" Read Max User Channel : "));
    how.refusalNote = spanNote;
    const auto span = co_await _decode(std::move(how), spanOf);
    if (!span)
        co_return false;
    // The span is kept even when no end can be derived from it.
    maxUserChannel = *span;
    // The end is the start plus the span: without a start read, there is no end to store.
    if (startFrequency <= 0.0) {
        logger().warning(address + QStringLiteral(" Read Max User Channel: %1, start frequency unknown: no end").arg(maxUserChannel));
        co_return false;
    }
    endFrequency = startFrequency + TorvaCodec::stepsToMhz(maxUserChannel);
    _known(Known::range);
    logger().info(address + QStringLiteral(" Read Max User Channel: %1 (").arg(maxUserChannel) + st(span.cmd) + QLatin1Char(')'));
    logger().info(address + QStringLiteral(" End Frequency = ") + num(endFrequency) + QStringLiteral(" (") + st(span.cmd)
                  + QLatin1Char(')'));
    co_return true;
}

// Runs up to kRangeRounds rounds. A round rereads the start only while it is 0, and the span only
// while the end is 0, below the start or not known. A start that stays 0 makes every span read
// return false, so a dead receiver costs all five rounds.
QCoro::Task<void> TorvaChannel::guaranteedGetFrequencyRange()
{
    auto self = shared_from_this();
    if (!hasConnect())
        co_return;
    for (int round = 1; round <= kRangeRounds; ++round) {
        if (startFrequency == 0)
            co_await readStartFrequency();
        if (endFrequency == 0 || endFrequency < startFrequency || !isKnown(Known::range))
            co_await readMaxUserChannel();
        // Once the range is known the loop stops early. On the last round the loop ends regardless
        // of the result.
        if (round < kRangeRounds && isKnown(Known::range))
            break;
    }
}

QCoro::Task<std::shared_ptr<TorvaCommand>> TorvaChannel::_readMaxGroupAndChannel()
{
    auto self = shared_from_this();
    Exchange how = _read(u'H', "_readMaxGroupAndChannel", QStringLiteral(" Read Max Group & Channel : "));
    // This reply is logged at debug level.
    how.labelAsDebug = true;
    const auto m = co_await _decode(std::move(how), maxGroupChannelOf);
    // Only a decoded reply is returned, so callers may decode its response again and dereference
    // the result directly.
    co_return m ? m.cmd : std::shared_ptr<TorvaCommand>();
}

void TorvaChannel::_setMaxGroup()
{
    const QString text = address + QStringLiteral(" Read Max Group : %1").arg(maxGroup);
    // Below 31, maxChannels is reset to maxGroup zeros, each meaning not read yet: 4 groups give
    // [0,0,0,0]. At 31 or above, maxGroup becomes 0 and maxChannels keeps its previous contents.
    if (maxGroup < 31) {
        logger().info(text);
        maxChannels = QList<int>(qMax(maxGroup, 0), 0);
    } else {
        logger().warning(text);
        maxGroup = 0;
    }
}

QCoro::Task<bool> TorvaChannel::readMaxGroupOnly(bool readFirstGroup)
{
    auto self = shared_from_this();
    if (!hasConnect())
        co_return false;
    const auto cmd = co_await _readMaxGroupAndChannel();
    if (!cmd)
        co_return false;
    maxGroup = TorvaCodec::decodeMaxGroupChannel(address, cmd->response)->groups;
    _setMaxGroup();
    _known(Known::maxGroup);
    // Reading group 1 with keepSettings true may switch the channel there and back.
    if (readFirstGroup)
        co_await readMaxChannelWithGroup(1, true);
    co_return true;
}

QCoro::Task<bool> TorvaChannel::readMaxChannelWithGroup(int targetGroup, bool keepSettings)
{
    auto self = shared_from_this();
    if (!hasConnect())
        co_return false;
    logger().info(address + QStringLiteral(" readMaxChannelWithGroup : %1").arg(targetGroup));
    // The receiver reports the channel count of its current group only.
    bool restoreNeeded = false;
    if (keepSettings) {
        // No restore is needed only when the channel already sits on channel 1 of the target group
        // with no user-defined frequency.
        restoreNeeded = !(group == targetGroup && channel == 1 && !isUserDefinedFrequency);
        // A failed backup stops the read only when a switch would follow. For the current group
        // nothing moves, restoreNeeded stays true but switched stays false, and no restore runs.
        if (restoreNeeded && !backupFreqSettings() && targetGroup != group) {
            // The channel would be moved to the group without a known place to put it back.
            logger().warning(address + QStringLiteral(" readMaxChannelWithGroup : %1 - settings unknown, not switched")
                                           .arg(targetGroup));
            co_return false;
        }
    }
    bool switched = false;
    if (targetGroup != group) {
        switched = co_await writeGroupAndChannel(targetGroup, 1);
        if (!switched) {
            // Where the channel is now is not known: put it back as it was, if that is known.
            if (restoreNeeded)
                co_await restoreFreqSettings();
            co_return false;
        }
    }
    const auto cmd = co_await _readMaxGroupAndChannel();
    // The restore runs before the reply is checked, so the channel is put back even when the count
    // could not be read.
    if (restoreNeeded && switched)
        co_await restoreFreqSettings();
    if (!cmd)
        co_return false;
    const int n = TorvaCodec::decodeMaxGroupChannel(address, cmd->response)->channels;
    logger().info(address + QStringLiteral(" Gr:%1 Read Max Channel : %2").arg(targetGroup).arg(n));
    // Only counts from 1 to 98 are stored, and only for a group inside maxChannels. Any other
    // count returns true but leaves the entry at 0.
    if (n >= 1 && n <= 98 && targetGroup - 1 >= 0 && targetGroup - 1 < maxChannels.size())
        maxChannels[targetGroup - 1] = n;
    co_return true;
}

QCoro::Task<int> TorvaChannel::getMaxChannel(int targetGroup, bool keepSettings)
{
    auto self = shared_from_this();
    if (!hasConnect())
        co_return 0;
    if (targetGroup < 1 || targetGroup > maxChannels.size())
        co_return 0;
    // A cached 0 means the count was never read. Up to kMaxChannelTries reads follow, and the
    // result is still 0 if none succeeds.
    int d = maxChannels.at(targetGroup - 1);
    for (int tries = 0; d == 0 && tries < kMaxChannelTries; ++tries) {
        if (co_await readMaxChannelWithGroup(targetGroup, keepSettings)) {
            // Another caller may have re-read the number of groups meanwhile.
            if (targetGroup > maxChannels.size())
                co_return 0;
            d = maxChannels.at(targetGroup - 1);
            logger().debug(address + QStringLiteral(" > %1 Update Total Channels = %2").arg(targetGroup).arg(d));
        }
    }
    co_return d;
}

// ---------------------------------------------------------------------------------------------
// Level readings

QCoro::Task<bool> TorvaChannel::readAdcValue()
{
    auto self = shared_from_this();
    if (!hasConnect())
        co_return false;
    // Levels depend on the model, so an unknown model triggers a readModel first. If that fails,
    // the reply is stored under the unknown-model rules of TorvaCalibration::levels.
    if (model == TorvaModel::unknown) {
        logger().warning(address + QStringLiteral(" Read ADC - Ignore, Unknown Model"));
        co_await readModel();
    }
    Exchange how = _read(u'N', "readAdcValue",
                         QmLog::isLogging() ? QLatin1Char(' ') + toString(model) + QStringLiteral(" ADC : ") : QString());
    how.refusalNote = levelNote;
    const auto levels = co_await _decode(std::move(how), levelOf);
    if (!levels)
        co_return false;
    _storeLevels(*levels);
    co_return true;
}

bool TorvaChannel::_parseAdcValue(const QString &reply)
{
    // Decodes a reply given directly instead of one from an exchange, and stores it through the
    // same path as readAdcValue.
    const auto decoded = TorvaCodec::decodeLevel(address, reply);
    if (!decoded) {
        logger().warning(address + QStringLiteral(" SKIP Parse ADC: not a level reply: ") + reply);
        return false;
    }
    _storeLevels(*decoded);
    return true;
}

void TorvaChannel::_storeLevels(const TorvaCodec::LevelReply &reply)
{
    // Calibration points are passed in the order low A, high A, low B, high B, the member order of
    // TorvaCalibration::Points.
    const TorvaCalibration::Levels l = TorvaCalibration::levels(model, reply, {vtaLow, vtaHigh, vtbLow, vtbHigh});
    // The lines of every reading are built only where they are written.
    const bool logged = QmLog::isLogging();
    // Raw RF fields are overwritten only when the model's reply carries them. For any other model
    // they keep their last values.
    if (l.rfAdcA)
        rfAdcA = *l.rfAdcA;
    if (l.rfAdcB)
        rfAdcB = *l.rfAdcB;
    if (l.phaseAdc)
        phaseAdc = *l.phaseAdc;
    if (logged && isAnalogModel(model))
        logger().info(address + QStringLiteral("        ADC antennaRfA: %1, RfB: %2").arg(rfAdcA).arg(rfAdcB));
    else if (logged && model == TorvaModel::qir8)
        logger().info(address + QStringLiteral("        ADC antennaRf: %1, Phase: %2").arg(rfAdcA).arg(phaseAdc));
    afLevel = l.afLevel;
    batteryLevel = l.batteryLevel;
    if (logged) {
        logger().info(address + QStringLiteral("        ADC AF: %1 (%2)").arg(afLevel).arg(l.audioRaw));
        logger().info(address + QStringLiteral("        ADC BA: %1 (%2)").arg(batteryLevel).arg(l.batteryRaw));
    }
    // The dBuV computation reads the raw fields just stored, so it must come after them. For a
    // model that is neither analog nor qir8 RF levels are left as they were.
    if (isAnalogModel(model))
        _calculateAllRF_dBuV_model7();
    else if (model == TorvaModel::qir8)
        _calculateAllRF_dBuV_model8();
    _known(Known::levels);
}

int TorvaChannel::_calculateRfLevel(double d, double span)
{
    return TorvaCalibration::rfBars(d, span);
}

void TorvaChannel::_calculateAllRF_dBuV_model8()
{
    const TorvaCalibration::Rf rf = TorvaCalibration::singleAntenna(rfAdcA, {vtaLow, vtaHigh, vtbLow, vtbHigh});
    // A span of 0 (calibration never read, or both points equal) gives no level at all: the
    // previous dBuV stays rather than an infinite or undefined one.
    if (rf.dbuvUsable()) {
        rfDbuvA = rf.dbuvA;
        rfDbuvB = rf.dbuvB;
    } else {
        logger().warning(address + QStringLiteral(" RF calibration unusable (VTA %1 ~ %2): dBuV kept").arg(vtaLow).arg(vtaHigh));
    }
    // Bars are updated even when dBuV is not. rfBars returns 0 for a span below 1, so the bars
    // fall to 0 while the dBuV keeps its old value.
    rfLevelA = rf.barsA;
    rfLevelB = rf.barsB;
    if (QmLog::isLogging()) {
        const QString prefix = address + QLatin1Char(' ') + toString(model);
        logger().info(prefix + QStringLiteral(" Calculated Level = %1").arg(rfLevelA));
        logger().info(prefix + QStringLiteral("       dBuV = ") + num(rf.dbuvA));
    }
}

void TorvaChannel::_calculateAllRF_dBuV_model7()
{
    const TorvaCalibration::Rf rf = TorvaCalibration::twoAntennas(rfAdcA, rfAdcB, {vtaLow, vtaHigh, vtbLow, vtbHigh});
    // A span of 0 gives no level at all: the previous dBuV stays (see the one-antenna case).
    if (rf.dbuvUsable()) {
        rfDbuvA = rf.dbuvA;
        rfDbuvB = rf.dbuvB;
    } else {
        logger().warning(address + QStringLiteral(" RF calibration unusable (base %1, top %2): dBuV kept").arg(rf.base).arg(rf.top));
    }
    rfLevelA = rf.barsA;
    rfLevelB = rf.barsB;
    if (QmLog::isLogging()) {
        const QString prefix = address + QLatin1Char(' ') + toString(model);
        logger().info(prefix + QStringLiteral(" Calculated Level A = %1, B = %2").arg(rfLevelA).arg(rfLevelB));
        logger().info(prefix + QStringLiteral("       dBuV A = ") + TorvaHelper::doubleToFixed(rfDbuvA, 2)
                      + QStringLiteral(", B = ") + TorvaHelper::doubleToFixed(rfDbuvB, 2));
    }
}

// ---------------------------------------------------------------------------------------------
// Writes

QCoro::Task<bool> TorvaChannel::writeMute(bool mute)
{
    auto self = shared_from_this();
    const auto cmd = co_await _exchange(_write(u'B', mute ? QStringLiteral("1") : QStringLiteral("0"), QStringLiteral(" write Mute: ")));
    co_return cmd && ok(cmd);
}

QCoro::Task<bool> TorvaChannel::writeSquelch(int level)
{
    auto self = shared_from_this();
    if (!hasConnect())
        co_return false;
    // The value on the wire depends on the model and, on the analog models, on the maximum the
    // receiver reported: a write is never worked out from a guess of either.
    if (model == TorvaModel::unknown || (isAnalogModel(model) && !isKnown(Known::squelch))) {
        logger().warning(address + QStringLiteral(" write SQ %1 - model or squelch range unknown, not sent").arg(level));
        co_return false;
    }
    // A maximum of 0 (squelch not read on qir8) falls back to 5 for the range check and the
    // conversion.
    if (squelchMax == 0)
        squelchMax = 5;
    if (level < 0 || level > squelchMax) {
        logger().warning(address + QStringLiteral(" write SQ %1 - not within reasonable range (0 ~ %2)").arg(level).arg(squelchMax));
        co_return false;
    }
    // Example on an analog model with max 5: user level 2 goes out as wire 3, padded to "03".
    // squelchLevel changes only after a successful write.
    const int value = TorvaCalibration::wireSquelch(model, squelchMax, level);
    const auto cmd = co_await _exchange(_write(u'F', QString::number(value).rightJustified(2, u'0'),
                                               QStringLiteral(" write SQ %1, ").arg(level)));
    if (!cmd || !ok(cmd))
        co_return false;
    squelchLevel = level;
    co_return true;
}

QCoro::Task<bool> TorvaChannel::writeEQ(int value)
{
    auto self = shared_from_this();
    if (!hasConnect())
        co_return false;
    // The range is checked before the model, so an out-of-range value is refused on any model.
    if (value < 0 || value > 29) {
        logger().warning(address + QStringLiteral(" write EQ %1 - not within reasonable range (0 ~ 29)").arg(value));
        co_return false;
    }
    if (model == TorvaModel::unknown) {
        logger().warning(address + QStringLiteral(" write EQ - Ignore, No Model Name"));
        co_return false;
    }
    if (model != TorvaModel::qir8) {
        logger().debug(address + QStringLiteral(" write EQ - Not Support"));
        co_return false;
    }
    // The value is formatted by the same helper as addresses, and the exchange carries
    // kEqWriteDelayMs as its delay.
    Exchange how = _write(u'G', TorvaHelper::toStringAddress(value), QStringLiteral(" write EQ %1, ").arg(value));
    how.delay = kEqWriteDelayMs;
    const auto cmd = co_await _exchange(std::move(how));
    co_return cmd && ok(cmd);
}

QCoro::Task<bool> TorvaChannel::writeAntenna(TorvaAntenna antenna)
{
    auto self = shared_from_this();
    // The antenna goes on the wire as its enumerator's integer value.
    const auto cmd = co_await _exchange(_write(u'R', QString::number(static_cast<int>(antenna)), QStringLiteral(" write Antenna: ")));
    co_return cmd && ok(cmd);
}

QCoro::Task<bool> TorvaChannel::writeEncryption(bool on)
{
    auto self = shared_from_this();
    const auto cmd = co_await _exchange(_write(u'Q', on ? QStringLiteral("1") : QStringLiteral("0"), QStringLiteral(" write Encryption: ")));
    co_return cmd && ok(cmd);
}

QCoro::Task<bool> TorvaChannel::writeName(QString newName)
{
    auto self = shared_from_this();
    // The name is formatted by the codec, and the log shows that field rather than the name passed
    // in.
    const QString field = _nameField(newName);
    const auto cmd = co_await _exchange(_write(u'C', field, QStringLiteral(" write Name '") + field + QStringLiteral("': ")));
    co_return cmd && ok(cmd);
}

QCoro::Task<bool> TorvaChannel::writeToEEPROM()
{
    auto self = shared_from_this();
    const auto cmd = co_await _exchange(_write(u'N', QString(), QStringLiteral(" write To EEPROM : ")));
    co_return cmd && ok(cmd);
}

QCoro::Task<bool> TorvaChannel::writeFrequencyReturnADC(double mhz, int timeout)
{
    auto self = shared_from_this();
    if (!hasConnect())
        co_return false;
    // Written so that NaN is refused as well.
    if (!(mhz >= kMinFrequency && mhz <= kMaxFrequency)) {
        logger().warning(address + QStringLiteral(" write Frequency-E ") + TorvaHelper::doubleToFixed(mhz, 3)
                         + QStringLiteral(" - not within reasonable range (470.0 ~ 952.0)"));
        co_return false;
    }
    // The lines of every sweep point are built only where they are written.
    const bool logged = QmLog::isLogging();
    // This write is answered with a level reply, decoded like readAdcValue's. The label is built
    // only while logging, since sweeps call this for every point.
    Exchange how = _write(u'E', _hexStringFromFrequency(mhz),
                          logged ? QStringLiteral(" write Frequency-E ") + TorvaHelper::doubleToFixed(mhz, 3) + QStringLiteral(", ")
                                 : QString());
    how.what = "writeFrequencyReturnADC";
    how.timeout = timeout;
    how.refusalNote = levelNote;
    if (logged)
        logger().info(address + QStringLiteral(" write Frequency-E ") + how.frame.trimmed());
    const auto levels = co_await _decode(std::move(how), levelOf);
    if (!levels)
        co_return false;
    // On success the levels are stored and frequency is set to the requested value, not one read
    // back.
    _storeLevels(*levels);
    frequency = mhz;
    _known(Known::frequency);
    co_return true;
}

QCoro::Task<bool> TorvaChannel::writeGroupAndChannel(int newGroup, int newChannel)
{
    auto self = shared_from_this();
    if (!hasConnect())
        co_return false;
    // Only the group is checked here; the channel number goes to the codec unchecked.
    if (newGroup < 1 || newGroup > 16) {
        logger().warning(address + QStringLiteral(" write group %1 - not within reasonable range").arg(newGroup));
        co_return false;
    }
    // Answered with the new frequency.
    Exchange how = _write(u'D', TorvaCodec::groupChannelField(newGroup, newChannel), QString());
    how.what = "writeGroupAndChannel";
    how.timeout = kGroupWriteTimeoutMs;
    how.delay = kGroupWriteDelayMs;
    const auto f = co_await _decode(std::move(how), frequencyOf);
    // Group, channel and frequency change only when the reply decodes as a frequency. A refused
    // reply still gets the log line below, which then shows the previous frequency.
    if (f) {
        group = newGroup;
        channel = newChannel;
        frequency = *f;
        _known(Known::groupChannel);
        _known(Known::frequency);
    }
    if (f.cmd)
        logger().info(address + QStringLiteral(" Write Gr:%1 Ch:%2 Frequency = ").arg(newGroup).arg(newChannel) + num(frequency)
                      + QStringLiteral(", ") + st(f.cmd) + QLatin1Char(' ') + f.cmd->response);
    co_return bool(f);
}

QCoro::Task<bool> TorvaChannel::qir()
{
    auto self = shared_from_this();
    // No reply is awaited: the exchange succeeds as soon as the frame is written.
    Exchange how = _read(u'O', "qir");
    // A timeout of -1 marks an exchange that awaits no reply.
    how.timeout = -1;
    const auto cmd = co_await _exchange(std::move(how));
    if (!cmd)
        co_return false;
    if (ok(cmd))
        co_return true;
    logger().warning(QStringLiteral("[QIR] ") + st(cmd));
    co_return false;
}

// ---------------------------------------------------------------------------------------------
// Frequency-plan backup

bool TorvaChannel::backupFreqSettings()
{
    // The backup is cleared first, so after a failed backup restoreFreqSettings finds nothing to
    // write and returns false. It only copies fields already known and sends nothing.
    backupIsUserDefined = false;
    backupFrequency = 0;
    backupGroup = 0;
    backupChannel = 0;
    if (!hasConnect())
        return false;
    // Only what the receiver reported is saved: a restore writes the backup back.
    if (!isKnown(Known::firmware)) {
        logger().warning(address + QStringLiteral(" backupFreqSettings - frequency mode unknown, nothing saved"));
        return false;
    }
    backupIsUserDefined = isUserDefinedFrequency;
    if (backupIsUserDefined) {
        if (!isKnown(Known::frequency)) {
            logger().warning(address + QStringLiteral(" backupFreqSettings - frequency unknown, nothing saved"));
            return false;
        }
        backupFrequency = frequency;
        logger().debug(address + QStringLiteral(" backupFreqSettings - User Defined Frequency:") + num(frequency));
    } else {
        if (!isKnown(Known::groupChannel)) {
            logger().warning(address + QStringLiteral(" backupFreqSettings - group and channel unknown, nothing saved"));
            return false;
        }
        backupGroup = group;
        backupChannel = channel;
        logger().debug(address + QStringLiteral(" backupFreqSettings - Gr:%1, Ch:%2").arg(group).arg(channel));
    }
    return true;
}

QCoro::Task<bool> TorvaChannel::restoreFreqSettings()
{
    auto self = shared_from_this();
    if (!hasConnect())
        co_return false;
    if (backupIsUserDefined) {
        if (backupFrequency <= 0.0)
            co_return false;
        // The saved frequency is written only if it lies inside a known range, which may need
        // reading first. The write uses a 150 ms timeout.
        co_await guaranteedGetFrequencyRange();
        logger().debug(address + QStringLiteral(" restoreFreqSettings - User Defined Frequency:") + num(backupFrequency));
        logger().debug(address + QStringLiteral(" restoreFreqSettings - Frequency start:") + num(startFrequency)
                       + QStringLiteral(", end:") + num(endFrequency));
        if (!isKnown(Known::range) || backupFrequency < startFrequency || backupFrequency > endFrequency)
            co_return false;
        co_return co_await writeFrequencyReturnADC(backupFrequency, 150);
    }
    // A group-and-channel backup is written back only when both values are positive, which a
    // successful backup of that mode guarantees.
    if (backupGroup > 0 && backupChannel > 0) {
        logger().debug(address + QStringLiteral(" restoreFreqSettings - Gr:%1, Ch:%2").arg(backupGroup).arg(backupChannel));
        co_return co_await writeGroupAndChannel(backupGroup, backupChannel);
    }
    co_return false;
}
