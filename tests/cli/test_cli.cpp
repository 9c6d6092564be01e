// ombrevo-cli end to end: the real executable against the simulated rack it starts in process.

#include "providers/spectrum_scan_file.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Holds one finished CLI run. exitCode keeps its -1 default when the process could not start, ran
// past the timeout or did not exit normally, so a row that expects a real status cannot pass by
// accident.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    // Parses only the last non-blank line of stdout, because some commands print lines before the
    // final object. If that line is not a JSON object, the result is an empty object, so later
    // value() lookups give defaults and the comparisons fail without crashing.
    QJsonObject json() const { return QJsonDocument::fromJson(out.trimmed().split('\n').last()).object(); }
    // Parses every non-blank stdout line as its own object, for commands that stream one object
    // per line such as monitor and watch. A line that is not an object becomes an empty object
    // rather than being dropped, so the line count stays true.
    QList<QJsonObject> jsonLines() const
    {
        QList<QJsonObject> list;
        for (const QByteArray &line : out.split('\n'))
            if (!line.trimmed().isEmpty())
                list << QJsonDocument::fromJson(line).object();
        return list;
    }
};

// Runs the executable whose path is built in as OMBREVO_CLI_PATH, blocking for up to timeoutMs
// (two minutes by default). Stdout and stderr are read only after the process has ended, so each
// Run holds the whole output of one invocation.
Run runCli(const QStringList &args, int timeoutMs = 120000)
{
    QProcess p;
    p.start(QStringLiteral(OMBREVO_CLI_PATH), args);
    Run r;
    // waitForFinished also returns false when the process never started, so that case and a
    // timeout both return an empty Run with exitCode -1.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // Waits again after kill() so the killed process has ended before the QProcess object goes
        // out of scope.
        p.waitForFinished();
        return r;
    }
    // A crash counts as -1 rather than whatever exitCode() reports, so an abnormal end can never
    // match an expected 0, 1 or 2.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Two digital channels and one analog one; a carrier at 520.000 MHz and a TV plateau.
const char *kRack = R"({
  "name": "cli", "seed": 3,
  "timing": {"delayScale": 0, "syncBusyMs": 300},
  "environment": {"noiseFloor": 4, "ripple": 0, "jitter": 0,
                  "carriers": [{"frequency": 520.0, "level": 45, "width": 100}],
                  "tv": [{"start": 550, "width": 8, "level": 36, "label": "TV"}]},
  "receivers": [
    {"name": "RX-A", "model": "qir8", "modelText": "8D2", "firmware": "2.05", "range": [470.0, 608.0],
     "vta": [40, 200], "vtb": [40, 200], "needsRemote": false,
     "plan": [{"first": 470.25, "spacing": 5.0, "count": 20}, {"first": 471.0, "spacing": 7.0, "count": 10}],
     "channels": [{"address": 1, "name": "VOX1", "group": 1, "channel": 3, "squelch": [2, 5], "eq": [3, 7],
                   "transmitter": {"rfA": 40, "rfB": 35, "audio": 3, "battery": 4}},
                  {"address": 2, "name": "VOX2", "group": 1, "channel": 5, "squelch": [1, 5], "eq": [0, 7],
                   "transmitter": {"on": false}}]},
    {"name": "RX-B", "model": "qir7", "modelText": "7A1", "firmware": "1.10", "range": [470.0, 608.0],
     "vta": [30, 190], "vtb": [30, 190], "needsRemote": false,
     "plan": [{"first": 470.5, "spacing": 6.0, "count": 16}],
     "channels": [{"address": 3, "name": "GTR", "group": 1, "channel": 2, "squelch": [3, 5],
                   "transmitter": {"rfA": 30, "rfB": 32, "audio": 2, "battery": 3}}]}
  ]
})";

} // namespace

// Each slot starts the CLI as a separate process. The only state the slots share is the temporary
// directory and the rack file that initTestCase writes into it.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    // Must succeed before any slot that calls sim(), since they all read the rack file written
    // here.
    void initTestCase();
    // Supplies argument lists the CLI must refuse at parse time, each paired with a fragment of
    // the expected message.
    void usageErrors_data();
    void usageErrors();
    void tvLookup_data();
    void tvLookup();
    void portsListsAddedPortsFirst();
    void scanListsTheRack();
    void scanOfAnEmptyBus();
    void infoOfEachModel();
    void setThatSticksAndOneRefused();
    void missingChannel();
    void nameWithDollar();
    void analyzeGroupOfTheChannel();
    void sweepFindsTheCarrierAndWritesTheScanFile();
    void sweepScanFileLayouts_data();
    void sweepScanFileLayouts();
    // Declared in the order Qt runs the slots; the definitions below follow a slightly different
    // order.
    void analyzeAndUpload();
    void reportOfTheRacks();
    void monitorAndRfmonReport();
    void watchPrintsAlertEvents();
    void imdPlan_data();
    void imdPlan();
    void analyzeImdAndUpload();
    void coordinatePlan_data();
    void coordinatePlan();
    void coordinateRefusesAMalformedScan();

private:
    // Holds the rack file and every file the slots write (scan files, reports, show file).
    // QTemporaryDir removes it when the test object is destroyed.
    QTemporaryDir _dir;
    // Path of rack.json inside _dir. It is empty until initTestCase runs, so sim() is only
    // meaningful after it.
    QString _rack;
    // Builds the single --simulate=PATH argument. Callers place it before --json and the command,
    // as global options.
    QString sim() const { return QStringLiteral("--simulate=") + _rack; }
};

// Writes kRack once for the whole test case. Every later runCli that passes sim() makes the CLI
// load this file and start the simulated rack from it.
void TestCli::initTestCase()
{
    QVERIFY(_dir.isValid());
    _rack = _dir.filePath(QStringLiteral("rack.json"));
    QFile f(_rack);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The write result is not checked. The QFile closes and flushes at the end of this function,
    // before any slot starts the CLI.
    f.write(kRack);
}

