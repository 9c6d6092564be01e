#include "cli_commands.h"

#include "cli_output.h"
#include "models/rx_channel_info.h"
#include "utils/filepath_helper.h"
#include "models/tv_channel_helper.h"
#include "providers/free_channel_analysis.h"
#include "providers/freq_monitor_notifier.h"
#include "providers/freq_spectrum_notifier.h"
#include "providers/spectrum_scan_file.h"
#include "providers/global_provider.h"
#include "providers/torva_channel_notifier.h"
#include "providers/torva_providers.h"
#include "torva_connect/torva_channel.h"
#include "torva_connect/torva_connect_serial.h"
#include "torva_connect/torva_wireless_system.h"

#include <QElapsedTimer>
#include <QSaveFile>
#include <QJsonArray>
#include <QJsonObject>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <limits>
#include <optional>

namespace {

bool gInterrupted = false;

QString modelLabel(TorvaModel model)
{
    switch (model) {
    case TorvaModel::qir7: return QStringLiteral("QIR-7");
    case TorvaModel::qir8: return QStringLiteral("QIR-8");
    case TorvaModel::qir5: return QStringLiteral("QIR-5");
    case TorvaModel::unknown: break;
    }
    return QStringLiteral("Unknown");
}

QString address2(int address)
{
    return QStringLiteral("%1").arg(address, 2, 10, QLatin1Char('0'));
}

QString antennaText(TorvaAntenna antenna)
{
    switch (antenna) {
    case TorvaAntenna::a: return QStringLiteral("a");
    case TorvaAntenna::b: return QStringLiteral("b");
    case TorvaAntenna::phase: break;
    }
    return QStringLiteral("phase");
}

// Waits ms milliseconds, or less when Ctrl-C arrives.
QCoro::Task<void> sleepInterruptible(int ms)
{
    QElapsedTimer t;
    t.start();
    while (!gInterrupted && t.elapsed() < ms)
        co_await QCoro::sleepFor(std::chrono::milliseconds(qMin<qint64>(50, ms - t.elapsed())));
}

// Runs the console's own scan with a progress bar; answers whether any channel was found.
QCoro::Task<bool> scanBus()
{
    auto context = std::make_unique<QObject>();
    QObject::connect(&TorvaProviders::scanProgressProvider(), &TorvaScanStatusProvider::changed, context.get(),
                     [](const TorvaScanStatus &, const TorvaScanStatus &current) {
                         if (current.progress < 1.0)
                             CliOut::progress(current.progress, QStringLiteral("scanning ") + current.portName);
                     });
    co_await TorvaProviders::startScan();
    CliOut::endProgress();
    co_return !TorvaProviders::chInfoListProvider().value().isEmpty();
}

// Leaves the bus as the window does when it closes: remote control off, the system disposed.
QCoro::Task<void> leaveBus()
{
    TorvaProviders::forceStopAllMonitoring();
    std::shared_ptr<TorvaConnect> link = TorvaWirelessSystem::connectSerial();
    if (link)
        co_await TorvaWirelessSystem::setAllRemoteControl(false);
    TorvaProviders::clearAllChannels();
    TorvaWirelessSystem::dispose();
    // Let the state objects' background steps (a delayed read, an exchange queued behind ours)
    // run out against the closed link, so nothing is left half-done when the process ends.
    QElapsedTimer waited;
    waited.start();
    do {
        co_await QCoro::sleepFor(std::chrono::milliseconds(150));
    } while (link && link->isBusy() && waited.elapsed() < 3000);
}

// The state object of a found channel, or null after printing "channel NN not found". Like
// the scanner list, it first takes over what the scan read.
std::shared_ptr<TorvaChannelNotifier> findChannel(int address)
{
    auto notifier = TorvaProviders::getChannelProvider(address);
    if (!notifier)
        CliOut::err(QStringLiteral("channel %1 not found").arg(address2(address)));
    else
        notifier->initForScanList();
    return notifier;
}

QJsonObject channelJson(const TorvaChannel &ch)
{
    return QJsonObject{
        {QStringLiteral("address"), ch.address},
        {QStringLiteral("model"), modelLabel(ch.model)},
        {QStringLiteral("name"), ch.name},
        {QStringLiteral("firmwareVersion"), ch.firmwareVersion},
        {QStringLiteral("frequency"), ch.frequency},
        {QStringLiteral("startFrequency"), ch.startFrequency},
        {QStringLiteral("endFrequency"), ch.endFrequency},
        {QStringLiteral("isUserDefinedFrequency"), ch.isUserDefinedFrequency},
        {QStringLiteral("group"), ch.group},
        {QStringLiteral("channel"), ch.channel},
        {QStringLiteral("maxGroup"), ch.maxGroup},
        {QStringLiteral("squelchLevel"), ch.squelchLevel},
        {QStringLiteral("squelchMax"), ch.squelchMax},
        {QStringLiteral("eqLevel"), ch.eqLevel},
        {QStringLiteral("eqMax"), ch.eqMax},
        {QStringLiteral("isMute"), ch.isMute},
        {QStringLiteral("isEncryption"), ch.isEncryption},
        {QStringLiteral("isLocked"), ch.isLocked},
        {QStringLiteral("vtaLow"), ch.vtaLow},
        {QStringLiteral("vtaHigh"), ch.vtaHigh},
        {QStringLiteral("vtbLow"), ch.vtbLow},
        {QStringLiteral("vtbHigh"), ch.vtbHigh},
        {QStringLiteral("rfDbuvA"), ch.rfDbuvA},
        {QStringLiteral("rfDbuvB"), ch.rfDbuvB},
        {QStringLiteral("rfLevelA"), ch.rfLevelA},
        {QStringLiteral("rfLevelB"), ch.rfLevelB},
        {QStringLiteral("afLevel"), ch.afLevel},
        {QStringLiteral("batteryLevel"), ch.batteryLevel},
    };
}

void printChannel(const TorvaChannel &ch, bool json)
{
    if (json) {
        CliOut::json(channelJson(ch));
        return;
    }
    const bool digital = ch.model == TorvaModel::qir8;
    CliOut::out(QStringLiteral("Channel %1  %2  \"%3\"  firmware %4")
                    .arg(ch.address, modelLabel(ch.model), ch.name, ch.firmwareVersion));
    CliOut::out(QStringLiteral("  frequency   %1 MHz%2  (range %3 to %4 MHz)")
                    .arg(CliOut::mhz(ch.frequency), ch.isUserDefinedFrequency ? QStringLiteral(" (user)") : QString(),
                         CliOut::mhz(ch.startFrequency), CliOut::mhz(ch.endFrequency)));
    CliOut::out(QStringLiteral("  group/ch    %1 / %2  (%3 groups)").arg(ch.group).arg(ch.channel).arg(ch.maxGroup));
    CliOut::out(QStringLiteral("  squelch     %1 of %2").arg(ch.squelchLevel).arg(ch.squelchMax));
    if (digital)
        CliOut::out(QStringLiteral("  EQ          %1 of %2").arg(ch.eqLevel).arg(ch.eqMax));
    CliOut::out(QStringLiteral("  mute %1   encryption %2   locked %3")
                    .arg(ch.isMute ? "on" : "off", ch.isEncryption ? "on" : "off", ch.isLocked ? "yes" : "no"));
    CliOut::out(QStringLiteral("  calibration A %1..%2  B %3..%4").arg(ch.vtaLow).arg(ch.vtaHigh).arg(ch.vtbLow).arg(ch.vtbHigh));
    CliOut::out(QStringLiteral("  RF A %1 dBuV (bar %2)  RF B %3 dBuV (bar %4)  audio %5  battery %6")
                    .arg(ch.rfDbuvA, 0, 'f', 1)
                    .arg(ch.rfLevelA)
                    .arg(ch.rfDbuvB, 0, 'f', 1)
                    .arg(ch.rfLevelB)
                    .arg(ch.afLevel)
                    .arg(ch.batteryLevel));
}

// Scans; answers false after "Device not found." (and leaving the bus) when nothing answered.
QCoro::Task<bool> enterBus()
{
    const bool found = co_await scanBus();
    if (found)
        co_return true;
    CliOut::err(QStringLiteral("Device not found."));
    co_await leaveBus();
    co_return false;
}

// Scans and answers the state object of address; null (the bus already left) when there is none.
QCoro::Task<std::shared_ptr<TorvaChannelNotifier>> enterChannel(int address)
{
    const bool onBus = co_await enterBus();
    if (!onBus)
        co_return std::shared_ptr<TorvaChannelNotifier>();
    auto notifier = findChannel(address);
    if (!notifier)
        co_await leaveBus();
    co_return notifier;
}

// Reads everything the control dialog reads, then the calibration and one level reading.
QCoro::Task<bool> readInfo(std::shared_ptr<TorvaChannelNotifier> notifier, int address)
{
    co_await notifier->startMonitoring(TorvaChannelNotifier::kControlDialog);
    notifier->stopMonitoring(TorvaChannelNotifier::kControlDialog);
    auto channel = TorvaWirelessSystem::getChannel(address);
    if (!channel)
        co_return false;
    const bool model = co_await channel->readModel();
    const bool level = co_await channel->readAdcValue();
    co_return model && level;
}

QCoro::Task<int> cmdScan(CliArgs args)
{
    const bool found = co_await scanBus();
    QJsonArray rows;
    for (const auto &row : TorvaProviders::chInfoListProvider().value()) {
        rows.append(QJsonObject{{QStringLiteral("address"), row->address},
                                {QStringLiteral("model"), row->model},
                                {QStringLiteral("group"), row->group},
                                {QStringLiteral("channel"), row->channel},
                                {QStringLiteral("frequency"), row->frequency}});
    }
    QString port;
    if (auto link = TorvaWirelessSystem::connectSerial())
        port = link->getName().value_or(QString());
    if (args.json) {
        CliOut::json(QJsonObject{{QStringLiteral("port"), port}, {QStringLiteral("channels"), rows}});
    } else if (found) {
        CliOut::out(QStringLiteral("Port %1").arg(port));
        CliOut::out(QStringLiteral("ADDR  MODEL  GROUP  CH   FREQUENCY"));
        for (const auto &r : rows) {
            const QJsonObject o = r.toObject();
            CliOut::out(QStringLiteral("%1    %2  %3  %4  %5 MHz")
                            .arg(o.value(QStringLiteral("address")).toString(), o.value(QStringLiteral("model")).toString())
                            .arg(o.value(QStringLiteral("group")).toInt(), 5)
                            .arg(o.value(QStringLiteral("channel")).toInt(), 3)
                            .arg(CliOut::mhz(o.value(QStringLiteral("frequency")).toDouble()), 10));
        }
    }
    co_await leaveBus();
    if (!found) {
        CliOut::err(QStringLiteral("Device not found."));
        co_return 1;
    }
    co_return 0;
}

QCoro::Task<int> cmdInfo(CliArgs args, int address)
{
    const bool onBus = co_await enterBus();
    if (!onBus)
        co_return 1;
    int code = 1;
    if (auto notifier = findChannel(address)) {
        const bool ok = co_await readInfo(notifier, address);
        if (auto channel = TorvaWirelessSystem::getChannel(address)) {
            printChannel(*channel, args.json);
            code = ok ? 0 : 1;
            if (!ok)
                CliOut::err(QStringLiteral("channel %1 did not answer every read").arg(address2(address)));
        }
    }
    co_await leaveBus();
    co_return code;
}

QCoro::Task<int> cmdQirOrLocate(CliArgs args, int address)
{
    const bool onBus = co_await enterBus();
    if (!onBus)
        co_return 1;
    int code = 1;
    if (auto notifier = findChannel(address)) {
        if (args.command == QStringLiteral("qir")) {
            CliOut::err(QStringLiteral("Infra-red sync of channel %1: hold the transmitter in front of the receiver...")
                            .arg(address2(address)));
            co_await notifier->qir(gBusyAddressProvider());
            // The count-down ends at the first answered reading (or after 15 s).
            QElapsedTimer t;
            t.start();
            while (notifier->isQIRing() && t.elapsed() < 20000 && !gInterrupted)
                co_await QCoro::sleepFor(std::chrono::milliseconds(100));
            const bool answered = !notifier->isOffline;
            if (args.json)
                CliOut::json(QJsonObject{{QStringLiteral("address"), address2(address)},
                                         {QStringLiteral("qir"), true},
                                         {QStringLiteral("online"), answered}});
            else
                CliOut::out(QStringLiteral("Infra-red sync of channel %1 finished; the channel is %2")
                                .arg(address2(address), answered ? "online" : "offline"));
            code = answered ? 0 : 1;
        } else {
            co_await notifier->checkLocation();
            QElapsedTimer t;
            t.start();
            while (gCheckLocationAddress != 0 && t.elapsed() < 10000)
                co_await QCoro::sleepFor(std::chrono::milliseconds(100));
            if (args.json)
                CliOut::json(QJsonObject{{QStringLiteral("address"), address2(address)}, {QStringLiteral("locate"), true}});
            else
                CliOut::out(QStringLiteral("Location check of channel %1 finished").arg(address2(address)));
            code = 0;
        }
    }
    co_await leaveBus();
    co_return code;
}

QCoro::Task<int> cmdMonitor(CliArgs args, QList<int> addresses, double seconds)
{
    const bool onBus = co_await enterBus();
    if (!onBus)
        co_return 1;
    QList<std::shared_ptr<TorvaChannelNotifier>> notifiers;
    for (int address : addresses) {
        auto notifier = findChannel(address);
        if (!notifier) {
            co_await leaveBus();
            co_return 1;
        }
        notifiers << notifier;
    }
    // Set-ups first; then one line per reading that changed what the channel shows.
    for (const auto &notifier : notifiers)
        co_await notifier->startMonitoring(TorvaChannelNotifier::kMonitorChannelWidget);
    QElapsedTimer clock;
    clock.start();
    auto context = std::make_unique<QObject>();
    for (int i = 0; i < notifiers.size(); ++i) {
        std::weak_ptr<TorvaChannelNotifier> weak = notifiers.at(i);
        const bool json = args.json;
        const QString addr = address2(addresses.at(i));
        QObject::connect(notifiers.at(i).get(), &TorvaChannelNotifier::changed, context.get(), [weak, json, addr, &clock]() {
            auto n = weak.lock();
            if (!n)
                return;
            const double t = clock.elapsed() / 1000.0;
            if (json) {
                CliOut::json(QJsonObject{{QStringLiteral("t"), t},
                                         {QStringLiteral("address"), addr},
                                         {QStringLiteral("offline"), n->isOffline},
                                         {QStringLiteral("rfDbuvA"), n->rfDbuvA},
                                         {QStringLiteral("rfDbuvB"), n->rfDbuvB},
                                         {QStringLiteral("rfLevelA"), n->rfLevelA},
                                         {QStringLiteral("rfLevelB"), n->rfLevelB},
                                         {QStringLiteral("afLevel"), n->afLevel},
                                         {QStringLiteral("batteryLevel"), n->batteryLevel},
                                         {QStringLiteral("antennaPhase"), antennaText(n->antennaPhase)}});
            } else {
                CliOut::out(QStringLiteral("%1  %2  %3  A %4 dBuV (%5)  B %6 dBuV (%7)  audio %8  battery %9  antenna %10")
                                .arg(t, 7, 'f', 2)
                                .arg(addr, n->isOffline ? QStringLiteral("offline") : QStringLiteral("online "))
                                .arg(n->rfDbuvA, 5, 'f', 1)
                                .arg(n->rfLevelA)
                                .arg(n->rfDbuvB, 5, 'f', 1)
                                .arg(n->rfLevelB)
                                .arg(n->afLevel)
                                .arg(n->batteryLevel)
                                .arg(antennaText(n->antennaPhase)));
            }
        });
    }
    co_await sleepInterruptible(seconds > 0 ? int(seconds * 1000) : std::numeric_limits<int>::max());
    // Stopping resets what the channels show; that is not a reading.
    context.reset();
    for (const auto &notifier : notifiers)
        notifier->stopMonitoring(TorvaChannelNotifier::kMonitorChannelWidget);
    co_await leaveBus();
    co_return 0;
}

QCoro::Task<int> cmdPorts(CliArgs args)
{
    const QStringList ports = TorvaConnectSerial::getConnectableAddress();
    if (args.json) {
        CliOut::json(QJsonObject{{QStringLiteral("ports"), QJsonArray::fromStringList(ports)}});
    } else if (ports.isEmpty()) {
        CliOut::out(QStringLiteral("No serial ports found."));
    } else {
        for (const QString &p : ports)
            CliOut::out(p);
    }
    co_return 0;
}

QCoro::Task<int> cmdTv(CliArgs args)
{
    const QString country = args.positional.at(0).toLower();
    double frequency = 0;
    try {
        frequency = CliParse::parseMhz(QStringLiteral("tv"), args.positional.at(1));
    } catch (const UsageError &e) {
        CliOut::err(QStringLiteral("ombrevo-cli: ") + e.message);
        co_return 2;
    }
    const QStringList countries = co_await TvChannelHelper::listCountries();
    if (!countries.contains(country)) {
        CliOut::err(QStringLiteral("ombrevo-cli: tv: no table for country '%1': accepted %2")
                        .arg(args.positional.at(0), countries.join(QStringLiteral(", "))));
        co_return 2;
    }
    const std::optional<TvChannelTable> table = co_await TvChannelHelper::loadTableWithCountry(country);
    if (!table) {
        CliOut::err(QStringLiteral("ombrevo-cli: tv: the table of '%1' cannot be read").arg(country));
        co_return 1;
    }
    const int tvChannel = table->queryChannel(frequency);
    if (args.json) {
        CliOut::json(QJsonObject{{QStringLiteral("country"), country},
                                 {QStringLiteral("frequency"), frequency},
                                 {QStringLiteral("tvChannel"), tvChannel}});
    } else if (tvChannel == 0) {
        CliOut::out(QStringLiteral("%1 MHz is in no TV channel of %2").arg(CliOut::mhz(frequency), country));
    } else {
        CliOut::out(QStringLiteral("%1 MHz is in TV channel %2 of %3").arg(CliOut::mhz(frequency)).arg(tvChannel).arg(country));
    }
    co_return 0;
}

// The settings a `set` asks for, checked for form before the bus is touched.
struct SetRequest {
    std::optional<QString> name;
    std::optional<double> frequency;
    std::optional<int> group;
    std::optional<int> channel;
    std::optional<int> squelch;
    std::optional<int> eq;
    std::optional<bool> mute;
    std::optional<TorvaAntenna> antenna;
    std::optional<bool> encryption;
};

SetRequest parseSetRequest(const CliArgs &args)
{
    SetRequest r;
    if (args.has(QStringLiteral("--name")))
        r.name = args.value(QStringLiteral("--name"));
    if (args.has(QStringLiteral("--frequency")))
        r.frequency = CliParse::parseMhz(QStringLiteral("--frequency"), args.value(QStringLiteral("--frequency")));
    if (args.has(QStringLiteral("--group")) != args.has(QStringLiteral("--channel")))
        throw UsageError{QStringLiteral("--group and --channel go together: give both")};
    if (args.has(QStringLiteral("--group"))) {
        r.group = CliParse::parseIntInRange(QStringLiteral("--group"), args.value(QStringLiteral("--group")), 1, 99);
        r.channel = CliParse::parseIntInRange(QStringLiteral("--channel"), args.value(QStringLiteral("--channel")), 1, 99);
    }
    if (args.has(QStringLiteral("--squelch")))
        r.squelch = CliParse::parseIntInRange(QStringLiteral("--squelch"), args.value(QStringLiteral("--squelch")), 0, 5);
    if (args.has(QStringLiteral("--eq")))
        r.eq = CliParse::parseIntInRange(QStringLiteral("--eq"), args.value(QStringLiteral("--eq")), 0, 99);
    if (args.has(QStringLiteral("--mute")))
        r.mute = CliParse::parseOnOff(QStringLiteral("--mute"), args.value(QStringLiteral("--mute")));
    if (args.has(QStringLiteral("--antenna"))) {
        const QString a = args.value(QStringLiteral("--antenna"));
        if (a == QStringLiteral("a"))
            r.antenna = TorvaAntenna::a;
        else if (a == QStringLiteral("b"))
            r.antenna = TorvaAntenna::b;
        else if (a == QStringLiteral("diversity"))
            r.antenna = TorvaAntenna::phase;
        else
            throw UsageError{QStringLiteral("--antenna: '%1' is not accepted: accepted a, b or diversity").arg(a)};
    }
    if (args.has(QStringLiteral("--encryption")))
        r.encryption = CliParse::parseOnOff(QStringLiteral("--encryption"), args.value(QStringLiteral("--encryption")));
    if (!r.name && !r.frequency && !r.group && !r.squelch && !r.eq && !r.mute && !r.antenna && !r.encryption)
        throw UsageError{QStringLiteral("set needs at least one of --name, --frequency, --group/--channel, --squelch, "
                                        "--eq, --mute, --antenna, --encryption")};
    return r;
}

// The name as the receiver keeps it: printable ASCII, six characters, trailing spaces dropped.
QString storedName(const QString &name)
{
    return TorvaChannel::_nameField(name).trimmed();
}

QCoro::Task<int> cmdSet(CliArgs args, int address, SetRequest request)
{
    auto notifier = co_await enterChannel(address);
    if (!notifier)
        co_return 1;
    // The control dialog's set-up reads everything the operations below rely on.
    co_await notifier->startMonitoring(TorvaChannelNotifier::kControlDialog);
    notifier->stopMonitoring(TorvaChannelNotifier::kControlDialog);
    auto channel = TorvaWirelessSystem::getChannel(address);
    if (!channel) {
        CliOut::err(QStringLiteral("channel %1 not found").arg(address2(address)));
        co_await leaveBus();
        co_return 1;
    }
    const QString addr = address2(address);
    const bool digital = channel->model == TorvaModel::qir8;
    QStringList usage;
    if (request.frequency && (*request.frequency < channel->startFrequency || *request.frequency > channel->endFrequency))
        usage << QStringLiteral("--frequency %1 lies outside channel %2's range: accepted %3 to %4 MHz")
                     .arg(CliOut::mhz(*request.frequency), addr, CliOut::mhz(channel->startFrequency),
                          CliOut::mhz(channel->endFrequency));
    if (request.group && channel->maxGroup > 0 && *request.group > channel->maxGroup)
        usage << QStringLiteral("--group %1 is not accepted: channel %2 has groups 1 to %3")
                     .arg(*request.group)
                     .arg(addr)
                     .arg(channel->maxGroup);
    if (request.squelch && channel->squelchMax > 0 && *request.squelch > channel->squelchMax)
        usage << QStringLiteral("--squelch %1 is not accepted: accepted 0 to %2").arg(*request.squelch).arg(channel->squelchMax);
    if (request.eq && !digital)
        usage << QStringLiteral("--eq: channel %1 (%2) has no EQ").arg(addr, modelLabel(channel->model));
    else if (request.eq && *request.eq > channel->eqMax)
        usage << QStringLiteral("--eq %1 is not accepted: accepted 0 to %2").arg(*request.eq).arg(channel->eqMax);
    if (request.encryption && !digital)
        usage << QStringLiteral("--encryption: channel %1 (%2) has no encryption").arg(addr, modelLabel(channel->model));
    if (!usage.isEmpty()) {
        for (const QString &u : usage)
            CliOut::err(QStringLiteral("ombrevo-cli: ") + u);
        co_await leaveBus();
        co_return 2;
    }

    if (request.name)
        co_await notifier->rename(*request.name);
    if (request.frequency)
        co_await notifier->setFrequency(*request.frequency);
    if (request.group)
        co_await notifier->setGroupAndChannel(*request.group, *request.channel);
    if (request.squelch)
        co_await notifier->setSqLevel(*request.squelch, true);
    if (request.eq)
        co_await channel->writeEQ(*request.eq);
    if (request.mute && notifier->isMute != *request.mute)
        notifier->toggleMute();
    if (request.antenna)
        notifier->setAntenna(*request.antenna);
    if (request.encryption && notifier->isEncryption != *request.encryption)
        notifier->toggleEncryption();

    // Read back from the receiver. Exchanges run in call order, so these reads come after the
    // writes started above.
    bool readOk = co_await channel->readName();
    readOk = co_await channel->readFrequency() && readOk;
    readOk = co_await channel->readGroupAndChannel() && readOk;
    readOk = co_await channel->readSquelch() && readOk;
    if (digital)
        readOk = co_await channel->readEQ() && readOk;
    readOk = co_await channel->readFirmwareVersion() && readOk;
    co_await channel->readAdcValue();

    QStringList refused;
    if (request.name && channel->name.trimmed() != storedName(*request.name))
        refused << QStringLiteral("--name (reads \"%1\")").arg(channel->name);
    if (request.frequency && TorvaChannelNotifier::toKHz(channel->frequency) / 25 != TorvaChannelNotifier::toKHz(*request.frequency) / 25)
        refused << QStringLiteral("--frequency (reads %1 MHz)").arg(CliOut::mhz(channel->frequency));
    if (request.group && (channel->group != *request.group || channel->channel != *request.channel))
        refused << QStringLiteral("--group/--channel (reads %1/%2)").arg(channel->group).arg(channel->channel);
    if (request.squelch && channel->squelchLevel != *request.squelch)
        refused << QStringLiteral("--squelch (reads %1)").arg(channel->squelchLevel);
    if (request.eq && channel->eqLevel != *request.eq)
        refused << QStringLiteral("--eq (reads %1)").arg(channel->eqLevel);
    if (request.mute && channel->isMute != *request.mute)
        refused << QStringLiteral("--mute (reads %1)").arg(channel->isMute ? "on" : "off");
    if (request.encryption && channel->isEncryption != *request.encryption)
        refused << QStringLiteral("--encryption (reads %1)").arg(channel->isEncryption ? "on" : "off");

    printChannel(*channel, args.json);
    for (const QString &r : refused)
        CliOut::err(QStringLiteral("channel %1 did not take %2").arg(addr, r));
    if (!readOk)
        CliOut::err(QStringLiteral("channel %1 did not answer every read-back").arg(addr));
    co_await leaveBus();
    co_return (refused.isEmpty() && readOk) ? 0 : 1;
}

// Writes the --csv file when one was asked for; false (after saying why) when it cannot be written.
bool writeCsvOption(const CliArgs &args, const QByteArray &csv)
{
    if (!args.has(QStringLiteral("--csv")))
        return true;
    const QString path = args.value(QStringLiteral("--csv"));
    QString error;
    if (FilePathHelper::writeFileAtomically(path, csv, &error))
        return true;
    CliOut::err(QStringLiteral("cannot write %1: %2").arg(path, error));
    return false;
}

// Stops a running job when Ctrl-C arrives; ends by itself once *done is set.
QCoro::Task<void> watchInterrupt(std::shared_ptr<bool> done, std::function<void()> stop)
{
    while (!*done) {
        if (gInterrupted) {
            stop();
            co_return;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    }
}

QCoro::Task<int> cmdSweep(CliArgs args, int address)
{
    const int step = args.has(QStringLiteral("--step")) ? args.value(QStringLiteral("--step")).toInt() : 25;
    auto notifier = co_await enterChannel(address);
    if (!notifier)
        co_return 1;
    auto spectrum = TorvaProviders::getSpectrumProvider(address);
    co_await notifier->initForSpectrumHome();
    co_await spectrum->initWithAddress(address);
    if (spectrum->spotList.size() < 2) {
        CliOut::err(QStringLiteral("channel %1 did not report its tuning range").arg(address2(address)));
        co_await leaveBus();
        co_return 1;
    }

    auto context = std::make_unique<QObject>();
    QObject::connect(spectrum.get(), &FreqSpectrumNotifier::changed, context.get(), [spectrum]() {
        qsizetype measured = 0;
        for (const QPointF &p : spectrum->spotList)
            if (p.y() != FreqSpectrumNotifier::kUnmeasured)
                ++measured;
        if (!spectrum->spotList.isEmpty())
            CliOut::progress(double(measured) / double(spectrum->spotList.size()), QStringLiteral("sweeping"));
    });
    auto done = std::make_shared<bool>(false);
    std::weak_ptr<FreqSpectrumNotifier> weakSpectrum = spectrum;
    std::weak_ptr<TorvaChannelNotifier> weakNotifier = notifier;
    watchInterrupt(done, [weakSpectrum, weakNotifier]() {
        auto sp = weakSpectrum.lock();
        auto n = weakNotifier.lock();
        if (sp && n)
            sp->stopSpectrum(n);
    });
    co_await spectrum->runSpectrum(notifier, false, step);
    *done = true;
    context.reset();
    CliOut::endProgress();

    QJsonArray points;
    // Measured points only: the slots a wide step skips carry a copy of the point before them.
    std::optional<double> previousX;
    for (const QPointF &p : spectrum->spotList) {
        if (p.y() == FreqSpectrumNotifier::kUnmeasured || (previousX && *previousX == p.x()))
            continue;
        previousX = p.x();
        points.append(QJsonArray{p.x(), p.y()});
    }
    const QByteArray csv = SpectrumScanFile::toCsv(spectrum->spotList);
    QJsonArray peaks;
    for (qsizetype i = spectrum->peakIndexList.size() - 1; i >= 0; --i) {
        const int slot = spectrum->peakIndexList.at(i);
        if (slot >= 0 && slot < spectrum->spotList.size())
            peaks.append(QJsonArray{spectrum->spotList.at(slot).x(), spectrum->spotList.at(slot).y()});
    }
    int code = points.isEmpty() ? 1 : 0;
    if (!writeCsvOption(args, csv))
        code = 1;
    if (args.json) {
        CliOut::json(QJsonObject{{QStringLiteral("address"), address2(address)},
                                 {QStringLiteral("startFrequency"), spectrum->startFrequency},
                                 {QStringLiteral("endFrequency"), spectrum->endFrequency},
                                 {QStringLiteral("step"), step},
                                 {QStringLiteral("points"), points},
                                 {QStringLiteral("peaks"), peaks}});
    } else {
        CliOut::out(QStringLiteral("Sweep of channel %1: %2 to %3 MHz, %4 kHz steps, %5 points measured")
                        .arg(address2(address), CliOut::mhz(spectrum->startFrequency), CliOut::mhz(spectrum->endFrequency))
                        .arg(step)
                        .arg(points.size()));
        CliOut::out(QStringLiteral("Peaks, strongest first:"));
        for (qsizetype i = 0; i < peaks.size() && i < 20; ++i) {
            const QJsonArray p = peaks.at(i).toArray();
            CliOut::out(QStringLiteral("  %1 MHz  %2 dBuV").arg(CliOut::mhz(p.at(0).toDouble())).arg(p.at(1).toDouble(), 5, 'f', 1));
        }
    }
    if (gInterrupted)
        CliOut::err(QStringLiteral("sweep stopped"));
    co_await leaveBus();
    co_return gInterrupted ? 1 : code;
}

QCoro::Task<int> cmdAnalyze(CliArgs args, int address)
{
    const int group = args.value(QStringLiteral("--group")).toInt();
    const bool upload = args.has(QStringLiteral("--upload"));
    auto notifier = co_await enterChannel(address);
    if (!notifier)
        co_return 1;
    auto spectrum = TorvaProviders::getSpectrumProvider(address);
    co_await notifier->initForSpectrumHome();
    co_await spectrum->initWithAddress(address);
    if (spectrum->maxGroup > 0 && group > spectrum->maxGroup) {
        CliOut::err(QStringLiteral("ombrevo-cli: --group %1 is not accepted: channel %2 has groups 1 to %3")
                        .arg(group)
                        .arg(address2(address))
                        .arg(spectrum->maxGroup));
        co_await leaveBus();
        co_return 2;
    }
    co_await spectrum->setAnalysisGroup(group);

    auto context = std::make_unique<QObject>();
    QObject::connect(spectrum.get(), &FreqSpectrumNotifier::changed, context.get(), [spectrum]() {
        if (spectrum->isUploading)
            CliOut::progress(spectrum->uploadProgress, QStringLiteral("uploading"));
        else if (spectrum->analysisState == FreeChannelAnalysisState::analysing && spectrum->totalChannel > 0)
            CliOut::progress(double(spectrum->foundChannels) / spectrum->totalChannel, QStringLiteral("analysing"));
    });
    const AnalysisResult result = co_await spectrum->analyzeFreeChannels(notifier, gBusyAddressProvider());
    CliOut::endProgress();
    std::shared_ptr<AnalysisReport> report = spectrum->report;
    if (result != AnalysisResult::ok || !report) {
        CliOut::err(QStringLiteral("the free-channel analysis of channel %1 failed").arg(address2(address)));
        co_await leaveBus();
        co_return 1;
    }
    int code = 0;
    if (upload && !gInterrupted) {
        auto done = std::make_shared<bool>(false);
        std::weak_ptr<FreqSpectrumNotifier> weakSpectrum = spectrum;
        watchInterrupt(done, [weakSpectrum]() {
            if (auto sp = weakSpectrum.lock())
                sp->stopUploadReport();
        });
        co_await spectrum->uploadReport();
        *done = true;
        CliOut::endProgress();
        if (gInterrupted) {
            CliOut::err(QStringLiteral("upload stopped"));
            code = 1;
        }
    }
    context.reset();

    QJsonArray free;
    for (const AnalyzedChannelInfo &info : report->freeChannels)
        free.append(QJsonObject{{QStringLiteral("channel"), info.channel},
                                {QStringLiteral("frequency"), info.frequency},
                                {QStringLiteral("assignedAddress"), info.assignedAddress}});
    if (args.json) {
        CliOut::json(QJsonObject{{QStringLiteral("address"), address2(report->address)},
                                 {QStringLiteral("group"), report->group},
                                 {QStringLiteral("maxChannel"), report->maxChannel},
                                 {QStringLiteral("model"), modelLabel(report->model)},
                                 {QStringLiteral("startFrequency"), report->startFrequency},
                                 {QStringLiteral("endFrequency"), report->endFrequency},
                                 {QStringLiteral("sqLevel"), report->sqLevel},
                                 {QStringLiteral("freeChannels"), free}});
    } else {
        CliOut::out(QStringLiteral("Group %1 of channel %2 (%3, %4 to %5 MHz, squelch %6): %7 of %8 channels free")
                        .arg(report->group)
                        .arg(address2(report->address), modelLabel(report->model), CliOut::mhz(report->startFrequency),
                             CliOut::mhz(report->endFrequency))
                        .arg(report->sqLevel)
                        .arg(report->freeChannels.size())
                        .arg(report->maxChannel));
        for (const AnalyzedChannelInfo &info : report->freeChannels)
            CliOut::out(QStringLiteral("  CH %1  %2 MHz%3")
                            .arg(info.channel, 2, 10, QLatin1Char('0'))
                            .arg(CliOut::mhz(info.frequency))
                            .arg(info.assignedAddress > 0 ? QStringLiteral("  -> channel ") + address2(info.assignedAddress)
                                                          : QString()));
    }
    co_await leaveBus();
    co_return code;
}

QCoro::Task<int> cmdRfmon(CliArgs args, int address, double seconds)
{
    const bool onBus = co_await enterBus();
    if (!onBus)
        co_return 1;
    if (!findChannel(address)) {
        co_await leaveBus();
        co_return 1;
    }
    auto monitor = TorvaProviders::getRfMonitorProvider(address);
    co_await monitor->initWithAddress(address);

    // Every sample as it comes: the monitor itself keeps only the last half minute or so.
    struct Sample {
        double t, a, b;
    };
    auto samples = std::make_shared<QList<Sample>>();
    auto lastSeen = std::make_shared<double>(-1.0);
    auto context = std::make_unique<QObject>();
    QObject::connect(monitor.get(), &FreqMonitorNotifier::changed, context.get(), [monitor, samples, lastSeen]() {
        if (monitor->spotsA.isEmpty() || monitor->latestSeconds <= *lastSeen)
            return;
        *lastSeen = monitor->latestSeconds;
        const double a = monitor->spotsA.last().y();
        const double b = monitor->isDualAntenna && !monitor->spotsB.isEmpty() ? monitor->spotsB.last().y() : 0.0;
        samples->append({monitor->latestSeconds - monitor->startSeconds, a, b});
    });
    auto run = monitor->runRfMonitor();
    QElapsedTimer clock;
    clock.start();
    while (!gInterrupted && clock.elapsed() < qint64(seconds * 1000)) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        CliOut::progress(clock.elapsed() / (seconds * 1000), QStringLiteral("recording"));
    }
    monitor->stopSpectrum();
    co_await run;
    CliOut::endProgress();
    context.reset();

    const bool dual = monitor->isDualAntenna;
    QJsonArray rows;
    QByteArray csv;
    for (const Sample &s : *samples) {
        QJsonArray row{s.t, s.a};
        QString line = QStringLiteral("%1, %2").arg(s.t, 0, 'f', 3).arg(s.a, 0, 'f', 1);
        if (dual) {
            row.append(s.b);
            line += QStringLiteral(", %1").arg(s.b, 0, 'f', 1);
        }
        rows.append(row);
        csv += line.toUtf8() + '\n';
    }
    int code = samples->isEmpty() ? 1 : 0;
    if (samples->isEmpty())
        CliOut::err(QStringLiteral("channel %1 answered no level reading").arg(address2(address)));
    if (!writeCsvOption(args, csv))
        code = 1;
    if (args.json) {
        CliOut::json(QJsonObject{{QStringLiteral("address"), address2(address)},
                                 {QStringLiteral("dualAntenna"), dual},
                                 {QStringLiteral("samples"), rows}});
    } else {
        CliOut::out(dual ? QStringLiteral("     t   A dBuV   B dBuV") : QStringLiteral("     t   dBuV"));
        for (const Sample &s : *samples)
            CliOut::out(dual ? QStringLiteral("%1  %2  %3").arg(s.t, 6, 'f', 2).arg(s.a, 7, 'f', 1).arg(s.b, 7, 'f', 1)
                             : QStringLiteral("%1  %2").arg(s.t, 6, 'f', 2).arg(s.a, 7, 'f', 1));
    }
    co_await leaveBus();
    co_return code;
}

} // namespace

