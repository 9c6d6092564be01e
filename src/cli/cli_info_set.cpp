// ombrevo-cli: info and set.

#include "cli_commands_common.h"
#include "cli_output.h"
#include "cli_session.h"
#include "models/rx_channel_info.h"
#include "utils/qm_text.h"

#include <QJsonArray>

#include <optional>

namespace CliCommands {

// Builds the JSON of one readout. Every key is always present; a field whose known bit is missing
// is null. EQ, encryption and lock are null for any model other than qir8, whatever their bits
// say. address and failedReads are never null.
QJsonObject channelJson(const ChannelReadout &ch)
{
    using K = TorvaKnown;
    // A field the receiver did not report is null, never its initial value.
    const auto v = [&ch](K bit, const QJsonValue &value) { return ch.has(bit) ? value : QJsonValue(QJsonValue::Null); };
    const bool digital = ch.model == TorvaModel::qir8;
    return QJsonObject{
        {QStringLiteral("address"), ch.address},
        {QStringLiteral("model"), v(K::model, RxChannelInfo::modelLabel(ch.model))},
        {QStringLiteral("name"), v(K::name, ch.name)},
        {QStringLiteral("firmwareVersion"), v(K::firmware, ch.firmwareVersion)},
        {QStringLiteral("frequency"), v(K::frequency, ch.frequency)},
        {QStringLiteral("startFrequency"), v(K::range, ch.startFrequency)},
        {QStringLiteral("endFrequency"), v(K::range, ch.endFrequency)},
        {QStringLiteral("isUserDefinedFrequency"), v(K::firmware, ch.isUserDefinedFrequency)},
        {QStringLiteral("group"), v(K::groupChannel, ch.group)},
        {QStringLiteral("channel"), v(K::groupChannel, ch.channel)},
        {QStringLiteral("maxGroup"), v(K::maxGroup, ch.maxGroup)},
        {QStringLiteral("squelchLevel"), v(K::squelch, ch.squelchLevel)},
        {QStringLiteral("squelchMax"), v(K::squelch, ch.squelchMax)},
        {QStringLiteral("eqLevel"), digital ? v(K::eq, ch.eqLevel) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("eqMax"), digital ? v(K::eq, ch.eqMax) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("isMute"), v(K::firmware, ch.isMute)},
        {QStringLiteral("isEncryption"), digital ? v(K::firmware, ch.isEncryption) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("isLocked"), digital ? v(K::firmware, ch.isLocked) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("vtaLow"), v(K::model, ch.vtaLow)},
        {QStringLiteral("vtaHigh"), v(K::model, ch.vtaHigh)},
        {QStringLiteral("vtbLow"), v(K::model, ch.vtbLow)},
        {QStringLiteral("vtbHigh"), v(K::model, ch.vtbHigh)},
        {QStringLiteral("rfDbuvA"), v(K::levels, ch.rfDbuvA)},
        {QStringLiteral("rfDbuvB"), v(K::levels, ch.rfDbuvB)},
        {QStringLiteral("rfLevelA"), v(K::levels, ch.rfLevelA)},
        {QStringLiteral("rfLevelB"), v(K::levels, ch.rfLevelB)},
        {QStringLiteral("afLevel"), v(K::levels, ch.afLevel)},
        {QStringLiteral("batteryLevel"), v(K::levels, ch.batteryLevel)},
        {QStringLiteral("failedReads"), QJsonArray::fromStringList(ch.failedReads)},
    };
}

// Prints the text form of a readout, or its JSON when asked. An unreported field shows as "?", and
// the EQ line appears only for the digital model.
void printChannel(const ChannelReadout &ch, bool json)
{
    if (json) {
        CliOut::json(channelJson(ch));
        return;
    }
    using K = TorvaKnown;
    // A field the receiver did not report reads "?".
    const QString unknown = QStringLiteral("?");
    // t picks the text or "?" by the known bit; the helpers below build on it so the same bit
    // decides every form.
    const auto t = [&ch, &unknown](K bit, const QString &text) { return ch.has(bit) ? text : unknown; };
    const auto n = [&t](K bit, double value) { return t(bit, QString::number(value)); };
    // One decimal place, e.g. 54.27 prints as "54.3".
    const auto f1 = [&t](K bit, double value) { return t(bit, QString::number(value, 'f', 1)); };
    const auto onOff = [&t](K bit, bool value) { return t(bit, value ? QStringLiteral("on") : QStringLiteral("off")); };
    const bool digital = ch.model == TorvaModel::qir8;
    CliOut::out(QStringLiteral("Channel %1  %2  \"%3\"  firmware %4")
                    .arg(ch.address, t(K::model, RxChannelInfo::modelLabel(ch.model)), t(K::name, ch.name),
                         t(K::firmware, ch.firmwareVersion)));
    // The " (user)" mark appears only when the firmware fields were reported and the flag is set;
    // otherwise nothing is printed, not "?".
    CliOut::out(QStringLiteral("  frequency   %1 MHz%2  (range %3 to %4 MHz)")
                    .arg(t(K::frequency, CliOut::mhz(ch.frequency)),
                         ch.has(K::firmware) && ch.isUserDefinedFrequency ? QStringLiteral(" (user)") : QString(),
                         t(K::range, CliOut::mhz(ch.startFrequency)), t(K::range, CliOut::mhz(ch.endFrequency))));
    CliOut::out(QStringLiteral("  group/ch    %1 / %2  (%3 groups)")
                    .arg(n(K::groupChannel, ch.group), n(K::groupChannel, ch.channel), n(K::maxGroup, ch.maxGroup)));
    CliOut::out(QStringLiteral("  squelch     %1 of %2").arg(n(K::squelch, ch.squelchLevel), n(K::squelch, ch.squelchMax)));
    if (digital)
        CliOut::out(QStringLiteral("  EQ          %1 of %2").arg(n(K::eq, ch.eqLevel), n(K::eq, ch.eqMax)));
    // A model other than qir8 shows "?" for encryption and lock, as it has neither.
    CliOut::out(QStringLiteral("  mute %1   encryption %2   locked %3")
                    .arg(onOff(K::firmware, ch.isMute), digital ? onOff(K::firmware, ch.isEncryption) : unknown,
                         digital ? t(K::firmware, ch.isLocked ? QStringLiteral("yes") : QStringLiteral("no")) : unknown));
    CliOut::out(QStringLiteral("  calibration A %1..%2  B %3..%4")
                    .arg(n(K::model, ch.vtaLow), n(K::model, ch.vtaHigh), n(K::model, ch.vtbLow), n(K::model, ch.vtbHigh)));
    CliOut::out(QStringLiteral("  RF A %1 dBuV (bar %2)  RF B %3 dBuV (bar %4)  audio %5  battery %6")
                    .arg(f1(K::levels, ch.rfDbuvA), n(K::levels, ch.rfLevelA), f1(K::levels, ch.rfDbuvB),
                         n(K::levels, ch.rfLevelB), n(K::levels, ch.afLevel), n(K::levels, ch.batteryLevel)));
}

// Enters the channel, reads every field and prints what came back even when some reads failed;
// partial reads give status 1 with the list of unknown fields. The bus is left on every path
// before the status is returned.
QCoro::Task<int> info(CliSession &cli, CliArgs args, int address)
{
    int code = 1;
    // A null notifier means the channel could not be entered; code stays 1.
    auto notifier = co_await cli.enterChannel(address);
    if (notifier && !cli.stopped()) {
        const bool ok = co_await notifier->readAll();
        const std::optional<ChannelReadout> readout = notifier->readout();
        // A readout can exist after a partial read, so it is printed whenever present.
        if (readout && !cli.stopped()) {
            printChannel(*readout, args.json);
            code = ok ? 0 : 1;
            if (!ok)
                CliOut::err(QStringLiteral("channel %1 did not answer every read: %2 unknown")
                                .arg(CliSession::address2(address), readout->failedReads.join(QStringLiteral(", "))));
        }
    }
    // Awaited on every path, including failure to enter the channel, before the stop check decides
    // the status.
    co_await cli.leaveBus();
    if (cli.stopped())
        co_return cli.finishStopped();
    co_return code;
}

namespace {

using CliParse::SetRequest;
using CliParse::parseSetRequest;

// Usage errors that only the channel itself can reveal (its range, its groups, its model).
QStringList checkAgainstChannel(const SetRequest &request, const ChannelReadout &ch)
{
    const QString addr = ch.address;
    const bool digital = ch.model == TorvaModel::qir8;
    QStringList usage;
    // Checked only against what the receiver reported; a write that needs an unknown value is
    // refused by the channel and reported as not taken.
    using K = TorvaKnown;
    // The range includes both ends: startFrequency and endFrequency themselves are accepted.
    if (request.frequency && ch.has(K::range) && (*request.frequency < ch.startFrequency || *request.frequency > ch.endFrequency))
        usage << QStringLiteral("--frequency %1 lies outside channel %2's range: accepted %3 to %4 MHz")
                     .arg(CliOut::mhz(*request.frequency), addr, CliOut::mhz(ch.startFrequency), CliOut::mhz(ch.endFrequency));
    // A reported maxGroup of 0 gives no upper limit to check against.
    if (request.group && ch.has(K::maxGroup) && ch.maxGroup > 0 && *request.group > ch.maxGroup)
        usage << QStringLiteral("--group %1 is not accepted: channel %2 has groups 1 to %3").arg(*request.group).arg(addr).arg(ch.maxGroup);
    if (request.squelch && ch.has(K::squelch) && ch.squelchMax > 0 && *request.squelch > ch.squelchMax)
        usage << QStringLiteral("--squelch %1 is not accepted: accepted 0 to %2").arg(*request.squelch).arg(ch.squelchMax);
    // EQ on a non-digital model is refused whatever was reported; else-if keeps it to one message
    // for --eq.
    if (request.eq && !digital)
        usage << QStringLiteral("--eq: channel %1 (%2) has no EQ").arg(addr, RxChannelInfo::modelLabel(ch.model));
    else if (request.eq && ch.has(K::eq) && *request.eq > ch.eqMax)
        usage << QStringLiteral("--eq %1 is not accepted: accepted 0 to %2").arg(*request.eq).arg(ch.eqMax);
    if (request.encryption && !digital)
        usage << QStringLiteral("--encryption: channel %1 (%2) has no encryption").arg(addr, RxChannelInfo::modelLabel(ch.model));
    return usage;
}

// The writes of a set, one after another; none starts once the session has stopped.
QCoro::Task<void> applySet(CliSession &cli, std::shared_ptr<TorvaChannelNotifier> notifier, SetRequest request)
{
    // Writes run in this fixed order: name, frequency, group and channel, squelch, EQ, mute,
    // antenna, encryption. The stop check before each means a Ctrl-C skips all the writes still to
    // come.
    if (request.name && !cli.stopped())
        co_await notifier->rename(*request.name);
    if (request.frequency && !cli.stopped())
        co_await notifier->setFrequency(*request.frequency);
    if (request.group && !cli.stopped())
        co_await notifier->setGroupAndChannel(*request.group, *request.channel);
    if (request.squelch && !cli.stopped())
        co_await notifier->setSqLevel(*request.squelch, true);
    if (request.eq && !cli.stopped())
        co_await notifier->setEQ(*request.eq);
    if (request.mute && !cli.stopped())
        co_await notifier->setMute(*request.mute);
    if (request.antenna && !cli.stopped())
        co_await notifier->setAntennaMode(*request.antenna);
    if (request.encryption && !cli.stopped())
        co_await notifier->setEncryption(*request.encryption);
}

} // namespace

QCoro::Task<int> set(CliSession &cli, CliArgs args, int address)
{
    const SetRequest request = parseSetRequest(args);
    const QString addr = CliSession::address2(address);
    if (request.name) {
        // The receiver keeps printable ASCII without "$", six characters.
        const QString stored = TorvaChannelNotifier::nameAsStored(*request.name);
        // A name that will be stored differently is only warned about; the write still goes ahead.
        if (stored != *request.name)
            CliOut::err(QStringLiteral("ombrevo-cli: --name %1 is written as %2 (a receiver keeps six printable "
                                       "characters; \"$\" and others become \"?\")")
                            .arg(QmText::quoted(*request.name), QmText::quoted(stored)));
    }
    auto notifier = co_await cli.enterChannel(address);
    int code = 1;
    bool readOk = false;
    std::optional<ChannelReadout> before;
    if (notifier && !cli.stopped()) {
        // Everything the checks below and the operations rely on, read fresh.
        readOk = co_await notifier->readAll();
        before = notifier->readout();
    }
    QStringList usage;
    if (before && !cli.stopped())
        usage = checkAgainstChannel(request, *before);
    // Any usage error means no write at all and status 2; the bus is still left below.
    if (!usage.isEmpty()) {
        for (const QString &u : usage)
            CliOut::err(QStringLiteral("ombrevo-cli: ") + u);
        code = 2;
    } else if (before && !cli.stopped()) {
        co_await applySet(cli, notifier, request);
        // The read-back: exchanges run in call order, so it sees every write above.
        if (!cli.stopped())
            readOk = co_await notifier->readAll();
        const std::optional<ChannelReadout> after = notifier->readout();
        if (after && !cli.stopped()) {
            const ChannelReadout &ch = *after;
            QStringList refused;
            // The name read back is trimmed and compared with the stored form of the request, not
            // with the text typed.
            if (request.name && ch.name.trimmed() != TorvaChannelNotifier::nameAsStored(*request.name))
                refused << QStringLiteral("--name (reads %1)").arg(QmText::quoted(ch.name));
            // Frequencies are compared in whole 25 kHz steps by integer division: 548110 and
            // 548120 kHz both give 21924 and match, while 548125 gives 21925 and counts as
            // refused.
            if (request.frequency
                && TorvaChannelNotifier::toKHz(ch.frequency) / 25 != TorvaChannelNotifier::toKHz(*request.frequency) / 25)
                refused << QStringLiteral("--frequency (reads %1 MHz)").arg(CliOut::mhz(ch.frequency));
            // Group and channel are compared as a pair; a mismatch in either refuses both.
            if (request.group && (ch.group != *request.group || ch.channel != *request.channel))
                refused << QStringLiteral("--group/--channel (reads %1/%2)").arg(ch.group).arg(ch.channel);
            if (request.squelch && ch.squelchLevel != *request.squelch)
                refused << QStringLiteral("--squelch (reads %1)").arg(ch.squelchLevel);
            if (request.eq && ch.eqLevel != *request.eq)
                refused << QStringLiteral("--eq (reads %1)").arg(ch.eqLevel);
            if (request.mute && ch.isMute != *request.mute)
                refused << QStringLiteral("--mute (reads %1)").arg(ch.isMute ? "on" : "off");
            if (request.encryption && ch.isEncryption != *request.encryption)
                refused << QStringLiteral("--encryption (reads %1)").arg(ch.isEncryption ? "on" : "off");
            // The read-back is printed before the refusals, so the values can be seen next to what
            // was not taken.
            printChannel(ch, args.json);
            for (const QString &r : refused)
                CliOut::err(QStringLiteral("channel %1 did not take %2").arg(addr, r));
            if (!readOk)
                CliOut::err(QStringLiteral("channel %1 did not answer every read-back").arg(addr));
            // Success needs both that nothing was refused and that every read-back answered.
            code = (refused.isEmpty() && readOk) ? 0 : 1;
        }
    }
    // Left on every path, including usage errors, before the stop check decides the status.
    co_await cli.leaveBus();
    if (cli.stopped())
        co_return cli.finishStopped();
    co_return code;
}

} // namespace CliCommands