// Bad arguments: exit status 2 and one line that says what was wrong and what is accepted.
void TestCli::usageErrors_data()
{
    // args is the full command line. message is a substring that must appear in stderr, not the
    // whole line, so a row can check just the distinctive part.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    // No row passes --simulate or a real port, so every refusal here must happen while the
    // arguments are parsed.
    QTest::newRow("no command") << QStringList{} << "no command given: expected one of ports, scan";
    QTest::newRow("unknown command") << QStringList{"frobnicate"} << "unknown command 'frobnicate': expected one of";
    QTest::newRow("unknown option") << QStringList{"scan", "--fast"} << "unknown option '--fast' for 'scan': accepted none";
    QTest::newRow("option of another command")
        << QStringList{"info", "01", "--step", "25"} << "unknown option '--step' for 'info'";
    // The count in the message is how many positional arguments were given: zero here.
    QTest::newRow("missing address") << QStringList{"info"} << "'info' takes ADDR; got 0 argument(s)";
    // Addresses are checked against the range 01 to 64 before any bus is used, so 65 is refused
    // even though no rack is loaded.
    QTest::newRow("bad address") << QStringList{"info", "65"} << "'65' is not a channel address: accepted 01 to 64";
    QTest::newRow("squelch 6") << QStringList{"set", "01", "--squelch", "6"}
                               << "--squelch: '6' is not accepted: accepted a whole number from 0 to 5";
    QTest::newRow("frequency not a number")
        << QStringList{"set", "01", "--frequency", "abc"} << "--frequency: 'abc' is not a frequency: accepted a number of MHz";
    // Exercises a rule that ties two options together: one of the pair without the other is a
    // usage error, not a device error.
    QTest::newRow("group without channel") << QStringList{"set", "01", "--group", "2"} << "--group and --channel go together";
    QTest::newRow("mute maybe") << QStringList{"set", "01", "--mute", "maybe"} << "--mute: 'maybe' is not accepted: accepted on or off";
    QTest::newRow("antenna c") << QStringList{"set", "01", "--antenna", "c"} << "accepted a, b or diversity";
    QTest::newRow("set nothing") << QStringList{"set", "01"} << "set needs at least one of";
    // The accepted step values are 25, 50, 100 and 125; 30 falls between them and is refused.
    QTest::newRow("step 30") << QStringList{"sweep", "01", "--step", "30"} << "--step: '30' is not accepted: accepted 25, 50, 100 or 125";
    QTest::newRow("format unknown") << QStringList{"sweep", "01", "--csv", "x.csv", "--format", "tsv"}
                                    << "--format: 'tsv' is not accepted: accepted csv, semicolon or xml";
    // --format only makes sense with a scan file to write, so on its own it is refused.
    QTest::newRow("format without file") << QStringList{"sweep", "01", "--format", "xml"} << "--format goes with --csv FILE";
    QTest::newRow("report without rack") << QStringList{"report", "--pdf", "p.pdf"} << "report needs --rack FILE";
    QTest::newRow("report without output") << QStringList{"report", "--rack", "r.json"} << "report needs --pdf OUT or --html OUT";
    QTest::newRow("analyze without group") << QStringList{"analyze", "01"} << "analyze needs --group G";
    QTest::newRow("rfmon without seconds") << QStringList{"rfmon", "01"} << "rfmon needs --seconds S";
    QTest::newRow("watch battery 6") << QStringList{"watch", "--battery-low", "6"}
                                     << "--battery-low: '6' is not accepted: accepted a whole number from 0 to 5";
    QTest::newRow("watch rf-low") << QStringList{"watch", "01", "--rf-low", "loud"} << "--rf-low: 'loud' is not accepted";
    QTest::newRow("seconds negative") << QStringList{"monitor", "01", "--seconds", "-1"}
                                      << "--seconds: '-1' is not accepted: accepted a number of seconds above 0";
    // --port given as the last argument has no value after it, which gives this message.
    QTest::newRow("port without url") << QStringList{"--port"} << "--port needs a URL";
    QTest::newRow("country without table") << QStringList{"tv", "mars", "500"}
                                           << "tv: no table for country 'mars': accepted australia, china, europe, japan, taiwan, usa";
    QTest::newRow("tv frequency") << QStringList{"tv", "usa", "five"} << "'five' is not a frequency";

    // Ports that cannot be ports: refused before anything is tried, never listed.
    const QString accepted = QStringLiteral(": accepted a serial device such as /dev/ttyUSB0 or tcp://HOST:PORT");
    // Builds the complete expected line from the shared suffix, so this row checks the entire
    // wording including the 1 to 65535 port range.
    QTest::newRow("port tcp:// alone") << QStringList{"--port", "tcp://", "ports"}
                                       << "--port 'tcp://' is not of the form tcp://HOST:PORT" + accepted + " with a port from 1 to 65535";
    QTest::newRow("port 99999") << QStringList{"--port", "tcp://localhost:99999", "ports"} << "is not of the form tcp://HOST:PORT";
    QTest::newRow("port unclosed bracket") << QStringList{"--port", "tcp://[::1", "ports"} << "is not of the form tcp://HOST:PORT";
    // Ports 0 and -4 both fall outside 1 to 65535 and get the same form error as a malformed URL.
    QTest::newRow("port 0") << QStringList{"--port", "tcp://127.0.0.1:0", "ports"} << "is not of the form tcp://HOST:PORT";
    QTest::newRow("port negative") << QStringList{"--port", "tcp://127.0.0.1:-4", "ports"} << "is not of the form tcp://HOST:PORT";
    QTest::newRow("port with a path") << QStringList{"--port", "tcp://127.0.0.1:4001/x", "ports"} << "is not of the form tcp://HOST:PORT";
    QTest::newRow("port ftp") << QStringList{"--port", "ftp://example.org/rack", "ports"}
                              << "is an address of another kind than tcp://";
    // A device path that does not exist gets the full wording with the same accepted-forms suffix
    // as the TCP errors.
    QTest::newRow("port missing device") << QStringList{"--port", "/dev/ttyNOPE9", "ports"}
                                         << "--port '/dev/ttyNOPE9' does not exist" + accepted;
    // An existing path that is a regular file is refused as not being a serial device.
    QTest::newRow("port regular file") << QStringList{"--port", "/etc/hostname", "ports"} << "is not a serial device";
    // The argument contains a real 0x01 byte. The expected text holds the four printable
    // characters \x01 (a doubled backslash in the C++ source), so the CLI must escape control
    // bytes when it echoes input.
    QTest::newRow("port control character") << QStringList{"--port", "/dev/tty\x01S0", "ports"}
                                            << "--port '/dev/tty\\x01S0' holds a control character";
    // Numbers: finite and in range before use; user text quoted with control characters escaped.
    QTest::newRow("frequency 1e308") << QStringList{"set", "01", "--frequency", "1e308"}
                                     << "--frequency: '1e308' is not a frequency: accepted a number of MHz";
    // nan and inf parse as doubles in many parsers, so these rows check that non-finite values are
    // rejected as well as out-of-range ones.
    QTest::newRow("frequency nan") << QStringList{"set", "01", "--frequency", "nan"} << "'nan' is not a frequency";
    QTest::newRow("frequency inf") << QStringList{"set", "01", "--frequency", "inf"} << "'inf' is not a frequency";
    QTest::newRow("frequency negative") << QStringList{"set", "01", "--frequency", "-470"} << "'-470' is not a frequency";
    QTest::newRow("tv 1e308") << QStringList{"tv", "usa", "1e308"} << "'1e308' is not a frequency";
    QTest::newRow("seconds inf") << QStringList{"rfmon", "01", "--seconds", "inf"} << "--seconds: 'inf' is not accepted";
    QTest::newRow("group 0") << QStringList{"analyze", "01", "--group", "0"} << "--group: '0' is not accepted";
    // An ESC byte inside an address must come back as the text \x1b, so the echoed argument cannot
    // send terminal control sequences.
    QTest::newRow("address with escape") << QStringList{"info", "0\x1b[2J"} << "'0\\x1b[2J' is not a channel address";
    // A raw newline in the echoed command would split the message into two lines, which the
    // one-newline check in usageErrors would also catch.
    QTest::newRow("command with newline") << QStringList{"sc\nan"} << "unknown command 'sc\\x0aan'";
    QTest::newRow("imd without frequencies") << QStringList{"imd"} << "'imd' takes MHZ...; got 0 argument(s)";
    QTest::newRow("imd frequency") << QStringList{"imd", "500", "5o1"} << "imd: '5o1' is not a frequency";
    QTest::newRow("imd option") << QStringList{"imd", "500", "--group", "1"} << "unknown option '--group' for 'imd': accepted none";
    // coordinate takes exactly two positional bounds, and one bound alone is refused with the
    // argument count.
    QTest::newRow("coordinate one bound") << QStringList{"coordinate", "470"} << "'coordinate' takes FROM TO; got 1 argument(s)";
    // The bounds are compared as numbers, and the message names both values in TO-then-FROM order.
    QTest::newRow("coordinate upside down") << QStringList{"coordinate", "476", "470"} << "TO (470) is below FROM (476)";
    QTest::newRow("coordinate exclude") << QStringList{"coordinate", "470", "476", "--exclude", "471"}
                                        << "--exclude: '471' is not a range";
    // --from-scan needs a level threshold from --above; either one alone is a usage error.
    QTest::newRow("coordinate scan without level") << QStringList{"coordinate", "470", "476", "--from-scan", "s.csv"}
                                                   << "--from-scan and --above go together";
    // The country:channel form is checked against the country's table, and usa has no channel 999.
    QTest::newRow("coordinate tv channel") << QStringList{"coordinate", "470", "476", "--tv", "usa:999"}
                                           << "the table of usa has no channel 999";
    QTest::newRow("coordinate fixed without value") << QStringList{"coordinate", "470", "476", "--fixed", "--count", "2"}
                                                    << "--fixed needs a value";
}

