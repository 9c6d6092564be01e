// The Frequency Analysis tab as a user drives it, with the real widgets against the simulated
// rack over a real loopback TCP port, after a real scan: sweeps and the chart, peaks, taps, the
// leaving guards, the peak-hold trace, export, the free-channel analysis and upload dialog, and
// the RF-level monitor screen.

#include "my_uikits/circular_button.h"
#include "my_uikits/qm_address_label.h"
#include "my_uikits/qm_auto_dismiss_dialog.h"
#include "my_uikits/qm_color_bg_label.h"
#include "my_uikits/qm_snack_bar.h"
#include "my_uikits/qm_switch.h"
#include "my_uikits/qm_theme.h"
#include "my_uikits/qm_vertical_interval_progress_bar.h"
#include "providers/freq_monitor_notifier.h"
#include "providers/freq_spectrum_notifier.h"
#include "providers/imd_coordinator.h"
#include "providers/spectrum_scan_file.h"
#include "providers/torva_channel_notifier.h"
#include "providers/bus_session.h"
#include "harness/sim_rack_fixture.h"
#include "harness/ui_state_fixture.h"
#include "torva_connect/torva_wireless_system.h"
#include "utils/torva_helper.h"
#include "views/coordinate_dialog.h"
#include "views/free_channel_upload_dialog.h"
#include "views/freq_monitor_chart.h"
#include "views/freq_monitor_home.h"
#include "views/freq_spectrum_chart.h"
#include "views/freq_spectrum_home.h"
#include "views/frequency_analysis_page.h"
#include "views/home_page.h"
#include "views/receiver_scanner_data_source.h"
#include "views/receiver_scanner_view.h"
#include "views/spectrum_file_bar.h"
#include "views/torva_symbol_painter.h"

#include <QAreaSeries>
#include <QApplication>
#include <QCategoryAxis>
#include <QChartView>
#include <QHeaderView>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QTableWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include <cmath>

using namespace OmbrevoSim;

namespace {

// 01, 02, 03, 06: qir8, 500-512 MHz, the same plan: the instrument and three receivers that
// match it (06, found last, finds no free channel left). Group 1 is 500, 502, 504, 506, 508 MHz; carriers sit on 502 and 506, so 500, 504 and 508
// are free at squelch 2 (19.6 dBµV). The strongest carrier is at 509.350.
// 04: qir7 (dual antenna), same range. 05: qir8 of another range (never written by an upload).
const char *const kRack = R"({
  "name": "analysis page tests", "seed": 5,
  "timing": {"delayScale": 0},
  "environment": {"noiseFloor": -10, "ripple": 0, "jitter": 0,
    "carriers": [{"frequency": 502.0, "level": 35, "levelB": 32, "width": 200},
                 {"frequency": 506.0, "level": 28, "levelB": 30, "width": 200},
                 {"frequency": 509.35, "level": 42, "levelB": 40, "width": 200}]},
  "receivers": [
    {"name": "MATCH", "model": "qir8", "modelText": "8D4", "firmware": "2.05", "range": [500.0, 512.0],
     "plan": [[500.0, 502.0, 504.0, 506.0, 508.0], [510.0, 511.0]], "squelch": [2, 5],
     "transmitter": {"on": false},
     "channels": [{"address": 1}, {"address": 2, "group": 2, "channel": 1}, {"address": 3},
                  {"address": 6, "group": 1, "channel": 2}]},
    {"name": "ANALOG", "model": "qir7", "modelText": "7A1", "firmware": "1.10", "range": [500.0, 512.0],
     "plan": [[500.0, 502.0, 504.0, 506.0, 508.0]], "transmitter": {"on": false},
     "channels": [{"address": 4, "group": 1, "channel": 2}]},
    {"name": "OTHER", "model": "qir8", "modelText": "8D4", "firmware": "2.05", "range": [470.0, 608.0],
     "plan": [[500.0, 502.0, 504.0, 506.0, 508.0]], "transmitter": {"on": false},
     "channels": [{"address": 5}]}
  ]
})";

constexpr double kStrongest = 509.35;

int kHz(double mhz) { return TorvaChannelNotifier::toKHz(mhz); }

template <typename T>
T *find(QWidget *root, const QString &name)
{
    T *w = root->findChild<T *>(name);
    if (!w)
        qWarning("no widget named %s", qPrintable(name));
    return w;
}

// The snack bar on screen, if any.
QString snackText(QWidget *window)
{
    for (QLabel *l : window->findChildren<QLabel *>(QStringLiteral("QmSnackBarText")))
        if (l->isVisible())
            return l->text();
    return QString();
}

// The texts under root (visible labels, buttons, grid headers, chart axis labels) of which some
// character would come out as an empty box with the installed fonts.
QStringList unrenderableTexts(QWidget *root)
{
    QStringList bad;
    auto check = [&bad](const QString &text, const QFont &font) {
        if (!text.isEmpty() && !QmTheme::canRender(text, font))
            bad << text;
    };
    for (QLabel *l : root->findChildren<QLabel *>())
        if (l->isVisible())
            check(l->text(), l->font());
    for (QAbstractButton *b : root->findChildren<QAbstractButton *>())
        if (b->isVisible())
            check(b->text(), b->font());
    for (QTableView *t : root->findChildren<QTableView *>()) {
        if (!t->isVisible())
            continue;
        for (int c = 0; c < t->model()->columnCount(); ++c) {
            const QVariant font = t->model()->headerData(c, Qt::Horizontal, Qt::FontRole);
            check(t->model()->headerData(c, Qt::Horizontal).toString(),
                  font.isValid() ? font.value<QFont>() : t->horizontalHeader()->font());
        }
    }
    for (QChartView *v : root->findChildren<QChartView *>()) {
        if (!v->isVisible())
            continue;
        for (QAbstractAxis *axis : v->chart()->axes())
            if (auto *categories = qobject_cast<QCategoryAxis *>(axis))
                for (const QString &label : categories->categoriesLabels())
                    check(label, categories->labelsFont());
    }
    return bad;
}

// A line as the chart draws it when it fits the plot: unmeasured points on the plot's floor.
QList<QPointF> drawnAsFloored(QList<QPointF> points)
{
    for (QPointF &p : points)
        if (p.y() == FreqSpectrumNotifier::kUnmeasured)
            p.setY(FreqSpectrumChart::kFloorDbuv);
    return points;
}

} // namespace

class TestFreqAn : public QObject {
    Q_OBJECT

