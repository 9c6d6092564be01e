/*
 * Renders the Device Arrangement screenshots against a simulated rack started in this process,
 * writing each PNG into outDir and printing its path. It waits for the session's first scan to
 * begin and finish, writes a two-rack plan as JSON into a temporary folder and loads it through
 * the racks model, then opens the Plan menu, an imported frequency list's confirmation, a slot's
 * address popup and the close question, grabbing each. Every wait is a polling loop with a time
 * limit, so a step that never happens costs only its time-out, and a widget that is not found is
 * skipped or reported as "cannot write". PlanActions::openFileChooser is replaced while the import
 * runs and reset to nullptr afterwards.
 */
#include "gallery_arrange.h"
#include "gallery_sizes.h"

#include "models/racks_model.h"
#include "providers/bus_session.h"
#include "sim_in_process.h"
#include "torva_connect/torva_connect_serial.h"
#include "views/arrange_dialogs.h"
#include "views/device_arrangement_page.h"
#include "views/plan_actions.h"

#include <QMenu>
#include <QPushButton>
#include "views/home_page.h"
#include "views/home_ui_state.h"
#include "views/rack_widget.h"
#include "views/receiver_scanner_view.h"
#include "views/receiver_widget.h"
#include "views/rx_channel_widget.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Runs a local event loop for ms milliseconds, so timers, signals and repaints go on while the
// caller waits.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A null widget is treated like a failed save and reported on stderr. Successful paths go to
// stdout, one per line.
void write(QWidget *w, const QString &outDir, const QString &name)
{
    const QString path = QDir(outDir).filePath(name);
    if (!w || !w->grab().save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

// Returns the first visible top-level widget that has this object name and casts to T, or nullptr
// when there is none.
template <typename T>
T *visibleTopLevel(const QString &objectName)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->objectName() == objectName)
            if (auto *typed = qobject_cast<T *>(w))
                return typed;
    }
    return nullptr;
}

// Two racks: every slot of the first placed, the second with an empty slot and channel 12,
// which the demo rack does not have (shown on the error colour).
const char *kPlan = R"([{"name":"Stage left","receivers":[{"name":"RX1","channelType":4,"address_list":[1,2,3,4]},)"
                    R"({"name":"RX2","channelType":2,"address_list":[5,6]}]},)"
                    R"({"name":"FOH","receivers":[{"name":"RX1","channelType":2,"address_list":[9,12]},)"
                    R"({"name":"RX2","channelType":1,"address_list":[0]}]}])";

} // namespace