// Runs every row of usageErrors_data against the real executable and applies the same contract to
// each: exit 2, the fragment in stderr, nothing on stdout.
void TestCli::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const Run r = runCli(args);
    QCOMPARE(r.exitCode, 2);
    // The failure message shows the actual stderr, so a wording change is visible at once.
    QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
    QVERIFY2(r.out.isEmpty(), r.out.constData());
    // One line, and not an endless one.
    QCOMPARE(r.err.count('\n'), 1);
    // Caps the line length so an echoed argument cannot make the message grow without bound.
    QVERIFY2(r.err.size() < 300, r.err.constData());
}

// A tvChannel of 0 in a row means no channel of that country's table covers the frequency.
void TestCli::tvLookup_data()
{
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("mhz");
    QTest::addColumn<int>("tvChannel");
    QTest::newRow("japan 473") << "japan" << "473" << 13;
    QTest::newRow("usa 473") << "usa" << "473" << 14;
    QTest::newRow("china gap") << "china" << "580" << 0;
    QTest::newRow("australia below band") << "australia" << "500" << 0;
    // 694 MHz is the upper edge of the last European channel; an edge counted as inside would
    // report a channel instead of 0.
    QTest::newRow("europe upper edge is exclusive") << "europe" << "694" << 0;
}

void TestCli::tvLookup()
{
    QFETCH(QString, country);
    QFETCH(QString, mhz);
    QFETCH(int, tvChannel);
    // --json comes before the command because it is a global option.
    const Run r = runCli({"--json", "tv", country, mhz});
    QCOMPARE(r.exitCode, 0);
    const QJsonObject o = r.json();
    QCOMPARE(o.value("country").toString(), country);
    // The frequency is compared as a number, so the output may format it differently from the
    // argument text.
    QCOMPARE(o.value("frequency").toDouble(), mhz.toDouble());
    QCOMPARE(o.value("tvChannel").toInt(), tvChannel);
}

// Ports given with --port are listed before any others, the last one given first. Other ports the
// system reports may follow, hence the lower bound on the size rather than an exact count.
void TestCli::portsListsAddedPortsFirst()
{
    const Run r = runCli({"--port", "tcp://127.0.0.1:1", "--port", "tcp://127.0.0.1:2", "--json", "ports"});
    QCOMPARE(r.exitCode, 0);
    const QJsonArray ports = r.json().value("ports").toArray();
    QVERIFY(ports.size() >= 2);
    QCOMPARE(ports.at(0).toString(), QStringLiteral("tcp://127.0.0.1:2"));
    QCOMPARE(ports.at(1).toString(), QStringLiteral("tcp://127.0.0.1:1"));
}

// Under --simulate the rack answers on a localhost TCP port chosen at run time, which scan reports
// as the port it used.
void TestCli::scanListsTheRack()
{
    const Run r = runCli({sim(), "--json", "scan"});
    QCOMPARE(r.exitCode, 0);
    const QJsonObject o = r.json();
    QVERIFY(o.value("port").toString().startsWith("tcp://127.0.0.1:"));
    const QJsonArray channels = o.value("channels").toArray();
    // Three channels in all: addresses 1 and 2 on RX-A and address 3 on RX-B, listed in address
    // order.
    QCOMPARE(channels.size(), 3);
    const QJsonObject first = channels.at(0).toObject();
    QCOMPARE(first.value("address").toString(), QStringLiteral("01"));
    // The model "qir8" in the rack file is reported as "QIR-8".
    QCOMPARE(first.value("model").toString(), QStringLiteral("QIR-8"));
    QCOMPARE(first.value("group").toInt(), 1);
    QCOMPARE(first.value("channel").toInt(), 3);
    // Derived from RX-A's plan: group 1 is its first plan entry (first 470.25, spacing 5), so
    // channel 3 gives 470.25 + 5 × 2 = 480.25.
    QCOMPARE(first.value("frequency").toDouble(), 480.25);
    const QJsonObject third = channels.at(2).toObject();
    QCOMPARE(third.value("address").toString(), QStringLiteral("03"));
    QCOMPARE(third.value("model").toString(), QStringLiteral("QIR-7"));
    // RX-B's only entry starts at 470.5 with spacing 6, so channel 2 gives 470.5 + 6 × 1 = 476.5.
    QCOMPARE(third.value("frequency").toDouble(), 476.5);
}

void TestCli::scanOfAnEmptyBus()
{
    // A port with nothing listening: no channels, the message, exit status 1.
    quint16 freePort;
    {
        // Listening on port 0 lets the system pick a free port. The server closes at the end of
        // the block, so that port is left with nothing listening.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        freePort = probe.serverPort();
    }
    const Run r = runCli({"--port", QStringLiteral("tcp://127.0.0.1:%1").arg(freePort), "--json", "scan"});
    // Exit 1 marks a bus with nothing on it, yet the JSON object is still printed, with an empty
    // channel list.
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.json().value("channels").toArray().size(), 0);
    QVERIFY2(r.err.contains("Device not found."), r.err.constData());
}

