#include "cli_commands.h"

#include "cli_output.h"
#include "models/tv_channel_helper.h"
#include "torva_connect/torva_connect_serial.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

bool gInterrupted = false;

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
    CliOut::err(QStringLiteral("ombrevo-cli: '%1' needs the receiver bus layer, which this build does not have yet")
                    .arg(args.command));
    co_return 1;
}

} // namespace CliCommands
