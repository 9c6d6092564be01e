// ombrevo-cli against a misbehaving bus and an impatient user: the port lost in the middle of a
// command, a bus gone silent, Ctrl-C in every phase, a closed standard output, output files
// that are FIFOs, devices or unwritable, and a local port the user may not open. The rack is served by this test process (so a test can
// change its faults at the frame it chooses); the console is the real executable.

#include "harness/pty_harness.h"
#include "sim_bus.h"
#include "sim_tcp_server.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace OmbrevoSim;

namespace {

// Sixteen receivers of four digital channels: every address from 01 to 64 answers, so a scan
// costs no time-outs. Only channel 01's transmitter is on (group 1, channel 3).
QByteArray fullRack()
{
    QJsonArray receivers;
    for (int r = 0; r < 16; ++r) {
        QJsonArray channels;
        for (int i = 0; i < 4; ++i) {
            const int address = r * 4 + i + 1;
            QJsonObject ch{{"address", address}, {"group", 1}, {"channel", address == 1 ? 3 : 1}};
            if (address != 1)
                ch.insert("transmitter", QJsonObject{{"on", false}});
            channels.append(ch);
        }
        receivers.append(QJsonObject{
            {"model", "qir8"},
            {"range", QJsonArray{470.0, 608.0}},
            {"squelch", QJsonArray{2, 5}},
            {"plan", QJsonArray{QJsonObject{{"first", 470.25}, {"spacing", 5.0}, {"count", 20}},
                                QJsonObject{{"first", 471.0}, {"spacing", 7.0}, {"count", 10}}}},
            {"channels", channels}});
    }
    const QJsonObject rack{{"seed", 5},
                           {"timing", QJsonObject{{"delayScale", 0}, {"syncBusyMs", 300}}},
                           {"environment", QJsonObject{{"noiseFloor", 4}, {"ripple", 0}, {"jitter", 0}}},
                           {"receivers", receivers}};
    return QJsonDocument(rack).toJson(QJsonDocument::Compact);
}

// The rack on a loopback port of this process.
struct Rack {
    SimBus bus{*RackDescription::fromJson(fullRack())};
    SimTcpServer server{&bus};
    QString url;

    Rack()
    {
        server.listen();
        url = server.url();
    }

    // Runs action once, when the nth frame for which match answers true arrives (before the bus
    // acts on it).
    void atFrame(std::function<bool(const QByteArray &)> match, int nth, std::function<void()> action)
    {
        auto seen = std::make_shared<int>(0);
        QObject::connect(&bus, &SimBus::frameReceived, &bus, [match, nth, action, seen](const QByteArray &frame) {
            if (*seen < nth && match(frame) && ++*seen == nth)
                action();
        });
    }
    void atFrame(const QByteArray &prefix, int nth, std::function<void()> action)
    {
        atFrame([prefix](const QByteArray &f) { return f.startsWith(prefix); }, nth, std::move(action));
    }

    // Frames received after the first one for which match answered true, and how many.
    QList<QByteArray> framesFrom(int index) const { return bus.receivedFrames().mid(index); }
    int count(const QByteArray &prefix) const
    {
        int n = 0;
        for (const QByteArray &f : bus.receivedFrames())
            if (f.startsWith(prefix))
                ++n;
        return n;
    }
};

// The console run asynchronously, so this process keeps serving the rack meanwhile.
struct Cli {
    QProcess process;
    QByteArray out;
    QByteArray err;

