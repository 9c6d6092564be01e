// The Frequency Analysis tab against the demo rack, found by a real scan of the simulated bus.

#include "gallery_freqan.h"
#include "gallery_sizes.h"

#include "providers/freq_monitor_notifier.h"
#include "providers/freq_spectrum_notifier.h"
#include "views/home_ui_state.h"
#include "providers/torva_channel_notifier.h"
#include "providers/bus_session.h"
#include "sim_bus.h"
#include "sim_tcp_server.h"
#include "torva_connect/torva_connect_serial.h"
#include "views/coordinate_dialog.h"
#include "views/free_channel_upload_dialog.h"
#include "views/spectrum_file_bar.h"
#include "providers/spectrum_scan_file.h"
#include "views/frequency_analysis_page.h"
#include "views/home_page.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <functional>

namespace {

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits (up to ms) until done() answers true.
bool settleUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        settle(20);
    return done();
}

void save(QWidget *w, const QString &out, const QString &name)
{
    const QString path = QDir(out).filePath(name);
    if (!w->grab().save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

QPushButton *namedButton(QWidget *root, const char *name)
{
    return root->findChild<QPushButton *>(QLatin1String(name));
}

// The demo rack on a thread of its own: the window's drawing (a 5,521-point curve) never holds
// back a reply, so no level read runs into its time-out and no late reply is taken for the next
// command's.
class RackThread {
public:
    RackThread()
    {
        _thread.setObjectName(QStringLiteral("gallery-rack"));
        _anchor.moveToThread(&_thread);
        _thread.start();
        onRack([this] {
            bus = new OmbrevoSim::SimBus(OmbrevoSim::RackDescription::demo());
            server = new OmbrevoSim::SimTcpServer(bus);
            if (server->listen())
                url = server->url();
        });
    }
    ~RackThread()
    {
        onRack([this] {
            delete server;
            delete bus;
        });
        _thread.quit();
        _thread.wait();
    }
    // Runs f on the rack's thread and waits for it.
    void onRack(const std::function<void()> &f) { QMetaObject::invokeMethod(&_anchor, f, Qt::BlockingQueuedConnection); }

    OmbrevoSim::SimBus *bus = nullptr;
    OmbrevoSim::SimTcpServer *server = nullptr;
    QString url;

private:
    QThread _thread;
    QObject _anchor;
};

} // namespace

void frequencyAnalysisScreens(const QString &out)
{
    // A session of its own: only this rack.
    BusSession session;
    RackThread rack;
    if (rack.url.isEmpty()) {
        std::fprintf(stderr, "cannot start the simulated rack\n");
        return;
    }
    rack.onRack([&rack] { rack.bus->setDelayScale(0.1); });
    session.addPort(rack.url);
    if (!QCoro::waitFor(session.startScan())) {
        std::fprintf(stderr, "the scan did not run\n");
        return;
    }

    HomePage home(session);
    HomeUiState &ui = home.uiState();
    home.setWindowTitle(QStringLiteral("TORVA Ombrevo"));
    auto *page = new FrequencyAnalysisPage(session, ui, [&home](int index) { home.setHomeTabIndex(index); });
    home.setTabPage(HomePage::frequencyAnalysis, page);
    home.resize(1400, 830);
    home.setHomeTabIndex(HomePage::frequencyAnalysis);
    home.show();
    ui.selectedAddress.set(1);
    auto spectrum = session.getSpectrumProvider(1);
    settleUntil([&] { return spectrum->spotList.size() > 1 && spectrum->startFrequency >= 470; }, 5000);
    settle(300);

    // Stops a run that has not ended in time (a machine busy with other work), so that the next
    // picture starts from a finished sweep.
    auto finishRun = [&](int ms) {
        if (settleUntil([&] { return spectrum->chartState == SpectrumChartState::finish; }, ms))
            return;
        std::fprintf(stderr, "the run did not end in %d ms: stopped\n", ms);
        namedButton(&home, "SpectrumRunButton")->click();
        settleUntil([&] { return spectrum->chartState == SpectrumChartState::finish; }, 10000);
    };

    // A full single sweep at 50 kHz (2,761 points), the strongest peak selected.
    QElapsedTimer clock;
    clock.start();
    namedButton(&home, "SpectrumStep50")->click();
    namedButton(&home, "SpectrumRunButton")->click();
    finishRun(300000);
    std::printf("full sweep: %d slots in %lld ms\n", int(spectrum->spotList.size()), clock.elapsed());
    settle(200);
    namedButton(&home, "SpectrumTopPeakButton")->click();
    settle(600);
    save(&home, out, QStringLiteral("fran_spectrum_sweep.png"));
    gallery::renderAtSizes(&home, out, QStringLiteral("fran_spectrum_sweep.png"));
    // At the smallest window size, the Coordinate dialog's proposal over it.
    home.resize(1280, 720);
    settle(400);
    namedButton(&home, "SpectrumCoordinateButton")->click();
    settle(600);
    if (auto *coordinate = page->findChild<CoordinateDialog *>()) {
        coordinate->propose();
        settle(2500);
        save(coordinate, out, QStringLiteral("fran_coordinate_dialog.png"));
        coordinate->close();
        settle(200);
    }
    // The sweep written as a scan file and drawn back as the reference trace, the current sweep
    // over it.
    {
        QTemporaryDir dir;
        const QString scan = dir.filePath(QStringLiteral("before_doors.csv"));
        QList<QPointF> shifted = spectrum->spotList;
        for (QPointF &p : shifted)
            if (p.y() > -900)
                p.setY(p.y() - 6.0); // "before doors": 6 dB quieter
        if (SpectrumScanFile::write(scan, ScanFormat::csv, shifted, {}, nullptr)) {
            if (auto *bar = page->findChild<SpectrumFileBar *>(); bar && bar->importFile(scan)) {
                settle(400);
                save(&home, out, QStringLiteral("fran_spectrum_reference_1280x720.png"));
                if (QPushButton *clear = namedButton(&home, "SpectrumReferenceClearButton"))
                    clear->click();
                settle(200);
            }
        }
    }
    home.resize(1400, 830);
    settle(400);

    // A continuous run at 100 kHz with the peak-hold line; the talkback radio goes off after the
    // first pass, so it stays on the hold line only.
    page->findChild<QCheckBox *>(QStringLiteral("SpectrumPeakHoldBox"))->setChecked(true);
    namedButton(&home, "SpectrumStep100")->click();
    namedButton(&home, "SpectrumModeContinuous")->click();
    namedButton(&home, "SpectrumClearButton")->click();
    settle(200);
    namedButton(&home, "SpectrumRunButton")->click();
    settleUntil([&] { return spectrum->chartState == SpectrumChartState::running; }, 5000);
    settleUntil([&] { return spectrum->selectedFrequency > 600; }, 120000);
    QList<OmbrevoSim::Carrier> carriers;
    rack.onRack([&] {
        carriers = rack.bus->environment().carriers;
        rack.bus->environment().carriers.removeFirst();
    });
    settleUntil([&] { return spectrum->selectedFrequency < 500; }, 120000);
    settleUntil([&] { return spectrum->selectedFrequency > 560; }, 120000);
    save(&home, out, QStringLiteral("fran_spectrum_continuous_peak_hold.png"));
    namedButton(&home, "SpectrumRunButton")->click();
    finishRun(10000);
    rack.onRack([&] { rack.bus->environment().carriers = carriers; });

    // The RF monitor of a qir8 channel, then of a qir7 channel (two antennas).
    page->setTabIndex(FrequencyAnalysisPage::rfMonitor);
    for (int address : {1, 9}) {
        ui.selectedAddress.set(address);
        auto monitor = session.getRfMonitorProvider(address);
        settle(400);
        namedButton(&home, "MonitorRunButton")->click();
        settle(6000);
        namedButton(&home, "MonitorRunButton")->click();
        settleUntil([&] { return monitor->chartState == SpectrumChartState::finish; }, 5000);
        settle(500); // the reading under way when Stop came lands first
        QCoro::waitFor(monitor->selectSpotOnChart(int(monitor->spotsA.size()) / 2));
        settle(400);
        const QString name = address == 1 ? QStringLiteral("fran_rf_monitor_qir8.png") : QStringLiteral("fran_rf_monitor_qir7.png");
        save(&home, out, name);
        gallery::renderAtSizes(&home, out, name);
    }
    page->setTabIndex(FrequencyAnalysisPage::spectrum);

    // Analysis of group 1, then the upload dialog half-way and at the end (real timing, so that
    // the half-way point can be caught).
    ui.selectedAddress.set(1);
    settle(400);
    QCoro::waitFor(spectrum->setAnalysisGroup(1));
    QCoro::waitFor(spectrum->analyzeFreeChannels(session.getChannelProvider(1)));
    settle(300);

    // First with "IMD safe" on, while the receivers still sit where the demo rack puts them:
    // Found reads accepted / free, and the upload hands out only the accepted channels, the
    // rejected ones greyed with their reason.
    spectrum->setImdSafe(true);
    settle(400);
    save(&home, out, QStringLiteral("fran_spectrum_imd_safe.png"));
    rack.onRack([&rack] { rack.bus->setDelayScale(1); });
    FreeChannelUploadDialog *dialog = FreeChannelUploadDialog::show(session, page, spectrum->report);
    settleUntil([&] { return spectrum->isUploading; }, 5000);
    settleUntil([&] { return !spectrum->isUploading; }, 60000);
    settle(200);
    save(&home, out, QStringLiteral("fran_upload_imd_safe.png"));
    if (dialog)
        dialog->close();
    spectrum->setImdSafe(false);
    settle(100);

    // Then the plain upload, half-way and at the end.
    dialog = FreeChannelUploadDialog::show(session, page, spectrum->report);
    settleUntil([&] { return spectrum->isUploading; }, 5000);
    settleUntil([&] { return spectrum->uploadProgress >= 0.45; }, 30000);
    settle(30); // the status line takes its new width
    save(&home, out, QStringLiteral("fran_upload_half.png"));
    settleUntil([&] { return !spectrum->isUploading; }, 60000);
    settle(200);
    save(&home, out, QStringLiteral("fran_upload_completed.png"));
    gallery::renderAtSizes(&home, out, QStringLiteral("fran_upload_completed.png"));
    if (dialog)
        dialog->close();
    settle(100);

    home.hide();
    settle(300);
    QCoro::waitFor(session.leave());
}
