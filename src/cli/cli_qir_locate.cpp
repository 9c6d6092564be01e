// ombrevo-cli: qir (infra-red sync) and locate (location check).

#include "cli_commands_common.h"
#include "cli_output.h"
#include "cli_session.h"

namespace CliCommands {

// Enters the channel, runs the infra-red sync and reports whether the channel answered; the exit
// code is 0 only when it answered and no stop came.
QCoro::Task<int> qir(CliSession &cli, CliArgs args, int address)
{
    const QString addr = CliSession::address2(address);
    auto notifier = co_await cli.enterChannel(address);
    // Stays 1 when the channel cannot be entered.
    int code = 1;
    if (notifier && !cli.stopped()) {
        CliOut::err(QStringLiteral("Infra-red sync of channel %1: hold the transmitter in front of the receiver...").arg(addr));
        QObject context;
        std::weak_ptr<TorvaChannelNotifier> weak = notifier;
        // A stop disposes of the notifier while the sync is awaited; the weak pointer keeps the
        // callback from holding it, and the callback is tied to the local context.
        cli.onStop(&context, [weak]() {
            if (auto n = weak.lock())
                n->dispose();
        });
        // Completes after the count-down: at the first answered reading, or after 15 s.
        const bool answered = co_await notifier->qir();
        // After a stop nothing is printed; finishStopped below gives the exit code.
        if (!cli.stopped()) {
            if (args.json)
                CliOut::json(QJsonObject{{QStringLiteral("address"), addr},
                                         {QStringLiteral("qir"), true},
                                         {QStringLiteral("online"), answered}});
            else
                CliOut::out(QStringLiteral("Infra-red sync of channel %1 finished; the channel is %2")
                                .arg(addr, answered ? QStringLiteral("online") : QStringLiteral("offline")));
            code = answered ? 0 : 1;
        }
    }
    co_await cli.leaveBus();
    if (cli.stopped())
        co_return cli.finishStopped();
    co_return code;
}

// Follows the same course as qir for the location check, which has no answer to report: any check
// that completes without a stop exits with 0.
QCoro::Task<int> locate(CliSession &cli, CliArgs args, int address)
{
    const QString addr = CliSession::address2(address);
    auto notifier = co_await cli.enterChannel(address);
    int code = 1;
    if (notifier && !cli.stopped()) {
        QObject context;
        std::weak_ptr<TorvaChannelNotifier> weak = notifier;
        cli.onStop(&context, [weak]() {
            if (auto n = weak.lock())
                n->dispose();
        });
        // Completes after five seconds of squelch toggling and the squelch restored.
        co_await notifier->checkLocation();
        if (!cli.stopped()) {
            if (args.json)
                CliOut::json(QJsonObject{{QStringLiteral("address"), addr}, {QStringLiteral("locate"), true}});
            else
                CliOut::out(QStringLiteral("Location check of channel %1 finished").arg(addr));
            code = 0;
        }
    }
    // The bus is left on every path, even when the channel could not be entered.
    co_await cli.leaveBus();
    if (cli.stopped())
        co_return cli.finishStopped();
    co_return code;
}

} // namespace CliCommands