    void start(const QStringList &args, const QString &program = QStringLiteral(OMBREVO_CLI_PATH))
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this]() { out += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError, &process, [this]() { err += process.readAllStandardError(); });
        process.start(program, args);
        process.waitForStarted();
    }
    void signal(int sig) { ::kill(pid_t(process.processId()), sig); }
    // Exit status, or -1 when it did not end within ms.
    int finish(int ms = 60000)
    {
        if (process.state() != QProcess::NotRunning) {
            QSignalSpy spy(&process, &QProcess::finished);
            if (!spy.wait(ms)) {
                process.kill();
                process.waitForFinished();
                return -1;
            }
        }
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    // The console's own last line; logger lines of a development build ("HH:mm:ss.zzz NAME ...")
    // are diagnostics and may come from work that winds down meanwhile.
    QString lastErrLine() const
    {
        static const QRegularExpression logLine(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
        const QList<QByteArray> lines = err.trimmed().split('\n');
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            const QString line = QString::fromUtf8(lines.at(i));
            if (!logLine.match(line).hasMatch())
                return line;
        }
        return QString();
    }
};

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

bool hasFrame(const QList<QByteArray> &frames, const QByteArray &prefix)
{
    for (const QByteArray &f : frames)
        if (f.startsWith(prefix))
            return true;
    return false;
}

} // namespace

class TestCliFaults : public QObject {
    Q_OBJECT
private slots:
    void init();
    void lostBus_data();
    void lostBus();
    void silentBusIsNotMeasured();
    void lateReplyChangesNothing_data();
    void lateReplyChangesNothing();
    void uploadWriteThatFailsIsNotAssigned();
    void interrupted_data();
    void interrupted();
    void secondInterruptEndsAtOnce();
    void closedStdoutStops();
    void outputTargets_data();
    void outputTargets();
    void targetCheckedBeforeTheRun();
    void refusedPort_data();
    void refusedPort();

private:
    QTemporaryDir _dir;
    QString _csv; // an existing, complete scan file that no failed run may touch
};

static const QByteArray kOldCsv = "470.000, -100.0\n608.000, -100.0\n";

void TestCliFaults::init()
{
    QVERIFY(_dir.isValid());
    _csv = writeFile(_dir.filePath("old.csv"), kOldCsv);
}

// The port closes in the middle of each command: one line naming the port and the reason, exit
// status 1, nothing reported as done, an existing output file untouched.
void TestCliFaults::lostBus_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("nth");

    QTest::newRow("scan at address 30") << QStringList{"--json", "scan"} << QByteArray("%30A") << 1;
    QTest::newRow("sweep") << QStringList{"--json", "sweep", "01", "--step", "100", "--csv", "CSV"} << QByteArray("#01E") << 100;
    QTest::newRow("rfmon") << QStringList{"--json", "rfmon", "01", "--seconds", "6", "--csv", "CSV"} << QByteArray("%01N") << 5;
    // (monitor prints its readings as they come: those before the loss stand)
    QTest::newRow("monitor without --seconds") << QStringList{"--json", "monitor", "01"} << QByteArray("%01N") << 5;
    QTest::newRow("watch without --seconds") << QStringList{"--json", "watch"} << QByteArray("%01N") << 5;
    QTest::newRow("analyze") << QStringList{"--json", "analyze", "01", "--group", "1"} << QByteArray("#01D") << 4;
    QTest::newRow("upload") << QStringList{"--json", "analyze", "01", "--group", "1", "--upload"} << QByteArray("#05D") << 1;
    QTest::newRow("set") << QStringList{"--json", "set", "01", "--name", "NEW", "--squelch", "4"} << QByteArray("#01C") << 1;
}

void TestCliFaults::lostBus()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, frame);
    QFETCH(int, nth);
    args.replaceInStrings(QStringLiteral("CSV"), _csv);
    Rack rack;
    rack.atFrame(frame, nth, [&rack]() { rack.bus.busFaults().disconnectAfterFrames = 1; });
    Cli cli;
    cli.start(QStringList{"--port", rack.url} + args);
    QCOMPARE(cli.finish(), 1);
    QCOMPARE(cli.lastErrLine(), QStringLiteral("connection to %1 lost: The remote host closed the connection").arg(rack.url));
    if (!args.contains(QStringLiteral("monitor")))
        QVERIFY2(cli.out.isEmpty(), cli.out.constData());
    QVERIFY2(!cli.err.contains("Device not found"), cli.err.constData());
    QCOMPARE(readFile(_csv), kOldCsv);
}