    std::unique_ptr<SimRackFixture> rack;
    SimBus *bus = nullptr;
    std::unique_ptr<HomePage> home;
    FrequencyAnalysisPage *page = nullptr;
    QTemporaryDir dir;

    FreqSpectrumHome *spectrumHome() const { return page->spectrumHome(); }
    std::shared_ptr<FreqSpectrumNotifier> spectrum(int address) const { return testBus().getSpectrumProvider(address); }
    QPushButton *button(const QString &name) const { return find<QPushButton>(home.get(), name); }
    QString labelText(const QString &name) const { return find<QLabel>(home.get(), name)->text(); }

    // Frames sent to address since the last clear; with letters, only those command letters.
    int framesTo(int address, const QByteArray &letters = QByteArray()) const
    {
        const QByteArray a = QStringLiteral("%1").arg(address, 2, 10, QLatin1Char('0')).toLatin1();
        int n = 0;
        for (const QByteArray &f : bus->receivedFrames())
            if (f.mid(1, 2) == a && (letters.isEmpty() || (f.size() > 3 && letters.contains(f.at(3)))))
                ++n;
        return n;
    }

    // Picks the channel in the scanner list and waits until the screens are prepared for it.
    void pick(int address)
    {
        if (testUi().selectedAddress.value() != address) {
            QTableView *grid = page->scannerView()->grid();
            const int row = page->scannerView()->dataSource()->indexOfAddress(address);
            QVERIFY(row >= 0);
            const QRect cell = grid->visualRect(grid->model()->index(row, 1));
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
            QTRY_COMPARE(testUi().selectedAddress.value(), address);
        }
        QTRY_COMPARE(spectrum(address)->address, address);
        QTRY_VERIFY(spectrum(address)->spotList.size() > 1);
        QTRY_VERIFY(testBus().getChannelProvider(address)->sqLevel >= 0);
    }

    void chooseStep(int kHzStep)
    {
        button(QStringLiteral("SpectrumStep%1").arg(kHzStep))->click();
        QCOMPARE(spectrumHome()->getSelectedStepValue(), kHzStep);
    }

    void waitUntilFinished(int address)
    {
        QTRY_COMPARE_WITH_TIMEOUT(spectrum(address)->chartState, SpectrumChartState::finish, 20000);
        QTest::qWait(100); // the run's listener leaves 50 ms after the end
    }

    void sweepOnce(int address, int step)
    {
        pick(address);
        chooseStep(step);
        button(QStringLiteral("SpectrumModeSingle"))->click();
        button(QStringLiteral("SpectrumRunButton"))->click();
        waitUntilFinished(address);
    }

    void waitForSnackToEnd() { QTRY_VERIFY_WITH_TIMEOUT(!QmSnackBar::isShowing(home.get()), 5000); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        rack = std::make_unique<SimRackFixture>(QByteArray(kRack));
        bus = &rack->bus;
        QVERIFY(rack->scan());
        QCOMPARE(testBus().foundAddressList(), (QList<int>{1, 2, 3, 4, 5, 6}));

        home = std::make_unique<HomePage>(testBus(), testUi());
        page = new FrequencyAnalysisPage(testBus(), testUi(), [this](int index) { home->setHomeTabIndex(index); });
        home->setTabPage(HomePage::frequencyAnalysis, page);
        home->resize(1400, 830);
        home->setHomeTabIndex(HomePage::frequencyAnalysis);
        home->show();
        QVERIFY(QTest::qWaitForWindowExposed(home.get()));
        QCOMPARE(testUi().homeTab.value(), 1);
    }

    void cleanupTestCase()
    {
        for (int a : {1, 4})
            testBus().getRfMonitorProvider(a)->stopSpectrum();
        home.reset();
        QTest::qWait(500); // the screens' last preparations finish on the bus
        renewTestUi();
    }

    void init()
    {
        bus->setDelayScale(0);
        waitForSnackToEnd();
        bus->clearReceivedFrames();
    }

    // The small pieces of text and colour the charts are drawn with.
    void formatting()
    {
        QCOMPARE(FreqSpectrumChart::elapsedText(75), QStringLiteral("01:15"));
        QCOMPARE(FreqSpectrumChart::elapsedText(3600), QStringLiteral("60:00"));
        QCOMPARE(FreqMonitorHome::formatSecondsToMinutesAndSeconds(75), QStringLiteral("01:15"));
        QCOMPARE(FreqSpectrumChart::leftLabel(20.7), QStringLiteral("10"));
        QCOMPARE(FreqSpectrumChart::leftLabel(30), QString());
        QCOMPARE(TorvaSymbolPainter(QColor(0xFF4AE6FA)).colour(), QColor(0x2C, 0x8A, 0x96));
        QCOMPARE(TorvaSymbolPainter().colour(), QColor(0, 153, 0));
        QCOMPARE(TorvaSymbolPainter(QColor(0xFF4AE6FA)), TorvaSymbolPainter(QColor(0xFF4AE6FA)));

        // The 30-second window grows, then scrolls; labels every 5 s from the run's start.
        QCOMPARE(FreqMonitorChart::windowFor(100, 112), (QPair<double, double>(100, 130)));
        QCOMPARE(FreqMonitorChart::windowFor(100, 175.5), (QPair<double, double>(145.5, 175.5)));
        QStringList texts;
        for (const auto &l : FreqMonitorChart::bottomLabels(145.5, 175.5, 100))
            texts << l.second;
        QCOMPARE(texts, (QStringList{QStringLiteral("00:50"), QStringLiteral("00:55"), QStringLiteral("01:00"),
                                     QStringLiteral("01:05"), QStringLiteral("01:10"), QStringLiteral("01:15")}));
    }