// One channel of each model is checked field by field against what the rack file gives it.
void TestCli::infoOfEachModel()
{
    Run r = runCli({sim(), "--json", "info", "01"});
    QCOMPARE(r.exitCode, 0);
    QJsonObject o = r.json();
    QCOMPARE(o.value("address").toString(), QStringLiteral("01"));
    QCOMPARE(o.value("model").toString(), QStringLiteral("QIR-8"));
    // The name is compared after trimming, so padding in the reported name does not matter.
    QCOMPARE(o.value("name").toString().trimmed(), QStringLiteral("VOX1"));
    QCOMPARE(o.value("firmwareVersion").toString(), QStringLiteral("2.05"));
    QCOMPARE(o.value("startFrequency").toDouble(), 470.0);
    QCOMPARE(o.value("endFrequency").toDouble(), 608.0);
    // squelch [2, 5] and eq [3, 7] in the rack file give levels 2 and 3.
    QCOMPARE(o.value("squelchLevel").toInt(), 2);
    QCOMPARE(o.value("eqLevel").toInt(), 3);
    QCOMPARE(o.value("vtaLow").toInt(), 40);
    QCOMPARE(o.value("vtaHigh").toInt(), 200);
    // The RF level in dBuV must be within 1 dB of the transmitter's rfA of 40 on antenna A or B.
    // Since rfB is 35, only antenna A can satisfy this, but either antenna is allowed.
    QVERIFY2(qAbs(o.value("rfDbuvA").toDouble() - 40.0) <= 1.0 || qAbs(o.value("rfDbuvB").toDouble() - 40.0) <= 1.0,
             r.out.constData());
    // These keys are only required to be present; their values are not checked.
    for (const char *key : {"frequency", "isUserDefinedFrequency", "group", "channel", "maxGroup", "squelchMax", "eqMax",
                            "isMute", "isEncryption", "isLocked", "vtbLow", "vtbHigh", "rfLevelA", "rfLevelB",
                            "afLevel", "batteryLevel"})
        QVERIFY2(o.contains(key), key);

    // Address 03 is the QIR-7 channel on RX-B, which has no eq in the rack file.
    r = runCli({sim(), "--json", "info", "03"});
    QCOMPARE(r.exitCode, 0);
    o = r.json();
    QCOMPARE(o.value("model").toString(), QStringLiteral("QIR-7"));
    QCOMPARE(o.value("squelchLevel").toInt(), 3);
    QCOMPARE(o.value("squelchMax").toInt(), 5);
    // RX-B's transmitter has distinct rfA 30 and rfB 32, so both antennas are checked, each within
    // 1 dB.
    QVERIFY2(qAbs(o.value("rfDbuvA").toDouble() - 30.0) <= 1.0, r.out.constData());
    QVERIFY2(qAbs(o.value("rfDbuvB").toDouble() - 32.0) <= 1.0, r.out.constData());
}

void TestCli::setThatSticksAndOneRefused()
{
    // Several settings go into one call; the JSON that comes back is the channel's state after the
    // write.
    Run r = runCli({sim(), "--json", "set", "01", "--name", "LEAD", "--squelch", "4", "--mute", "on", "--group", "2",
                    "--channel", "3"});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QJsonObject o = r.json();
    QCOMPARE(o.value("name").toString().trimmed(), QStringLiteral("LEAD"));
    QCOMPARE(o.value("squelchLevel").toInt(), 4);
    QCOMPARE(o.value("isMute").toBool(), true);
    QCOMPARE(o.value("group").toInt(), 2);
    QCOMPARE(o.value("channel").toInt(), 3);
    // Group 2 is RX-A's second plan entry (first 471.0, spacing 7, count 10), so channel 3 gives
    // 471.0 + 7 × 2 = 485.0.
    QCOMPARE(o.value("frequency").toDouble(), 485.0);

    // Group 2 has ten presets: the receiver keeps its preset when asked for the 15th.
    r = runCli({sim(), "--json", "set", "01", "--group", "2", "--channel", "15"});
    // Exit 1 rather than 2: the arguments are well formed, and it is the receiver that did not
    // take the preset.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("channel 01 did not take --group/--channel"), r.err.constData());

    // A frequency outside the channel's range is a usage error found once the bus is seen.
    r = runCli({sim(), "set", "01", "--frequency", "700"});
    // The range comes from the channel, so this check runs after the bus is read, yet it still
    // reports as a usage error with status 2.
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("--frequency 700.000 lies outside channel 01's range: accepted 470.000 to 608.000 MHz"),
             r.err.constData());
}

// "$" cannot travel in a name (a reply is cut at its last "$"): it is written as "?", and set
// says so; the name then reads back.
void TestCli::nameWithDollar()
{
    // Renaming succeeds with exit 0; the substitution of "?" for "$" is reported only as a note on
    // stderr.
    const Run r = runCli({sim(), "--json", "set", "01", "--name", "A$B"});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(r.err.contains("--name 'A$B' is written as 'A?B'"), r.err.constData());
    QCOMPARE(r.json().value("name").toString(), QStringLiteral("A?B"));
}

// Every group of the channel is accepted, and only those: channel 01 has two.
void TestCli::analyzeGroupOfTheChannel()
{
    // Group 17 parses as a valid group, but RX-A's plan has only two entries, so channel 01
    // accepts groups 1 and 2.
    const Run r = runCli({sim(), "analyze", "01", "--group", "17"});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("--group 17 is not accepted: channel 01 has groups 1 to 2"), r.err.constData());
}