// The bus goes silent during an analysis: the channels it could not measure are reported as
// such, never counted as taken, and the analysis is a failure.
void TestCliFaults::silentBusIsNotMeasured()
{
    Rack rack;
    rack.atFrame("#01D", 5, [&rack]() { rack.bus.busFaults().silent = true; });
    Cli cli;
    cli.start({"--port", rack.url, "--json", "analyze", "01", "--group", "1"});
    QCOMPARE(cli.finish(), 1);
    const QJsonObject o = QJsonDocument::fromJson(cli.out.trimmed()).object();
    QList<int> unmeasured;
    for (const QJsonValue &v : o.value("unmeasuredChannels").toArray())
        unmeasured << v.toInt();
    QList<int> expected;
    for (int c = 5; c <= 20; ++c)
        expected << c;
    QCOMPARE(unmeasured, expected);
    QList<int> free;
    for (const QJsonValue &v : o.value("freeChannels").toArray())
        free << v.toObject().value("channel").toInt();
    QCOMPARE(free, (QList<int>{1, 2, 4})); // channel 3 carries channel 01's own transmitter
    QVERIFY2(cli.err.contains("could not measure 16 of 20 channels of group 1: 5, 6"), cli.err.constData());
}

// One reply comes 95 ms after its frame, past the console's 80 ms time-out: it is never taken
// for the next command's. monitor writes nothing (a receiver named "010200" once had its late
// name reply taken for a squelch reply of 2 of 1, and the level "corrected" to 0); info shows the
// receiver's values or null; a sweep measures the late point again and keeps it.
void TestCliFaults::lateReplyChangesNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("late"); // prefix of the frame whose reply comes late
    QTest::addColumn<int>("code");

    QTest::newRow("monitor") << QStringList{"monitor", "01", "--seconds", "2"} << QByteArray("%01C") << 0;
    QTest::newRow("info, late name") << QStringList{"--json", "info", "01"} << QByteArray("%01C") << 1;
    // The range is read in rounds: a start frequency that came late is read again.
    QTest::newRow("info, late start frequency") << QStringList{"--json", "info", "01"} << QByteArray("%01I") << 0;
    // 475.000 MHz is 19000 steps of 25 kHz: 4A38.
    QTest::newRow("sweep") << QStringList{"--json", "sweep", "01", "--step", "100", "--csv", "CSV"} << QByteArray("#01E4A38") << 0;
}

void TestCliFaults::lateReplyChangesNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, late);
    QFETCH(int, code);
    args.replaceInStrings(QStringLiteral("CSV"), _csv);
    Rack rack;
    rack.bus.channel(1)->name = QStringLiteral("010200");
    rack.bus.busFaults().lateOncePrefix = late;
    rack.bus.busFaults().lateOnceMs = 95;
    Cli cli;
    cli.start(QStringList{"--port", rack.url, "--link-stats"} + args);
    QCOMPARE(cli.finish(), code);
    QVERIFY2(rack.bus.busFaults().lateOncePrefix.isEmpty(), "the late reply was never sent");
    QVERIFY2(cli.err.contains("late 1 (max "), cli.err.constData());
    // Nothing was written to the receiver but what the command itself writes.
    QCOMPARE(rack.count("#01F"), 0);
    QCOMPARE(rack.count("#01D"), 0);
    QCOMPARE(rack.bus.channel(1)->squelchLevel, 2);

    if (args.contains(QStringLiteral("info"))) {
        const QJsonObject o = QJsonDocument::fromJson(cli.out.trimmed()).object();
        const bool nameLate = late == "%01C";
        QCOMPARE(o.value("name").isNull(), nameLate);
        if (!nameLate)
            QCOMPARE(o.value("name").toString(), QStringLiteral("010200"));
        QCOMPARE(o.value("squelchLevel").toInt(), 2);
        QCOMPARE(o.value("squelchMax").toInt(), 5);
        QCOMPARE(o.value("group").toInt(), 1);
        QCOMPARE(o.value("channel").toInt(), 3);
        QCOMPARE(o.value("eqMax").toInt(), rack.bus.channel(1)->eqMax);
        QCOMPARE(o.value("startFrequency").toDouble(), 470.0);
        QCOMPARE(o.value("endFrequency").toDouble(), 608.0);
        if (nameLate)
            QVERIFY2(cli.err.contains("did not answer every read: name unknown"), cli.err.constData());
    }
    if (args.contains(QStringLiteral("sweep"))) {
        const QByteArray csv = readFile(_csv);
        QVERIFY2(csv.contains("475.000,"), csv.left(200).constData());
        QCOMPARE(csv.count('\n'), 1381); // 470.000 to 608.000 at 100 kHz, every point measured
        QCOMPARE(rack.count("#01E4A38"), 2);
    }
}

