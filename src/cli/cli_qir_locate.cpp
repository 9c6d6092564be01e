// ombrevo-cli: qir (infra-red sync) and locate (location check).

#include "cli_commands_common.h"
#include "cli_output.h"
#include "cli_session.h"
#include "providers/global_provider.h"

namespace CliCommands {

QCoro::Task<int> qir(CliArgs args, int address)
{
    const QString addr = CliSession::address2(address);
    auto notifier = co_await CliSession::enterChannel(address);
    int code = 1;
    if (notifier && !CliSession::stopped()) {
        CliOut::err(QStringLiteral("Infra-red sync of channel %1: hold the transmitter in front of the receiver...").arg(addr));
        QObject context;
        std::weak_ptr<TorvaChannelNotifier> weak = notifier;
        CliSession::onStop(&context, [weak]() {
            if (auto n = weak.lock())
                n->dispose();
        });
        // Completes after the count-down: at the first answered reading, or after 15 s.
        const bool answered = co_await notifier->qir(gBusyAddressProvider());
        if (!CliSession::stopped()) {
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
    co_await CliSession::leaveBus();
    if (CliSession::stopped())
        co_return CliSession::finishStopped();
    co_return code;
}

QCoro::Task<int> locate(CliArgs args, int address)
{
    const QString addr = CliSession::address2(address);
    auto notifier = co_await CliSession::enterChannel(address);
    int code = 1;
    if (notifier && !CliSession::stopped()) {
        QObject context;
        std::weak_ptr<TorvaChannelNotifier> weak = notifier;
        CliSession::onStop(&context, [weak]() {
            if (auto n = weak.lock())
                n->dispose();
        });
        // Completes after five seconds of squelch toggling and the squelch restored.
        co_await notifier->checkLocation();
        if (!CliSession::stopped()) {
            if (args.json)
                CliOut::json(QJsonObject{{QStringLiteral("address"), addr}, {QStringLiteral("locate"), true}});
            else
                CliOut::out(QStringLiteral("Location check of channel %1 finished").arg(addr));
            code = 0;
        }
    }
    co_await CliSession::leaveBus();
    if (CliSession::stopped())
        co_return CliSession::finishStopped();
    co_return code;
}

} // namespace CliCommands
