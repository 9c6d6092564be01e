// The frequency-analysis state objects against the simulated rack over a real loopback TCP port,
// after a real scan: sweeps (write sequences, slots, carriers found as peaks, resume after a
// stop, continuous runs, a channel whose range is unknown), peak jumping and the selection, the
// free-channel analysis of a group with carriers on some presets, the upload to a mix of
// matching and non-matching receivers, and the RF-level monitor.

#include "channel/log_capture.h"
#include "providers/freq_monitor_notifier.h"
#include "providers/freq_spectrum_notifier.h"
#include "providers/torva_channel_notifier.h"
#include "providers/bus_session.h"
#include "harness/sim_rack_fixture.h"
#include "torva_connect/torva_channel.h"
#include "torva_connect/torva_connect_serial.h"
#include "torva_connect/torva_wireless_system.h"

#include <QRegularExpression>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include <cmath>

using namespace OmbrevoSim;

namespace {

// Group 1 of the instrument's plan: 500, 502, 504, 506, 508 MHz. Carriers sit on 502 (35 dBµV)
// and 506 (30 on B); a third, the strongest, at 509.350. Everything else is the floor, below
// what the converters can show (readings of -2.5 dBµV).
//
// 01, 02, 06, 07: qir8, 470-608, the same plan (they match the instrument 01).
// 03: qir7, same range and plan, on 502 (dual antenna, 35 / 32 dBµV).
// 04: qir8, 500-600 (another range), on 506.
// 05: qir8, same range, 4 presets in group 1 (another count), set to group 2.
// 08: qir8, 470.000-470.100.   09: qir8, 470.000-470.300.   11: qir8, 500-512.
// 12: qir7, same range and plan (its spectrum state is prepared before the scan).
const char *const kRack = R"({
  "name": "analysis tests", "seed": 11,
  "timing": {"delayScale": 0},
  "environment": {"noiseFloor": -10, "ripple": 0, "jitter": 0,
    "carriers": [{"frequency": 502.0, "level": 35, "levelB": 32, "width": 200},
                 {"frequency": 506.0, "level": 28, "levelB": 30, "width": 200},
                 {"frequency": 509.35, "level": 42, "levelB": 40, "width": 200}]},
  "receivers": [
    {"name": "MATCH", "model": "qir8", "modelText": "8D4", "firmware": "2.05", "range": [470.0, 608.0],
     "plan": [[500.0, 502.0, 504.0, 506.0, 508.0], [520.0, 521.0, 522.0]], "squelch": [2, 5],
     "transmitter": {"on": false},
     "channels": [{"address": 1}, {"address": 2, "squelch": [4, 5]},
                  {"address": 6}, {"address": 7, "group": 2, "channel": 1}]},
    {"name": "ANALOG", "model": "qir7", "modelText": "7A1", "firmware": "1.10", "range": [470.0, 608.0],
     "plan": [[500.0, 502.0, 504.0, 506.0, 508.0], [520.0, 521.0, 522.0]], "transmitter": {"on": false},
     "channels": [{"address": 3, "group": 1, "channel": 2}, {"address": 12}]},
    {"name": "NARROW", "model": "qir8", "modelText": "8D4", "firmware": "2.05", "range": [500.0, 600.0],
     "plan": [[500.0, 502.0, 504.0, 506.0, 508.0]], "transmitter": {"on": false},
     "channels": [{"address": 4, "group": 1, "channel": 4}]},
    {"name": "FOUR", "model": "qir8", "modelText": "8D4", "firmware": "2.05", "range": [470.0, 608.0],
     "plan": [[500.0, 502.0, 504.0, 506.0], [520.0, 521.0]], "transmitter": {"on": false},
     "channels": [{"address": 5, "group": 2, "channel": 2}]},
    {"name": "TINY", "model": "qir8", "modelText": "8D4", "firmware": "2.05", "range": [470.0, 470.1],
     "plan": [[470.05]], "transmitter": {"on": false}, "channels": [{"address": 8}]},
    {"name": "SMALL", "model": "qir8", "modelText": "8D4", "firmware": "2.05", "range": [470.0, 470.3],
     "plan": [[470.1]], "transmitter": {"on": false}, "channels": [{"address": 9}]},
    {"name": "SWEEP", "model": "qir8", "modelText": "8D4", "firmware": "2.05", "range": [500.0, 512.0],
     "plan": [[500.0]], "transmitter": {"on": false}, "channels": [{"address": 11}]}
  ]
})";