// A receiver that does not take its group-and-channel write is not reported as given its free
// channel; that channel is not handed to anybody else either.
void TestCliFaults::uploadWriteThatFailsIsNotAssigned()
{
    Rack rack;
    rack.atFrame("#03D", 1, [&rack]() { rack.bus.faults(3).silent = true; });
    Cli cli;
    cli.start({"--port", rack.url, "--json", "analyze", "01", "--group", "1", "--upload"});
    QCOMPARE(cli.finish(), 1);
    QVERIFY2(cli.err.contains("channel 03 did not take its free channel"), cli.err.constData());
    const QJsonArray free = QJsonDocument::fromJson(cli.out.trimmed()).object().value("freeChannels").toArray();
    QMap<int, int> assigned; // free channel -> address
    for (const QJsonValue &v : free)
        assigned[v.toObject().value("channel").toInt()] = v.toObject().value("assignedAddress").toInt();
    // Free channels 1, 2, 4, 5... go to 01, 02, (03 failed), 04...
    QCOMPARE(assigned.value(1), 1);
    QCOMPARE(assigned.value(2), 2);
    QCOMPARE(assigned.value(4), 0);
    QCOMPARE(assigned.value(5), 4);
    QVERIFY(!assigned.values().contains(3));
}

// Ctrl-C in each phase: no new write after it (the location check puts the squelch back), remote
// control off on a bus that was found, exit status 130 and "stopped".
void TestCliFaults::interrupted_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("nth");
    QTest::addColumn<QByteArray>("noWriteAfter"); // frames of this kind may not follow the signal but one in flight
    QTest::addColumn<int>("maxAfter");

    // (set and sweep probe only their own address: set stops at the probe of 01, sweep at its
    // set-up's frequency read, the second after the scan's.)
    QTest::newRow("set during its scan") << QStringList{"set", "01", "--name", "NEW"} << QByteArray("%01A") << 1
                                         << QByteArray("#01C") << 0;
    QTest::newRow("sweep before it starts") << QStringList{"sweep", "01", "--csv", "CSV"} << QByteArray("%01E") << 2
                                            << QByteArray("#01E") << 0;
    QTest::newRow("sweep under way") << QStringList{"sweep", "01", "--step", "100", "--csv", "CSV"} << QByteArray("#01E") << 50
                                     << QByteArray("#01E") << 2;
    QTest::newRow("analysis under way") << QStringList{"analyze", "01", "--group", "1"} << QByteArray("#01D") << 3
                                        << QByteArray("#01D") << 1;
    QTest::newRow("upload during the scan") << QStringList{"analyze", "01", "--group", "1", "--upload"} << QByteArray("%30A") << 1
                                            << QByteArray("#") << 0;
    QTest::newRow("location check") << QStringList{"locate", "01"} << QByteArray("#01F") << 2 << QByteArray("#01F") << 2;
}

