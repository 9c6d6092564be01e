#include "cli_args.h"
#include "cli_commands.h"
#include "cli_output.h"
#include "port_options.h"
#include "utils/qm_log.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {
#ifndef Q_OS_WIN
int gSignalPipe[2] = {-1, -1};
void onSigint(int)
{
    const char b = 1;
    [[maybe_unused]] auto n = ::write(gSignalPipe[1], &b, 1);
}
#endif
} // namespace

int main(int argc, char **argv)
{
    // Standard output carries results (JSON lines, tables); diagnostics go to standard error.
    QmLog::setDiagnosticsToStderr(true);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ombrevo-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OMBREVO_VERSION));

    QStringList args = QCoreApplication::arguments().mid(1);
    if (!args.isEmpty() && args.first() == QStringLiteral("--version")) {
        CliOut::out(QStringLiteral("ombrevo-cli ") + QStringLiteral(OMBREVO_VERSION));
        return 0;
    }
    QString portError;
    if (!applyPortOptions(&args, &portError)) {
        CliOut::err(QStringLiteral("ombrevo-cli: ") + portError);
        return 2;
    }
    CliArgs parsed;
    try {
        parsed = CliParse::parse(args);
    } catch (const UsageError &e) {
        if (e.message == QStringLiteral("help")) {
            CliOut::out(CliParse::usageText());
            return 0;
        }
        CliOut::err(QStringLiteral("ombrevo-cli: ") + e.message);
        return 2;
    }

#ifndef Q_OS_WIN
    if (::pipe(gSignalPipe) == 0) {
        auto *notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, []() {
            char b;
            [[maybe_unused]] auto n = ::read(gSignalPipe[0], &b, 1);
            CliCommands::interrupt();
        });
        std::signal(SIGINT, onSigint);
        std::signal(SIGTERM, onSigint);
    }
#endif

    int exitCode = 1;
    bool finished = false;
    QCoro::connect(CliCommands::run(parsed), &app, [&](int code) {
        exitCode = code;
        finished = true;
        QCoreApplication::exit(code);
    });
    if (!finished)
        app.exec();
    CliOut::endProgress();
    return exitCode;
}
