#include "window_phases.h"

#include "../bench_check.h"
#include "../bench_rack_process.h"

#include "providers/bus_session.h"
#include "providers/freq_spectrum_notifier.h"
#include "providers/monitor_notifier.h"
#include "providers/torva_channel_notifier.h"
#include "views/device_arrangement_page.h"
#include "views/frequency_analysis_page.h"
#include "views/home_ui_state.h"
#include "views/monitor_page.h"
#include "views/receiver_scanner_data_source.h"
#include "views/receiver_scanner_view.h"
#include "views/torva_channel_control_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>
#include <QRegularExpression>
#include <QTabBar>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

using BenchCheck::expect;
using namespace BenchKit;

namespace BenchWindow {

Window::Window(BusSession &session) : session(session), home(session)
{
    home.setWindowTitle(QStringLiteral("TORVA Ombrevo"));
    home.setTabPage(HomePage::deviceArrangement,
                    new DeviceArrangementPage(session, ui(), [this](int index) { home.setHomeTabIndex(index); }));
    home.setTabPage(HomePage::frequencyAnalysis,
                    new FrequencyAnalysisPage(session, ui(), [this](int index) { home.setHomeTabIndex(index); }));
    home.resize(1440, 900);
}

QTabBar *Window::tabs()
{
    return home.tabBar();
}

FrequencyAnalysisPage *Window::fran()
{
    return qobject_cast<FrequencyAnalysisPage *>(home.tabPage(HomePage::frequencyAnalysis));
}

MonitorPage *Window::monitor()
{
    return qobject_cast<MonitorPage *>(home.tabPage(HomePage::monitor));
}

// The rack's own ceiling for level readings: a bare client reading channel 01's level back to
// back for seconds s (after switching remote control on). Exchanges per second.
double measureCeiling(quint16 port, double seconds)
{
    BenchRack::BareClient client;
    if (!client.connectTo(port) || !client.exchange("#00A1\r"))
        return -1;
    QElapsedTimer clock;
    clock.start();
    qint64 n = 0;
    while (clock.nsecsElapsed() < qint64(seconds * 1e9)) {
        if (!client.exchange("%01N\r"))
            return -1;
        ++n;
    }
    return double(n) / (double(clock.nsecsElapsed()) / 1e9);
}

namespace {

// ---------------------------------------------------------------------------------------------
// Driving the window

template <typename T>
T *find(QWidget *root, const QString &name)
{
    T *w = root->findChild<T *>(name);
    if (!w)
        qFatal("no %s named %s", T::staticMetaObject.className(), qPrintable(name));
    return w;
}

// The visible one of several widgets of that name (the scanner list exists on more than one page).
template <typename T>
T *findVisible(QWidget *root, const QString &name)
{
    for (T *w : root->findChildren<T *>(name))
        if (w->isVisible())
            return w;
    qFatal("no visible %s named %s", T::staticMetaObject.className(), qPrintable(name));
    return nullptr;
}

void clickTab(QTabBar *bar, int index)
{
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    if (!BenchRack::waitUntil([&] { return bar->currentIndex() == index; }, 3000))
        qFatal("tab %d of %s does not open", index, qPrintable(bar->objectName()));
}

void clickRow(ReceiverScannerView *scanner, int address)
{
    QTableView *grid = scanner->grid();
    const int row = scanner->dataSource()->indexOfAddress(address);
    if (row < 0)
        qFatal("channel %d is not in the scanner list", address);
    const QRect cell = grid->visualRect(grid->model()->index(row, 1));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

QList<QWidget *> visibleTiles(QWidget *root)
{
    static const QRegularExpression name(QStringLiteral("^MonitorChannelWidget\\d\\d$"));
    QList<QWidget *> tiles;
    for (QWidget *w : root->findChildren<QWidget *>(name))
        if (w->isVisible())
            tiles << w;
    return tiles;
}

// Ticks every found channel for the Monitor tab with the select-all box of the Monitor tab's
// drawer (open), unless they are all ticked already.
void selectAllChannels(BusSession &session, QWidget *root)
{
    const qsizetype found = session.foundChannelCount();
    for (int i = 0; i < 3 && session.monitor().selectedAddressList.size() < found; ++i) {
        QCheckBox *box = findVisible<QCheckBox>(root, QStringLiteral("ReceiverScannerSelectAll"));
        box->click();
        BenchRack::wait(50);
    }
    if (session.monitor().selectedAddressList.size() < found)
        std::printf("  (only %lld channels selected for the Monitor tab)\n", (long long)session.monitor().selectedAddressList.size());
}

// ---------------------------------------------------------------------------------------------
// Phases

// The addresses of the rack that the last scan did not find.
void reportMissing(BusSession &session)
{
    const QList<int> found = session.foundAddressList();
    QStringList missing;
    for (int a = 1; a <= kChannels; ++a)
        if (!found.contains(a))
            missing << QString::number(a);
    if (!missing.isEmpty())
        std::printf("  NOT FOUND by the scan: %s\n", qPrintable(missing.join(QLatin1Char(' '))));
}

// Waits for a scan to start and then to end; false when it did not end within timeoutMs.
bool waitForScan(BusSession &session, int timeoutMs)
{
    BenchRack::waitUntil([&session] { return session.isScanning(); }, 3000, 5);
    return BenchRack::waitUntil([&session] { return !session.isScanning(); }, timeoutMs, 10);
}

} // namespace

// The first scan: the window is shown and its scanner list scans by itself.
void firstScan(PhaseMeter &meter, Window &w)
{
    // show() makes, polishes and lays out the whole window before the event loop runs again, and
    // the first frame paints all of it into a new backing store (on a virtual machine mostly the
    // first touch of its pages): the start-up cost, timed on its own, before the window is on
    // screen. The scanner list starts its scan a while after it is shown (kFirstScanDelayMs), so
    // the scan itself runs inside the phase.
    QElapsedTimer shown;
    shown.start();
    w.home.show();
    const double showMs = double(shown.nsecsElapsed()) / 1e6;
    const bool exposed = QTest::qWaitForWindowExposed(&w.home);
    QCoreApplication::processEvents();
    std::printf("  the window's show(): %.1f ms; on screen (its first frame painted) after %.1f ms%s\n", showMs,
                double(shown.nsecsElapsed()) / 1e6, exposed ? "" : " (NOT exposed)");
    if (w.session.isScanning())
        std::printf("  NOTE: the scan started before the window's first frame; its start is not in the phase\n");
    meter.begin(QStringLiteral("first scan (64 channels)"));
    const bool ended = waitForScan(w.session, 60000);
    const PhaseMeter::Result r = meter.end();
    PhaseMeter::print(r);
    std::printf("  found %d channels%s\n", w.session.foundChannelCount(), ended ? "" : " (scan did not end)");
    reportMissing(w.session);
    expect(ended, "the first scan did not end");
    expect(w.session.foundChannelCount() == kChannels, "the first scan found %d of the rack's %d channels",
           w.session.foundChannelCount(), kChannels);
}

// Opens the Monitor tab; ticks every channel in the drawer that opens by itself, and closes it.
void enterMonitor(PhaseMeter &meter, Window &w)
{
    meter.begin(QStringLiteral("monitor: tab opens, 64 tiles (5 s)"));
    clickTab(w.tabs(), HomePage::monitor);
    QWidget *scrim = find<QWidget>(&w.home, QStringLiteral("MonitorDrawerScrim"));
    BenchRack::waitUntil([&] { return scrim->isVisible(); }, 2000);
    BenchRack::wait(400);
    selectAllChannels(w.session, w.monitor());
    if (scrim->isVisible())
        QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(20, scrim->height() / 2));
    BenchRack::wait(4600);
    PhaseMeter::print(meter.end());
    const qsizetype tiles = visibleTiles(&w.home).size();
    std::printf("  %lld tiles visible\n", (long long)tiles);
    expect(tiles == kChannels, "the Monitor tab shows %lld of %d tiles", (long long)tiles, kChannels);
    // What one paint of the whole page costs, once everything is made: into a picture made and
    // written once beforehand, as the window paints into its backing store. grab() makes a new
    // picture for each paint, and the first touch of its pages is counted with the paint (here
    // 4.6 MB for the page, some 19 ms of page faults on a virtual machine): it is printed too.
    QWidget *page = w.monitor();
    const qreal dpr = page->devicePixelRatioF();
    QPixmap picture(page->size() * dpr);
    picture.setDevicePixelRatio(dpr);
    picture.fill(Qt::black);
    std::vector<double> paints;
    QElapsedTimer paint;
    for (int k = 0; k < 11; ++k) {
        paint.start();
        page->render(&picture);
        paints.push_back(double(paint.nsecsElapsed()) / 1e6);
    }
    const double first = paints.front();
    paints.erase(paints.begin());
    std::sort(paints.begin(), paints.end());
    paint.start();
    page->grab();
    const double grabbed = double(paint.nsecsElapsed()) / 1e6;
    std::printf("  the Monitor page %dx%d painted into a picture: %.1f ms the first time, %.1f ms (median of 10) after; "
                "into a new picture (grab) %.1f ms\n",
                page->width(), page->height(), first, paints[paints.size() / 2], grabbed);
}

void monitorPhase(PhaseMeter &meter, Window &w, int seconds, double ceiling)
{
    meter.begin(QStringLiteral("monitor: 64 tiles live"));
    BenchRack::wait(seconds * 1000);
    const PhaseMeter::Result r = meter.end();
    PhaseMeter::print(r);
    const double perSecond = double(r.levels) / r.wall;
    std::printf("  level readings %.1f/s = %.1f %% of the rack's ceiling (%.1f/s); %.2f per channel per second; "
                "%lld tiles visible\n",
                perSecond, 100.0 * perSecond / ceiling, ceiling, perSecond / kChannels, (long long)visibleTiles(&w.home).size());
    expect(r.levels > 0, "no level reading while 64 tiles were live");
    expect(r.latency.samples > 0, "no sample of the event loop's latency");
}

void sweepPhase(PhaseMeter &meter, Window &w)
{
    clickTab(w.tabs(), HomePage::frequencyAnalysis);
    FrequencyAnalysisPage *page = w.fran();
    clickTab(page->tabBar(), FrequencyAnalysisPage::spectrum);
    clickRow(page->scannerView(), 1);
    // Read from the state layer: the screen is ready when channel 01's range and squelch are in.
    const bool ready = BenchRack::waitUntil(
        [&w] {
            auto s = w.session.getSpectrumProvider(1);
            auto c = w.session.getChannelProvider(1);
            return w.ui().selectedAddress.value() == 1 && s && s->address == 1 && s->spotList.size() > 1 && c
                && c->sqLevel >= 0;
        },
        10000);
    if (!ready)
        qFatal("the spectrum screen is not ready for channel 01");
    find<QAbstractButton>(&w.home, QStringLiteral("SpectrumStep25"))->click();
    find<QAbstractButton>(&w.home, QStringLiteral("SpectrumModeSingle"))->click();
    QAbstractButton *run = find<QAbstractButton>(&w.home, QStringLiteral("SpectrumRunButton"));
    BenchRack::wait(500);

    if (QWidget *chart = w.home.findChild<QWidget *>(QStringLiteral("SpectrumChart"))) {
        QElapsedTimer paint;
        paint.start();
        chart->repaint();
        std::fprintf(stderr, "  chart %dx%d, one repaint %.1f ms\n", chart->width(), chart->height(), paint.nsecsElapsed() / 1e6);
    }
    meter.begin(QStringLiteral("spectrum: sweep 470-608 MHz, 25 kHz"));
    run->click();
    BenchRack::waitUntil([&] { return run->text() == QLatin1String("Stop"); }, 3000, 1);
    QElapsedTimer sweepClock;
    sweepClock.start();
    qint64 nextProgress = 10000;
    const bool ended = BenchRack::waitUntil(
        [&] {
            if (sweepClock.elapsed() > nextProgress) {
                nextProgress += 10000;
                auto s = w.session.getSpectrumProvider(1);
                std::fprintf(stderr, "  ... %llds: run button \"%s\", chart state %d, frequency %.3f\n",
                             (long long)(sweepClock.elapsed() / 1000), qPrintable(run->text()), s ? int(s->chartState) : -1,
                             w.session.getChannelProvider(1) ? w.session.getChannelProvider(1)->frequency : 0.0);
            }
            return run->text() == QLatin1String("Run");
        },
        600000, 10);
    const PhaseMeter::Result r = meter.end();
    PhaseMeter::print(r);
    auto s = w.session.getSpectrumProvider(1);
    qsizetype measured = 0;
    for (const QPointF &p : s->spotList)
        measured += p.y() > FreqSpectrumNotifier::kUnmeasured ? 1 : 0;
    const qsizetype writes = s->spotList.size() + 1;
    std::printf("  %lld points, %lld measured, %lld frequency writes; %.1f us CPU of the window's process per write%s\n",
                (long long)s->spotList.size(), (long long)measured, (long long)r.frames, 1e6 * r.cpu / double(writes),
                ended ? "" : " (the sweep did not end)");
    expect(ended, "the sweep did not end");
    expect(measured == s->spotList.size(), "the sweep measured %lld of its %lld points", (long long)measured,
           (long long)s->spotList.size());
    expect(r.frames >= writes, "the rack received %lld frames during a sweep of %lld frequency writes", (long long)r.frames,
           (long long)writes);
}

void rfMonitorPhase(PhaseMeter &meter, Window &w, int seconds)
{
    FrequencyAnalysisPage *page = w.fran();
    clickTab(page->tabBar(), FrequencyAnalysisPage::rfMonitor);
    BenchRack::wait(1000);
    QAbstractButton *run = find<QAbstractButton>(&w.home, QStringLiteral("MonitorRunButton"));
    meter.begin(QStringLiteral("RF monitor of channel 01"));
    run->click();
    BenchRack::wait(seconds * 1000);
    const PhaseMeter::Result r = meter.end();
    run->click(); // Stop
    BenchRack::waitUntil([&] { return run->text() == QLatin1String("Run"); }, 3000);
    PhaseMeter::print(r);
    std::printf("  %.1f level readings/s\n", double(r.levels) / r.wall);
    expect(r.levels > 0, "no level reading during the RF monitor");
}

namespace {

// The control dialog of channel 01, opened from its tile and closed with its close button.
bool openAndCloseDialog(Window &w)
{
    QWidget *tile = w.home.findChild<QWidget *>(QStringLiteral("MonitorChannelWidget01"));
    if (!tile)
        return false;
    QAbstractButton *more = find<QAbstractButton>(tile, QStringLiteral("TileMoreButton"));
    if (!BenchRack::waitUntil([&] { return more->isEnabled(); }, 5000))
        return false;
    more->click();
    TorvaChannelControlDialog *dialog = nullptr;
    BenchRack::waitUntil(
        [&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<TorvaChannelControlDialog *>(top); d && d->isVisible())
                    dialog = d;
            return dialog != nullptr;
        },
        3000);
    if (!dialog)
        return false;
    BenchRack::wait(5000);
    QPointer<TorvaChannelControlDialog> open = dialog;
    QWidget *close = find<QWidget>(dialog, QStringLiteral("ControlCloseButton"));
    QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
    // Closed, and gone (it deletes itself on close).
    return BenchRack::waitUntil([&] { return w.ui().ctrlDialogAddress.value() == 0 && !open; }, 3000);
}

// A new scan, as a user starts one: the Device Arrangement tab's Scan button (the only scanner
// list with one), then back to the Monitor tab; every found channel ticked again in its drawer
// when the scan left some unticked.
bool rescan(Window &w)
{
    clickTab(w.tabs(), HomePage::deviceArrangement);
    BenchRack::wait(300);
    findVisible<QAbstractButton>(&w.home, QStringLiteral("ReceiverScannerScan"))->click();
    const bool ended = waitForScan(w.session, 120000);
    BenchRack::wait(300);
    clickTab(w.tabs(), HomePage::monitor);
    BenchRack::wait(300);
    if (w.session.monitor().selectedAddressList.size() < w.session.foundChannelCount()) {
        MonitorPage *page = w.monitor();
        QTest::mouseClick(find<QWidget>(page, QStringLiteral("MonitorDrawerButton")), Qt::LeftButton);
        QWidget *scrim = find<QWidget>(page, QStringLiteral("MonitorDrawerScrim"));
        BenchRack::waitUntil([&] { return scrim->isVisible(); }, 2000);
        BenchRack::wait(400);
        selectAllChannels(w.session, page);
        QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(20, scrim->height() / 2));
        BenchRack::wait(400);
    }
    if (w.session.foundChannelCount() != kChannels)
        reportMissing(w.session);
    return ended && w.session.foundChannelCount() == kChannels
        && visibleTiles(&w.home).size() == kChannels;
}

} // namespace

