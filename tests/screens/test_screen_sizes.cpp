// Every screen at the window sizes laptops run at: the four home tabs, both Frequency Analysis
// sub-tabs after a finished run, the control dialog of a digital and of an analog receiver and
// the upload dialog, each checked for cut texts (labels, buttons, check boxes, group titles) and
// for widgets their layout puts over each other. The real window against the simulated rack after
// a real scan, offscreen; the pixel ratio is the process's (CTest runs the table once per ratio).

#include "screen_fit.h"

#include "harness/sim_rack_fixture.h"
#include "harness/ui_state_fixture.h"
#include "providers/alert_engine.h"
#include "providers/bus_session.h"
#include "providers/freq_monitor_notifier.h"
#include "providers/freq_spectrum_notifier.h"
#include "providers/torva_channel_notifier.h"
#include "views/device_arrangement_page.h"
#include "views/free_channel_upload_dialog.h"
#include "views/frequency_analysis_page.h"
#include "views/home_page.h"
#include "views/remote_access_dialog.h"
#include "remote/remote_access.h"
#include "views/home_window_size.h"
#include "views/monitor_page.h"
#include "views/receiver_scanner_view.h"
#include "views/torva_channel_control_dialog.h"
#include "recording/show_recorder.h"
#include "views/timeline_page.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

using OmbrevoSim::Transmitter;

namespace {

// 01-04: qir8 (01 the instrument, 500-512 MHz), 05-06: qir7 with two antennas. 01 carries the widest
// name a receiver holds (six characters); carriers for a sweep with peaks and an analysis with free and taken channels.
// The analog receiver's calibration spans so little that a strong transmitter reads above the RF
// meters' full scale of 60 dBµV, and the floor (-10 dBµV) reads below their zero.
const char *const kRack = R"({
  "name": "screen sizes", "seed": 7,
  "timing": {"delayScale": 0},
  "environment": {"noiseFloor": -10, "ripple": 0, "jitter": 0,
    "carriers": [{"frequency": 502.0, "level": 35, "levelB": 32, "width": 200},
                 {"frequency": 509.35, "level": 42, "levelB": 40, "width": 200}]},
  "receivers": [
    {"name": "STAGE", "model": "qir8", "modelText": "8D4", "firmware": "2.05", "range": [500.0, 512.0],
     "plan": [[500.0, 501.0, 502.0, 503.0, 504.0, 505.0, 506.0, 507.0, 508.0, 509.0], [510.0, 511.0]], "squelch": [2, 5],
     "channels": [{"address": 1, "name": "WWWWWW"}, {"address": 2, "name": "BV 2", "group": 1, "channel": 2},
                  {"address": 3, "name": "HOST", "group": 1, "channel": 3}, {"address": 4, "name": "SPARE", "group": 2, "channel": 1}]},
    {"name": "BAND", "model": "qir7", "modelText": "7A2", "firmware": "1.12", "range": [500.0, 512.0],
     "vta": [50, 170], "vtb": [40, 150],
     "plan": [[500.0, 501.0, 502.0, 503.0, 504.0, 505.0, 506.0, 507.0, 508.0, 509.0]], "squelch": [2, 5],
     "channels": [{"address": 5, "name": "GTR", "group": 1, "channel": 4}, {"address": 6, "name": "BASS", "group": 1, "channel": 5}]}
  ]
})";

// Two racks of the found channels, one slot left empty.
const char *const kPlan = R"([{"name":"Stage left","receivers":[{"name":"RX1","channelType":4,"address_list":[1,2,3,4]},)"
                          R"({"name":"RX2","channelType":2,"address_list":[5,6]}]},)"
                          R"({"name":"FOH","receivers":[{"name":"RX1","channelType":1,"address_list":[0]}]}])";

enum class Screen { arrange, spectrum, rfMonitor, monitor, monitorBelowRange, monitorAboveRange, alertList, controlDigital,
                    controlAnalog, upload, remoteAccess, timeline };

struct Size {
    qreal ratio;
    QSize window;
};

// The window sizes of the table, by pixel ratio.
const Size kSizes[] = {
    {1.0, {1280, 720}}, {1.0, {1366, 768}}, {1.0, {1920, 1080}}, {1.0, {2560, 1440}},
    {1.5, {1280, 720}},
    {2.0, {1280, 720}},
};