void renderDeviceArrangement(const QString &outDir)
{
    QString error;
    const QString url = OmbrevoSim::startInProcess(QString(), &error);
    if (url.isEmpty()) {
        std::fprintf(stderr, "cannot start the demo rack: %s\n", qPrintable(error));
        return;
    }
    BusSession session;
    session.addPort(url);

    HomePage home(session);
    // The callback lets the page switch the home page's tab.
    auto *page = new DeviceArrangementPage(session, home.uiState(), [&home](int index) { home.setHomeTabIndex(index); });
    home.setTabPage(HomePage::deviceArrangement, page);
    home.resize(1400, 830);
    home.show();

    // During the first scan.
    QElapsedTimer t;
    t.start();
    // Waits at most 3 s for scanning to start, then 1.2 s more so the scanner list shows a scan in
    // progress.
    while (!session.isScanning() && t.elapsed() < 3000)
        wait(20);
    wait(1200);
    write(page->scannerView(), outDir, QStringLiteral("arrange_scanner_scanning.png"));

    bool finished = false;
    // The flag is set through the signal, with home as the connection's context. The loop below
    // gives up after 30 s.
    QObject::connect(page->scannerView(), &ReceiverScannerView::scanFinished, &home, [&finished] { finished = true; });
    t.restart();
    while (!finished && t.elapsed() < 30000)
        wait(50);

    QTemporaryDir dir;
    const QString planPath = dir.filePath(QStringLiteral("stage.json"));
    QFile file(planPath);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(kPlan);
        file.close();
    }
    bool loaded = false;
    // The inputs are parameters, not captures: the lambda object is a temporary, and captures
    // would dangle once the coroutine suspends past this statement.
    auto load = [](RackManager *racks, QString path, bool *done) -> QCoro::Task<void> {
        co_await racks->load(path);
        *done = true;
    };
    // The returned task is not awaited; completion is seen only through the loaded flag polled
    // below, with a 3 s limit.
    load(&home.uiState().racks, planPath, &loaded);
    t.restart();
    while (!loaded && t.elapsed() < 3000)
        wait(20);
    wait(2500); // tiles joined to their channels, meters stepped up
    write(&home, outDir, QStringLiteral("arrange_tab_plan.png"));
    gallery::renderAtSizes(&home, outDir, QStringLiteral("arrange_tab_plan.png"));
    // At the smallest window size, with the Plan menu open.
    home.resize(1280, 720);
    wait(400);
    // The menu picture and the import are skipped entirely when the PlanButton or its menu is
    // missing.
    if (auto *plan = home.findChild<QPushButton *>(QStringLiteral("PlanButton")); plan && plan->menu()) {
        plan->menu()->popup(plan->mapToGlobal(QPoint(0, plan->height())));
        wait(300);
        write(plan->menu(), outDir, QStringLiteral("arrange_plan_menu.png"));
        plan->menu()->close();
        wait(100);
        // An imported frequency list: its confirmation, every change listed.
        QFile list(dir.filePath(QStringLiteral("frequencies.txt")));
        if (list.open(QIODevice::WriteOnly)) {
            list.write("470.250\n482.125\n497.500\n512.000\n");
            list.close();
            // With this hook set, triggering the import reads the list just written instead of
            // asking for a file. It is reset to nullptr at the end of this block.
            PlanActions::openFileChooser = [path = list.fileName()](QWidget *, const QString &, const QString &) { return path; };
            if (auto *import = plan->menu()->findChild<QAction *>(QStringLiteral("PlanImportFrequencyList")))
                import->trigger();
            QElapsedTimer shown;
            shown.start();
            // Polls up to 10 s for the confirmation dialog to appear, then waits 300 ms before the
            // grab.
            while (!visibleTopLevel<QDialog>(QStringLiteral("PlanImportDialog")) && shown.elapsed() < 10000)
                wait(50);
            wait(300);
            if (auto *confirmation = visibleTopLevel<QDialog>(QStringLiteral("PlanImportDialog"))) {
                write(confirmation, outDir, QStringLiteral("arrange_plan_import_confirmation.png"));
                confirmation->reject();
            }
            PlanActions::openFileChooser = nullptr;
            wait(100);
        }
    }
    home.resize(1400, 830);
    wait(400);

    // The popup of the empty slot of FOH / RX2.
    const auto racks = page->rackTiles();
    // Needs exactly two rack tiles, with two receiver tiles on the second rack. It takes the first
    // slot tile of that rack's second receiver; value(0) yields null when there are no slot tiles.
    if (racks.size() == 2 && racks.at(1)->receiverTiles().size() == 2) {
        RxChannelWidget *slot = racks.at(1)->receiverTiles().at(1)->slotTiles().value(0);
        if (slot) {
            slot->openAddressMenu(slot->mapToGlobal(QPoint(20, 20)));
            wait(300);
            write(visibleTopLevel<QMenu>(QStringLiteral("TorvaPopupMenu")), outDir,
                  QStringLiteral("arrange_slot_popup.png"));
            if (auto *menu = visibleTopLevel<QMenu>(QStringLiteral("TorvaPopupMenu")))
                menu->close();
            wait(100);
        }
    }

    // An edit, then a close request: the question.
    racks.value(0)->doMenuAction(3);
    wait(100);
    // The close request brings up the unsaved-changes dialog. If no dialog is found, write() gets
    // null and reports the failure on stderr.
    home.close();
    wait(300);
    write(visibleTopLevel<QDialog>(ArrangeDialogs::unsavedChangesName()), outDir,
          QStringLiteral("arrange_unsaved_changes.png"));
    if (auto *dialog = visibleTopLevel<QDialog>(ArrangeDialogs::unsavedChangesName()))
        dialog->reject();
    wait(100);
    // Blocks until the session has left the bus, before the page, home and session are destroyed.
    QCoro::waitFor(session.leave());
}
