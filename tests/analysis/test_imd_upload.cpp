// The intermod-safe switch of the upload against the simulated rack over a real loopback TCP
// port, each run after its own scan of a fresh rack: with the switch off the upload writes what
// it always wrote; with it on the plan of the largest-set search decides who keeps its frequency
// and who is retuned, the free channels outside the plan are neither written nor counted, and
// the skipped ones are logged with their reason.

#include "channel/log_capture.h"
#include "harness/sim_rack_fixture.h"
#include "providers/freq_spectrum_notifier.h"
#include "providers/torva_channel_notifier.h"
#include "providers/bus_session.h"

#include <QtTest>

#include <qcoro/qcorotask.h>

namespace {

// Group 1 of the plan: 500, 501, 502, 503, 504 MHz, all quiet (five free channels). 01, 02 and 04
// match the instrument 01 (04 sits on group 2, 520 MHz); 10 is another model on 505 MHz and keeps
// it.
const char *const kRack = R"({
  "name": "imd upload", "seed": 3,
  "timing": {"delayScale": 0},
  "environment": {"noiseFloor": -10, "ripple": 0, "jitter": 0, "carriers": []},
  "receivers": [
    {"name": "MATCH", "model": "qir8", "modelText": "8D4", "firmware": "2.05", "range": [470.0, 608.0],
     "plan": [[500.0, 501.0, 502.0, 503.0, 504.0], [520.0]], "squelch": [2, 5],
     "transmitter": {"on": false},
     "channels": [{"address": 1}, {"address": 2, "squelch": [4, 5]}]},
    {"name": "MATCH2", "model": "qir8", "modelText": "8D4", "firmware": "2.05", "range": [470.0, 608.0],
     "plan": [[500.0, 501.0, 502.0, 503.0, 504.0], [520.0]], "squelch": [2, 5],
     "transmitter": {"on": false}, "channels": [{"address": 4, "group": 2, "channel": 1}]},
    {"name": "OTHER", "model": "qir7", "modelText": "7A1", "firmware": "1.10", "range": [470.0, 608.0],
     "plan": [[505.0]], "transmitter": {"on": false}, "channels": [{"address": 10}]}
  ]
})";

struct Run {
    int found = 0;    // free channels found
    int accepted = 0; // after the analysis
    QList<int> assigned;
    QStringList reasons;
    QStringList writes; // every write frame of the upload, in order
    QStringList imdLog; // the upload's lines about skipped channels
};

Run analyseAndUpload(bool imd)
{
    Run run;
    SimRackFixture rack{QByteArray(kRack)};
    if (!rack.scan() || testBus().foundAddressList() != QList<int>{1, 2, 4, 10}) {
        renewTestBus();
        return run;
    }
    std::shared_ptr<TorvaChannelNotifier> cs = testBus().getChannelProvider(1);
    std::shared_ptr<FreqSpectrumNotifier> s = testBus().getSpectrumProvider(1);
    QCoro::waitFor(cs->initForSpectrumHome());
    QCoro::waitFor(s->initWithAddress(1));
    s->setImdSafe(imd);
    QCoro::waitFor(s->setAnalysisGroup(1));
    QCoro::waitFor(s->analyzeFreeChannels(cs));
    run.found = s->foundChannels;
    run.accepted = s->acceptedChannels;

    rack.clearFrames();
    LogCapture log;
    QCoro::waitFor(s->uploadReport());
    const QStringList lines = log.stop();
    run.writes = rack.frames(QStringLiteral("#"));
    run.imdLog = LogCapture::texts(lines, "FreqSpectrumNotifier", "INFO").filter(QRegularExpression(QStringLiteral("^IMD - ")));
    for (const AnalyzedChannelInfo &e : s->report->freeChannels) {
        run.assigned << e.assignedAddress;
        run.reasons << e.imdReason;
    }
    renewTestBus();
    return run;
}

} // namespace

class TestImdUpload : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { renewTestBus(); }

    void switchOffAndOn()
    {
        const Run off = analyseAndUpload(false);
        QCOMPARE(off.found, 5);
        QCOMPARE(off.accepted, 5);
        QCOMPARE(off.assigned, (QList<int>{1, 2, 4, 0, 0}));
        QCOMPARE(off.reasons, QStringList(5, QString()));
        QVERIFY(off.imdLog.isEmpty());
        // What the upload has always written: 01 keeps its squelch level (no write) and takes
        // channel 1, 02 is brought to the report's level 2 and takes channel 2; 04 is switched to
        // group 1 by its count read, then brought to level 2 and given channel 3.
        QCOMPARE(off.writes, (QStringList{"#01D0101", "#02F02", "#02D0102", "#04D0101", "#04F02", "#04D0103"}));

        const Run on = analyseAndUpload(true);
        QCOMPARE(on.found, 5);
        // The plan. After the analysis 01 sits on 504 (channel 5), 02 on 500 (channel 1), and 04,
        // on group 2, is put on channel 1 (500) by the upload's count read; 10 stays on 505. No
        // two of 500..504 live with 505 and a third carrier on 500 or 504 (500 + 505 = 501 + 504,
        // 2*501 - 500 = 502, 3*501 - 2*500 = 503, 2*504 - 503 = 505, ...), so one receiver can
        // have a compatible channel: 01 keeps 504, 02 and 04 keep theirs outside the plan, and
        // nothing is written but the count read that moves 04.
        QCOMPARE(on.accepted, 1);
        QCOMPARE(on.assigned, (QList<int>{0, 0, 0, 0, 1}));
        QCOMPARE(on.reasons.at(4), QString());
        for (int i = 0; i < 4; ++i)
            QVERIFY2(on.reasons.at(i).startsWith(QStringLiteral("50%1.000: ").arg(i)), qPrintable(on.reasons.at(i)));
        QCOMPARE(on.writes, (QStringList{"#04D0101"}));
        QCOMPARE(on.imdLog.filter(QStringLiteral(" skipped, ")).size(), 4);
        QCOMPARE(on.imdLog.size(), 7);
        QCOMPARE(on.imdLog.at(4), QStringLiteral("IMD - 01 keeps 504.000"));
        QVERIFY2(on.imdLog.at(5).startsWith(QStringLiteral("IMD - 02 keeps its frequency")), qPrintable(on.imdLog.at(5)));
        QVERIFY2(on.imdLog.at(6).startsWith(QStringLiteral("IMD - 04 keeps its frequency")), qPrintable(on.imdLog.at(6)));
    }
};

QTEST_GUILESS_MAIN(TestImdUpload)
#include "test_imd_upload.moc"
