// ombrevo-sim: serves a simulated rack of receivers on a TCP port or a pseudo-terminal.

#include "sim_bus.h"
#include "sim_pty.h"
#include "sim_tcp_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <unistd.h>

#include <cmath>

using namespace OmbrevoSim;

// Runs in three stages: parse and check the options, build the bus from the rack file or the demo
// rack, then serve it on a pseudo-terminal or on TCP until the event loop exits. Usage errors
// return 2 and a transport that cannot be opened returns 1; help, version and the demo rack return
// 0 without serving anything.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ombrevo-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OMBREVO_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A simulated rack of wireless-microphone receivers on one bus."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listenOpt(QStringLiteral("listen"),
                                       QStringLiteral("Serve the bus on TCP at [HOST:]PORT (loopback unless a host is given; port 0 picks one)."),
                                       QStringLiteral("HOST:PORT"));
    const QCommandLineOption ptyOpt(QStringLiteral("pty"), QStringLiteral("Serve the bus on a pseudo-terminal and print its path."));
    const QCommandLineOption rackOpt(QStringLiteral("rack"), QStringLiteral("Rack description (JSON) instead of the demo rack."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption scaleOpt(QStringLiteral("delay-scale"),
                                      QStringLiteral("Multiply every reply delay (0 = as fast as possible)."),
                                      QStringLiteral("X"));
    const QCommandLineOption demoOpt(QStringLiteral("print-demo-rack"), QStringLiteral("Print the demo rack's JSON and exit."));
    const QCommandLineOption statsOpt(QStringLiteral("stats"),
                                      QStringLiteral("Answer every line on standard input with the counts since the start: "
                                                     "\"frames F levels L replies R\" (frames received, level reads among them, "
                                                     "replies sent). The frames themselves are not kept; the end of the input ends the program."));
    parser.addOptions({listenOpt, ptyOpt, rackOpt, scaleOpt, demoOpt, statsOpt});

    QTextStream out(stdout);
    QTextStream err(stderr);
    // Unknown options and stray arguments are usage errors (exit status 2), like bad values.
    if (!parser.parse(QCoreApplication::arguments())) {
        err << "ombrevo-sim: " << parser.errorText() << '\n';
        return 2;
    }
    // parse() is used rather than process(), so help and version are not handled by the parser and
    // have to be answered here.
    if (parser.isSet(QStringLiteral("help"))) {
        out << parser.helpText();
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        out << QCoreApplication::applicationName() << ' ' << QCoreApplication::applicationVersion() << '\n';
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        err << "ombrevo-sim: unexpected argument: " << parser.positionalArguments().constFirst() << '\n';
        return 2;
    }
    // This is checked before the transport check, so printing the demo rack needs neither --listen
    // nor --pty.
    if (parser.isSet(demoOpt)) {
        out << RackDescription::demoJson();
        return 0;
    }
    // The equality is true both when both transports are given and when neither is, so both cases
    // are rejected.
    if (parser.isSet(listenOpt) == parser.isSet(ptyOpt)) {
        err << "ombrevo-sim: give either --listen [HOST:]PORT or --pty\n";
        return 2;
    }

    // Checked before the rack is read, so a bad value is reported whatever the rack file holds.
    double scale = -1;
    if (parser.isSet(scaleOpt)) {
        bool ok = false;
        scale = parser.value(scaleOpt).toDouble(&ok);
        // The isfinite test matters because a NaN fails every comparison: without it, a NaN would
        // pass both range tests.
        if (!ok || !std::isfinite(scale) || scale < 0 || scale > RackDescription::kMaxDelayScale) {
            err << "ombrevo-sim: --delay-scale needs a number from 0 to " << RackDescription::kMaxDelayScale << '\n';
            return 2;
        }
    }

    RackDescription rack;
    if (parser.isSet(rackOpt)) {
        QString why;
        auto loaded = RackDescription::fromFile(parser.value(rackOpt), &why);
        if (!loaded) {
            err << "ombrevo-sim: " << why << '\n';
            return 2;
        }
        rack = *loaded;
    } else {
        rack = RackDescription::demo();
    }
    SimBus bus(rack);
    // The value -1 means no --delay-scale was given, and then the rack's own delay scale stays. A
    // negative value is used for this because 0 is a valid scale.
    if (scale >= 0)
        bus.setDelayScale(scale);

    // Counts for a benchmark that runs the rack in this process and its console in another.
    qint64 frames = 0;
    qint64 levels = 0;
    QSocketNotifier *statsNotifier = nullptr;
    if (parser.isSet(statsOpt)) {
        // The lambda's context object is the bus, so the counting stops once the bus is destroyed.
        // It only reads the frame and clears the list.
        QObject::connect(&bus, &SimBus::frameReceived, &bus, [&](const QByteArray &frame) {
            ++frames;
            bus.clearReceivedFrames(); // only the counts are kept: the list would grow for as long as the rack runs
            // A level read is exactly five bytes: '%', two address digits, 'N' and CR, as in
            // "%03N\r". A frame that has noise before its '%' still counts as a frame but not as a
            // level read.
            if (frame.size() == 5 && frame.at(0) == '%' && frame.at(3) == 'N')
                ++levels;
        });
        // The notifier belongs to the application, and the lambda below reaches it through the
        // local pointer captured by reference.
        statsNotifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
        QObject::connect(statsNotifier, &QSocketNotifier::activated, &app, [&]() {
            char buffer[256];
            // A single read can hold several lines, and each '\n' in it gets one answer. For
            // example, "\n\n" in one read prints two lines with the same counts.
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) { // the benchmark that asks has gone: so has the reason to serve
                statsNotifier->setEnabled(false);
                app.exit(0);
                return;
            }
            for (ssize_t i = 0; i < n; ++i)
                if (buffer[i] == '\n')
                    out << "frames " << frames << " levels " << levels << " replies " << bus.repliesSent() << Qt::endl;
        });
    }

    // The pty branch returns from main, so the code after it runs only for --listen.
    if (parser.isSet(ptyOpt)) {
        SimPty pty(&bus);
        QString why;
        if (!pty.open(&why)) {
            err << "ombrevo-sim: " << why << '\n';
            return 1;
        }
        // The pty gone ends the program, unless the rack's script took the line away for a while:
        // then the new pty's path is printed when it is back.
        QObject::connect(&pty, &SimPty::closed, &app, [&app, &bus]() {
            if (!bus.isOutage())
                app.exit(0);
        });
        QObject::connect(&pty, &SimPty::reopened, &app, [&out](const QString &path) { out << path << Qt::endl; });
        QObject::connect(&pty, &SimPty::reopenFailed, &app, [&app, &err](const QString &error) {
            err << "ombrevo-sim: cannot open a pty again: " << error << Qt::endl;
            app.exit(1);
        });
        // The pty path is the first line on standard output, and each reopen prints the new path
        // on a line of its own.
        out << pty.slavePath() << Qt::endl;
        return app.exec();
    }

    // The string is split at the last colon, so "[::1]:5000" gives host "[::1]", stripped to
    // "::1", and port "5000". A value with no colon is all port, and ":5000" leaves the host
    // empty; both keep loopback.
    QString listenAt = parser.value(listenOpt);
    QHostAddress host = QHostAddress::LocalHost;
    const qsizetype colon = listenAt.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        QString h = listenAt.left(colon);
        if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
            h = h.mid(1, h.size() - 2);
        if (!h.isEmpty() && !host.setAddress(h)) {
            err << "ombrevo-sim: not an address: " << h << '\n';
            return 2;
        }
        listenAt = listenAt.mid(colon + 1);
    }
    bool ok = false;
    // toUInt rejects signs and non-digits. The bound is checked before the quint16 cast, which
    // would otherwise wrap 70000 to 4464. A port of 0 lets the system pick one.
    const uint port = listenAt.toUInt(&ok);
    if (!ok || port > 65535) {
        err << "ombrevo-sim: not a port: " << listenAt << '\n';
        return 2;
    }
    SimTcpServer server(&bus);
    QString why;
    if (!server.listen(host, quint16(port), &why)) {
        err << "ombrevo-sim: cannot listen: " << why << '\n';
        return 1;
    }
    // relistenFailed is connected only after the first listen succeeded; a failure to listen the
    // first time is reported above with exit status 1.
    QObject::connect(&server, &SimTcpServer::relistenFailed, &app, [&app, &err](const QString &error) {
        err << "ombrevo-sim: cannot listen again: " << error << Qt::endl;
        app.exit(1);
    });
    // The URL comes from the server, so with port 0 it shows the port that was actually picked.
    out << server.url() << Qt::endl;
    return app.exec();
}