const QList<QPair<Screen, QString>> kScreens = {
    {Screen::arrange, QStringLiteral("Device Arrangement")},
    {Screen::spectrum, QStringLiteral("Spectrum")},
    {Screen::rfMonitor, QStringLiteral("RF Monitor")},
    {Screen::monitor, QStringLiteral("Monitor")},
    {Screen::monitorBelowRange, QStringLiteral("Monitor, meters below range")},
    {Screen::monitorAboveRange, QStringLiteral("Monitor, meters above range")},
    {Screen::alertList, QStringLiteral("Monitor with alerts")},
    {Screen::controlDigital, QStringLiteral("control dialog qir8")},
    {Screen::controlAnalog, QStringLiteral("control dialog qir7")},
    {Screen::upload, QStringLiteral("upload dialog")},
    {Screen::timeline, QStringLiteral("Timeline")},
    {Screen::remoteAccess, QStringLiteral("remote access dialog")},
};

} // namespace

Q_DECLARE_METATYPE(Screen)

class TestScreenSizes : public QObject {
    Q_OBJECT

    std::unique_ptr<SimRackFixture> rack;
    std::unique_ptr<HomePage> home;
    std::unique_ptr<AlertEngine> alerts; // made for the first alert list screen
    std::unique_ptr<ShowRecorder> recorder; // the Timeline tab's live recording
    std::unique_ptr<RemoteAccess> remote; // made for the first remote access screen (off)
    DeviceArrangementPage *arrangePage = nullptr;
    FrequencyAnalysisPage *frAnPage = nullptr;
    QTemporaryDir dir;

    QPushButton *button(const char *name) const { return home->findChild<QPushButton *>(QLatin1String(name)); }
    std::shared_ptr<FreqSpectrumNotifier> spectrum() const { return testBus().getSpectrumProvider(1); }

