// ombrevo-cli: serve, the network server on the bus until Ctrl-C or a lost bus.

#include "cli_commands_common.h"
#include "cli_output.h"
#include "cli_session.h"
#include "providers/alert_engine.h"
#include "remote/remote_access.h"
#include "remote/remote_server.h"
#include "utils/qm_text.h"

#include <limits>

namespace CliCommands {

namespace {

// "HOST:PORT" (an IPv6 host in brackets); throws UsageError.
RemoteServer::Options parseListen(const QString &text)
{
    // The last colon is used so that the colons inside an IPv6 host stay in the host: "[::1]:8080"
    // splits into "[::1]" and "8080". colon <= 0 rejects text without any colon (-1) and an empty
    // host such as ":8080" (0).
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    const UsageError bad{QStringLiteral("--listen takes HOST:PORT (an IP address and a port 1-65535), not %1").arg(QmText::quoted(text))};
    if (colon <= 0)
        throw bad;
    QString host = text.left(colon);
    // The brackets are stripped before parsing: "[::1]" becomes "::1".
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const int port = text.mid(colon + 1).toInt(&ok);
    RemoteServer::Options options;
    // QHostAddress::setAddress takes only numeric addresses, so the one name it should accept is
    // mapped to its IPv4 loopback first.
    if (host == QStringLiteral("localhost"))
        host = QStringLiteral("127.0.0.1");
    // An empty or non-numeric port, as in "host:", leaves ok false. A host that does not parse as
    // an address is rejected by the same message.
    if (!ok || port < 1 || port > 65535 || !options.host.setAddress(host))
        throw bad;
    options.port = quint16(port);
    return options;
}

} // namespace

QCoro::Task<int> serve(CliSession &cli, CliArgs args)
{
    RemoteServer::Options options;
    // Every option error becomes a UsageError with status 2, raised before the bus is touched.
    try {
        if (args.has(QStringLiteral("--listen")))
            options = parseListen(args.value(QStringLiteral("--listen")));
        if (args.has(QStringLiteral("--token-file"))) {
            QString error;
            options.token = RemoteAccess::readTokenFile(args.value(QStringLiteral("--token-file")), &error);
            // An empty token counts as a failed read, and error carries the reason readTokenFile
            // gave.
            if (options.token.isEmpty())
                throw UsageError{error};
        }
        options.allowControl = args.has(QStringLiteral("--allow-control"));
        // The refusal is asked of the fully assembled options, after host, port, token and control
        // are all set.
        const QString refused = RemoteServer::refusal(options);
        if (!refused.isEmpty())
            throw UsageError{refused};
        if (options.allowControl && options.token.isEmpty())
            throw UsageError{QStringLiteral("--allow-control needs --token-file FILE")};
    } catch (const UsageError &e) {
        CliOut::err(QStringLiteral("ombrevo-cli: ") + e.message);
        co_return 2;
    }
    const bool onBus = co_await cli.enterBus();
    // The status stays 1 when the bus is not entered or the server does not start; a serve that
    // ran ends through the stop path below.
    int code = 1;
    if (onBus && !cli.stopped()) {
        // The show-time alerts of every found channel, with the default thresholds, shown with
        // each channel of the API and on the live page.
        AlertEngine alerts(cli.bus);
        // The server is declared after alerts, so C++ destroys it first, and the alert source it
        // points to outlives it.
        RemoteServer server(cli.bus, options);
        server.setAlertSource(&alerts);
        QString error;
        if (server.start(&error)) {
            const QString host = options.host.protocol() == QAbstractSocket::IPv6Protocol
                                     ? QStringLiteral("[%1]").arg(options.host.toString())
                                     : options.host.toString();
            CliOut::out(QStringLiteral("serving %1 channels on http://%2:%3/ (Ctrl-C ends)")
                            .arg(cli.bus.foundChannelCount())
                            .arg(host)
                            .arg(server.port()));
            // Given the largest duration, the sleep returns only when the session stops, on Ctrl-C
            // or a lost link; sleep splits the wait into hour-long waits on stopRequested.
            co_await cli.sleep(std::numeric_limits<qint64>::max());
            // Leaving the bus takes every channel offline: that is no alert.
            alerts.stop();
        } else {
            CliOut::err(QStringLiteral("ombrevo-cli: ") + error);
        }
    }
    co_await cli.leaveBus();
    if (cli.stopped())
        co_return cli.finishStopped();
    co_return code;
}

} // namespace CliCommands
