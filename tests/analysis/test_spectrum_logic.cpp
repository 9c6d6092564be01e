// The spectrum state's arithmetic without a bus: the point table, where a measured point lands
// (and which slots a wide step fills), the peak ranking, and the operations that must change
// nothing when there is no channel to work with.

#include "channel/log_capture.h"
#include "providers/free_channel_analysis.h"
#include "providers/freq_monitor_notifier.h"
#include "providers/freq_spectrum_notifier.h"
#include "providers/torva_channel_notifier.h"
#include "providers/bus_session.h"

#include <QtTest>

#include <qcoro/qcorotask.h>

namespace {

// The level every slot of a fresh table holds until a measurement lands in it; the peak rows also
// use it to show that unmeasured points never rank.
constexpr double U = FreqSpectrumNotifier::kUnmeasured;

// The range is set before _createSpotList because the table is built from start and end. The
// session is null unless a test passes one; withoutAChannel passes an empty session so the address
// cannot be found.
std::shared_ptr<FreqSpectrumNotifier> spectrumOver(double start, double end, BusSession *session = nullptr)
{
    auto s = FreqSpectrumNotifier::create(session);
    s->startFrequency = start;
    s->endFrequency = end;
    s->spotList = s->_createSpotList();
    return s;
}

// Pulls out the y values so a whole table's levels compare as one list. storingPoints calls it as
// ::levels because its fetched column is also named levels and hides it.
QList<double> levels(const QList<QPointF> &points)
{
    QList<double> out;
    for (const QPointF &p : points)
        out << p.y();
    return out;
}

// Lays the levels on the 25 kHz raster from 470.000 MHz, so index i sits at 470.000 + 0.025 * i;
// index 4, for example, is at 470.100.
QList<QPointF> pointsWithLevels(const QList<double> &ys)
{
    QList<QPointF> out;
    for (qsizetype i = 0; i < ys.size(); ++i)
        out << QPointF(470.0 + 0.025 * double(i), ys.at(i));
    return out;
}

} // namespace

