// Show recordings on the real bus code: a ShowRecorder on a session that scanned a simulated
// rack, ombrevo-cli record/history as the user runs them (also killed with SIGKILL mid-run),
// files that are not recordings, a write that fails, and the zoom levels of a generated show.

#include "harness/sim_rack_fixture.h"
#include "providers/alert_engine.h"
#include "recording/recording_generator.h"
#include "recording/recording_reader.h"
#include "recording/recording_writer.h"
#include "recording/show_recorder.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// 01 a digital receiver, 02 an analog one (both antennas reported), 03 a channel whose
// transmitter is off; no jitter, so the levels read are the levels played.
const QByteArray kRack = R"({
  "name": "Rec", "seed": 3,
  "timing": {"delayScale": 0},
  "environment": {"noiseFloor": 3, "ripple": 0, "jitter": 0},
  "receivers": [
    {"name": "RX-A", "model": "qir8", "modelText": "8D4", "firmware": "2.05", "range": [470.0, 608.0],
     "plan": [[470.250, 480.000, 490.000]], "squelch": [2, 5], "eq": [5, 10],
     "channels": [
       {"address": 1, "name": "VOX 1", "group": 1, "channel": 1, "transmitter": {"rfA": 44, "rfB": 40, "audio": 3, "battery": 4}}
     ]},
    {"name": "RX-B", "model": "qir7", "modelText": "7A2", "firmware": "1.10", "range": [470.0, 608.0],
     "plan": [[500.000, 510.000, 520.000]], "squelch": [2, 5],
     "channels": [
       {"address": 2, "name": "GTR", "group": 1, "channel": 1, "transmitter": {"rfA": 38, "rfB": 33, "audio": 2, "battery": 5}},
       {"address": 3, "name": "SPARE", "group": 1, "channel": 2, "transmitter": {"on": false}}
     ]}
  ]
})";

struct CliRun {
    int exitCode = -1;
    QString out, err;
};

CliRun runCli(const QStringList &args, int timeoutMs = 60000)
{
    QProcess p;
    p.start(QStringLiteral(OMBREVO_CLI_PATH), args);
    p.waitForFinished(timeoutMs);
    CliRun r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The rows of a history CSV after its header, split at commas (no field here holds one).
QList<QStringList> csvRows(const QString &text, QString *header = nullptr)
{
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QList<QStringList> rows;
    if (lines.isEmpty())
        return rows;
    if (header)
        *header = lines.takeFirst();
    else
        lines.removeFirst();
    for (const QString &l : lines)
        rows << l.split(QLatin1Char(','));
    return rows;
}

} // namespace