void TestCli::missingChannel()
{
    // 09 is a well-formed address that no receiver in the rack answers to, so the result is exit
    // 1, not a usage error.
    const Run r = runCli({sim(), "info", "09"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("channel 09 not found"), r.err.constData());
}

void TestCli::sweepFindsTheCarrierAndWritesTheScanFile()
{
    const QString csvPath = _dir.filePath(QStringLiteral("scan.csv"));
    // A 100 kHz step over RX-A's 470 to 608 MHz range gives 138 / 0.1 + 1 = 1381 points.
    const Run r = runCli({sim(), "--json", "sweep", "01", "--step", "100", "--csv", csvPath});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QJsonObject o = r.json();
    QCOMPARE(o.value("address").toString(), QStringLiteral("01"));
    QCOMPARE(o.value("startFrequency").toDouble(), 470.0);
    QCOMPARE(o.value("endFrequency").toDouble(), 608.0);
    QCOMPARE(o.value("step").toInt(), 100);
    const QJsonArray points = o.value("points").toArray();
    // 470.000 to 608.000 in 100 kHz steps: 1381 measured points, ascending, no copies.
    QCOMPARE(points.size(), 1381);
    // Each frequency must be strictly greater than the one before it, which rules out both copies
    // and reordering.
    for (qsizetype i = 1; i < points.size(); ++i)
        QVERIFY(points.at(i).toArray().at(0).toDouble() > points.at(i - 1).toArray().at(0).toDouble());
    // The strongest peak is the 45 dBuV carrier at 520.000 MHz.
    const QJsonArray top = o.value("peaks").toArray().at(0).toArray();
    // The 0.1 MHz tolerance is one step of this sweep.
    QVERIFY2(qAbs(top.at(0).toDouble() - 520.0) <= 0.1, r.out.constData());
    QVERIFY2(qAbs(top.at(1).toDouble() - 45.0) <= 1.0, r.out.constData());

    // The scan file: no header, one "MHz, dBm" line per measured point (dBm = dBuV - 107).
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    // The file ends with a newline, so splitting it yields one extra, empty piece: 1381 lines give
    // 1382 pieces.
    QCOMPARE(lines.size(), points.size() + 1);
    QVERIFY(lines.last().isEmpty());
    // Three digits, a point and three decimals for the frequency; then comma, space and a level
    // with one decimal that may be negative.
    const QRegularExpression layout(QStringLiteral("^\\d{3}\\.\\d{3}, -?\\d+\\.\\d$"));
    for (qsizetype i = 0; i < points.size(); ++i) {
        const QString line = QString::fromLatin1(lines.at(i));
        QVERIFY2(layout.match(line).hasMatch(), qPrintable(line));
        const QJsonArray p = points.at(i).toArray();
        // Each line must equal the JSON point exactly. For example, the carrier's 45 dBuV at 520
        // MHz is written as "520.000, -62.0".
        QCOMPARE(line, QStringLiteral("%1, %2").arg(p.at(0).toDouble(), 0, 'f', 3).arg(p.at(1).toDouble() - 107.0, 0, 'f', 1));
    }
    // The first written point is the sweep's start frequency.
    QVERIFY(lines.at(0).startsWith("470.000, "));
}

// The layout follows --format, else the file's extension; what is written reads back as the
// points the sweep reported.
void TestCli::sweepScanFileLayouts_data()
{
    // file is a name inside _dir, format is the --format value (empty means the option is left
    // out), and start is the bytes the written file must begin with.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("start");
    // With no --format, the .sdb2 extension alone selects the XML layout.
    QTest::newRow("xml by extension") << "scan.sdb2" << QString() << QByteArray("<?xml");
    // The .csv extension would select the plain layout, so --format semicolon must take
    // precedence; that layout starts with a header line ending in CRLF.
    QTest::newRow("semicolon by name") << "scan-semicolon.csv" << "semicolon" << QByteArray("Receiver;Channel 01\r\n");
}

void TestCli::sweepScanFileLayouts()
{
    QFETCH(QString, file);
    QFETCH(QString, format);
    QFETCH(QByteArray, start);
    const QString path = _dir.filePath(file);
    // A 125 kHz step gives 138 / 0.125 + 1 = 1105 points, which is over the 1000 checked below.
    QStringList args{sim(), "--json", "sweep", "01", "--step", "125", "--csv", path};
    if (!format.isEmpty())
        args << "--format" << format;
    const Run r = runCli(args);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QJsonArray points = r.json().value("points").toArray();
    QVERIFY(points.size() > 1000);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().startsWith(start));
    // Reads the file back through the application's own reader, so what the sweep writes must be
    // readable by it in every layout.
    const ScanReadResult read = SpectrumScanFile::read(path);
    QVERIFY2(read.ok, qPrintable(read.error));
    QCOMPARE(read.points.size(), points.size());
    for (qsizetype i = 0; i < points.size(); ++i) {
        const QJsonArray p = points.at(i).toArray();
        // x is in MHz and must match the JSON frequency to within 1e-6.
        QVERIFY(qAbs(read.points.at(i).x() - p.at(0).toDouble()) < 1e-6);
        // y is in dBm. The 0.05 tolerance allows a level rounded to one decimal, and 1e-9 absorbs
        // floating-point error at the half-way point.
        QVERIFY(qAbs(read.points.at(i).y() - (p.at(1).toDouble() - 107.0)) <= 0.05 + 1e-9);
    }
}