int kHz(double mhz) { return TorvaChannelNotifier::toKHz(mhz); }

QList<int> kHzList(const QList<double> &mhz)
{
    QList<int> out;
    for (double f : mhz)
        out << kHz(f);
    return out;
}

struct Prepared {
    std::shared_ptr<FreqSpectrumNotifier> spectrum;
    std::shared_ptr<TorvaChannelNotifier> channelState;
};

// What the spectrum screen does when it is built for a channel.
Prepared prepare(int address)
{
    Prepared p;
    p.channelState = testBus().getChannelProvider(address);
    if (p.channelState)
        QCoro::waitFor(p.channelState->initForSpectrumHome());
    p.spectrum = FreqSpectrumNotifier::create(&testBus());
    QCoro::waitFor(p.spectrum->initWithAddress(address));
    return p;
}

} // namespace

class TestAnalysisSim : public QObject {
    Q_OBJECT

    std::unique_ptr<SimRackFixture> rack;
    std::shared_ptr<FreqSpectrumNotifier> unknownRange; // address 12, prepared before the scan
    std::shared_ptr<FreqSpectrumNotifier> instrument;   // address 01, after its analysis

    // Frequency writes sent to address since the last clear, in kHz.
    QList<int> writesTo(int address) const
    {
        const QByteArray prefix = QStringLiteral("#%1E").arg(address, 2, 10, QLatin1Char('0')).toLatin1();
        QList<int> out;
        for (const QByteArray &f : rack->bus.receivedFrames()) {
            if (f.startsWith(prefix))
                out << f.mid(4, 4).toInt(nullptr, 16) * 25;
        }
        return out;
    }
    // Frames sent to address since the last clear; with letters, only those command letters.
    int framesTo(int address, const QByteArray &letters = QByteArray()) const
    {
        const QByteArray a = QStringLiteral("%1").arg(address, 2, 10, QLatin1Char('0')).toLatin1();
        int n = 0;
        for (const QByteArray &f : rack->bus.receivedFrames()) {
            if (f.mid(1, 2) == a && (letters.isEmpty() || (f.size() > 3 && letters.contains(f.at(3)))))
                ++n;
        }
        return n;
    }
    // What an upload sends: range and count reads, group/channel and squelch writes. (A frequency
    // check that follows an earlier retune may still reach a channel in the meantime.)
    static inline const QByteArray kUploadLetters = "IJHDF";
    static constexpr int kBetweenRunsMs = 100;
    double strongestAt(double mhz) const { return std::max(rack->bus.levelAt(mhz, 'A'), rack->bus.levelAt(mhz, 'B')); }

private slots:
    void initTestCase()
    {
        rack = std::make_unique<SimRackFixture>(QByteArray(kRack));
        testBus().addPort(rack->url());

        // No channel object yet: the range stays unknown and the table has one point.
        unknownRange = FreqSpectrumNotifier::create(&testBus());
        QCoro::waitFor(unknownRange->initWithAddress(12));

        QVERIFY(QCoro::waitFor(testBus().startScan()));
        QCOMPARE(testBus().foundAddressList(), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12}));
    }

    void cleanupTestCase()
    {
        renewTestBus();
    }

    // A run listens to its channel's points only when the previous run's listener has gone,
    // 50 ms after that run ended: leave the time a user's next click would.
    void init()
    {
        QTest::qWait(kBetweenRunsMs);
        rack->bus.clearReceivedFrames();
    }

    // A single sweep over 500-512 MHz finds the three carriers as its strongest peaks, in the
    // order of their levels; peak jumping visits every peak from the strongest down, wraps, and
    // retunes the instrument each time.
    void carriersAreTheStrongestPeaks()
    {
        Prepared p = prepare(11);
        QVERIFY(p.channelState);
        FreqSpectrumNotifier &s = *p.spectrum;
        QCOMPARE(s.spotList.size(), 481);

        QCoro::waitFor(s.runSpectrum(p.channelState, false, 25));
        QCOMPARE(s.chartState, SpectrumChartState::finish);
        for (const QPointF &pt : s.spotList)
            QVERIFY2(pt.y() >= 0, qPrintable(QString::number(pt.x(), 'f', 3)));
        QCOMPARE(s.selectedFrequency, 512.0);
        QCOMPARE(s.cursorIndex, 480);

        const QList<double> carriers{506.0, 502.0, 509.35}; // weakest of the three first
        QVERIFY(s.peakIndexList.size() >= 3);
        for (int i = 0; i < 3; ++i) {
            const QPointF peak = s.spotList.at(s.peakIndexList.at(s.peakIndexList.size() - 3 + i));
            QVERIFY2(std::abs(kHz(peak.x()) - kHz(carriers.at(i))) <= 25, qPrintable(QString::number(peak.x(), 'f', 3)));
            QVERIFY2(std::abs(peak.y() - strongestAt(carriers.at(i))) <= 1.0, qPrintable(QString::number(peak.y())));
        }

        QList<int> visited;
        QCoro::waitFor(s.goTopPeak());
        visited << s.cursorIndex;
        QCOMPARE(kHz(rack->bus.channel(11)->frequency), kHz(s.selectedFrequency));
        for (qsizetype i = 0; i < s.peakIndexList.size(); ++i) {
            QCoro::waitFor(s.goNextPeak());
            visited << s.cursorIndex;
            QCOMPARE(kHz(rack->bus.channel(11)->frequency), kHz(s.selectedFrequency));
            QCOMPARE(s.selectedStrength, s.spotList.at(s.cursorIndex).y());
        }
        QList<int> expected(s.peakIndexList.rbegin(), s.peakIndexList.rend());
        expected << s.peakIndexList.last();
        QCOMPARE(visited, expected);
    }

    // The write sequence of a single sweep (the first point twice, the end added when the step
    // misses it) and the slots every point fills.
    void sweepWritesAndSlots_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("step");
        QTest::addColumn<QList<double>>("writes");
        QTest::addColumn<QList<double>>("slotXs");
        QTest::newRow("470.000-470.100 at 25")
            << 8 << 25 << QList<double>{470.0, 470.0, 470.025, 470.05, 470.075, 470.1}
            << QList<double>{470.0, 470.025, 470.05, 470.075, 470.1};
        QTest::newRow("470.000-470.300 at 125")
            << 9 << 125 << QList<double>{470.0, 470.0, 470.125, 470.25, 470.3}
            << QList<double>{470.0, 470.0, 470.0, 470.0, 470.0, 470.125, 470.125, 470.125, 470.125, 470.125,
                             470.25, 470.25, 470.3};
        QTest::newRow("470.000-470.300 at 100")
            << 9 << 100 << QList<double>{470.0, 470.0, 470.1, 470.2, 470.3}
            << QList<double>{470.0, 470.0, 470.0, 470.0, 470.1, 470.1, 470.1, 470.1, 470.2, 470.2, 470.2, 470.2,
                             470.3};
    }
    void sweepWritesAndSlots()
    {
        QFETCH(int, address);
        QFETCH(int, step);
        QFETCH(QList<double>, writes);
        QFETCH(QList<double>, slotXs);
        Prepared p = prepare(address);
        rack->bus.clearReceivedFrames();
        QCoro::waitFor(p.spectrum->runSpectrum(p.channelState, false, step));
        QCOMPARE(writesTo(address), kHzList(writes));
        QList<double> xs;
        for (const QPointF &pt : p.spectrum->spotList) {
            xs << pt.x();
            QVERIFY(pt.y() >= 0);
        }
        QCOMPARE(kHzList(xs), kHzList(slotXs));
        QCOMPARE(p.spectrum->chartState, SpectrumChartState::finish);
    }

    // After a 100 kHz sweep: a frequency outside the range selects the nearest end slot, the
    // slot already selected sends nothing, and a skipped frequency is tuned without a level.
    void selectingAfterAWideSweep()
    {
        Prepared p = prepare(9);
        FreqSpectrumNotifier &s = *p.spectrum;
        QCoro::waitFor(s.runSpectrum(p.channelState, false, 100));
        QCOMPARE(s.cursorIndex, 12);

        rack->bus.clearReceivedFrames();
        QCoro::waitFor(s.trySelectFrequency(400.0));
        QCOMPARE(s.cursorIndex, 0);
        QCOMPARE(s.selectedFrequency, 470.0);
        QCOMPARE(s.selectedStrength, s.spotList.at(0).y());
        QCOMPARE(writesTo(9), QList<int>{470000});
        QCOMPARE(rack->bus.channel(9)->frequency, 470.0);

        rack->bus.clearReceivedFrames();
        LogCapture log;
        QCoro::waitFor(s.trySelectFrequency(470.0));
        const QStringList lines = log.stop();
        QCOMPARE(framesTo(9), 0);
        QVERIFY(LogCapture::texts(lines, "FreqSpectrumNotifier", "DEBUG")
                    .contains(QStringLiteral("selectSpotOnChart - cursor Index Not Change : 0")));

        QCoro::waitFor(s.goRightFrequency(25));
        QCOMPARE(s.cursorIndex, -1);
        QCOMPARE(kHz(s.selectedFrequency), 470025);
        QCOMPARE(s.selectedStrength, FreqSpectrumNotifier::kUnmeasured);
        QCOMPARE(kHz(rack->bus.channel(9)->frequency), 470025);

        QCoro::waitFor(s.goLeftFrequency(125)); // clamped to the start, which is a slot
        QCOMPARE(s.cursorIndex, 0);
        QCoro::waitFor(s.goRightFrequency(500)); // clamped to the end
        QCOMPARE(s.cursorIndex, 12);
        QCOMPARE(kHz(rack->bus.channel(9)->frequency), 470300);
    }

    // A run stopped part-way keeps its points; the next run resumes at the last measured point
    // (measured again) and goes to the end without touching the slots below; a run after a
    // completed single sweep starts at the start again.
    void resumeAfterStop()
    {
        Prepared p = prepare(11);
        FreqSpectrumNotifier &s = *p.spectrum;
        std::shared_ptr<TorvaChannelNotifier> cs = p.channelState;
        bool stopped = false;
        QMetaObject::Connection stopper = connect(&s, &FreqSpectrumNotifier::changed, this, [&] {
            if (!stopped && s.chartState == SpectrumChartState::running && s.selectedFrequency >= 505.0) {
                stopped = true;
                s.stopSpectrum(cs);
            }
        });
        rack->bus.clearReceivedFrames();
        QCoro::waitFor(s.runSpectrum(cs, false, 25));
        disconnect(stopper);
        QVERIFY(stopped);
        QCOMPARE(s.chartState, SpectrumChartState::finish);
        const int last = kHz(s.selectedFrequency);
        const QList<int> firstWrites = writesTo(11);
        QCOMPARE(firstWrites.last(), last);
        QVERIFY(last < 512000);
        const int lastSlot = (last - 500000) / 25;
        QCOMPARE(s.cursorIndex, lastSlot);
        for (int i = 0; i < s.spotList.size(); ++i)
            QCOMPARE(s.spotList.at(i).y() >= 0, i <= lastSlot);
        const QList<QPointF> before = s.spotList.mid(0, lastSlot);

        QTest::qWait(kBetweenRunsMs);
        rack->bus.clearReceivedFrames();
        QCoro::waitFor(s.runSpectrum(cs, false, 25));
        const QList<int> resumed = writesTo(11);
        QCOMPARE(resumed.mid(0, 3), (QList<int>{last, last, last + 25}));
        QCOMPARE(resumed.last(), 512000);
        QCOMPARE(*std::min_element(resumed.begin(), resumed.end()), last);
        QCOMPARE(s.spotList.mid(0, lastSlot), before);
        for (const QPointF &pt : s.spotList)
            QVERIFY(pt.y() >= 0);

        // The finished sweep ended on the end frequency: nothing to resume.
        bool stoppedAgain = false;
        stopper = connect(&s, &FreqSpectrumNotifier::changed, this, [&] {
            if (!stoppedAgain && s.chartState == SpectrumChartState::running && s.selectedFrequency >= 500.1) {
                stoppedAgain = true;
                s.stopSpectrum(cs);
            }
        });
        QTest::qWait(kBetweenRunsMs);
        rack->bus.clearReceivedFrames();
        QCoro::waitFor(s.runSpectrum(cs, false, 25));
        disconnect(stopper);
        QCOMPARE(writesTo(11).mid(0, 3), (QList<int>{500000, 500000, 500025}));
    }

    // Continuous: after the end the start is measured again (twice) and no extra end point is
    // written; Stop ends the run, which then ranks its peaks.
    void continuousRunsUntilStopped()
    {
        Prepared p = prepare(8);
        FreqSpectrumNotifier &s = *p.spectrum;
        std::shared_ptr<TorvaChannelNotifier> cs = p.channelState;
        int points = 0;
        QMetaObject::Connection stopper = connect(&s, &FreqSpectrumNotifier::changed, this, [&] {
            if (s.chartState == SpectrumChartState::running && ++points == 9)
                s.stopSpectrum(cs);
        });
        rack->bus.clearReceivedFrames();
        QCoro::waitFor(s.runSpectrum(cs, true, 25));
        disconnect(stopper);
        QCOMPARE(s.chartState, SpectrumChartState::finish);
        const QList<int> writes = writesTo(8);
        QVERIFY(writes.size() >= 9);
        QCOMPARE(writes.mid(0, 9),
                 (QList<int>{470000, 470000, 470025, 470050, 470075, 470100, 470000, 470000, 470025}));
        QVERIFY(!cs->isScanningSpectrum);
    }

    // A channel whose range was unknown when its state was prepared: one point, a run that
    // sends no frequency write and finishes at once.
    void unknownRangeRunsNothing()
    {
        FreqSpectrumNotifier &s = *unknownRange;
        QCOMPARE(s.spotList.size(), 1);
        QCOMPARE(s.spotList.first(), QPointF(0.0, FreqSpectrumNotifier::kUnmeasured));
        std::shared_ptr<TorvaChannelNotifier> cs = testBus().getChannelProvider(12);
        QVERIFY(cs);
        QCoro::waitFor(s.runSpectrum(cs, false, 25));
        QCOMPARE(s.chartState, SpectrumChartState::finish);
        QCOMPARE(writesTo(12), QList<int>{});
        QCOMPARE(s.spotList, (QList<QPointF>{QPointF(0.0, FreqSpectrumNotifier::kUnmeasured)}));
        QVERIFY(s.peakIndexList.isEmpty());
        QCOMPARE(s.cursorIndex, -1);
    }

    // Group 1 of the instrument 01 with the threshold of squelch level 2 (19.6 dBµV): the presets
    // under carriers are occupied, the others free. The busy address holds 01 throughout, the
    // threshold is the one taken at the start, and the instrument stays on the last preset.
    void analysis()
    {
        Prepared p = prepare(1);
        instrument = p.spectrum;
        FreqSpectrumNotifier &s = *p.spectrum;
        std::shared_ptr<TorvaChannelNotifier> cs = p.channelState;
        QCOMPARE(s.maxGroup, 2);
        QCOMPARE(cs->sqLevel, 2);
        QVERIFY(qFuzzyCompare(cs->sqThresholdDbuv, 19.6));

        QCoro::waitFor(s.setAnalysisGroup(1));
        QCOMPARE(s.analysisGroup, 1);
        QCOMPARE(s.totalChannel, 5);

        QSignalSpy busy(&testBus().exclusive(), &BusExclusiveSlot::changed);
        QList<int> busyDuring;
        QList<double> testedFrequencies;
        bool raised = false;
        QMetaObject::Connection watch = connect(&s, &FreqSpectrumNotifier::changed, this, [&] {
            if (s.analysisState != FreeChannelAnalysisState::analysing)
                return;
            busyDuring << testBus().exclusive().value();
            testedFrequencies << s.selectedFrequency;
            // A squelch change in the middle of the analysis must not move its threshold.
            if (!raised && s.foundChannels == 1) {
                raised = true;
                cs->setSqLevel(5, false);
            }
        });
        LogCapture log;
        const AnalysisResult result = QCoro::waitFor(s.analyzeFreeChannels(cs));
        const QStringList lines = log.stop();
        disconnect(watch);
        QCoro::waitFor(cs->setSqLevel(2, false));

        QCOMPARE(result, AnalysisResult::ok);
        QVERIFY(raised);
        QCOMPARE(s.analysisState, FreeChannelAnalysisState::finish);
        QCOMPARE(s.foundChannels, 3);
        QVERIFY(s.report);
        const AnalysisReport &r = *s.report;
        QCOMPARE(r.address, 1);
        QCOMPARE(r.group, 1);
        QCOMPARE(r.maxChannel, 5);
        QCOMPARE(int(r.model), int(TorvaModel::qir8));
        QCOMPARE(r.startFrequency, 470.0);
        QCOMPARE(r.endFrequency, 608.0);
        QCOMPARE(r.sqLevel, 2);
        QList<int> channels;
        QList<double> frequencies;
        for (const AnalyzedChannelInfo &info : r.freeChannels) {
            channels << info.channel;
            frequencies << info.frequency;
            QCOMPARE(info.assignedAddress, 0);
        }
        QCOMPARE(channels, (QList<int>{1, 3, 5}));
        QCOMPARE(kHzList(frequencies), (QList<int>{500000, 504000, 508000}));

        QCOMPARE(busy.size(), 2);
        QCOMPARE(busy.at(0), (QVariantList{0, 1}));
        QCOMPARE(busy.at(1), (QVariantList{1, 0}));
        QVERIFY(!busyDuring.isEmpty());
        QCOMPARE(QSet<int>(busyDuring.begin(), busyDuring.end()), QSet<int>{1});
        QVERIFY(testedFrequencies.contains(502.0));
        QCOMPARE(rack->bus.channel(1)->group, 1);
        QCOMPARE(rack->bus.channel(1)->channel, 5);
        QCOMPARE(s.selectedFrequency, 508.0);

        QStringList marks;
        for (const QString &t : LogCapture::texts(lines, "FreqSpectrumNotifier", "INFO")) {
            if (t.startsWith(QStringLiteral("1:")))
                marks << t.section(QLatin1Char(' '), 0, 1) + QLatin1Char(' ') + t.right(1);
        }
        QCOMPARE(marks, (QStringList{"1:1 500.0 ✅", "1:2 502.0 ❌", "1:3 504.0 ✅", "1:4 506.0 ❌", "1:5 508.0 ✅"}));
    }

    // Closing the dialog while the second found channel is checked: its reads complete, its
    // writes are skipped, and the upload ends with progress 1.
    void uploadStopped()
    {
        std::shared_ptr<FreqSpectrumNotifier> s = instrument;
        QVERIFY(s && s->report);
        for (AnalyzedChannelInfo &info : s->report->freeChannels)
            info.assignedAddress = 0;
        QMetaObject::Connection stopper = connect(s.get(), &FreqSpectrumNotifier::changed, this, [&] {
            if (s->isUploading && s->uploadProgress > 0)
                s->stopUploadReport();
        });
        QCoro::waitFor(s->uploadReport());
        disconnect(stopper);
        QVERIFY(!s->isUploading);
        QCOMPARE(s->uploadProgress, 1.0);
        QCOMPARE(rack->bus.channel(1)->channel, 1); // the instrument took the first free channel
        QCOMPARE(rack->bus.channel(2)->squelchLevel, 4);
        QCOMPARE(rack->bus.channel(2)->group, 1);
        QCOMPARE(rack->bus.channel(2)->channel, 1);
        QCOMPARE(framesTo(2, "DF"), 0);
        QVERIFY(framesTo(2, "IJ") > 0);
        QCOMPARE(framesTo(2, "H"), 1);
        QCOMPARE(framesTo(3, kUploadLetters), 0);
    }

    // Four matching channels (01, 02, 06, 07) and three free channels: 01, 02 and 06 get them in
    // found order, 07 ends the upload, 08 onwards are never visited; the other model is skipped
    // without a command, the other range after its range read, the other count after its count
    // read (and stays on channel 1 of the group).
    void upload()
    {
        std::shared_ptr<FreqSpectrumNotifier> s = instrument;
        QVERIFY(s && s->report);
        for (AnalyzedChannelInfo &info : s->report->freeChannels)
            info.assignedAddress = 0;
        QList<double> progress;
        QMetaObject::Connection watch = connect(s.get(), &FreqSpectrumNotifier::changed, this,
                                                [&] { progress << s->uploadProgress; });
        LogCapture log;
        QCoro::waitFor(s->uploadReport());
        const QStringList lines = log.stop();
        disconnect(watch);

        QList<int> assigned;
        for (const AnalyzedChannelInfo &info : s->report->freeChannels)
            assigned << info.assignedAddress;
        QCOMPARE(assigned, (QList<int>{1, 2, 6}));
        QList<double> expectedProgress;
        for (int j = 1; j <= 6; ++j)
            expectedProgress << double(j) / 11.0;
        expectedProgress << 1.0;
        QCOMPARE(progress, expectedProgress);
        QVERIFY(!s->isUploading);

        const auto preset = [this](int address) {
            return QList<int>{rack->bus.channel(address)->group, rack->bus.channel(address)->channel,
                              rack->bus.channel(address)->squelchLevel};
        };
        QCOMPARE(preset(1), (QList<int>{1, 1, 2}));
        QCOMPARE(preset(2), (QList<int>{1, 3, 2}));
        QCOMPARE(preset(6), (QList<int>{1, 5, 2}));
        QCOMPARE(preset(7), (QList<int>{1, 1, 2})); // switched to the group by its count read, no more
        QCOMPARE(preset(5).mid(0, 2), (QList<int>{1, 1}));
        QCOMPARE(preset(4).mid(0, 2), (QList<int>{1, 4}));
        QCOMPARE(framesTo(3, kUploadLetters), 0);
        QCOMPARE(framesTo(4, "DF"), 0);
        QCOMPARE(framesTo(7, "F"), 0);
        for (int a : {8, 9, 11, 12})
            QCOMPARE(framesTo(a, kUploadLetters), 0);

        const QStringList info = LogCapture::texts(lines, "FreqSpectrumNotifier", "INFO");
        QVERIFY(info.contains(QStringLiteral("03 model is different. TorvaModel.qir7")));
        QVERIFY(info.contains(QStringLiteral("04 start~end frequency is different. 500.0 ~ 600.0")));
        QVERIFY(info.contains(QStringLiteral("05 Gr:1 Max Channel is different. 4")));
        QVERIFY(info.contains(QStringLiteral("06 assing to CH 5")));
        QCOMPARE(info.filter(QRegularExpression(QStringLiteral("^Upload - "))).size(), 1);
        QCOMPARE(info.last(), QStringLiteral("Upload Report Finish"));
    }

    // Choosing group 2 (whose count must be read from the receiver) and then group 1 (known):
    // the late count of group 2 does not overwrite the count of the group now chosen.
    void lateCountOfAnEarlierGroupIsDropped()
    {
        std::shared_ptr<FreqSpectrumNotifier> s = instrument;
        QVERIFY(s);
        std::shared_ptr<TorvaChannel> channel = testBus().system().getChannel(1);
        QCOMPARE(channel->maxChannels.value(1), 0);
        QCoro::Task<void> earlier = s->setAnalysisGroup(2);
        QCoro::waitFor(s->setAnalysisGroup(1));
        QCoro::waitFor(std::move(earlier));
        QCOMPARE(channel->maxChannels.value(1), 3);
        QCOMPARE(s->analysisGroup, 1);
        QCOMPARE(s->totalChannel, 5);
    }

    // qir7: two curves with the same times; a second run appends and starts a new clock.
    void monitorDualAntenna()
    {
        auto m = FreqMonitorNotifier::create(&testBus());
        QCoro::waitFor(m->initWithAddress(3));
        QVERIFY(m->isDualAntenna);
        qsizetype stopAt = 3;
        QMetaObject::Connection stopper = connect(m.get(), &FreqMonitorNotifier::changed, this, [&] {
            if (m->chartState == SpectrumChartState::running && m->spotsA.size() >= stopAt)
                m->stopSpectrum();
        });
        QCoro::waitFor(m->runRfMonitor());
        QCOMPARE(m->chartState, SpectrumChartState::finish);
        QCOMPARE(m->spotsA.size(), 3);
        const double firstStart = m->startSeconds;
        stopAt = 5;
        QCoro::waitFor(m->runRfMonitor());
        disconnect(stopper);
        QVERIFY(m->startSeconds > firstStart);
        QCOMPARE(m->spotsA.size(), 5);
        QCOMPARE(m->spotsB.size(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(m->spotsA.at(i).x(), m->spotsB.at(i).x());
            if (i > 0)
                QVERIFY(m->spotsA.at(i).x() >= m->spotsA.at(i - 1).x());
            QVERIFY(std::abs(m->spotsA.at(i).y() - rack->bus.levelAt(502.0, 'A')) <= 1.0);
            QVERIFY(std::abs(m->spotsB.at(i).y() - rack->bus.levelAt(502.0, 'B')) <= 1.0);
        }
        QVERIFY(m->spotsA.at(3).x() >= m->startSeconds);
        QCOMPARE(m->selectedIndex, 4);
        QCOMPARE(m->selectedSeconds, m->spotsA.at(4).x());
        QCOMPARE(m->latestSeconds, m->spotsA.at(4).x());

        m->clearSpectrum();
        QVERIFY(m->spotsA.isEmpty() && m->spotsB.isEmpty());
        QCOMPARE(m->selectedIndex, -1);
        QCOMPARE(m->chartState, SpectrumChartState::none);
    }

    // qir8: one curve with the stronger antenna; on the floor (a negative reading) it records 0.
    void monitorSingleCurve_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<double>("frequency");
        QTest::newRow("on a carrier, B stronger") << 4 << 506.0;
        QTest::newRow("on the floor") << 7 << 500.0;
    }
    void monitorSingleCurve()
    {
        QFETCH(int, address);
        QFETCH(double, frequency);
        QCOMPARE(rack->bus.channel(address)->frequency, frequency);
        auto m = FreqMonitorNotifier::create(&testBus());
        QCoro::waitFor(m->initWithAddress(address));
        QVERIFY(!m->isDualAntenna);
        QMetaObject::Connection stopper = connect(m.get(), &FreqMonitorNotifier::changed, this, [&] {
            if (m->chartState == SpectrumChartState::running && m->spotsA.size() >= 2)
                m->stopSpectrum();
        });
        QCoro::waitFor(m->runRfMonitor());
        disconnect(stopper);
        QCOMPARE(m->spotsA.size(), 2);
        QVERIFY(m->spotsB.isEmpty());
        const double expected = std::max(0.0, strongestAt(frequency));
        for (const QPointF &pt : m->spotsA) {
            QVERIFY(pt.y() >= 0);
            QVERIFY2(std::abs(pt.y() - expected) <= 1.0, qPrintable(QString::number(pt.y())));
        }
    }

    // A clock that moves 2 s per reading: the first clean-up (30 s after the start) finds nothing
    // older than 30 s; the lists then grow to almost 60 s, and the next clean-up leaves the last
    // 30 s.
    void monitorPruning()
    {
        auto m = FreqMonitorNotifier::create(&testBus());
        QCoro::waitFor(m->initWithAddress(3));
        qint64 calls = 0;
        const qint64 base = 1'700'000'000'000'000;
        m->nowMicros = [&calls, base] { return base + 2'000'000 * calls++; };
        struct Seen {
            double latest;
            double oldest;
            qsizetype count;
        };
        QList<Seen> seen;
        bool sameLength = true;
        QMetaObject::Connection watch = connect(m.get(), &FreqMonitorNotifier::changed, this, [&] {
            if (m->chartState != SpectrumChartState::running || m->spotsA.isEmpty())
                return;
            if (!seen.isEmpty() && seen.last().latest == m->latestSeconds - m->startSeconds)
                return; // a notification without a new sample
            seen << Seen{m->latestSeconds - m->startSeconds, m->spotsA.first().x() - m->startSeconds, m->spotsA.size()};
            sameLength = sameLength && m->spotsB.size() == m->spotsA.size();
            if (m->latestSeconds - m->startSeconds >= 62)
                m->stopSpectrum();
        });
        QCoro::waitFor(m->runRfMonitor());
        disconnect(watch);

        QVERIFY(sameLength);
        QCOMPARE(seen.size(), 31); // readings at 2, 4, ..., 62 s
        for (const Seen &s : seen) {
            if (s.latest < 60) {
                QCOMPARE(s.oldest, 2.0); // nothing pruned, up to 29 samples spanning 56 s
                QCOMPARE(s.count, qsizetype(s.latest / 2));
            } else {
                QCOMPARE(s.oldest, 30.0); // the last 30 s
            }
        }
        QCOMPARE(seen.at(28).count, 29);      // at 58 s
        QCOMPARE(seen.at(29).count, 16);      // at 60 s: 30, 32, ..., 60
        QCOMPARE(seen.at(30).count, 17);      // at 62 s
    }
};

QTEST_GUILESS_MAIN(TestAnalysisSim)
#include "test_analysis_sim.moc"