void TestCliFaults::interrupted()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, frame);
    QFETCH(int, nth);
    QFETCH(QByteArray, noWriteAfter);
    QFETCH(int, maxAfter);
    args.replaceInStrings(QStringLiteral("CSV"), _csv);
    Rack rack;
    Cli cli;
    int signalledAt = -1;
    rack.atFrame(frame, nth, [&]() {
        signalledAt = int(rack.bus.receivedFrames().size());
        cli.signal(SIGINT);
    });
    cli.start(QStringList{"--port", rack.url} + args);
    QCOMPARE(cli.finish(), 130);
    QCOMPARE(cli.lastErrLine(), QStringLiteral("stopped"));
    QVERIFY(signalledAt > 0);
    QList<QByteArray> after = rack.framesFrom(signalledAt);
    // The last frame takes the found bus out of remote control.
    QVERIFY(!after.isEmpty());
    QCOMPARE(after.takeLast(), QByteArray("#00A0\r"));
    int writes = 0;
    for (const QByteArray &f : after)
        if (f.startsWith(noWriteAfter))
            ++writes;
    QVERIFY2(writes <= maxAfter, after.join(' ').constData());
    QCOMPARE(readFile(_csv), kOldCsv);
}

// A second Ctrl-C does not wait for the clean-up of the first: the bus is not even switched out of
// remote control.
void TestCliFaults::secondInterruptEndsAtOnce()
{
    Rack rack;
    Cli cli;
    int signalledAt = -1;
    // Channel 01 stops answering as its name is written: the rename keeps trying for a while.
    rack.atFrame("#01C", 1, [&]() {
        rack.bus.faults(1).silent = true;
        signalledAt = int(rack.bus.receivedFrames().size());
        cli.signal(SIGINT);
        QTimer::singleShot(30, &rack.bus, [&cli]() { cli.signal(SIGINT); });
    });
    cli.start({"--port", rack.url, "set", "01", "--name", "NEW"});
    QCOMPARE(cli.finish(), 130);
    QCOMPARE(cli.lastErrLine(), QStringLiteral("stopped"));
    QVERIFY(!hasFrame(rack.framesFrom(signalledAt), "#00A0"));
}

// A reader that closes the pipe (head in a real pipeline) ends the command like Ctrl-C, even
// while the levels do not change (nothing more would be printed).
void TestCliFaults::closedStdoutStops()
{
    Rack rack;
    Cli cli;
    cli.start({"-c", QStringLiteral("'%1' --port %2 monitor 01 | head -n 1 >/dev/null; echo \"status ${PIPESTATUS[0]}\" >&2")
                         .arg(QStringLiteral(OMBREVO_CLI_PATH), rack.url)},
              QStringLiteral("bash"));
    QCOMPARE(cli.finish(), 0);
    QCOMPARE(cli.lastErrLine(), QStringLiteral("status 130"));
    QVERIFY2(cli.err.contains("\nstopped\n"), cli.err.constData());
    QCOMPARE(rack.bus.receivedFrames().last(), QByteArray("#00A0\r"));
}

// Targets that are not regular files are written directly and stay what they are.
void TestCliFaults::outputTargets_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("character device") << "device";
    QTest::newRow("/dev/stdout") << "stdout";
}