// The printable plan of a rack file: every slot with what its channel reported, the channels in
// no rack, the scan file's picture; a rack file or scan file that cannot be used stops the
// command before the bus, with nothing written.
void TestCli::reportOfTheRacks()
{
    // Two racks: FOH holds RX-A slots for addresses 1 and 9, Stage holds RX-B's address 3. Address
    // 9 is not in the simulated rack, and address 2 is in the bus but in no rack.
    const QString racks = _dir.filePath(QStringLiteral("plan-racks.json"));
    QFile r(racks);
    QVERIFY(r.open(QIODevice::WriteOnly));
    r.write(R"([{"name":"FOH","receivers":[{"name":"RX-A","channelType":2,"address_list":[1,9]}]},)"
            R"({"name":"Stage","receivers":[{"name":"RX-B","channelType":1,"address_list":[3]}]}])");
    r.close();
    const QString scan = _dir.filePath(QStringLiteral("plan-scan.csv"));
    QFile s(scan);
    QVERIFY(s.open(QIODevice::WriteOnly));
    // A three-point scan file in the plain "MHz, dBm" layout, which the HTML summary must report
    // as 3 points from 470.000 to 608.000.
    s.write("470.000, -95.0\n520.000, -62.0\n608.000, -96.0\n");
    s.close();
    const QString pdf = _dir.filePath(QStringLiteral("plan.pdf"));
    const QString html = _dir.filePath(QStringLiteral("plan.html"));

    // PDF and HTML are both requested in one run, together with the scan file and the usa TV
    // table.
    const Run run = runCli({sim(), "--json", "report", "--rack", racks, "--pdf", pdf, "--html", html, "--scan", scan, "--tv", "usa"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonObject o = run.json();
    QCOMPARE(o.value("channels").toInt(), 4);
    // 09 is listed in the rack file but has no channel on the bus.
    QCOMPARE(o.value("notFound").toArray(), QJsonArray{"09"});
    // 02 answers on the bus but no rack lists it.
    QCOMPARE(o.value("inNoRack").toArray(), QJsonArray{"02"});
    QFile p(pdf);
    QVERIFY(p.open(QIODevice::ReadOnly));
    // Only the PDF's leading signature is checked, not its content.
    QVERIFY(p.readAll().startsWith("%PDF-"));
    QFile h(html);
    QVERIFY(h.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(h.readAll());
    // These fragments cover both rack headings, channel data, the not-found marker, the TV table,
    // the scan summary and an embedded PNG image.
    for (const QString &part : {QStringLiteral("<h2>FOH</h2>"), QStringLiteral("<h2>Stage</h2>"), QStringLiteral("VOX1"),
                                QStringLiteral("<td>01-03</td>"), QStringLiteral("GTR"), QStringLiteral("<i>not found</i>"),
                                QStringLiteral("TV channels of usa"), QStringLiteral("plan-scan.csv: 3 points, 470.000 to 608.000 MHz"),
                                QStringLiteral("data:image/png;base64,")})
        QVERIFY2(page.contains(part), qPrintable(part));

    // Inputs that cannot be used: refused before the bus, nothing written.
    QFile::remove(pdf);
    // Opening with WriteOnly truncates the file, so the scan now has a second line with a
    // frequency and no level.
    s.open(QIODevice::WriteOnly);
    s.write("470.000, -95.0\n470.025\n");
    s.close();
    // A bad scan file is a runtime failure (exit 1), not a usage error, and the message names the
    // offending line.
    const Run badScan = runCli({sim(), "report", "--rack", racks, "--pdf", pdf, "--scan", scan});
    QCOMPARE(badScan.exitCode, 1);
    QVERIFY2(badScan.err.contains("cannot use the scan file") && badScan.err.contains("line 2: expected a frequency and a level"),
             badScan.err.constData());
    // The scan CSV is passed as the rack file, which cannot be read as a rack.
    const Run badRack = runCli({sim(), "report", "--rack", scan, "--pdf", pdf});
    QCOMPARE(badRack.exitCode, 1);
    QVERIFY2(badRack.err.contains("cannot read the rack file"), badRack.err.constData());
    // The PDF was removed before both refused runs, so its absence shows that neither run wrote
    // it.
    QVERIFY(!QFile::exists(pdf));
}

void TestCli::analyzeAndUpload()
{
    // --upload hands free channels of group 1 to channels of the same range and plan, as the
    // assigned map below shows.
    const Run r = runCli({sim(), "--json", "analyze", "01", "--group", "1", "--upload"});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QJsonObject o = r.json();
    QCOMPARE(o.value("address").toString(), QStringLiteral("01"));
    QCOMPARE(o.value("group").toInt(), 1);
    // Group 1 is RX-A's first plan entry, whose count is 20.
    QCOMPARE(o.value("maxChannel").toInt(), 20);
    QCOMPARE(o.value("model").toString(), QStringLiteral("QIR-8"));
    // sqLevel is channel 01's squelch level, 2 from the rack file.
    QCOMPARE(o.value("sqLevel").toInt(), 2);
    QList<int> free;
    QMap<int, int> assigned;
    for (const QJsonValue &v : o.value("freeChannels").toArray()) {
        const QJsonObject c = v.toObject();
        free << c.value("channel").toInt();
        // Every listed channel's frequency follows group 1's plan: 470.25 + 5 × (channel − 1).
        QCOMPARE(c.value("frequency").toDouble(), 470.25 + 5.0 * (c.value("channel").toInt() - 1));
        // Only channels handed out by --upload carry an address above 0; the map goes from address
        // to channel.
        if (c.value("assignedAddress").toInt() > 0)
            assigned[c.value("assignedAddress").toInt()] = c.value("channel").toInt();
    }
    // Occupied: channel 3 (channel 01's own transmitter at 480.250) and 17, 18 (the TV plateau
    // from 550 to 558 MHz); every other preset is free.
    QList<int> expected;
    // Checked against the plan: channel 3 sits at 480.25, and channels 17 and 18 sit at 550.25 and
    // 555.25 inside the 550 to 558 plateau. Channel 16 (545.25) and channel 19 (560.25) fall
    // outside it.
    for (int ch = 1; ch <= 20; ++ch)
        if (ch != 3 && ch != 17 && ch != 18)
            expected << ch;
    // free is compared in output order, so the list must also be in ascending channel order.
    QCOMPARE(free, expected);
    // The two digital channels of the same range and plan take the first free channels; the
    // analog channel 03 gets none.
    QCOMPARE(assigned, (QMap<int, int>{{1, 1}, {2, 2}}));
}

void TestCli::monitorAndRfmonReport()
{
    // monitor prints one object per line for the requested second; only the last line is examined.
    Run r = runCli({sim(), "--json", "monitor", "01", "--seconds", "1"});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QList<QJsonObject> lines = r.jsonLines();
    QVERIFY(!lines.isEmpty());
    const QJsonObject last = lines.last();
    QCOMPARE(last.value("address").toString(), QStringLiteral("01"));
    QCOMPARE(last.value("offline").toBool(), false);
    QVERIFY2(qAbs(last.value("rfDbuvA").toDouble() - 40.0) <= 1.0, r.out.constData());
    // Battery level 4 comes straight from the transmitter entry in the rack file.
    QCOMPARE(last.value("batteryLevel").toInt(), 4);
    QCOMPARE(last.value("antennaPhase").toString(), QStringLiteral("a"));

    // rfmon prints a single object at the end rather than streaming lines.
    r = runCli({sim(), "--json", "rfmon", "03", "--seconds", "1"});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QJsonObject o = r.json();
    QCOMPARE(o.value("dualAntenna").toBool(), true);
    const QJsonArray samples = o.value("samples").toArray();
    // At least three samples must fall within one second.
    QVERIFY(samples.size() >= 3);
    const QJsonArray s = samples.last().toArray();
    // Each sample is a triple; indexes 1 and 2 are compared with RX-B's rfA 30 and rfB 32, and
    // index 0 is not checked.
    QCOMPARE(s.size(), 3);
    QVERIFY(qAbs(s.at(1).toDouble() - 30.0) <= 1.0);
    QVERIFY(qAbs(s.at(2).toDouble() - 32.0) <= 1.0);
}


// watch --json on a rack that plays a show: 01's transmitter drops from 2.5 s to 4.5 s, 02's
// battery falls to 1 bar at 2.5 s. One object per event, in the show's order, then exit 0 at
// the end of --seconds.
void TestCli::watchPrintsAlertEvents()
{
    const QString show = _dir.filePath(QStringLiteral("show.json"));
    QFile f(show);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Script steps fire at "at" seconds after the simulation starts. VOX1 goes off and back on;
    // VOX2's battery drops and never recovers.
    f.write(R"({"name": "show", "seed": 3, "timing": {"delayScale": 0},
      "environment": {"noiseFloor": 4, "ripple": 0, "jitter": 0},
      "receivers": [{"name": "RX-A", "model": "qir8", "modelText": "8D2", "firmware": "2.05", "range": [470.0, 608.0],
        "needsRemote": false, "plan": [{"first": 470.25, "spacing": 5.0, "count": 20}], "squelch": [2, 5],
        "channels": [{"address": 1, "name": "VOX1", "group": 1, "channel": 3, "transmitter": {"rfA": 40, "rfB": 35, "battery": 4},
                      "script": {"steps": [{"at": 2.5, "on": false}, {"at": 4.5, "on": true}]}},
                     {"address": 2, "name": "VOX2", "group": 1, "channel": 5, "transmitter": {"rfA": 38, "battery": 3},
                      "script": {"steps": [{"at": 2.5, "battery": 1}]}}]}]})");
    f.close();
    // Seven seconds outlasts the last scripted step at 4.5 s, so the clearing event is inside the
    // window.
    const Run r = runCli({QStringLiteral("--simulate=") + show, "--json", "watch", "01", "02", "--seconds", "7"});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QStringList events;
    for (const QJsonObject &o : r.jsonLines()) {
        // keys() returns the keys sorted, so this requires exactly these six keys and no others.
        QCOMPARE(o.keys(), (QStringList{"address", "alert", "name", "state", "time", "value"}));
        const QDateTime time = QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs);
        // The time must parse as ISO 8601 with milliseconds, be in UTC and end with 'Z'.
        QVERIFY2(time.isValid() && time.timeSpec() == Qt::UTC && o.value("time").toString().endsWith('Z'), r.out.constData());
        QVERIFY(o.value("value").isDouble());
        events << o.value("address").toString() + ' ' + o.value("name").toString() + ' ' + o.value("alert").toString() + ' '
                      + o.value("state").toString();
    }
    // filter keeps output order, so raised must come before cleared.
    QCOMPARE(events.filter("01 "), (QStringList{"01 VOX1 rf-low raised", "01 VOX1 rf-low cleared"}));
    // VOX2's alert is raised once and, with no later step restoring the battery, is never cleared.
    QCOMPARE(events.filter("02 "), (QStringList{"02 VOX2 battery-low raised"}));
    const QList<QJsonObject> lines = r.jsonLines();
    for (const QJsonObject &o : lines) {
        if (o.value("alert").toString() == "battery-low")
            QCOMPARE(o.value("value").toDouble(), 1.0);
        if (o.value("alert").toString() == "rf-low" && o.value("state").toString() == "raised")
            QVERIFY(o.value("value").toDouble() < 25.6);
    }
}

// A plan checked on paper: every conflict, one line each, then the count; exit status 1 when
// there is one. No bus is touched (no port is given).
void TestCli::imdPlan_data()
{
    // mhz is the frequency list, exitCode is 1 when any conflict is found, and lines is the
    // expected text output with the summary last.
    QTest::addColumn<QStringList>("mhz");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("lines");
    // 4 and 7 MHz apart, with no product of the three landing on one of them.
    QTest::newRow("clean") << QStringList{"500", "504", "511"} << 0 << QStringList{"No conflict among 3 frequencies"};
    QTest::newRow("one frequency") << QStringList{"470.125"} << 0 << QStringList{"No conflict among 1 frequencies"};
    // 3 × 501 − 2 × 500 = 503, a fifth-order product. 500.2 lies 200 kHz from 500, inside the 350
    // kHz spacing.
    QTest::newRow("3rd and 5th order, spacing")
        << QStringList{"500", "501", "503", "500.2"} << 1
        << QStringList{"503.000: 5th-order product of 500.000 and 501.000",
                       "500.200: within 350 kHz of 500.000",
                       "2 conflicts among 4 frequencies"};
}

void TestCli::imdPlan()
{
    QFETCH(QStringList, mhz);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lines);
    // No --simulate or --port is given, so only arithmetic on the given frequencies is involved.
    const Run r = runCli(QStringList{"imd"} + mhz);
    QCOMPARE(r.exitCode, exitCode);
    // stderr stays empty even with exit 1: conflicts are results printed on stdout, not errors.
    QVERIFY2(r.err.isEmpty(), r.err.constData());
    // Trimming drops the final newline, so each remaining piece is one printed line.
    const QStringList out = QString::fromUtf8(r.out).trimmed().split(QLatin1Char('\n'));
    QCOMPARE(out.size(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        QVERIFY2(out.at(i).startsWith(lines.at(i)), qPrintable(out.at(i)));

    const Run j = runCli(QStringList{"--json", "imd"} + mhz);
    QCOMPARE(j.exitCode, exitCode);
    const QJsonArray conflicts = j.json().value("conflicts").toArray();
    // The JSON lists only the conflicts; the text output has one more line, the count.
    QCOMPARE(conflicts.size(), lines.size() - 1);
    for (qsizetype i = 0; i < conflicts.size(); ++i)
        QCOMPARE(conflicts.at(i).toObject().value("text").toString(), lines.at(i));
}

// With --imd the upload hands out only the free channels of the plan, and every free channel says
// whether it is in the plan and why not. After the analysis 01 sits on channel 20 (565.250) and 02
// on channel 5 (490.250), both free (02's transmitter is off); with 03 (analog, kept) on 476.500
// the two live together, so both keep their channel and nothing else is needed.
void TestCli::analyzeImdAndUpload()
{
    // --imd makes the upload check the free channels against the rack's other frequencies before
    // handing them out.
    const Run r = runCli({sim(), "--json", "analyze", "01", "--group", "1", "--imd", "--upload"});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QMap<int, QJsonObject> byChannel;
    for (const QJsonValue &v : r.json().value("freeChannels").toArray())
        byChannel[v.toObject().value("channel").toInt()] = v.toObject();
    // 17 = 20 presets of group 1 less the occupied channels 3, 17 and 18.
    QCOMPARE(byChannel.size(), 17);
    QCOMPARE(byChannel[20].value("accepted").toBool(), true);
    QVERIFY(byChannel[20].value("reason").isNull());
    QCOMPARE(byChannel[20].value("assignedAddress").toInt(), 1);
    QCOMPARE(byChannel[5].value("accepted").toBool(), true);
    QCOMPARE(byChannel[5].value("assignedAddress").toInt(), 2);
    // 3 × 540.25 − 2 × 565.25 = 1620.75 − 1130.5 = 490.25, which is 02's frequency, so channel 15
    // is refused.
    QCOMPARE(byChannel[15].value("reason").toString(), QStringLiteral("540.250: its 5th-order product with 565.250 falls on 490.250"));
    // Cross-checks the plan from the leading comment with imd on its own: both assigned
    // frequencies plus analog 03's 476.5.
    QCOMPARE(runCli({"imd", "565.25", "490.25", "476.5"}).exitCode, 0);
    int accepted = 0;
    for (const QJsonObject &c : byChannel) {
        QVERIFY(c.contains("accepted"));
        accepted += c.value("accepted").toBool() ? 1 : 0;
        if (!c.value("accepted").toBool()) {
            // Each refusal reason begins with the refused channel's own frequency to three
            // decimals, then a colon and a space.
            QVERIFY(c.value("reason").toString().startsWith(QString::number(c.value("frequency").toDouble(), 'f', 3) + ": "));
            QCOMPARE(c.value("assignedAddress").toInt(), 0);
        }
    }
    // Exactly the two assigned channels are accepted; every other free channel carries a reason
    // and no address.
    QCOMPARE(accepted, 2);
}

using MhzRanges = QList<QPair<double, double>>;

// A plan on paper: ascending, within the band, clear of every exclusion, and accepted by imd
// together with the fixed carriers and the backups; exit status 1 when fewer than --count fit.
void TestCli::coordinatePlan_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("count");   // frequencies expected, -1 = fewer than asked
    QTest::addColumn<int>("backups"); // backups expected
    QTest::addColumn<QStringList>("fixed");
    QTest::addColumn<MhzRanges>("excluded"); // MHz, inclusive

    // Five carriers easily fit in 6 MHz, with no exclusions or backups.
    QTest::newRow("count found") << QStringList{"470", "476", "--count", "5"} << 0 << 5 << 0 << QStringList{}
                                 << MhzRanges{};
    // Four carriers 350 kHz apart need 1.050 MHz.
    QTest::newRow("more wanted than fit") << QStringList{"470", "471", "--count", "4", "--seconds", "20"} << 1 << -1 << 0
                                          << QStringList{} << MhzRanges{};
    // The fixed carriers are not returned in the plan. The check below adds them to the plan and
    // backups, and the whole set must pass imd.
    QTest::newRow("fixed, ranges excluded, backups")
        << QStringList{"470", "478", "--count", "6", "--fixed", "472", "474.5", "--exclude", "470-471", "476.2-476.6",
                       "--backups", "2"}
        << 0 << 6 << 2 << QStringList{"472", "474.5"} << MhzRanges{{470.0, 471.0}, {476.2, 476.6}};
    // 476.000 to 476.700 MHz is left by TV channel 14 (470-476): 3 carriers need 0.8 MHz.
    QTest::newRow("TV channel excluded") << QStringList{"475", "476.7", "--count", "3", "--tv", "usa:14", "--seconds", "20"}
                                         << 1 << -1 << 0 << QStringList{} << MhzRanges{{470.0, 475.999}};
    // The scan file's carrier at 477.000 (476.950 to 477.050 above -60 dBm): 477.000 to 477.075
    // is excluded, and what is left of the band is narrower than the spacing.
    QTest::newRow("carriers of a scan excluded")
        << QStringList{"477", "477.4", "--count", "2", "--from-scan", "SCAN", "--above", "-60", "--seconds", "20"} << 1 << -1
        << 0 << QStringList{} << MhzRanges{{476.925, 477.075}};
}

// A scan file the reader refuses: exit 1 and one line that names its line once.
void TestCli::coordinateRefusesAMalformedScan()
{
    // The reader stops at the line that is not a pair of numbers, so the third line is never
    // reached.
    const QString scanPath = _dir.filePath(QStringLiteral("broken-scan.csv"));
    QFile scan(scanPath);
    QVERIFY(scan.open(QIODevice::WriteOnly));
    scan.write("470.0, -80\nEND OF SCAN\n470.05, -80\n");
    scan.close();
    const Run r = runCli({"coordinate", "470", "476", "--from-scan", scanPath, "--above", "-60"});
    QCOMPARE(r.exitCode, 1);
    // The whole stderr is compared, so the message must name the line once and quote its text,
    // with no second line.
    QCOMPARE(QString::fromUtf8(r.err).trimmed(),
             QStringLiteral("ombrevo-cli: --from-scan: %1: line 2: expected a frequency and a level, found \"END OF SCAN\"")
                 .arg(scanPath));
}

// Applies every coordinatePlan_data row in JSON form, then checks the same plan in text form
// against the JSON run.
void TestCli::coordinatePlan()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(int, count);
    QFETCH(int, backups);
    QFETCH(QStringList, fixed);
    QFETCH(MhzRanges, excluded);
    // The scan file is written for every row but is used only where SCAN appears in the arguments.
    const QString scanPath = _dir.filePath(QStringLiteral("coordinate-scan.csv"));
    {
        QFile scan(scanPath);
        QVERIFY(scan.open(QIODevice::WriteOnly));
        // 476.500 to 477.500 in 50 kHz steps is 21 lines. Only 476.950, 477.000 and 477.050
        // (within 50 kHz of 477 MHz) get -40 dBm, above the -60 threshold; all other lines get
        // -90.
        for (int k = 476500; k <= 477500; k += 50)
            scan.write(QStringLiteral("%1, %2\n").arg(k / 1000.0, 0, 'f', 3).arg(std::abs(k - 477000) <= 50 ? -40.0 : -90.0).toUtf8());
    }
    // Replaces the SCAN placeholder with the real path; rows without it are unchanged.
    args.replaceInStrings(QStringLiteral("SCAN"), scanPath);

    const Run r = runCli(QStringList{"--json", "coordinate"} + args);
    QVERIFY2(r.exitCode == exitCode, r.err.constData());
    const QJsonObject o = r.json();
    // Only the types of seconds and optimal are checked, since a run's duration and outcome can
    // vary.
    QVERIFY(o.value("seconds").isDouble());
    QVERIFY(o.value("optimal").isBool());
    const QJsonArray plan = o.value("frequencies").toArray();
    const QJsonArray spare = o.value("backups").toArray();
    if (count >= 0)
        QCOMPARE(plan.size(), count);
    else
        QVERIFY(plan.size() < args.at(args.indexOf("--count") + 1).toInt());
    QCOMPARE(spare.size(), backups);
    QStringList all = fixed;
    // Starting at 0 lets any positive first frequency pass; each later one must be strictly
    // greater.
    double previous = 0;
    for (const QJsonValue &v : plan) {
        const double mhz = v.toDouble();
        QVERIFY(mhz > previous);
        previous = mhz;
        // args 0 and 1 are FROM and TO, and the plan must stay within them inclusive.
        QVERIFY(mhz >= args.at(0).toDouble() && mhz <= args.at(1).toDouble());
        // Formatted to three decimals so the list can be passed to imd as arguments.
        all << QString::number(mhz, 'f', 3);
    }
    for (const QJsonValue &v : spare)
        all << QString::number(v.toDouble(), 'f', 3);
    // Fixed carriers, plan and backups are all checked against every exclusion. Both bounds are
    // inclusive, so a frequency equal to a bound fails.
    for (const QString &f : all)
        for (const auto &range : excluded)
            QVERIFY2(f.toDouble() < range.first || f.toDouble() > range.second, qPrintable(f));
    // imd acts as an independent judge: the whole set, fixed carriers included, must be
    // conflict-free.
    QCOMPARE(runCli(QStringList{"imd"} + all).exitCode, 0);

    // The text form: the same plan, one frequency a line, then the backups.
    const Run t = runCli(QStringList{"coordinate"} + args);
    QCOMPARE(t.exitCode, exitCode);
    // Trimming drops the trailing newline, so the last piece is the summary line that is removed
    // next.
    QStringList lines = QString::fromUtf8(t.out).trimmed().split(QLatin1Char('\n'));
    lines.removeLast(); // the summary
    QStringList expected;
    for (const QJsonValue &v : plan)
        expected << QString::number(v.toDouble(), 'f', 3);
    for (const QJsonValue &v : spare)
        expected << QStringLiteral("backup ") + QString::number(v.toDouble(), 'f', 3);
    if (count >= 0) // a run stopped by its budget may differ from the one before
        QCOMPARE(lines, expected);
}

// Builds main() around a QCoreApplication, with no GUI, and runs every slot in declaration order.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