    // What the curve is drawn with: unmeasured levels (-999) just under the plot's floor, and a
    // sweep of more points than the plot has pixel columns thinned to each column's lowest and
    // highest point, so a redraw costs the same whatever the sweep's length.
    void curveEnvelope()
    {
        using C = FreqSpectrumChart;
        // Few points: all kept, unmeasured ones floored.
        const QList<QPointF> few{{500.0, 12.5}, {500.025, -999}, {500.05, 30}};
        QCOMPARE(C::envelope(few, 1000), (QList<QPointF>{{500.0, 12.5}, {500.025, C::kFloorDbuv}, {500.05, 30}}));

        // A full sweep on 100 columns: a carrier of one point and a gap of one unmeasured point
        // inside a noise floor of 3-5 dBuV survive; the ends stay; x keeps ascending.
        QList<QPointF> sweep;
        for (int k = 0; k <= 5520; ++k)
            sweep << QPointF(470.0 + k * 0.025, 3.0 + (k % 7) * 0.3);
        sweep[2000].setY(48.0);
        sweep[4000].setY(-999);
        const QList<QPointF> drawn = C::envelope(sweep, 100);
        QVERIFY2(drawn.size() <= 2 * 100 + 2, qPrintable(QString::number(drawn.size())));
        QCOMPARE(drawn.first(), sweep.first());
        QCOMPARE(drawn.last(), sweep.last());
        QVERIFY(drawn.contains(sweep[2000]));
        QVERIFY(drawn.contains(QPointF(sweep[4000].x(), C::kFloorDbuv)));
        double highest = 0;
        for (qsizetype i = 0; i < drawn.size(); ++i) {
            highest = qMax(highest, drawn[i].y());
            QVERIFY(drawn[i].y() >= C::kFloorDbuv);
            if (i > 0)
                QVERIFY(drawn[i].x() > drawn[i - 1].x());
        }
        QCOMPARE(highest, 48.0);
    }

    // The area under the curve, one rectangle per pixel column from the curve's highest point over
    // it down to the floor: a spike inside a column lifts that column only, a segment over several
    // columns is followed along its slope, equal neighbours merge, points off the plot add nothing.
    void fillUnderTheCurve_data()
    {
        QTest::addColumn<QList<QPointF>>("curve");
        QTest::addColumn<QList<QRectF>>("expected");
        QTest::newRow("flat, merged") << QList<QPointF>{{10, 80}, {14, 80}}
                                      << QList<QRectF>{{10, 80, 4, 20}};
        QTest::newRow("spike in one column")
            << QList<QPointF>{{10, 90}, {11.2, 90}, {11.5, 20}, {11.8, 90}, {14, 90}}
            << QList<QRectF>{{10, 90, 1, 10}, {11, 20, 1, 80}, {12, 90, 2, 10}};
        QTest::newRow("slope over columns")
            << QList<QPointF>{{10, 100}, {14, 60}}
            << QList<QRectF>{{10, 90, 1, 10}, {11, 80, 1, 20}, {12, 70, 1, 30}, {13, 60, 1, 40}};
        QTest::newRow("ends off the plot")
            << QList<QPointF>{{2, 50}, {8, 50}, {12, 70}, {20, 70}, {30, 10}}
            << QList<QRectF>{{10, 60, 1, 40}, {11, 65, 1, 35}, {12, 70, 2, 30}};
        QTest::newRow("on the floor") << QList<QPointF>{{10, 100}, {14, 100}} << QList<QRectF>{};
        QTest::newRow("empty") << QList<QPointF>{} << QList<QRectF>{};
    }
    void fillUnderTheCurve()
    {
        QFETCH(QList<QPointF>, curve);
        QFETCH(QList<QRectF>, expected);
        QCOMPARE(FreqSpectrumChart::fillColumns(curve, 10, 14, 100), expected);
    }

