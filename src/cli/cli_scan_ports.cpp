// ombrevo-cli: ports and scan.

#include "cli_commands_common.h"
#include "cli_output.h"
#include "cli_session.h"
#include "providers/bus_session.h"

#include <QJsonArray>

namespace CliCommands {

// Lists the ports the bus session can connect to without entering the bus, so nothing has to be
// left afterwards.
QCoro::Task<int> ports(CliSession &cli, CliArgs args)
{
    const QStringList list = cli.bus.connectablePorts();
    if (args.json) {
        CliOut::json(QJsonObject{{QStringLiteral("ports"), QJsonArray::fromStringList(list)}});
    } else if (list.isEmpty()) {
        CliOut::out(QStringLiteral("No serial ports found."));
    } else {
        for (const QString &p : list)
            CliOut::out(p);
    }
    // A failed write to standard output ends through finishStopped. No link was opened, so no link
    // loss was recorded, and it prints "stopped" and answers 130.
    co_return CliOut::stdoutFailed() ? cli.finishStopped() : 0;
}

QCoro::Task<int> scan(CliSession &cli, CliArgs args)
{
    const bool found = co_await cli.enterBus();
    // Even a stopped session leaves the bus before it answers its stop status.
    if (cli.stopped()) {
        co_await cli.leaveBus();
        co_return cli.finishStopped();
    }
    QJsonArray rows;
    // Rows are collected even when nothing was found, so JSON output always carries the port and a
    // possibly empty channel list. Text output prints nothing in that case, since enterBus has
    // already printed the reason.
    for (const auto &row : cli.bus.chInfoListProvider().value()) {
        rows.append(QJsonObject{{QStringLiteral("address"), row->address},
                                {QStringLiteral("model"), row->model},
                                {QStringLiteral("group"), row->group},
                                {QStringLiteral("channel"), row->channel},
                                {QStringLiteral("frequency"), row->frequency}});
    }
    const QString port = cli.bus.keptPortName();
    if (args.json) {
        CliOut::json(QJsonObject{{QStringLiteral("port"), port}, {QStringLiteral("channels"), rows}});
    } else if (found) {
        CliOut::out(QStringLiteral("Port %1").arg(port));
        CliOut::out(QStringLiteral("ADDR  MODEL  GROUP  CH   FREQUENCY"));
        for (const auto &r : rows) {
            const QJsonObject o = r.toObject();
            // The group is right-aligned in 5 columns, the channel in 3 and the frequency in 10,
            // which lines them up under the header.
            CliOut::out(QStringLiteral("%1    %2  %3  %4  %5 MHz")
                            .arg(o.value(QStringLiteral("address")).toString(), o.value(QStringLiteral("model")).toString())
                            .arg(o.value(QStringLiteral("group")).toInt(), 5)
                            .arg(o.value(QStringLiteral("channel")).toInt(), 3)
                            .arg(CliOut::mhz(o.value(QStringLiteral("frequency")).toDouble()), 10));
        }
    }
    co_await cli.leaveBus();
    // A stop that arrives while printing or leaving overrides the found status.
    if (cli.stopped())
        co_return cli.finishStopped();
    co_return found ? 0 : 1;
}

} // namespace CliCommands