namespace CliCommands {

void interrupt()
{
    gInterrupted = true;
}

bool interrupted()
{
    return gInterrupted;
}

QCoro::Task<int> run(CliArgs args)
{
    if (args.command == QStringLiteral("ports"))
        co_return co_await cmdPorts(args);
    if (args.command == QStringLiteral("tv"))
        co_return co_await cmdTv(args);
    int address = 0;
    QList<int> addresses;
    double seconds = 0;
    SetRequest setRequest;
    try {
        for (const QString &a : args.positional) {
            if (args.command == QStringLiteral("tv"))
                break;
            addresses << CliParse::parseAddress(a);
        }
        address = addresses.value(0);
        if (args.command == QStringLiteral("monitor") && args.has(QStringLiteral("--seconds")))
            seconds = CliParse::parseSeconds(QStringLiteral("--seconds"), args.value(QStringLiteral("--seconds")));
        if (args.command == QStringLiteral("set"))
            setRequest = parseSetRequest(args);
        if (args.command == QStringLiteral("sweep") && args.has(QStringLiteral("--step"))) {
            const QString step = args.value(QStringLiteral("--step"));
            if (!QStringList{QStringLiteral("25"), QStringLiteral("50"), QStringLiteral("100"), QStringLiteral("125")}.contains(step))
                throw UsageError{QStringLiteral("--step: '%1' is not accepted: accepted 25, 50, 100 or 125 (kHz)").arg(step)};
        }
        if (args.command == QStringLiteral("analyze")) {
            if (!args.has(QStringLiteral("--group")))
                throw UsageError{QStringLiteral("analyze needs --group G (a group of the channel's frequency plan, 1 to 16)")};
            CliParse::parseIntInRange(QStringLiteral("--group"), args.value(QStringLiteral("--group")), 1, 16);
        }
        if (args.command == QStringLiteral("rfmon")) {
            if (!args.has(QStringLiteral("--seconds")))
                throw UsageError{QStringLiteral("rfmon needs --seconds S (a number of seconds above 0)")};
            seconds = CliParse::parseSeconds(QStringLiteral("--seconds"), args.value(QStringLiteral("--seconds")));
        }
    } catch (const UsageError &e) {
        CliOut::err(QStringLiteral("ombrevo-cli: ") + e.message);
        co_return 2;
    }
    if (args.command == QStringLiteral("scan"))
        co_return co_await cmdScan(args);
    if (args.command == QStringLiteral("info"))
        co_return co_await cmdInfo(args, address);
    if (args.command == QStringLiteral("set"))
        co_return co_await cmdSet(args, address, setRequest);
    if (args.command == QStringLiteral("monitor"))
        co_return co_await cmdMonitor(args, addresses, seconds);
    if (args.command == QStringLiteral("qir") || args.command == QStringLiteral("locate"))
        co_return co_await cmdQirOrLocate(args, address);
    if (args.command == QStringLiteral("sweep"))
        co_return co_await cmdSweep(args, address);
    if (args.command == QStringLiteral("analyze"))
        co_return co_await cmdAnalyze(args, address);
    if (args.command == QStringLiteral("rfmon"))
        co_return co_await cmdRfmon(args, address, seconds);
    CliOut::err(QStringLiteral("ombrevo-cli: unknown command '%1'").arg(args.command));
    co_return 2;
}

} // namespace CliCommands