    // A single sweep at 100 kHz fills the curve (one replace per redraw, fewer redraws than
    // points); "▲ Peak" lands on the strongest carrier and the strength labels show its level;
    // the bottom labels name the range's ends.
    void singleSweepAndTopPeak()
    {
        pick(1);
        QCOMPARE(labelText(QStringLiteral("SpectrumFrequencyText")).isEmpty() || spectrum(1)->selectedFrequency > 0, true);
        QVERIFY(!button(QStringLiteral("SpectrumClearButton"))->isVisible());
        FreqSpectrumChart *chart = spectrumHome()->chart();
        QSignalSpy replaced(chart->curveSeries(), &QXYSeries::pointsReplaced);
        QSignalSpy added(chart->curveSeries(), &QXYSeries::pointAdded);
        QSignalSpy notified(spectrum(1).get(), &FreqSpectrumNotifier::changed);

        chooseStep(100);
        // Slow enough that the running state is on screen for a while: a release build sweeps
        // the 481 points of a rack answering at once within one redraw.
        bus->setDelayScale(0.3);
        button(QStringLiteral("SpectrumRunButton"))->click();
        QTRY_COMPARE(button(QStringLiteral("SpectrumRunButton"))->text(), QStringLiteral("Stop"));
        waitUntilFinished(1);
        QTRY_COMPARE(button(QStringLiteral("SpectrumRunButton"))->text(), QStringLiteral("Run"));
        bus->setDelayScale(0);

        const FreqSpectrumNotifier &s = *spectrum(1);
        QCOMPARE(s.spotList.size(), 481);
        // Every point drawn where it was measured; one whose reply came too late on a loaded
        // machine stays empty, drawn under the plot's floor.
        const QList<QPointF> drawn = chart->curveSeries()->points();
        QCOMPARE(drawn.size(), s.spotList.size());
        int measured = 0;
        for (qsizetype i = 0; i < drawn.size(); ++i) {
            const bool known = s.spotList.at(i).y() != FreqSpectrumNotifier::kUnmeasured;
            QCOMPARE(drawn.at(i), known ? s.spotList.at(i) : QPointF(s.spotList.at(i).x(), FreqSpectrumChart::kFloorDbuv));
            measured += known ? 1 : 0;
        }
        QVERIFY2(measured >= 470, qPrintable(QString::number(measured)));
        QCOMPARE(added.count(), 0);
        QVERIFY2(replaced.count() < notified.count() / 2,
                 qPrintable(QStringLiteral("%1 redraws for %2 notifications").arg(replaced.count()).arg(notified.count())));
        QCOMPARE(chart->axisX()->categoriesLabels(), (QStringList{QStringLiteral("500.000"), QStringLiteral("512.000 MHz")}));
        const double threshold = testBus().getChannelProvider(1)->sqThresholdDbuv;
        QCOMPARE(threshold, 6 + 6.8 * 2);
        QCOMPARE(chart->squelchSeries()->points(), (QList<QPointF>{{500.0, threshold}, {512.0, threshold}}));
        QVERIFY(button(QStringLiteral("SpectrumClearButton"))->isVisible());
        QVERIFY(button(QStringLiteral("SpectrumTopPeakButton"))->isVisible());

        button(QStringLiteral("SpectrumTopPeakButton"))->click();
        QTRY_COMPARE(s.cursorIndex, s.peakIndexList.last());
        QVERIFY2(std::abs(kHz(s.selectedFrequency) - kHz(kStrongest)) <= 100, qPrintable(QString::number(s.selectedFrequency)));
        const double level = std::max(bus->levelAt(s.selectedFrequency, 'A'), bus->levelAt(s.selectedFrequency, 'B'));
        QVERIFY2(std::abs(s.selectedStrength - level) <= 1.0, qPrintable(QString::number(s.selectedStrength)));
        QTRY_COMPARE(labelText(QStringLiteral("SpectrumFrequencyText")),
                     QString::number(s.selectedFrequency, 'f', 3) + QStringLiteral(" MHz"));
        QCOMPARE(labelText(QStringLiteral("SpectrumStrengthUv")), TorvaHelper::getString_uV_from_dBuV(s.selectedStrength));
        QCOMPARE(labelText(QStringLiteral("SpectrumStrengthDbm")), TorvaHelper::getString_dBm_From_dBuV(s.selectedStrength));
        QCOMPARE(kHz(bus->channel(1)->frequency), kHz(s.selectedFrequency));
        QTRY_COMPARE(chart->markerIndex(), s.cursorIndex);
        QCOMPARE(find<QmAddressLabel>(home.get(), QStringLiteral("SpectrumAddressLabel"))->text(), QStringLiteral("01"));

        // Everything the screen writes can be drawn with the installed fonts (no empty boxes),
        // and the range's end label is not cut at the chart's right edge.
        const QStringList bad = unrenderableTexts(page);
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join(QStringLiteral(" | "))));
        const qreal plotRight = chart->mapFromScene(chart->chart()->plotArea().topRight()).x();
        const qreal halfLabel = QFontMetricsF(chart->axisX()->labelsFont()).horizontalAdvance(QStringLiteral("512.000 MHz")) / 2;
        QVERIFY2(plotRight + halfLabel <= chart->width(),
                 qPrintable(QStringLiteral("label ends at %1 of %2").arg(plotRight + halfLabel).arg(chart->width())));
    }

    // After the run a tap selects the nearest point and retunes the instrument; the arrows step
    // by the chosen step.
    void tapAndArrowsAfterTheRun()
    {
        const FreqSpectrumNotifier &s = *spectrum(1);
        QCOMPARE(s.chartState, SpectrumChartState::finish);
        FreqSpectrumChart *chart = spectrumHome()->chart();
        QTest::mouseClick(chart->viewport(), Qt::LeftButton, {}, chart->viewPositionOf(502.0, 30));
        QTRY_COMPARE(kHz(s.selectedFrequency), kHz(502.0));
        QCOMPARE(kHz(bus->channel(1)->frequency), kHz(502.0));
        QTRY_COMPARE(chart->markerIndex(), 80);
        QCOMPARE(labelText(QStringLiteral("SpectrumFrequencyText")), QStringLiteral("502.000 MHz"));

        find<QWidget>(home.get(), QStringLiteral("SpectrumRightButton"));
        QTest::mouseClick(find<QWidget>(home.get(), QStringLiteral("SpectrumRightButton")), Qt::LeftButton);
        QTRY_COMPARE(kHz(s.selectedFrequency), kHz(502.1));
        QCOMPARE(kHz(bus->channel(1)->frequency), kHz(502.1));
    }

    // A continuous run holds the peaks: a carrier that goes off after the first pass stays on the
    // hold line but leaves the live curve. Meanwhile the sub-tab and the home tab cannot be left
    // (the warning shows, the tab comes back); after Stop both can.
    void continuousRunHoldsPeaksAndRefusesToLeave()
    {
        pick(1);
        QCheckBox *hold = find<QCheckBox>(home.get(), QStringLiteral("SpectrumPeakHoldBox"));
        hold->setChecked(true);
        QVERIFY(spectrum(1)->isPeakHold);
        chooseStep(100);
        button(QStringLiteral("SpectrumModeContinuous"))->click();
        QVERIFY(spectrumHome()->isContinuous());
        bus->setDelayScale(0.3); // slow enough to act during the run
        button(QStringLiteral("SpectrumRunButton"))->click();
        QTRY_COMPARE(spectrum(1)->chartState, SpectrumChartState::running);

        // The mode cannot change during the run.
        button(QStringLiteral("SpectrumModeSingle"))->click();
        QVERIFY(spectrumHome()->isContinuous());

        page->tabBar()->setCurrentIndex(FrequencyAnalysisPage::rfMonitor);
        QTRY_COMPARE(page->tabIndex(), int(FrequencyAnalysisPage::spectrum));
        QCOMPARE(snackText(home.get()), FreqSpectrumHome::kLeaveWarning);
        QCOMPARE(testUi().frAnTab.value(), 0);
        home->tabBar()->setCurrentIndex(HomePage::monitor);
        QTRY_COMPARE(home->homeTabIndex(), int(HomePage::frequencyAnalysis));
        QCOMPARE(testUi().homeTab.value(), 1);

        // A full pass with the strongest carrier on, then it goes off for the next pass.
        const FreqSpectrumNotifier &s = *spectrum(1);
        const int slot = (kHz(kStrongest) - kHz(500.0)) / 25;
        QTRY_VERIFY_WITH_TIMEOUT(s.peakHoldList.value(slot).y() > 30, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(s.selectedFrequency > 511, 20000);
        QList<Carrier> carriers = bus->environment().carriers;
        bus->environment().carriers.removeLast();
        QTRY_VERIFY_WITH_TIMEOUT(s.selectedFrequency < 505, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(s.selectedFrequency > 510, 20000);
        button(QStringLiteral("SpectrumRunButton"))->click(); // Stop
        waitUntilFinished(1);
        bus->environment().carriers = carriers;
        bus->setDelayScale(0);

        QVERIFY2(s.spotList.at(slot - slot % 4).y() < 5, qPrintable(QString::number(s.spotList.at(slot).y())));
        double held = 0;
        for (int i = slot - 4; i <= slot + 4; ++i)
            held = qMax(held, s.peakHoldList.at(i).y());
        QVERIFY2(held > 30, qPrintable(QString::number(held)));
        for (int i = 0; i < s.spotList.size(); ++i)
            QVERIFY(s.peakHoldList.at(i).y() >= s.spotList.at(i).y());
        FreqSpectrumChart *chart = spectrumHome()->chart();
        QTRY_COMPARE(chart->holdSeries()->points(), drawnAsFloored(s.peakHoldList));

        // Stopped: leaving is allowed again.
        waitForSnackToEnd();
        page->tabBar()->setCurrentIndex(FrequencyAnalysisPage::rfMonitor);
        QTest::qWait(50);
        QCOMPARE(page->tabIndex(), int(FrequencyAnalysisPage::rfMonitor));
        QCOMPARE(testUi().frAnTab.value(), 1);
        page->setTabIndex(FrequencyAnalysisPage::spectrum);
        home->tabBar()->setCurrentIndex(HomePage::monitor);
        QTest::qWait(50);
        QCOMPARE(home->homeTabIndex(), int(HomePage::monitor));
        QVERIFY(snackText(home.get()).isEmpty());
        home->setHomeTabIndex(HomePage::frequencyAnalysis);

        // Clear empties the curve and the hold line.
        button(QStringLiteral("SpectrumClearButton"))->click();
        QCOMPARE(s.chartState, SpectrumChartState::none);
        QVERIFY(s.peakHoldList.isEmpty());
        QTRY_COMPARE(chart->holdSeries()->count(), 0);
        QVERIFY(!button(QStringLiteral("SpectrumClearButton"))->isVisible());
        hold->setChecked(false);
        button(QStringLiteral("SpectrumModeSingle"))->click();
    }

    // Export writes one "MHz, dBm" line per measured point; a write that fails warns and keeps
    // the sweep.
    void exportWritesTheScanFile()
    {
        QVERIFY(!button(QStringLiteral("SpectrumExportButton"))->isEnabled());
        sweepOnce(1, 100);
        QVERIFY(button(QStringLiteral("SpectrumExportButton"))->isEnabled());
        QVERIFY(spectrumHome()->proposedExportName().startsWith(QStringLiteral("sweep_01_")));

        const QString path = dir.filePath(QStringLiteral("export.csv"));
        QString proposed;
        FreqSpectrumHome::saveFileChooser = [&](QWidget *, const QString &p) {
            proposed = p;
            return path;
        };
        button(QStringLiteral("SpectrumExportButton"))->click();
        QVERIFY(proposed.endsWith(QStringLiteral(".csv")));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        file.close();
        const FreqSpectrumNotifier &s = *spectrum(1);
        QCOMPARE(lines.size(), 121); // 500.0 to 512.0 at 100 kHz
        for (int i = 0; i < lines.size(); ++i) {
            const QList<QByteArray> cells = lines.at(i).split(',');
            QCOMPARE(cells.size(), 2);
            const QPointF p = s.spotList.at(i * 4);
            QCOMPARE(cells.at(0).trimmed(), QString::number(p.x(), 'f', 3).toLatin1());
            QVERIFY(std::abs(cells.at(1).trimmed().toDouble() - (p.y() - 107)) < 0.051);
        }
        waitForSnackToEnd();

        // Into a folder that does not exist: a warning, nothing written, the sweep kept.
        const QString bad = dir.filePath(QStringLiteral("missing/folder/export.csv"));
        FreqSpectrumHome::saveFileChooser = [&](QWidget *, const QString &) { return bad; };
        button(QStringLiteral("SpectrumExportButton"))->click();
        QTRY_VERIFY(home->findChild<QmAutoDismissDialog *>());
        QVERIFY(!QFile::exists(bad));
        QCOMPARE(s.chartState, SpectrumChartState::finish);
        QVERIFY(button(QStringLiteral("SpectrumExportButton"))->isEnabled());
        for (auto *d : home->findChildren<QmAutoDismissDialog *>())
            d->close();
        FreqSpectrumHome::saveFileChooser = nullptr;
    }

    // A reference scan far wider than the channel's range (30 to 3000 MHz at 100 kHz) is thinned
    // over the plotted range only: the 121 points of 500 to 512 MHz (and one beyond each end) are
    // drawn, not a few columns' worth of the whole file.
    void wideReferenceKeepsThePlotsResolution()
    {
        sweepOnce(1, 100);
        const QString path = dir.filePath(QStringLiteral("wide.csv"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (int k = 30000; k <= 3000000; k += 100)
            file.write(QStringLiteral("%1, -90.0\n").arg(k / 1000.0, 0, 'f', 3).toLatin1());
        file.close();
        SpectrumFileBar::openFileChooser = [&](QWidget *) { return path; };
        button(QStringLiteral("SpectrumImportButton"))->click();
        SpectrumFileBar::openFileChooser = nullptr;
        FreqSpectrumChart *chart = spectrumHome()->chart();
        QCOMPARE(chart->referenceTrace().size(), 29701);
        QTRY_COMPARE(chart->referenceSeries()->count(), 123);
        button(QStringLiteral("SpectrumReferenceClearButton"))->click();
        waitForSnackToEnd();
    }

    // Export in the XML layout chosen beside the button, then Import… of that file: the reference
    // trace is the sweep in its own colour, and stays when the channel changes; a malformed file
    // is refused with its line and leaves the trace there was; "✕ Reference" takes it away.
    void exportXmlAndImportTheReference()
    {
        sweepOnce(1, 100);
        // A step picked after the sweep is not the step the file states.
        button(QStringLiteral("SpectrumStep25"))->click();
        auto *format = find<QComboBox>(home.get(), QStringLiteral("SpectrumExportFormat"));
        format->setCurrentIndex(format->findData(int(ScanFormat::xml)));
        QVERIFY(spectrumHome()->proposedExportName().endsWith(QStringLiteral(".sdb2")));
        const QString path = dir.filePath(QStringLiteral("before-doors.sdb2"));
        FreqSpectrumHome::saveFileChooser = [&](QWidget *, const QString &) { return path; };
        button(QStringLiteral("SpectrumExportButton"))->click();
        FreqSpectrumHome::saveFileChooser = nullptr;
        format->setCurrentIndex(format->findData(int(ScanFormat::csv)));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QVERIFY(written.contains("<data_set"));
        QVERIFY2(written.contains("step_freq=\"100\""), written.left(400).constData());
        waitForSnackToEnd();

        FreqSpectrumChart *chart = spectrumHome()->chart();
        QPushButton *clear = button(QStringLiteral("SpectrumReferenceClearButton"));
        QVERIFY(!clear->isVisible());
        QString chosen = path;
        SpectrumFileBar::openFileChooser = [&](QWidget *) { return chosen; };
        button(QStringLiteral("SpectrumImportButton"))->click();
        const FreqSpectrumNotifier &s = *spectrum(1);
        QCOMPARE(chart->referenceTrace().size(), 121); // 500.0 to 512.0 at 100 kHz
        for (int i = 0; i < 121; ++i) {
            QCOMPARE(chart->referenceTrace().at(i).x(), s.spotList.at(i * 4).x());
            QVERIFY(std::abs(chart->referenceTrace().at(i).y() - s.spotList.at(i * 4).y()) < 0.051);
        }
        QTRY_VERIFY(chart->referenceSeries()->count() > 0);
        QCOMPARE(chart->referenceSeries()->pen().color(), FreqSpectrumChart::kReferenceColour);
        QVERIFY(clear->isVisible());
        QTRY_VERIFY(snackText(home.get()).contains(QStringLiteral("121 points drawn as the reference")));
        waitForSnackToEnd();

        // Another channel's chart keeps the reference.
        pick(4);
        QCOMPARE(chart->referenceTrace().size(), 121);

        chosen = dir.filePath(QStringLiteral("broken.csv"));
        QFile broken(chosen);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("Frequency,Level\n500.000,-80.0\n500.100\n");
        broken.close();
        button(QStringLiteral("SpectrumImportButton"))->click();
        QTRY_VERIFY(home->findChild<QmAutoDismissDialog *>());
        const QString warning = home->findChild<QmAutoDismissDialog *>()->message();
        QVERIFY2(warning.contains(QStringLiteral("\"broken.csv\": line 3: expected a frequency and a level")), qPrintable(warning));
        for (auto *d : home->findChildren<QmAutoDismissDialog *>())
            d->close();
        QCOMPARE(chart->referenceTrace().size(), 121);

        clear->click();
        QVERIFY(chart->referenceTrace().isEmpty());
        QTRY_COMPARE(chart->referenceSeries()->count(), 0);
        QVERIFY(!clear->isVisible());
        SpectrumFileBar::openFileChooser = nullptr;
        pick(1);
    }

    // Group 1 from the menu, Analyze, Upload: the dialog lists the free channels, the Address
    // column fills in and "Upload completed." appears; the receivers hold what was written.
    void analyzeAndUpload()
    {
        pick(1);
        QPushButton *group = button(QStringLiteral("SpectrumGroupButton"));
        // A dash (full-width where a font has it) and the menu's triangle.
        QVERIFY2(QStringList({QStringLiteral("\uFF0D \u25BC"), QStringLiteral("\u2014 \u25BC")}).contains(group->text()),
                 qPrintable(group->text()));
        QVERIFY(!button(QStringLiteral("SpectrumAnalyzeButton"))->isEnabled());
        group->click();
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
        QCOMPARE(menu->actions().size(), 2);
        menu->actions().at(0)->trigger();
        menu->hide();
        QTRY_COMPARE(spectrum(1)->totalChannel, 5);
        QCOMPARE(group->text(), QStringLiteral("01 \u25BC"));
        QTRY_COMPARE(find<QmColorBgLabel>(home.get(), QStringLiteral("SpectrumTotalChannels"))->text(), QStringLiteral("5"));
        QVERIFY(!button(QStringLiteral("SpectrumUploadButton"))->isEnabled());

        button(QStringLiteral("SpectrumAnalyzeButton"))->click();
        QTRY_COMPARE(spectrum(1)->analysisState, FreeChannelAnalysisState::finish);
        QTRY_COMPARE(testBus().exclusive().value(), 0);
        QTRY_COMPARE(find<QmColorBgLabel>(home.get(), QStringLiteral("SpectrumFoundChannels"))->text(), QStringLiteral("3"));
        QTRY_VERIFY(button(QStringLiteral("SpectrumUploadButton"))->isEnabled());

        bus->clearReceivedFrames();
        button(QStringLiteral("SpectrumUploadButton"))->click();
        FreeChannelUploadDialog *dialog = home->findChild<FreeChannelUploadDialog *>();
        QVERIFY(dialog);
        QPointer<FreeChannelUploadDialog> guard(dialog);
        QCOMPARE(dialog->statusText(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(dialog->statusText(), QStringLiteral("Upload completed."), 10000);
        const QStringList bad = unrenderableTexts(dialog);
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join(QStringLiteral(" | "))));
        QCOMPARE(dialog->sqText(), QStringLiteral("SQ = 2"));
        const FreeChannelUploadDataSource *rows = dialog->dataSource();
        QCOMPARE(rows->rowCount(), 3);
        const QList<QStringList> expected{{QStringLiteral("01-01"), QStringLiteral("500.000"), QStringLiteral("01")},
                                          {QStringLiteral("01-03"), QStringLiteral("504.000"), QStringLiteral("02")},
                                          {QStringLiteral("01-05"), QStringLiteral("508.000"), QStringLiteral("03")}};
        for (int r = 0; r < 3; ++r) {
            QCOMPARE(rows->buildRow(rows->rows.at(r)), expected.at(r));
            QCOMPARE(rows->data(rows->index(r, 0), Qt::BackgroundRole).isValid(), r % 2 == 1);
        }
        // What the receivers now hold, and that neither other receiver was written.
        QCOMPARE(bus->channel(2)->group, 1);
        QCOMPARE(bus->channel(2)->channel, 3);
        QCOMPARE(bus->channel(3)->channel, 5);
        QCOMPARE(framesTo(4), 0);
        QCOMPARE(framesTo(5, "DF"), 0);
        QCOMPARE(framesTo(6, "DF"), 0);
        QCOMPARE(bus->channel(6)->channel, 2);

        CircularButton *close = dialog->closeButton();
        QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
        QTRY_VERIFY(!guard);
    }

    // Closing the dialog during the upload stops it: the channels not yet reached get nothing;
    // opening it again starts over with empty addresses.
    void closingTheDialogStopsTheUpload()
    {
        pick(1);
        QCOMPARE(spectrum(1)->analysisState, FreeChannelAnalysisState::finish);
        bus->setDelayScale(1); // group and channel writes take their real time
        bus->clearReceivedFrames();
        button(QStringLiteral("SpectrumUploadButton"))->click();
        FreeChannelUploadDialog *dialog = home->findChild<FreeChannelUploadDialog *>();
        QVERIFY(dialog);
        QPointer<FreeChannelUploadDialog> guard(dialog);
        for (int r = 0; r < dialog->dataSource()->rowCount(); ++r)
            QCOMPARE(dialog->dataSource()->buildRow(dialog->dataSource()->rows.at(r)).at(2), QString());
        QTRY_COMPARE_WITH_TIMEOUT(dialog->statusText(), QStringLiteral("Uploading..."), 10000);
        // The keyboard stays on the sheet: Tab and Backtab never reach a button under the barrier.
        dialog->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog->window()));
        QTRY_VERIFY(QApplication::focusWidget());
        for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Backtab, Qt::Key_Backtab}) {
            QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : dialog;
            QTest::keyClick(focus, key);
            QWidget *now = QApplication::focusWidget();
            QVERIFY2(now == dialog || dialog->isAncestorOf(now), now ? qPrintable(now->objectName()) : "none");
        }
        dialog->closeButton()->click();
        QTRY_VERIFY(!guard);
        QTRY_COMPARE_WITH_TIMEOUT(spectrum(1)->uploadProgress, 1.0, 10000);
        QVERIFY(!spectrum(1)->isUploading);
        QCOMPARE(framesTo(3), 0);
        QCOMPARE(spectrum(1)->report->freeChannels.at(2).assignedAddress, 0);
    }

    // "IMD safe": the switch drives the state, "Found" reads accepted / free, and the dialog greys
    // the rejected free channels with their reason and hands them to nobody. 500.000 is always
    // rejected: 05 (another range, known since the first upload read it) keeps it.
    void imdSafeUpload()
    {
        pick(1);
        QCOMPARE(spectrum(1)->analysisState, FreeChannelAnalysisState::finish);
        QmSwitch *imd = find<QmSwitch>(home.get(), QStringLiteral("SpectrumImdSwitch"));
        QmColorBgLabel *found = find<QmColorBgLabel>(home.get(), QStringLiteral("SpectrumFoundChannels"));
        QVERIFY(!imd->isOn());
        QCOMPARE(found->text(), QStringLiteral("3"));

        QTest::mouseClick(imd, Qt::LeftButton, {}, imd->rect().center());
        QVERIFY(spectrum(1)->imdSafe);
        const int accepted = spectrum(1)->acceptedChannels;
        QVERIFY(accepted < 3);
        QTRY_VERIFY(imd->isOn());
        QTRY_COMPARE(found->text(), QStringLiteral("%1 / 3").arg(accepted));
        QTRY_VERIFY(found->width() > found->label()->fontMetrics().horizontalAdvance(*found->text()));

        bus->setDelayScale(0);
        bus->clearReceivedFrames();
        button(QStringLiteral("SpectrumUploadButton"))->click();
        FreeChannelUploadDialog *dialog = home->findChild<FreeChannelUploadDialog *>();
        QVERIFY(dialog);
        QPointer<FreeChannelUploadDialog> guard(dialog);
        QTRY_COMPARE_WITH_TIMEOUT(dialog->statusText(), QStringLiteral("Upload completed."), 10000);
        const FreeChannelUploadDataSource *rows = dialog->dataSource();
        QCOMPARE(rows->rowCount(), 3);
        QCOMPARE(rows->data(rows->index(0, 0), Qt::ToolTipRole).toString(),
                 QStringLiteral("500.000: within 350 kHz of 500.000"));
        int greyed = 0;
        for (int r = 0; r < 3; ++r) {
            const QStringList cells = rows->buildRow(rows->rows.at(r));
            const QVariant tip = rows->data(rows->index(r, 1), Qt::ToolTipRole);
            const QColor colour = rows->data(rows->index(r, 1), Qt::ForegroundRole).value<QColor>();
            if (!tip.isValid()) {
                QCOMPARE(colour, QColor(Qt::white));
                continue;
            }
            ++greyed;
            QCOMPARE(colour, FreeChannelUploadDataSource::rejectedTextColour());
            QVERIFY(tip.toString().startsWith(cells.at(1) + QStringLiteral(": ")));
            QCOMPARE(cells.at(2), QString()); // handed to nobody, and no receiver was given it
            const QByteArray write = "D01" + cells.at(0).right(2).toLatin1();
            for (const QByteArray &f : bus->receivedFrames())
                QVERIFY2(!(f.startsWith('#') && f.contains(write)), f.constData());
        }
        QCOMPARE(greyed, 3 - accepted);

        dialog->closeButton()->click();
        QTRY_VERIFY(!guard);
        QTest::mouseClick(imd, Qt::LeftButton, {}, imd->rect().center());
        QVERIFY(!spectrum(1)->imdSafe);
        QTRY_COMPARE(found->text(), QStringLiteral("3"));
    }

    // The RF monitor of a qir7 draws two curves and two level rows; a tap after Stop selects a
    // sample 100 ms later; the sub-tab cannot be left during the run. A qir8 has one curve.
    void rfMonitorOfADualAntennaChannel()
    {
        pick(4);
        page->setTabIndex(FrequencyAnalysisPage::rfMonitor);
        FreqMonitorHome *monitorHome = page->monitorHome();
        QTRY_VERIFY(monitorHome->isDualAntenna());
        QTRY_COMPARE(find<QFrame>(home.get(), QStringLiteral("MonitorBox"))->width(), 360);
        QVERIFY(find<QLabel>(home.get(), QStringLiteral("MonitorStrengthUvB"))->isVisible());
        QCOMPARE(labelText(QStringLiteral("MonitorFrequencyText")), QStringLiteral("502.000 MHz"));
        QCOMPARE(labelText(QStringLiteral("MonitorStrengthUvA")), TorvaHelper::getString_uV_from_dBuV(0));

        auto monitor = testBus().getRfMonitorProvider(4);
        button(QStringLiteral("MonitorRunButton"))->click();
        QTRY_COMPARE(monitor->chartState, SpectrumChartState::running);
        QTRY_VERIFY_WITH_TIMEOUT(monitor->spotsA.size() >= 4, 10000);

        page->tabBar()->setCurrentIndex(FrequencyAnalysisPage::spectrum);
        QTRY_COMPARE(page->tabIndex(), int(FrequencyAnalysisPage::rfMonitor));
        QCOMPARE(snackText(home.get()), FreqSpectrumHome::kLeaveWarning);

        button(QStringLiteral("MonitorRunButton"))->click(); // Stop
        QTRY_COMPARE(monitor->chartState, SpectrumChartState::finish);
        QTRY_VERIFY(button(QStringLiteral("MonitorClearButton"))->isVisible());
        FreqMonitorChart *chart = monitorHome->chart();
        QTRY_COMPARE(chart->seriesA()->points(), monitor->spotsA);
        QCOMPARE(chart->seriesB()->points(), monitor->spotsB);
        QVERIFY(chart->seriesB()->isVisible());
        QVERIFY(monitor->spotsB.size() == monitor->spotsA.size());

        const QPointF sample = monitor->spotsA.at(1);
        QTest::mouseClick(chart->viewport(), Qt::LeftButton, {}, chart->viewPositionOf(sample.x(), sample.y()));
        QCOMPARE(monitor->selectedIndex, int(monitor->spotsA.size()) - 1); // not at once
        QTRY_COMPARE(monitor->selectedIndex, 1);
        QTRY_COMPARE(chart->markerIndex(), 1);
        QTRY_COMPARE(labelText(QStringLiteral("MonitorStrengthUvA")), TorvaHelper::getString_uV_from_dBuV(monitor->spotsA.at(1).y()));
        QCOMPARE(labelText(QStringLiteral("MonitorStrengthDbmB")), TorvaHelper::getString_dBm_From_dBuV(monitor->spotsB.at(1).y()));
        // The window starts at the run's start and spans 30 s.
        QCOMPARE(chart->minX(), monitor->startSeconds);
        QCOMPARE(chart->maxX(), monitor->startSeconds + 30);
        const QStringList bad = unrenderableTexts(monitorHome);
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join(QStringLiteral(" | "))));

        button(QStringLiteral("MonitorClearButton"))->click();
        QTRY_COMPARE(chart->seriesA()->count(), 0);

        // A qir8: one curve, one row.
        pick(1);
        QTRY_VERIFY(!monitorHome->isDualAntenna());
        QTRY_COMPARE(find<QFrame>(home.get(), QStringLiteral("MonitorBox"))->width(), 330);
        QVERIFY(!find<QLabel>(home.get(), QStringLiteral("MonitorStrengthUvB"))->isVisible());
        QVERIFY(!chart->seriesB()->isVisible());

        // Stop and Run again before the loop has noticed the stop: the running loop carries on
        // (its start time kept, about 100 ms between readings), never a second loop beside it.
        auto single = testBus().getRfMonitorProvider(1);
        QPushButton *run = button(QStringLiteral("MonitorRunButton"));
        run->click();
        QTRY_VERIFY_WITH_TIMEOUT(single->spotsA.size() >= 2, 10000);
        const double start = single->startSeconds;
        run->click(); // Stop
        run->click(); // Run, at once
        const qsizetype before = single->spotsA.size();
        QTRY_VERIFY_WITH_TIMEOUT(single->spotsA.size() >= before + 6, 10000);
        QTRY_COMPARE(run->text(), QStringLiteral("Stop"));
        run->click();
        QTRY_COMPARE(single->chartState, SpectrumChartState::finish);
        QCOMPARE(single->startSeconds, start);
        for (qsizetype i = 1; i < single->spotsA.size(); ++i)
            QVERIFY2(single->spotsA.at(i).x() - single->spotsA.at(i - 1).x() >= 0.09, // a coarse timer may fire 5 % early
                     qPrintable(QStringLiteral("readings %1 s apart").arg(single->spotsA.at(i).x() - single->spotsA.at(i - 1).x())));
        button(QStringLiteral("MonitorClearButton"))->click();
        page->setTabIndex(FrequencyAnalysisPage::spectrum);
    }

    // Coordinate…: after a sweep of 01, a plan for the ticked receivers (05 unticked keeps 500.000)
    // within their ranges, clear of the carriers above the squelch line (502, 506, 509.350) and
    // of intermodulation with each other and 05, each with a margin of at least 0 over the guard
    // of its nearest product; Deploy retunes the receivers to it.
    void coordinatePlan()
    {
        sweepOnce(1, 100);
        button(QStringLiteral("SpectrumCoordinateButton"))->click();
        CoordinateDialog *dialog = home->findChild<CoordinateDialog *>();
        QVERIFY(dialog);
        QPointer<CoordinateDialog> guard(dialog);
        QListWidget *list = find<QListWidget>(dialog, QStringLiteral("CoordinateReceivers"));
        QCOMPARE(list->count(), 6);
        for (int a = 1; a <= 6; ++a) // ranges not read before are read as the dialog opens
            QTRY_VERIFY(testBus().getChannelProvider(a)->endFrequency > testBus().getChannelProvider(a)->startFrequency);
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->data(Qt::UserRole).toInt() == 5)
                list->item(i)->setCheckState(Qt::Unchecked);
        find<QPushButton>(dialog, QStringLiteral("CoordinateProposeButton"))->click();

        const QList<QPair<int, int>> plan = dialog->plan();
        QCOMPARE(plan.size(), 5);
        QCOMPARE(dialog->lastRequest().fixedKHz, (QList<int>{500000}));
        QList<int> carriers{500000};
        QTableWidget *table = find<QTableWidget>(dialog, QStringLiteral("CoordinatePlanTable"));
        QCOMPARE(table->rowCount(), 5);
        for (int row = 0; row < 5; ++row) {
            const int f = plan.at(row).second;
            QVERIFY2(f >= 500000 && f <= 512000 && f % 25 == 0, qPrintable(QString::number(f)));
            for (int carrier : {502000, 506000, 509350})
                QVERIFY2(std::abs(f - carrier) > 100, qPrintable(QString::number(f)));
            QCOMPARE(table->item(row, 1)->text(), QString::number(f / 1000.0, 'f', 3));
            QVERIFY(table->item(row, 3)->text().toInt() >= 0);
            carriers << f;
        }
        QCOMPARE(ImdCoordinator::conflicts(carriers).size(), 0);
        QVERIFY(find<QLabel>(dialog, QStringLiteral("CoordinateStatus"))->text().startsWith(QStringLiteral("5 of 5 receivers planned")));

        find<QPushButton>(dialog, QStringLiteral("CoordinateDeployButton"))->click();
        for (const QPair<int, int> &p : plan)
            QTRY_COMPARE(kHz(testBus().getChannelProvider(p.first)->frequency), p.second);
        // Said once the receivers answered, not when the frames went out.
        QTRY_COMPARE(find<QLabel>(dialog, QStringLiteral("CoordinateStatus"))->text(),
                     QStringLiteral("All 5 receivers took their frequency"));
        find<QPushButton>(dialog, QStringLiteral("CoordinateCloseButton"))->click();
        QTRY_VERIFY(!guard);
    }
};

QTEST_MAIN(TestFreqAn)
#include "test_freqan.moc"