void TestCliFaults::outputTargets()
{
    QFETCH(QString, kind);
    Rack rack;
    QString target;
    QProcess reader;
    if (kind == "fifo") {
        target = _dir.filePath("scan.fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        reader.start("cat", {target});
        QVERIFY(reader.waitForStarted());
        QTest::qWait(100); // cat has the FIFO open for reading
    } else if (kind == "device") {
        if (::geteuid() != 0)
            QSKIP("mknod needs root");
        target = _dir.filePath("null");
        QCOMPARE(::mknod(QFile::encodeName(target).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    } else {
        target = "/dev/stdout";
    }
    Cli cli;
    cli.start({"--port", rack.url, "rfmon", "01", "--seconds", "1", "--csv", target});
    QCOMPARE(cli.finish(), 0);
    struct stat st {};
    if (kind == "fifo") {
        QVERIFY(reader.state() == QProcess::NotRunning || reader.waitForFinished(5000));
        const QByteArray got = reader.readAllStandardOutput();
        QVERIFY2(got.startsWith("0.") && got.count('\n') >= 3, got.constData());
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    } else if (kind == "device") {
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
        QVERIFY(S_ISCHR(st.st_mode));
    } else {
        // The CSV lines ("seconds, A, B") come before the table.
        QVERIFY2(cli.out.startsWith("0.") && cli.out.contains(", "), cli.out.constData());
    }
}

// An output file that cannot be written fails before the bus is touched.
void TestCliFaults::targetCheckedBeforeTheRun()
{
    Rack rack;
    const QString fifo = _dir.filePath("unread.fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QStringList targets{_dir.filePath("missing/scan.csv"), _dir.path(), fifo};
    const QStringList reasons{"", "is a folder", "nothing reads from it"};
    for (int i = 0; i < targets.size(); ++i) {
        Cli cli;
        cli.start({"--port", rack.url, "sweep", "01", "--csv", targets.at(i)});
        QCOMPARE(cli.finish(), 1);
        QVERIFY2(cli.lastErrLine().startsWith(QStringLiteral("cannot write '%1': ").arg(targets.at(i))), cli.err.constData());
        QVERIFY2(cli.lastErrLine().contains(reasons.at(i)), cli.err.constData());
    }
    QVERIFY(rack.bus.receivedFrames().isEmpty());
}

QTEST_GUILESS_MAIN(TestCliFaults)
// The console inside the pty harness, where /dev/ttyUSB0 is the only serial port and nobody
// answers on it: a user who may not open it is told so, by name, instead of "Device not found.".
void TestCliFaults::refusedPort_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("line");

    const QString noPermission =
        QStringLiteral("No permission to open /dev/ttyUSB0: add your user to the 'dialout' group, then log in again.");
    QTest::newRow("scan, refused") << QStringList{"scan"} << true << noPermission;
    QTest::newRow("info, refused") << QStringList{"--json", "info", "01"} << true << noPermission;
    QTest::newRow("scan, opened but silent") << QStringList{"scan"} << false << QStringLiteral("Device not found.");
}

void TestCliFaults::refusedPort()
{
    QFETCH(QStringList, args);
    QFETCH(bool, refused);
    QFETCH(QString, line);

    const char *port = "ttyUSB0=pci0000:00/usb1/1-1";
    QStringList runner;
#if defined(__SANITIZE_ADDRESS__)
    const std::string asan = PtyHarness::loadedAsanRuntime();
    if (!asan.empty())
        runner << QStringLiteral("--preload") << QString::fromStdString(asan);
#endif
    runner << QStringLiteral("--preload") << QStringLiteral(OMBREVO_PTY_SHIM) << QStringLiteral("--port") << port
           << QStringLiteral("--");
    {
        // The harness needs root and a private mount namespace; ask it first.
        Cli probe;
        probe.start(QStringList{"--", "/bin/sh", "-c", "printf %s \"$OMBREVO_PTY_HARNESS\""},
                    QStringLiteral(OMBREVO_PTY_RUNNER));
        QCOMPARE(probe.finish(), 0);
        if (probe.out != "ready")
            QSKIP(qPrintable(QStringLiteral("pty harness: ") + QString::fromUtf8(probe.out)));
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (refused)
        env.insert(QLatin1String(PtyHarness::kDenyOpenVariable), QStringLiteral("/dev/ttyUSB0"));
    Cli cli;
    cli.process.setProcessEnvironment(env);
    cli.start(runner + QStringList{QStringLiteral(OMBREVO_CLI_PATH)} + args, QStringLiteral(OMBREVO_PTY_RUNNER));
    QCOMPARE(cli.finish(), 1);
    QCOMPARE(cli.lastErrLine(), line);
    QCOMPARE(cli.err.count(line.toUtf8()), 1);
    if (refused)
        QVERIFY2(!cli.err.contains("Device not found"), cli.err.constData());
    QVERIFY2(cli.out.isEmpty(), cli.out.constData());
}

#include "test_cli_faults.moc"