    // Lets the layouts settle after a resize or a change of page.
    static void settle() { QTest::qWait(150); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        rack = std::make_unique<SimRackFixture>(QByteArray(kRack));
        testBus().addPort(rack->url());

        home = std::make_unique<HomePage>(testBus(), testUi());
        HomePage *h = home.get();
        arrangePage = new DeviceArrangementPage(testBus(), testUi(), [h](int index) { h->setHomeTabIndex(index); });
        home->setTabPage(HomePage::deviceArrangement, arrangePage);
        frAnPage = new FrequencyAnalysisPage(testBus(), testUi(), [h](int index) { h->setHomeTabIndex(index); });
        home->setTabPage(HomePage::frequencyAnalysis, frAnPage);
        // The minimum size the console gives its window.
        HomeWindowSize::_initWindowSize(home.get());
        QSignalSpy scanned(arrangePage->scannerView(), &ReceiverScannerView::scanFinished);
        home->show();
        QVERIFY(QTest::qWaitForWindowExposed(home.get()));
        QVERIFY(scanned.wait(30000));
        QCOMPARE(testBus().foundAddressList(), (QList<int>{1, 2, 3, 4, 5, 6}));

        // The rack plan.
        const QString planPath = dir.filePath(QStringLiteral("stage.json"));
        QFile plan(planPath);
        QVERIFY(plan.open(QIODevice::WriteOnly));
        plan.write(kPlan);
        plan.close();
        QVERIFY(QCoro::waitFor(testUi().racks.load(planPath)));
        QTRY_COMPARE(arrangePage->rackTiles().size(), 2);

        // A finished sweep of 01 at 100 kHz with its top peak, and an analysis of group 1.
        home->setHomeTabIndex(HomePage::frequencyAnalysis);
        frAnPage->setTabIndex(FrequencyAnalysisPage::spectrum);
        testUi().selectedAddress.set(1);
        QTRY_VERIFY(spectrum()->spotList.size() > 1);
        QTRY_VERIFY(testBus().getChannelProvider(1)->sqLevel >= 0);
        button("SpectrumStep100")->click();
        button("SpectrumRunButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(spectrum()->chartState, SpectrumChartState::finish, 30000);
        QTest::qWait(100);
        button("SpectrumTopPeakButton")->click();
        QCoro::waitFor(spectrum()->setAnalysisGroup(1));
        QCoro::waitFor(spectrum()->analyzeFreeChannels(testBus().getChannelProvider(1)));
        QTRY_VERIFY(spectrum()->report && !spectrum()->report->freeChannels.isEmpty());

        // A finished RF-level run of 01.
        frAnPage->setTabIndex(FrequencyAnalysisPage::rfMonitor);
        settle();
        button("MonitorRunButton")->click();
        auto rf = testBus().getRfMonitorProvider(1);
        QTRY_COMPARE(rf->chartState, SpectrumChartState::running);
        QTRY_VERIFY_WITH_TIMEOUT(rf->spotsA.size() > 10, 10000);
        button("MonitorRunButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(rf->chartState, SpectrumChartState::finish, 5000);

        // Every channel on the Monitor tab, and recorded for the Timeline tab.
        testBus().monitor().selectAll();
        recorder = std::make_unique<ShowRecorder>(testBus());
        recorder->setAddresses(testBus().foundAddressList());
        QVERIFY(recorder->start(dir.filePath(QStringLiteral("show.ombrec"))));
        home->setTabPage(HomePage::timeline, new TimelinePage(recorder.get(), nullptr));
    }

    void cleanupTestCase()
    {
        home->setHomeTabIndex(HomePage::deviceArrangement);
        testUi().setAlerts(nullptr);
        home.reset();
        recorder.reset();
        alerts.reset();
        remote.reset();
        QTest::qWait(300);
        renewTestUi();
    }

    void screenFits_data()
    {
        QTest::addColumn<Screen>("screen");
        QTest::addColumn<QSize>("window");
        const qreal ratio = qApp->devicePixelRatio();
        for (const Size &size : kSizes) {
            if (!qFuzzyCompare(size.ratio, ratio))
                continue;
            for (const auto &[screen, title] : kScreens)
                QTest::addRow("%s %dx%d @%g", qPrintable(title), size.window.width(), size.window.height(), ratio)
                    << screen << size.window;
        }
    }

    void screenFits()
    {
        QFETCH(Screen, screen);
        QFETCH(QSize, window);
        home->resize(window);
        settle();
        QStringList problems;
        // The window takes the size (its minimum is no larger).
        if (home->size() != window)
            problems << QStringLiteral("the window is %1 x %2").arg(home->width()).arg(home->height());

        QWidget *root = home.get();
        QPointer<QWidget> dialog;
        // The analog transmitters as the rack description gave them, put back after the row.
        const Transmitter tx5 = rack->bus.channel(5)->transmitter, tx6 = rack->bus.channel(6)->transmitter;
        auto state = [](int address) { return testBus().getChannelProvider(address); };
        switch (screen) {
        case Screen::arrange:
            home->setHomeTabIndex(HomePage::deviceArrangement);
            break;
        case Screen::spectrum:
            home->setHomeTabIndex(HomePage::frequencyAnalysis);
            frAnPage->setTabIndex(FrequencyAnalysisPage::spectrum);
            break;
        case Screen::rfMonitor:
            home->setHomeTabIndex(HomePage::frequencyAnalysis);
            frAnPage->setTabIndex(FrequencyAnalysisPage::rfMonitor);
            break;
        case Screen::monitor:
            home->setHomeTabIndex(HomePage::monitor);
            if (auto *page = qobject_cast<MonitorPage *>(home->tabPage(HomePage::monitor))) {
                page->openDrawer();
                QTRY_VERIFY(page->isDrawerOpen());
            }
            QTest::qWait(400); // the drawer's slide
            break;
        case Screen::monitorBelowRange:
            // 05's antenna B hears nothing, 06's transmitter is off: raw levels under the
            // calibration's low point, as receivers report them before the show.
            home->setHomeTabIndex(HomePage::monitor);
            rack->bus.channel(5)->transmitter.rfDbuvB = -50;
            rack->bus.channel(6)->transmitter.on = false;
            QTRY_VERIFY_WITH_TIMEOUT(state(5)->rfDbuvB < 0 && state(5)->rfDbuvA > 30, 8000);
            QTRY_VERIFY_WITH_TIMEOUT(state(6)->rfDbuvA < 0 && state(6)->rfDbuvB < 0, 8000);
            break;
        case Screen::monitorAboveRange:
            // 05 and 06 so close to their antennas that the converters read their top value.
            home->setHomeTabIndex(HomePage::monitor);
            for (int address : {5, 6})
                rack->bus.channel(address)->transmitter.rfDbuvA = rack->bus.channel(address)->transmitter.rfDbuvB = 120;
            QTRY_VERIFY_WITH_TIMEOUT(state(5)->rfDbuvA > 60 && state(5)->rfDbuvB > 60, 8000);
            QTRY_VERIFY_WITH_TIMEOUT(state(6)->rfDbuvA > 60 && state(6)->rfDbuvB > 60, 8000);
            break;
        case Screen::alertList:
            home->setHomeTabIndex(HomePage::monitor);
            if (!alerts) {
                // 02's transmitter goes (RF low), 03's battery runs low, once both armed; the
                // first alert is acknowledged, so the list holds both kinds of lines.
                alerts = std::make_unique<AlertEngine>(testBus());
                testUi().setAlerts(alerts.get());
                QTRY_VERIFY_WITH_TIMEOUT(alerts->isArmed(2) && alerts->isArmed(3), 8000);
                rack->bus.channel(2)->transmitter.on = false;
                rack->bus.channel(3)->transmitter.battery = 1;
                QTRY_VERIFY_WITH_TIMEOUT(alerts->records().size() >= 2, 8000);
                alerts->acknowledge(alerts->records().first().id);
            }
            if (auto *page = qobject_cast<MonitorPage *>(home->tabPage(HomePage::monitor)))
                page->closeDrawer();
            QTest::qWait(400); // the drawer's slide
            break;
        case Screen::controlDigital:
        case Screen::controlAnalog:
            home->setHomeTabIndex(HomePage::monitor);
            dialog = TorvaChannelControlDialog::show(testBus(), testUi(), screen == Screen::controlDigital ? 1 : 5, home.get());
            QVERIFY(dialog);
            QTest::qWait(600); // the set-up reads
            root = dialog;
            break;
        case Screen::timeline:
            home->setHomeTabIndex(HomePage::timeline);
            QTest::qWait(1200); // the live recording drawn
            break;
        case Screen::upload:
            home->setHomeTabIndex(HomePage::frequencyAnalysis);
            frAnPage->setTabIndex(FrequencyAnalysisPage::spectrum);
            dialog = FreeChannelUploadDialog::show(testBus(), frAnPage, spectrum()->report);
            QVERIFY(dialog);
            QTRY_VERIFY(spectrum()->isUploading);
            QTRY_VERIFY_WITH_TIMEOUT(!spectrum()->isUploading, 20000);
            root = dialog;
            break;
        case Screen::remoteAccess:
            home->setHomeTabIndex(HomePage::monitor);
            if (!remote)
                remote = std::make_unique<RemoteAccess>(testBus(), nullptr);
            dialog = RemoteAccessDialog::show(*remote, home.get());
            QVERIFY(dialog);
            root = dialog;
            break;
        }
        settle();

        problems << screenfit::cutTexts(root) << screenfit::overlaps(root);
        if (dialog && dialog->isWindow()) {
            const QSize outer = dialog->frameGeometry().size();
            if (outer.width() > window.width() || outer.height() > window.height())
                problems << QStringLiteral("the dialog is %1 x %2 in a %3 x %4 window")
                                .arg(outer.width()).arg(outer.height()).arg(window.width()).arg(window.height());
        }
        if (dialog) {
            if (auto *control = qobject_cast<TorvaChannelControlDialog *>(dialog.data()))
                control->close();
            else
                dialog->close();
            QTRY_VERIFY(!dialog);
            QTRY_COMPARE(testUi().ctrlDialogAddress.value(), 0);
        }
        rack->bus.channel(5)->transmitter = tx5;
        rack->bus.channel(6)->transmitter = tx6;
        // One line each: a failure message would be cut short.
        for (const QString &problem : std::as_const(problems))
            qWarning("%s", qPrintable(problem));
        QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("%1 cut or overlapping (listed above)").arg(problems.size())));
    }
};

QTEST_MAIN(TestScreenSizes)
#include "test_screen_sizes.moc"