// Each _data function feeds its same-named slot row by row, and cleanup-free slots build their own
// notifiers, so no state carries from one test to the next.
class TestSpectrumLogic : public QObject {
    Q_OBJECT

private slots:
    // The count is the span in 25 kHz steps plus one: 470 to 608 is 138000 kHz / 25 = 5520, giving
    // 5521 points. 470.040 spans 40 kHz, and 40 / 25 truncates to 1, so there are two slots and
    // the last one is at 470.025. An unknown range of 0 to 0 still yields one slot.
    void pointTable_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("lastX");
        QTest::newRow("470-608") << 470.0 << 608.0 << 5521 << 608.0;
        QTest::newRow("range unknown") << 0.0 << 0.0 << 1 << 0.0;
        QTest::newRow("470.000-470.100") << 470.0 << 470.1 << 5 << 470.1;
        QTest::newRow("470.000-470.300") << 470.0 << 470.3 << 13 << 470.3;
        QTest::newRow("end off the raster") << 470.0 << 470.040 << 2 << 470.025;
    }
    // x values are compared through toKHz, so sums such as 470.0 + 0.025 * i compare as whole kHz
    // rather than as raw doubles.
    void pointTable()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(int, count);
        QFETCH(double, lastX);
        auto s = spectrumOver(start, end);
        QCOMPARE(s->spotList.size(), count);
        QCOMPARE(s->spotList.first().x(), start);
        QCOMPARE(TorvaChannelNotifier::toKHz(s->spotList.last().x()), TorvaChannelNotifier::toKHz(lastX));
        for (int i = 0; i < count; ++i) {
            QCOMPARE(s->spotList.at(i).y(), U);
            QCOMPARE(TorvaChannelNotifier::toKHz(s->spotList.at(i).x()), TorvaChannelNotifier::toKHz(start) + 25 * i);
        }
    }

    // Points stored one after another into the 470.000-470.300 table (13 slots): the slot each
    // answers, and the level and x every slot holds afterwards.
    void storingPoints_data()
    {
        QTest::addColumn<QList<double>>("frequencies");
        QTest::addColumn<QList<double>>("strengths");
        QTest::addColumn<int>("step");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QList<double>>("levels");
        QTest::addColumn<QList<double>>("xs");

        // A step covers step / 25 slots from the answered one: 125 kHz fills five slots with the
        // point's level and x. 470.250 lands in slot 10 and fills 10 to 12, because the table ends
        // there. 470.300 then overwrites slot 12 with 40 and its own x.
        QTest::newRow("125 kHz with the end point")
            << QList<double>{470.000, 470.125, 470.250, 470.300} << QList<double>{10, 20, 30, 40} << 125
            << QList<int>{0, 5, 10, 12}
            << QList<double>{10, 10, 10, 10, 10, 20, 20, 20, 20, 20, 30, 30, 40}
            << QList<double>{470.0, 470.0, 470.0, 470.0, 470.0, 470.125, 470.125, 470.125, 470.125, 470.125,
                             470.25, 470.25, 470.3};
        // (470.050 - 470.000) / 25 kHz = slot 2; a 25 kHz step fills just that slot.
        QTest::newRow("25 kHz fills only its own slot")
            << QList<double>{470.050} << QList<double>{7} << 25 << QList<int>{2}
            << QList<double>{U, U, 7, U, U, U, U, U, U, U, U, U, U}
            << QList<double>{470.0, 470.025, 470.05, 470.075, 470.1, 470.125, 470.15, 470.175, 470.2, 470.225,
                             470.25, 470.275, 470.3};
        // 50 kHz covers two slots: 470.000 fills slots 0 and 1, and 470.050 fills slots 2 and 3.
        QTest::newRow("50 kHz fills one more")
            << QList<double>{470.000, 470.050} << QList<double>{3, 4} << 50 << QList<int>{0, 2}
            << QList<double>{3, 3, 4, 4, U, U, U, U, U, U, U, U, U}
            << QList<double>{470.0, 470.0, 470.05, 470.05, 470.1, 470.125, 470.15, 470.175, 470.2, 470.225,
                             470.25, 470.275, 470.3};
        // An offset of 49 kHz / 25 = 1.96, which truncates to slot 1. That slot takes the measured
        // x 470.049, not the raster's 470.025.
        QTest::newRow("off the raster: slot truncated")
            << QList<double>{470.049} << QList<double>{5} << 25 << QList<int>{1}
            << QList<double>{U, 5, U, U, U, U, U, U, U, U, U, U, U}
            << QList<double>{470.0, 470.049, 470.05, 470.075, 470.1, 470.125, 470.15, 470.175, 470.2, 470.225,
                             470.25, 470.275, 470.3};
        // A table built for an earlier, narrower range, and a frequency below the start: nothing
        // is stored and the answer is no slot.
        QTest::newRow("beyond the table")
            << QList<double>{470.325, 471.0} << QList<double>{9, 9} << 100 << QList<int>{-1, -1}
            << QList<double>(13, U)
            << QList<double>{470.0, 470.025, 470.05, 470.075, 470.1, 470.125, 470.15, 470.175, 470.2, 470.225,
                             470.25, 470.275, 470.3};
        // A negative offset answers -1 and stores nothing, however wide the step.
        QTest::newRow("below the start")
            << QList<double>{469.975, 469.0} << QList<double>{9, 9} << 125 << QList<int>{-1, -1}
            << QList<double>(13, U)
            << QList<double>{470.0, 470.025, 470.05, 470.075, 470.1, 470.125, 470.15, 470.175, 470.2, 470.225,
                             470.25, 470.275, 470.3};
    }
    // Each row starts from a fresh 13-slot table and stores its points in order, so a later point
    // overwrites slots that an earlier wide step filled.
    void storingPoints()
    {
        QFETCH(QList<double>, frequencies);
        QFETCH(QList<double>, strengths);
        QFETCH(int, step);
        QFETCH(QList<int>, answers);
        QFETCH(QList<double>, levels);
        QFETCH(QList<double>, xs);
        auto s = spectrumOver(470.0, 470.3);
        QList<int> answered;
        for (qsizetype i = 0; i < frequencies.size(); ++i)
            answered << s->_updateFrequencyStrength(frequencies.at(i), strengths.at(i), step);
        QCOMPARE(answered, answers);
        QCOMPARE(::levels(s->spotList), levels);
        QCOMPARE(s->spotList.size(), xs.size());
        for (qsizetype i = 0; i < xs.size(); ++i)
            QCOMPARE(TorvaChannelNotifier::toKHz(s->spotList.at(i).x()), TorvaChannelNotifier::toKHz(xs.at(i)));
    }

    // The lookup matches a slot's x, tolerating the tiny excess in 470.12500000001. 470.31 lies
    // past slot 12 and so answers -1.
    void findingSlots()
    {
        auto s = spectrumOver(470.0, 470.3);
        QCOMPARE(s->_findSpotListIndexWithFrequency(470.125), 5);
        QCOMPARE(s->_findSpotListIndexWithFrequency(470.12500000001), 5);
        QCOMPARE(s->_findSpotListIndexWithFrequency(470.3), 12);
        QCOMPARE(s->_findSpotListIndexWithFrequency(470.31), -1);
        // After a 100 kHz step the skipped slots carry the measured frequency's x.
        s->_updateFrequencyStrength(470.0, 12, 100);
        QCOMPARE(s->_findSpotListIndexWithFrequency(470.0), 0);
        QCOMPARE(s->_findSpotListIndexWithFrequency(470.025), -1);
        QCOMPARE(s->_findSpotListIndexWithFrequency(470.1), 4);
    }

    // Traced on the first row: 10 at the left edge stands above 2, the 7, 7 top counts once at
    // index 2, and 9 ends the table. Ranked by level 7, 9, 10, that gives 2, 5, 0. A plateau
    // touching the left edge does not count, and -0.5 is a local top but below zero, so it is not
    // a peak.
    void peaks_data()
    {
        QTest::addColumn<QList<double>>("levels");
        QTest::addColumn<QList<int>>("peaks"); // weakest first; equal levels in any order
        QTest::newRow("10 2 7 7 1 9") << QList<double>{10, 2, 7, 7, 1, 9} << QList<int>{2, 5, 0};
        QTest::newRow("flat left edge") << QList<double>{5, 5, 3} << QList<int>{};
        QTest::newRow("flat top counts once, leftmost") << QList<double>{3, 5, 5, 2} << QList<int>{1};
        QTest::newRow("wide-step plateau") << QList<double>{1, 8, 8, 8, 8, 2, 2, 2, 2, 6} << QList<int>{9, 1};
        QTest::newRow("rising to the end") << QList<double>{1, 2, 3} << QList<int>{2};
        QTest::newRow("unmeasured are never peaks") << QList<double>{U, U, U, U} << QList<int>{};
        QTest::newRow("between unmeasured") << QList<double>{U, 4, U, U} << QList<int>{1};
        QTest::newRow("zero counts, below zero does not")
            << QList<double>{0, -1, -0.5, -2, 0, U} << QList<int>{0, 4};
        QTest::newRow("equal levels") << QList<double>{8, 1, 8, 1, 3} << QList<int>{4, 0, 2};
    }
    // The indices are compared as a set because equal levels may rank either way. The order is
    // then checked as non-decreasing, and the last index must hold the strongest expected level.
    void peaks()
    {
        QFETCH(QList<double>, levels);
        QFETCH(QList<int>, peaks);
        auto s = FreqSpectrumNotifier::create();
        const QList<QPointF> points = pointsWithLevels(levels);
        s->_updatePeakIndexMap(points);
        QCOMPARE(s->peakIndexList.size(), peaks.size());
        QCOMPARE(QSet<int>(s->peakIndexList.begin(), s->peakIndexList.end()), QSet<int>(peaks.begin(), peaks.end()));
        for (qsizetype i = 0; i + 1 < s->peakIndexList.size(); ++i)
            QVERIFY(points.at(s->peakIndexList.at(i)).y() <= points.at(s->peakIndexList.at(i + 1)).y());
        if (!peaks.isEmpty())
            QCOMPARE(points.at(s->peakIndexList.last()).y(), points.at(peaks.last()).y());
    }

    // The two-point and one-point tables leave the list from the three-point table in place; {30,
    // 1} alone would otherwise give index 0.
    void shortTablesKeepThePeaks()
    {
        auto s = FreqSpectrumNotifier::create();
        s->_updatePeakIndexMap(pointsWithLevels({1, 9, 2}));
        QCOMPARE(s->peakIndexList, QList<int>{1});
        s->_updatePeakIndexMap(pointsWithLevels({30, 1}));
        QCOMPARE(s->peakIndexList, QList<int>{1});
        s->_updatePeakIndexMap(pointsWithLevels({30}));
        QCOMPARE(s->peakIndexList, QList<int>{1});
    }

    // 470.05 with a 25 kHz step sits in slot 2, so the peak list is {2}. Clearing resets levels,
    // selection, cursor, seconds and chart state, keeps that peak list, and emits changed once.
    void clearKeepsPeaksAndResetsTheRest()
    {
        auto s = spectrumOver(470.0, 470.1);
        s->_updateFrequencyStrength(470.05, 20, 25);
        s->_updatePeakIndexMap(s->spotList);
        s->selectedFrequency = 470.05;
        s->selectedStrength = 20;
        s->cursorIndex = 2;
        s->spectrumUsedSeconds = 9;
        s->chartState = SpectrumChartState::finish;
        QSignalSpy changed(s.get(), &FreqSpectrumNotifier::changed);
        s->clearSpectrum();
        QCOMPARE(::levels(s->spotList), QList<double>(5, U));
        QCOMPARE(s->selectedFrequency, 0.0);
        QCOMPARE(s->selectedStrength, U);
        QCOMPARE(s->cursorIndex, -1);
        QCOMPARE(s->spectrumUsedSeconds, 0);
        QCOMPARE(s->chartState, SpectrumChartState::none);
        QCOMPARE(s->peakIndexList, QList<int>{2});
        QCOMPARE(changed.size(), 1);
    }

    // Without a found channel at the address nothing can be retuned, measured or analysed: the
    // operations log and leave every field as it was.
    void withoutAChannel()
    {
        // A session with nothing found: no channel at address 42.
        BusSession session;
        // The stored point and the selection are set before the calls so that the checks can show
        // they stay as they were.
        auto s = spectrumOver(470.0, 470.1, &session);
        s->address = 42;
        s->_updateFrequencyStrength(470.05, 20, 25);
        s->cursorIndex = 4;
        s->selectedFrequency = 470.1;
        s->selectedStrength = 3;
        LogCapture log;
        QCoro::waitFor(s->selectSpotOnChart(2));
        QCoro::waitFor(s->selectFrequency(470.075));
        QCoro::waitFor(s->goTopPeak());
        QCoro::waitFor(s->runSpectrum(nullptr, false, 25));
        // A null provider and a provider made from an empty weak_ptr fail at different steps, each
        // with its own warning, and both answer error.
        const AnalysisResult noState = QCoro::waitFor(s->analyzeFreeChannels(nullptr));
        auto orphan = TorvaChannelNotifier::create(std::weak_ptr<TorvaChannel>());
        const AnalysisResult noChannel = QCoro::waitFor(s->analyzeFreeChannels(orphan));
        // With no analysis report the upload only warns, and isUploading stays false.
        QCoro::waitFor(s->uploadReport());
        auto monitor = FreqMonitorNotifier::create();
        monitor->address = 42;
        QCoro::waitFor(monitor->runRfMonitor());
        const QStringList lines = log.stop();

        QCOMPARE(s->cursorIndex, 4);
        QCOMPARE(s->selectedFrequency, 470.1);
        QCOMPARE(s->selectedStrength, 3.0);
        QCOMPARE(s->chartState, SpectrumChartState::none);
        QCOMPARE(noState, AnalysisResult::error);
        QCOMPARE(noChannel, AnalysisResult::error);
        QCOMPARE(s->analysisState, FreeChannelAnalysisState::none);
        // exclusive() still reads 0 after every failed call.
        QCOMPARE(session.exclusive().value(), 0);
        QVERIFY(!s->isUploading);
        QCOMPARE(monitor->chartState, SpectrumChartState::none);

        // The warnings come in the order of the calls: three runSpectrum lines from the calls
        // before the analysis, one for each failed analysis, then the upload's missing report.
        QCOMPARE(LogCapture::texts(lines, QStringLiteral("FreqSpectrumNotifier"), QStringLiteral("WARNING")),
                 (QStringList{QStringLiteral("runSpectrum, but cannot get channel."),
                              QStringLiteral("runSpectrum, but cannot get channel."),
                              QStringLiteral("runSpectrum, but cannot get channel."),
                              QStringLiteral("analyzeFreeChannels, cannot get Channel Provider"),
                              QStringLiteral("analyzeFreeChannels, cannot get Channel."),
                              QStringLiteral("uploadReport - NO Analysis Report")}));
        QCOMPARE(LogCapture::texts(lines, QStringLiteral("FreqMonitorNotifier"), QStringLiteral("WARNING")),
                 QStringList{QStringLiteral("runRfMonitor, but cannot get channel.")});
        QVERIFY(LogCapture::texts(lines, QStringLiteral("FreqSpectrumNotifier"), QStringLiteral("DEBUG"))
                    .contains(QStringLiteral("42 peaks is empty")));
    }

    // An index inside spotsA selects that point and takes its x as the seconds. -1 and the length
    // 3 fall outside the list, so the earlier selection, index 2 at 12.0 seconds, stays.
    void monitorSelection_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("selected");
        QTest::addColumn<double>("seconds");
        QTest::newRow("inside") << 1 << 1 << 11.5;
        QTest::newRow("minus one") << -1 << 2 << 12.0;
        QTest::newRow("the length") << 3 << 2 << 12.0;
    }
    void monitorSelection()
    {
        QFETCH(int, index);
        QFETCH(int, selected);
        QFETCH(double, seconds);
        auto m = FreqMonitorNotifier::create();
        m->spotsA = {QPointF(11.0, 3), QPointF(11.5, 4), QPointF(12.0, 5)};
        m->selectedIndex = 2;
        m->selectedSeconds = 12.0;
        QCoro::waitFor(m->selectSpotOnChart(index));
        QCOMPARE(m->selectedIndex, selected);
        QCOMPARE(m->selectedSeconds, seconds);
    }
};

// Runs the slots without a GUI application; the .moc include supplies the meta-object code for a
// Q_OBJECT class declared in a .cpp file.
QTEST_GUILESS_MAIN(TestSpectrumLogic)
#include "test_spectrum_logic.moc"
