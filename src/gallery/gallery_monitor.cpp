// The Monitor tab and the channel control dialog against the demo rack, found by a real scan of
// the simulated bus.

#include "gallery_monitor.h"
#include "gallery_sizes.h"

#include "views/home_ui_state.h"
#include "providers/alert_engine.h"
#include "providers/monitor_notifier.h"
#include "providers/bus_session.h"
#include "sim_bus.h"
#include "sim_tcp_server.h"
#include "torva_connect/torva_connect_serial.h"
#include "torva_connect/torva_wireless_system.h"
#include "views/home_page.h"
#include "views/home_ui_state.h"
#include "my_uikits/qm_theme.h"
#include "views/alert_list_panel.h"
#include "views/alert_tile_mark.h"
#include "views/monitor_channel_widget.h"
#include "views/monitor_page.h"
#include "views/torva_channel_control_dialog.h"

#include <QDateTime>
#include <QDir>
#include <QPainter>
#include <QTabBar>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>

namespace {

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void save(QWidget *w, const QString &out, const QString &name)
{
    const QString path = QDir(out).filePath(name);
    if (!w->grab().save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

void dialog(HomePage *host, int address, const QString &out, const QString &name)
{
    TorvaChannelControlDialog *d = TorvaChannelControlDialog::show(host->session(), host->uiState(), address, host);
    if (!d) {
        std::fprintf(stderr, "no channel %d for the control dialog\n", address);
        return;
    }
    wait(1500);
    save(d, out, name);
    d->close();
    wait(100);
    // The dialog takes its form from the window it opens over (two columns in a low one): it is
    // opened anew at each size.
    const QSize own = host->size();
    for (const QSize &size : gallery::sizes()) {
        host->resize(size);
        wait(500);
        TorvaChannelControlDialog *sized = TorvaChannelControlDialog::show(host->session(), host->uiState(), address, host);
        if (!sized)
            break;
        wait(1500);
        gallery::savePicture(gallery::withDialog(host, sized), QDir(out).filePath(gallery::sizedName(name, size)));
        sized->close();
        wait(100);
    }
    host->resize(own);
    wait(100);
}

} // namespace

void monitorScreens(const QString &out)
{
    // The demo rack: channel 04 falls silent after the scan (offline), 08 is muted, 07 runs on a
    // user-defined frequency, 09 and 10 are dual-antenna qir7 channels.
    OmbrevoSim::SimBus bus;
    OmbrevoSim::SimTcpServer server(&bus);
    if (!server.listen()) {
        std::fprintf(stderr, "the simulated rack does not listen\n");
        return;
    }
    if (OmbrevoSim::SimChannel *ch = bus.channel(7)) {
        ch->userDefinedFrequency = true;
        ch->frequency = 566.125;
        ch->transmitter.frequency = 566.125;
    }
    BusSession session;
    session.addPort(server.url());
    QCoro::waitFor(session.startScan());
    if (session.foundChannelCount() == 0) {
        std::fprintf(stderr, "the scan found no channel\n");
        return;
    }
    bus.faults(4).silent = true;
    // The show-time alerts beside the session, as the window has them.
    AlertEngine alerts(session);

    HomePage home(session);
    home.uiState().setAlerts(&alerts);
    home.setWindowTitle(QStringLiteral("TORVA Ombrevo"));
    home.resize(1280, 860);
    home.show();
    wait(100);
    session.monitor().selectAll();
    home.setHomeTabIndex(HomePage::monitor);
    auto *page = qobject_cast<MonitorPage *>(home.tabPage(HomePage::monitor));
    // The drawer opens by itself on the first visit; the set-ups read, the levels come in and
    // channel 04 misses three readings.
    wait(2500);
    save(&home, out, QStringLiteral("monitor_drawer.png"));
    if (page)
        page->closeDrawer();
    wait(600);
    save(&home, out, QStringLiteral("monitor_tiles.png"));
    gallery::renderAtSizes(&home, out, QStringLiteral("monitor_tiles.png"));
    wait(300);

    // Alerts: 01's transmitter goes (RF low), 03's battery falls to 1 bar; 04 is lost, 06 clips
    // (its audio sits at the top). 03's is acknowledged (steady border), the others blink.
    if (OmbrevoSim::SimChannel *ch = bus.channel(1))
        ch->transmitter.on = false;
    if (OmbrevoSim::SimChannel *ch = bus.channel(3))
        ch->transmitter.battery = 1;
    wait(1800);
    for (const AlertRecord &r : alerts.records()) {
        if (r.address == 3)
            alerts.acknowledge(r.id);
    }
    if (page) {
        // A moment when the blinking borders are lit.
        while (QDateTime::currentMSecsSinceEpoch() % (2 * AlertTileMark::kBlinkMs) > AlertTileMark::kBlinkMs / 2)
            wait(20);
        save(&home, out, QStringLiteral("monitor_alerts.png"));
        // The tiles in each alert state side by side.
        QList<QPixmap> tiles;
        for (MonitorChannelWidget *tile : page->tiles()) {
            if (QList<int>{1, 3, 4, 6}.contains(tile->address))
                tiles << tile->grab();
        }
        if (!tiles.isEmpty()) {
            const QSize one = tiles.first().deviceIndependentSize().toSize();
            QPixmap strip(QSize((one.width() + 10) * tiles.size() + 10, one.height() + 20) * home.devicePixelRatioF());
            strip.setDevicePixelRatio(home.devicePixelRatioF());
            strip.fill(QmTheme::background());
            QPainter p(&strip);
            for (int i = 0; i < tiles.size(); ++i)
                p.drawPixmap(10 + i * (one.width() + 10), 10, tiles.at(i));
            p.end();
            const QString path = QDir(out).filePath(QStringLiteral("alert_tiles.png"));
            if (strip.save(path))
                std::printf("%s\n", qPrintable(path));
        }
        save(page->alertList(), out, QStringLiteral("alert_list.png"));
        // The count on the Monitor tab's title, seen from another tab.
        home.setHomeTabIndex(HomePage::deviceArrangement);
        wait(100);
        save(home.tabBar(), out, QStringLiteral("alert_badge.png"));
        home.setHomeTabIndex(HomePage::monitor);
        wait(100);
    }

    dialog(&home, 1, out, QStringLiteral("control_dialog_qir8.png"));
    dialog(&home, 9, out, QStringLiteral("control_dialog_qir7.png"));

    home.setHomeTabIndex(HomePage::deviceArrangement);
    alerts.stop();
    QCoro::waitFor(session.leave());
    wait(50);
}