class TestRecording : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { renewTestBus(); }

    // The recorder on a session: every reading of the channels it is given, as the rack plays
    // them, alerts, the settings the console wrote and markers, with the session going on.
    void recorderOnSession()
    {
        SimRackFixture rack(kRack);
        BusSession &session = testBus();
        session.setProbedAddresses({1, 2, 3});
        QVERIFY(rack.scan(session));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("show.ombrec"));
        AlertEngine alerts(session);
        ShowRecorder recorder(session);
        recorder.setAlertEngine(&alerts);
        recorder.setAddresses({1, 2});
        QSignalSpy opened(&recorder, &ShowRecorder::opened);
        QVERIFY(recorder.start(path));
        QVERIFY(session.watchPurposes(1).contains(WatchPurpose::recording));
        QVERIFY(!session.watchPurposes(3).contains(WatchPurpose::recording));
        QVERIFY(opened.wait(5000));
        QTest::qWait(1200);
        // A change the console makes, and a marker.
        const auto notifier = session.getChannelProvider(1);
        QVERIFY(notifier);
        const int squelchBefore = notifier->sqLevel;
        QVERIFY(QCoro::waitFor(notifier->setSqLevel(4, true)));
        QVERIFY(recorder.addMarker(QStringLiteral("doors")));
        QTest::qWait(1200);
        QSignalSpy stopped(&recorder, &ShowRecorder::stopped);
        recorder.stop();
        QVERIFY(stopped.wait(5000));
        QVERIFY(!session.watchPurposes(1).contains(WatchPurpose::recording));

        QString error;
        auto reader = RecordingReader::open(path, &error);
        QVERIFY2(reader, qPrintable(error));
        const auto channels = reader->channels();
        QCOMPARE(channels.size(), 2);
        QCOMPARE(channels[0].name, QStringLiteral("VOX 1"));
        QCOMPARE(channels[1].name, QStringLiteral("GTR"));
        const auto [from, to] = reader->span();
        QVERIFY(to - from >= 2000);
        // 10 readings a second at the live pace; every one as the rack plays it.
        for (int address : {1, 2}) {
            const QList<Recording::Sample> samples = reader->readings(address, from, to + 1000);
            QVERIFY2(samples.size() >= 15, qPrintable(QString::number(samples.size())));
            for (const Recording::Sample &s : samples) {
                QVERIFY(s.online);
                if (address == 2) {
                    QVERIFY2(qAbs(s.rfA - 38) <= 1.0 && qAbs(s.rfB - 33) <= 1.0, qPrintable(QStringLiteral("%1 %2").arg(s.rfA).arg(s.rfB)));
                    QCOMPARE(s.battery, 5);
                    QCOMPARE(s.audio, 2);
                } else {
                    QVERIFY2(qAbs(std::max(s.rfA, s.rfB) - 44) <= 1.0, qPrintable(QStringLiteral("%1 %2").arg(s.rfA).arg(s.rfB)));
                    QCOMPARE(s.battery, 4);
                    QCOMPARE(s.audio, 3);
                }
            }
            // The summary of the whole span matches the readings.
            const QList<Recording::Summary> one = reader->columns(address, from, to + 1000, 1);
            QCOMPARE(one.size(), 1);
            QCOMPARE(one[0].batLo, address == 2 ? 5 : 4);
        }
        QVERIFY(reader->readings(3, from, to + 1000).isEmpty());
        const QList<RecordingReader::Event> events = reader->events(from - 1000, to + 1000);
        bool sawChange = false, sawMarker = false;
        for (const auto &e : events) {
            if (e.kind == Recording::EventKind::change && e.address == 1 && e.what == QStringLiteral("squelch")) {
                sawChange = true;
                QCOMPARE(e.before, QString::number(squelchBefore));
                QCOMPARE(e.after, QStringLiteral("4"));
            }
            if (e.kind == Recording::EventKind::marker && e.what == QStringLiteral("doors"))
                sawMarker = true;
        }
        QVERIFY(sawChange);
        QVERIFY(sawMarker);
    }

    // While a sweep or an RF monitor holds a receiver alone, the recorded channels are read at
    // the quiet pace, so that the instrument gets the bus; then at the live pace again.
    void quietPaceWhileExclusive()
    {
        SimRackFixture rack(kRack);
        BusSession &session = testBus();
        session.setProbedAddresses({1, 2});
        QVERIFY(rack.scan(session));
        QTemporaryDir dir;
        ShowRecorder recorder(session);
        recorder.setAddresses({1, 2});
        QVERIFY(recorder.start(dir.filePath(QStringLiteral("pace.ombrec"))));
        auto recordingPaces = [&session] {
            QList<int> paces;
            for (const BusSession::LeaseRow &row : session.leaseTable())
                if (row.purpose == WatchPurpose::recording && !row.exclusive)
                    paces << row.paceMs;
            return paces;
        };
        QCOMPARE(recordingPaces(), (QList<int>{BusSession::kLivePaceMs, BusSession::kLivePaceMs}));
        {
            ChannelLease sweep = session.watchExclusive(1);
            QCOMPARE(recordingPaces(), (QList<int>{ShowRecorder::kQuietPaceMs, ShowRecorder::kQuietPaceMs}));
            QCOMPARE(session.pollPace(2), ShowRecorder::kQuietPaceMs);
        }
        QCOMPARE(recordingPaces(), (QList<int>{BusSession::kLivePaceMs, BusSession::kLivePaceMs}));
    }

    // A file that is not a recording is refused with a message, by the reader and the recorder.
    void refusesForeignFiles_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("text") << QByteArray("text");
        QTest::newRow("other database") << QByteArray("other");
        QTest::newRow("damaged header") << QByteArray("damaged");
    }
    void refusesForeignFiles()
    {
        QFETCH(QByteArray, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.ombrec"));
        if (kind == "text") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("time,address\n").repeated(400));
        } else if (kind == "other") {
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
                db.setDatabaseName(path);
                QVERIFY(db.open());
                QSqlQuery q(db);
                QVERIFY(q.exec(QStringLiteral("CREATE TABLE t(x)")));
                QVERIFY(q.exec(QStringLiteral("PRAGMA application_id = 1234")));
            }
            QSqlDatabase::removeDatabase(QStringLiteral("other"));
        } else {
            QString error;
            QVERIFY2(Recording::generate(path, 2, 60 * 1000, 1000, &error), qPrintable(error));
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(0);
            f.write(QByteArray(100, 'x'));
        }
        const QByteArray before = [&] {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        QString error;
        QVERIFY(!RecordingReader::open(path, &error));
        QVERIFY2(error.contains(QStringLiteral("not a recording")), qPrintable(error));

        BusSession session;
        ShowRecorder recorder(session);
        QSignalSpy failed(&recorder, &ShowRecorder::stoppedOnError);
        QVERIFY(recorder.start(path));
        QVERIFY(failed.wait(5000));
        QVERIFY(!recorder.isRecording());
        QVERIFY(failed.at(0).at(0).toString().contains(QStringLiteral("not a recording")));
        // Left as it was.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    // A write that fails (the file full) stops the recording with the reason; the session and
    // its other holders go on, and what was committed stays readable.
    void fullFileStopsRecording()
    {
        SimRackFixture rack(kRack);
        BusSession &session = testBus();
        session.setProbedAddresses({1, 2});
        QVERIFY(rack.scan(session));
        ChannelLease tile = session.watch(2, WatchPurpose::tile);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("full.ombrec"));
        ShowRecorder recorder(session);
        recorder.setAddresses({1, 2});
        // The file may not grow at all: the first write that needs a page fails as on a full disk.
        recorder.setSizeLimit(1);
        QSignalSpy failed(&recorder, &ShowRecorder::stoppedOnError);
        QSignalSpy committed(&recorder, &ShowRecorder::committed);
        QVERIFY(recorder.start(path));
        QTRY_VERIFY_WITH_TIMEOUT(committed.size() >= 2, 5000);
        QVERIFY(recorder.addMarker(QString(20000, QLatin1Char('x'))));
        QVERIFY(failed.wait(5000));
        QVERIFY2(failed.at(0).at(0).toString().contains(QStringLiteral("full")), qPrintable(failed.at(0).at(0).toString()));
        QVERIFY(!recorder.isRecording());
        QCOMPARE(recorder.lastError(), failed.at(0).at(0).toString());
        QVERIFY(!session.watchPurposes(1).contains(WatchPurpose::recording));
        QCOMPARE(session.pollPace(2), BusSession::kLivePaceMs);
        QString error;
        auto reader = RecordingReader::open(path, &error);
        QVERIFY2(reader, qPrintable(error));
        QVERIFY(!reader->readings(1, 0, std::numeric_limits<qint64>::max() / 2).isEmpty());
        QVERIFY(reader->events(0, std::numeric_limits<qint64>::max() / 2).isEmpty());
    }

    // ombrevo-cli record against a simulated rack, then history: the CSV holds what the rack
    // played, in ISO-8601 UTC within the recording's time; --events the alerts.
    void cliRoundTrip()
    {
        QTemporaryDir dir;
        const QString rackFile = dir.filePath(QStringLiteral("rack.json"));
        {
            QFile f(rackFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(kRack);
        }
        const QString db = dir.filePath(QStringLiteral("cli.ombrec"));
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const CliRun rec = runCli({QStringLiteral("--simulate=") + rackFile, QStringLiteral("record"), QStringLiteral("--db"), db,
                                   QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("--seconds"), QStringLiteral("3")});
        QVERIFY2(rec.exitCode == 0, qPrintable(rec.err));
        const qint64 after = QDateTime::currentMSecsSinceEpoch();

        const QString csv = dir.filePath(QStringLiteral("out.csv"));
        const CliRun hist = runCli({QStringLiteral("history"), QStringLiteral("--db"), db, QStringLiteral("02"), QStringLiteral("--csv"), csv});
        QVERIFY2(hist.exitCode == 0, qPrintable(hist.err));
        QFile f(csv);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QString header;
        const QList<QStringList> rows = csvRows(QString::fromUtf8(f.readAll()), &header);
        QCOMPARE(header, QStringLiteral("time,address,name,rf_a_dbuv,rf_b_dbuv,audio,battery,online"));
        QVERIFY2(rows.size() >= 20, qPrintable(QString::number(rows.size())));
        qint64 last = 0;
        for (const QStringList &r : rows) {
            QCOMPARE(r.size(), 8);
            const QDateTime t = QDateTime::fromString(r[0], Qt::ISODateWithMs);
            QVERIFY(t.isValid() && t.timeSpec() == Qt::UTC);
            QVERIFY(t.toMSecsSinceEpoch() >= before && t.toMSecsSinceEpoch() <= after);
            QVERIFY(t.toMSecsSinceEpoch() >= last);
            last = t.toMSecsSinceEpoch();
            QCOMPARE(r[1], QStringLiteral("02"));
            QCOMPARE(r[2], QStringLiteral("GTR"));
            QVERIFY2(qAbs(r[3].toDouble() - 38) <= 1.0 && qAbs(r[4].toDouble() - 33) <= 1.0, qPrintable(r.join(',')));
            QCOMPARE(r[5], QStringLiteral("2"));
            QCOMPARE(r[6], QStringLiteral("5"));
            QCOMPARE(r[7], QStringLiteral("1"));
        }
        // A time window in seconds from the start, on standard output.
        const CliRun window = runCli({QStringLiteral("history"), QStringLiteral("--db"), db, QStringLiteral("--from"),
                                      QStringLiteral("0"), QStringLiteral("--to"), QStringLiteral("0.5")});
        QCOMPARE(window.exitCode, 0);
        const QString firstTime = csvRows(window.out).value(0).value(0);
        for (const QStringList &r : csvRows(window.out))
            QVERIFY(r[0] >= firstTime);
        const CliRun events = runCli({QStringLiteral("history"), QStringLiteral("--db"), db, QStringLiteral("--events")});
        QCOMPARE(events.exitCode, 0);
        QVERIFY(events.out.startsWith(QStringLiteral("time,address,name,kind,what,old,new")));

        // A file that is not a recording: refused before the bus is touched.
        const CliRun foreign = runCli({QStringLiteral("--simulate=") + rackFile, QStringLiteral("record"), QStringLiteral("--db"),
                                       rackFile, QStringLiteral("--seconds"), QStringLiteral("1")});
        QCOMPARE(foreign.exitCode, 1);
        QVERIFY2(foreign.err.contains(QStringLiteral("not a recording")), qPrintable(foreign.err));
        const CliRun missing = runCli({QStringLiteral("history"), QStringLiteral("--db"), dir.filePath(QStringLiteral("none"))});
        QCOMPARE(missing.exitCode, 1);
    }

    // SIGKILL in the middle of a recording: the file opens and holds the readings up to about a
    // second before the kill.
    void killedMidRun()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("killed.ombrec"));
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral(OMBREVO_CLI_PATH), {QStringLiteral("--simulate"), QStringLiteral("record"), QStringLiteral("--db"), db});
        QVERIFY(p.waitForStarted());
        // Until readings are committed, then a while longer.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(db + QStringLiteral("-wal")) && QFileInfo(db + QStringLiteral("-wal")).size() > 0, 30000);
        QTest::qWait(2600);
        const qint64 killedAt = QDateTime::currentMSecsSinceEpoch();
        ::kill(pid_t(p.processId()), SIGKILL);
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);

        QString error;
        auto reader = RecordingReader::open(db, &error);
        QVERIFY2(reader, qPrintable(error));
        qint64 lastReading = 0;
        for (const auto &c : reader->channels()) {
            const QList<Recording::Sample> s = reader->readings(c.address, 0, std::numeric_limits<qint64>::max() / 2);
            if (!s.isEmpty())
                lastReading = std::max(lastReading, s.last().tMs);
        }
        const qint64 lostMs = killedAt - (reader->startUtcMs() + lastReading);
        qInfo("readings up to %lld ms before the kill", lostMs);
        QVERIFY2(lostMs >= 0 && lostMs <= 1600, qPrintable(QString::number(lostMs)));
    }

    // The zoom levels on a generated 8-hour show: any width reads the coarsest step that still
    // resolves it, and each column holds exactly the minimum and maximum of the readings the
    // step covers.
    // A clock set back while recording, and a file continued over seconds it already holds:
    // every reading stays, each second in time order, and the coarse summaries hold both parts.
    void clockSetBackAndContinuedKeepEveryReading()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("back.ombrec"));
        qint64 start = 0;
        // Readings of channel 1 every 100 ms over [fromS, toS) seconds from the start.
        auto batch = [&start](double fromS, double toS, double rf) {
            RecordingBatch b;
            for (qint64 t = qint64(fromS * 1000); t < qint64(toS * 1000); t += 100) {
                RecordingBatch::Reading r;
                r.address = 1;
                r.sample.tMs = start + t;
                r.sample.rfA = r.sample.rfB = rf;
                r.sample.audio = 2;
                r.sample.battery = 4;
                b.readings << r;
            }
            b.completeBeforeUtcMs = start + qint64(toS * 1000);
            return b;
        };
        {
            RecordingWriter first(path);
            QObject::connect(&first, &RecordingWriter::opened, [&start](qint64 s) { start = s; });
            first.open();
            QVERIFY(start > 0);
            first.append(batch(10.0, 13.0, 40)); // 30 readings in seconds 10-12
            first.append(batch(11.0, 14.0, 50)); // the clock set back 2 s: 30 more in 11-13
            first.finish();
        }
        {
            RecordingWriter again(path); // continued: 10 readings in 13.5-14.4
            QSignalSpy failed(&again, &RecordingWriter::failed);
            again.open();
            again.append(batch(13.5, 14.5, 60));
            again.finish();
            QCOMPARE(failed.size(), 0);
        }
        QString error;
        auto reader = RecordingReader::open(path, &error);
        QVERIFY2(reader, qPrintable(error));
        const QList<Recording::Sample> got = reader->readings(1, 0, 3600 * 1000);
        QCOMPARE(got.size(), 70);
        QList<qint64> times;
        QMap<int, int> perLevel;
        for (const Recording::Sample &s : got) {
            times << s.tMs;
            ++perLevel[int(s.rfA)];
        }
        QVERIFY(std::is_sorted(times.cbegin(), times.cend()));
        QCOMPARE(perLevel, (QMap<int, int>{{40, 30}, {50, 30}, {60, 10}}));
        QCOMPARE(reader->readings(1, 11000, 12000).size(), 20); // both parts of second 11
        // One column over the first ten minutes is read from the 600 s summary.
        QCOMPARE(RecordingReader::stepFor(0, 600 * 1000, 1), 600);
        const QList<Recording::Summary> whole = reader->columns(1, 0, 600 * 1000, 1);
        QCOMPARE(whole.size(), 1);
        QCOMPARE(whole[0].rfaLo, Recording::rfStep(40));
        QCOMPARE(whole[0].rfaHi, Recording::rfStep(60));
    }

    void columnsOfLongShow_data()
    {
        QTest::addColumn<qint64>("fromMs");
        QTest::addColumn<qint64>("toMs");
        QTest::addColumn<int>("step");
        const qint64 h = 3600 * 1000;
        QTest::newRow("whole show") << qint64(0) << 8 * h << 60;
        QTest::newRow("an hour") << 2 * h << 3 * h << 10;
        QTest::newRow("ten minutes") << 5 * h + 123456 << 5 * h + 723456 << 1;
        QTest::newRow("ten seconds") << 7 * h + 5500 << 7 * h + 15500 << 0;
    }
    void columnsOfLongShow()
    {
        QFETCH(qint64, fromMs);
        QFETCH(qint64, toMs);
        QFETCH(int, step);
        static QTemporaryDir dir;
        static QString path;
        if (path.isEmpty()) {
            path = dir.filePath(QStringLiteral("long.ombrec"));
            QString error;
            QVERIFY2(Recording::generate(path, 4, 8 * 3600 * 1000LL, 1000, &error), qPrintable(error));
        }
        QString error;
        auto reader = RecordingReader::open(path, &error);
        QVERIFY2(reader, qPrintable(error));
        const int columns = 400;
        QCOMPARE(RecordingReader::stepFor(fromMs, toMs, columns), step);
        const QList<Recording::Summary> got = reader->columns(3, fromMs, toMs, columns);
        QCOMPARE(got.size(), columns);
        const double columnMs = double(toMs - fromMs) / columns;
        const qint64 unit = std::max<qint64>(qint64(step) * 1000, 1);
        for (int c = 0; c < columns; c += 37) {
            // The readings of the steps this column touches (whole steps at a coarse zoom).
            const qint64 a = qint64(std::ceil(fromMs + c * columnMs)), b = qint64(std::ceil(fromMs + (c + 1) * columnMs));
            const qint64 lo = step ? (a / unit) * unit : a, hi = step ? ((b - 1) / unit + 1) * unit : b;
            Recording::Summary want;
            for (qint64 t = (lo + 999) / 1000 * 1000; t < hi; t += 1000)
                want.add(Recording::generatedSample(3, t));
            QCOMPARE(got[c].isEmpty(), want.isEmpty());
            if (want.isEmpty())
                continue;
            QCOMPARE(got[c].rfaLo, want.rfaLo);
            QCOMPARE(got[c].rfaHi, want.rfaHi);
            QCOMPARE(got[c].rfbLo, want.rfbLo);
            QCOMPARE(got[c].afHi, want.afHi);
            QCOMPARE(got[c].batLo, want.batLo);
        }
        // Markers every half hour.
        QCOMPARE(reader->events(0, 8 * 3600 * 1000LL).size(), 15);
    }
};

QTEST_MAIN(TestRecording)
#include "test_recording.moc"
