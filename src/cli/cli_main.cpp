#include "cli_args.h"
#include "cli_commands.h"
#include "cli_output.h"
#include "cli_session.h"
#include "port_options.h"
#include "utils/qm_log.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>

#ifndef Q_OS_WIN
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
#ifndef Q_OS_WIN
int gSignalPipe[2] = {-1, -1};
volatile std::sig_atomic_t gSignals = 0;

// First Ctrl-C (or SIGTERM): the event loop is told and the command stops cleanly. Second: the
// process ends at once.
void onSigint(int)
{
    if (++gSignals >= 2) {
        static const char line[] = "stopped\n";
        [[maybe_unused]] auto n = ::write(STDERR_FILENO, line, sizeof line - 1);
        ::_exit(130);
    }
    const char b = 1;
    [[maybe_unused]] auto n = ::write(gSignalPipe[1], &b, 1);
}
#endif
// The command: the first argument that is not an option given before it ("--port URL" takes the
// next argument as its value). A value such as "--name report" is no command.
const char *commandWord(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0) {
            ++i;
            continue;
        }
        if (argv[i][0] != '-')
            return argv[i];
    }
    return "";
}

} // namespace

int main(int argc, char **argv)
{
    // Standard output carries results (JSON lines, tables); diagnostics go to standard error.
    QmLog::setDiagnosticsToStderr(true);
    // The printable plan lays out text and pictures: report runs on Qt's GUI side, without a
    // display.
    const bool needsGui = std::strcmp(commandWord(argc, argv), "report") == 0;
    if (needsGui)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> application;
    if (needsGui) {
        // Where no session provides XDG_RUNTIME_DIR, Qt warns while it falls back to a folder of
        // its own; that note is no concern of the command's standard error.
        static QtMessageHandler previous = nullptr;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (!text.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set")) && previous)
                previous(type, context, text);
        });
        application = std::make_unique<QGuiApplication>(argc, argv);
        qInstallMessageHandler(previous);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication &app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("ombrevo-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OMBREVO_VERSION));

    QStringList args = QCoreApplication::arguments().mid(1);
    if (!args.isEmpty() && args.first() == QStringLiteral("--version")) {
        CliOut::out(QStringLiteral("ombrevo-cli ") + QStringLiteral(OMBREVO_VERSION));
        return 0;
    }
    QString portError;
    QStringList ports;
    if (!applyPortOptions(&args, &ports, &portError)) {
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


    // A closed standard output (a reader such as head that has had enough) ends the command like
    // Ctrl-C: the write reports the failure instead of the process dying from SIGPIPE.
    // The failed write may come from deep inside a state object's notification: the stop is
    // taken up from the event loop.
    // The command's session: its bus and how it ends early. Made before anything can stop it.
    CliSession cli;
    for (const QString &port : ports)
        cli.bus.addPort(port);
    cli.setPrintLinkStats(parsed.linkStats);
    CliSession *session = &cli;
    CliOut::setStdoutFailedHandler([session]() {
        QMetaObject::invokeMethod(session, [session]() { session->interrupt(); }, Qt::QueuedConnection);
    });
#ifndef Q_OS_WIN
    std::signal(SIGPIPE, SIG_IGN);
    if (::pipe(gSignalPipe) == 0) {
        auto *notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &cli, [session]() {
            char b;
            [[maybe_unused]] auto n = ::read(gSignalPipe[0], &b, 1);
            session->interrupt();
        });
        std::signal(SIGINT, onSigint);
        std::signal(SIGTERM, onSigint);
    }
    // A pipe whose reader has gone reports it on the write end at once: a command that prints
    // only on changes (monitor) learns of it without waiting for its next line.
    struct stat outInfo {};
    if (::fstat(STDOUT_FILENO, &outInfo) == 0 && S_ISFIFO(outInfo.st_mode)) {
        auto *closed = new QSocketNotifier(STDOUT_FILENO, QSocketNotifier::Read, &app);
        QObject::connect(closed, &QSocketNotifier::activated, &app, [closed]() {
            pollfd fd{STDOUT_FILENO, POLLOUT, 0};
            if (::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLERR | POLLHUP)) != 0) {
                closed->setEnabled(false);
                CliOut::reportStdoutFailed();
            }
        });
    }
#endif

    int exitCode = 1;
    bool finished = false;
    QCoro::connect(CliCommands::run(cli, parsed), &app, [&](int code) {
        exitCode = code;
        finished = true;
        QCoreApplication::exit(code);
    });
    if (!finished)
        app.exec();
    CliOut::endProgress();
    CliOut::setStdoutFailedHandler({});
    return exitCode;
}