void hourRun(PhaseMeter &meter, Window &w, int minutes, int rescanEvery, double ceiling)
{
    const ObjectCensus start = objectCensus();
    const QMap<QString, int> classesAtStart = objectClasses();
    const int fdStart = openFileDescriptors();
    const double rssStart = residentMiB();
    std::printf("\nminute-by-minute, Monitor tab visible (dialog of 01 opened and closed each minute, rescan every %d min)\n", rescanEvery);
    std::printf("%6s %9s %9s %5s %8s %7s %8s %9s %8s %8s %8s %7s  %s\n", "minute", "RSS MiB", "peak MiB", "fds", "QObjects",
                "timers", "QTimers", "levels/s", "x ceil", "lat max", "lat p99", "cpu %", "load (events)");
    for (int m = 1; m <= minutes; ++m) {
        meter.begin(QStringLiteral("minute %1").arg(m));
        QElapsedTimer minute;
        minute.start();
        BenchRack::wait(10000);
        QString events;
        const bool dialog = openAndCloseDialog(w);
        events += dialog ? QStringLiteral(" dialog") : QStringLiteral(" dialog-FAILED");
        expect(dialog, "minute %d: channel 01's control dialog did not open and close", m);
        if (m % rescanEvery == 0) {
            const bool rescanned = rescan(w);
            events += rescanned ? QStringLiteral(" rescan") : QStringLiteral(" rescan-FAILED");
            expect(rescanned, "minute %d: the rescan did not find the rack again with every tile shown", m);
        }
        const qint64 left = 60000 - minute.elapsed();
        if (left > 0)
            BenchRack::wait(int(left));
        const PhaseMeter::Result r = meter.end();
        expect(r.levels > 0, "minute %d: no level reading", m);
        const ObjectCensus c = objectCensus();
        std::printf("%6d %9.1f %9.1f %5d %8lld %7lld %8lld %9.1f %8.3f %6.1fms %6.2fms %7.1f  %s%s\n", m, r.rssEnd, r.rssPeak,
                    openFileDescriptors(), (long long)c.objects, (long long)c.timers, (long long)c.qtimers,
                    double(r.levels) / r.wall, double(r.levels) / r.wall / ceiling, r.latency.maxMs, r.latency.p99Ms,
                    100.0 * r.cpu / r.wall, qPrintable(loadAverage()), qPrintable(events));
        std::fflush(stdout);
    }
    const ObjectCensus end = objectCensus();
    std::printf("\nstart of the hour run: RSS %.1f MiB, %d open fds, %lld QObjects, %lld timers (%lld QTimers)\n", rssStart, fdStart,
                (long long)start.objects, (long long)start.timers, (long long)start.qtimers);
    std::printf("end of the hour run:   RSS %.1f MiB, %d open fds, %lld QObjects, %lld timers (%lld QTimers)\n", residentMiB(),
                openFileDescriptors(), (long long)end.objects, (long long)end.timers, (long long)end.qtimers);
    printGrowth(classesAtStart, objectClasses());
}


void leaveOnDeviceArrangement(Window &w)
{
    clickTab(w.tabs(), HomePage::deviceArrangement);
    BenchRack::wait(300);
}

} // namespace BenchWindow
