// ombrevo-cli: the command table, tv and imd. Each job has its own file: cli_scan_ports.cpp,
// cli_info_set.cpp, cli_sweep_analysis.cpp, cli_monitor.cpp, cli_qir_locate.cpp.

#include "cli_commands.h"

#include "cli_commands_common.h"
#include "cli_output.h"
#include "cli_session.h"
#include "models/tv_channel_helper.h"
#include "providers/imd_coordinator.h"
#include "utils/qm_text.h"

#include <QJsonArray>

#include <optional>

namespace {

// Looks up which TV channel of a country's table holds one frequency. Status 2 when the frequency
// text does not parse or the country has no table, 1 when a known table cannot be loaded, and 0
// otherwise, including when the frequency lies in no channel.
QCoro::Task<int> cmdTv(CliArgs args)
{
    // The country is lowercased before the lookup, so "USA" and "usa" find the same table; the
    // error text below still quotes what was typed.
    const QString country = args.positional.at(0).toLower();
    double frequency = 0;
    try {
        // parseMhz reports bad text by throwing UsageError, which is turned into the usage status
        // 2 here instead of escaping the coroutine.
        frequency = CliParse::parseMhz(QStringLiteral("tv"), args.positional.at(1));
    } catch (const UsageError &e) {
        CliOut::err(QStringLiteral("ombrevo-cli: ") + e.message);
        co_return 2;
    }
    // The accepted countries are fetched first so that an unknown country is a usage error naming
    // every accepted choice, kept apart from a known table that fails to read (status 1).
    const QStringList countries = co_await TvChannelHelper::listCountries();
    if (!countries.contains(country)) {
        CliOut::err(QStringLiteral("ombrevo-cli: tv: no table for country %1: accepted %2")
                        .arg(QmText::quoted(args.positional.at(0)), countries.join(QStringLiteral(", "))));
        co_return 2;
    }
    const std::optional<TvChannelTable> table = co_await TvChannelHelper::loadTableWithCountry(country);
    if (!table) {
        CliOut::err(QStringLiteral("ombrevo-cli: tv: the table of %1 cannot be read").arg(QmText::quoted(country)));
        co_return 1;
    }
    // queryChannel answers 0 when the frequency falls in no channel; the text branches below test
    // for that 0, while JSON passes it through unchanged.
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

// Gives the short JSON label of a conflict kind. The own-carrier variants share the label of their
// order, so "kind" alone does not separate thirdOrder from ownThirdOrder. The final return covers
// a value that matches no case.
QString conflictKind(ImdConflict::Kind kind)
{
    switch (kind) {
    case ImdConflict::Kind::carrierSpacing:
        return QStringLiteral("spacing");
    case ImdConflict::Kind::thirdOrder:
    case ImdConflict::Kind::ownThirdOrder:
        return QStringLiteral("3rd-order");
    case ImdConflict::Kind::fifthOrder:
    case ImdConflict::Kind::ownFifthOrder:
        return QStringLiteral("5th-order");
    case ImdConflict::Kind::threeTransmitter:
        return QStringLiteral("3-transmitter");
    }
    return QString();
}

// A plan checked on paper: every conflict among the frequencies given, with the default guards.
// Exit status 1 when there is one.
QCoro::Task<int> cmdImd(CliArgs args)
{
    // Each positional frequency is parsed in MHz and stored as integer kHz, the unit
    // ImdCoordinator works in; the first bad one ends the command with status 2 before anything is
    // checked.
    QList<int> plan;
    try {
        for (const QString &text : args.positional)
            plan << ImdCoordinator::toKHz(CliParse::parseMhz(QStringLiteral("imd"), text));
    } catch (const UsageError &e) {
        CliOut::err(QStringLiteral("ombrevo-cli: ") + e.message);
        co_return 2;
    }
    // Default-constructed guards; no option changes them here, and both output forms echo them so
    // the result can be read against them.
    const ImdGuards guards;
    const QList<ImdConflict> conflicts = ImdCoordinator::conflicts(plan, guards);
    if (args.json) {
        QJsonArray frequencies;
        for (int k : plan)
            frequencies.append(k / 1000.0);
        QJsonArray list;
        for (const ImdConflict &c : conflicts) {
            QJsonArray sources;
            for (int k : c.sourcesKHz)
                sources.append(k / 1000.0);
            // Each conflict carries the victim frequency, the carriers whose product lands near it
            // and the product itself, all in MHz, plus its readable text.
            list.append(QJsonObject{{QStringLiteral("frequency"), c.victimKHz / 1000.0},
                                    {QStringLiteral("kind"), conflictKind(c.kind)},
                                    {QStringLiteral("sources"), sources},
                                    {QStringLiteral("product"), c.productKHz / 1000.0},
                                    {QStringLiteral("text"), c.text()}});
        }
        CliOut::json(QJsonObject{{QStringLiteral("frequencies"), frequencies},
                                 {QStringLiteral("guards"), QJsonObject{{QStringLiteral("carrier"), guards.carrierKHz},
                                                                        {QStringLiteral("thirdOrder"), guards.thirdOrderKHz},
                                                                        {QStringLiteral("fifthOrder"), guards.fifthOrderKHz},
                                                                        {QStringLiteral("threeTransmitter"), guards.threeTxKHz}}},
                                 {QStringLiteral("conflicts"), list}});
    } else {
        // Text form: one line per conflict, then a summary whose noun follows the count, as in "1
        // conflict" and "2 conflicts".
        for (const ImdConflict &c : conflicts)
            CliOut::out(c.text());
        const QString among = QStringLiteral("among %1 frequencies (guards in kHz: carriers %2, 3rd order %3, 5th order %4, "
                                             "3 transmitters %5)")
                                  .arg(plan.size())
                                  .arg(guards.carrierKHz)
                                  .arg(guards.thirdOrderKHz)
                                  .arg(guards.fifthOrderKHz)
                                  .arg(guards.threeTxKHz);
        if (conflicts.isEmpty())
            CliOut::out(QStringLiteral("No conflict ") + among);
        else
            CliOut::out(QStringLiteral("%1 %2 ").arg(conflicts.size()).arg(conflicts.size() == 1 ? QStringLiteral("conflict")
                                                                                                  : QStringLiteral("conflicts"))
                        + among);
    }
    // Any conflict gives status 1, so a script can judge a plan by exit status alone; the report
    // has been written either way.
    co_return conflicts.isEmpty() ? 0 : 1;
}

using CliParse::BusArgs;
using CliParse::checkBusArgs;

} // namespace

namespace CliCommands {

// Dispatches on the command name. ports, tv, imd, coordinate, serve and history are handled before
// the bus options are checked, so they neither need nor validate them. Every other name must first
// pass checkBusArgs, so an unknown command with bad bus options is reported as a bus usage error,
// not as unknown.
QCoro::Task<int> run(CliSession &cli, CliArgs args)
{
    if (args.command == QStringLiteral("ports"))
        co_return co_await ports(cli, args);
    if (args.command == QStringLiteral("tv"))
        co_return co_await cmdTv(args);
    if (args.command == QStringLiteral("imd"))
        co_return co_await cmdImd(args);
    if (args.command == QStringLiteral("coordinate"))
        co_return co_await coordinate(args);
    if (args.command == QStringLiteral("serve"))
        co_return co_await serve(cli, args);
    if (args.command == QStringLiteral("history"))
        co_return co_await history(args);
    BusArgs bus;
    try {
        bus = checkBusArgs(args);
    } catch (const UsageError &e) {
        CliOut::err(QStringLiteral("ombrevo-cli: ") + e.message);
        co_return 2;
    }
    // QList::value gives 0 when no address was listed; commands that act on one channel use the
    // first address given.
    const int address = bus.addresses.value(0);
    // The commands on named channels probe only those addresses; scan, and analyze (whose
    // upload and intermodulation check need every receiver), probe them all.
    static const QStringList kNamedAddressCommands{QStringLiteral("info"),   QStringLiteral("set"),
                                                   QStringLiteral("monitor"), QStringLiteral("sweep"),
                                                   QStringLiteral("qir"),    QStringLiteral("locate"),
                                                   QStringLiteral("rfmon")};
    // watch and record narrow the probed addresses only when addresses were named; without them
    // the session's probed set is left as it is. This must run before the command touches the bus.
    if (kNamedAddressCommands.contains(args.command)
        || ((args.command == QStringLiteral("watch") || args.command == QStringLiteral("record")) && !bus.addresses.isEmpty()))
        cli.bus.setProbedAddresses(bus.addresses);
    if (args.command == QStringLiteral("scan"))
        co_return co_await scan(cli, args);
    if (args.command == QStringLiteral("info"))
        co_return co_await info(cli, args, address);
    if (args.command == QStringLiteral("set"))
        co_return co_await set(cli, args, address);
    if (args.command == QStringLiteral("monitor"))
        co_return co_await monitor(cli, args, bus.addresses, bus.seconds);
    if (args.command == QStringLiteral("watch"))
        co_return co_await watch(cli, args, bus.addresses, bus.seconds, bus.alerts);
    if (args.command == QStringLiteral("record"))
        co_return co_await record(cli, args, bus.addresses, bus.seconds);
    if (args.command == QStringLiteral("qir"))
        co_return co_await qir(cli, args, address);
    if (args.command == QStringLiteral("locate"))
        co_return co_await locate(cli, args, address);
    if (args.command == QStringLiteral("sweep"))
        co_return co_await sweep(cli, args, address);
    if (args.command == QStringLiteral("analyze"))
        co_return co_await analyze(cli, args, address);
    if (args.command == QStringLiteral("rfmon"))
        co_return co_await rfmon(cli, args, address, bus.seconds);
    if (args.command == QStringLiteral("report"))
        co_return co_await report(cli, args);
    // A name that matches nothing after the bus checks is a usage error.
    CliOut::err(QStringLiteral("ombrevo-cli: unknown command %1").arg(QmText::quoted(args.command)));
    co_return 2;
}

} // namespace CliCommands
