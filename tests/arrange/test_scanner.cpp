#include "test_scanner.h"

#include "arrange_fixture.h"

#include "my_uikits/circular_busy_indicator.h"
#include "my_uikits/qm_auto_dismiss_dialog.h"
#include "my_uikits/qm_countdown_button.h"
#include "providers/freq_spectrum_notifier.h"
#include "providers/monitor_notifier.h"
#include "providers/bus_session.h"
#include "views/receiver_scanner_data_source.h"
#include "views/receiver_scanner_view.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTcpServer>

using namespace discovery;
using arrange::snackText;
using arrange::waitSnackGone;

namespace {

QString cell(ReceiverScannerView *view, int row, int column)
{
    const auto *model = view->dataSource();
    return model->data(model->index(row, column)).toString();
}

void clickRow(ReceiverScannerView *view, int row)
{
    QTableView *grid = view->grid();
    const QRect rect = grid->visualRect(view->dataSource()->index(row, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
}

QmCountdownButton *checkButton(ReceiverScannerView *view, int row)
{
    QWidget *cellWidget = view->locationCell(row);
    return cellWidget ? cellWidget->findChild<QmCountdownButton *>() : nullptr;
}

QCheckBox *tickBox(ReceiverScannerView *view, int row)
{
    QWidget *cellWidget = view->locationCell(row);
    return cellWidget ? cellWidget->findChild<QCheckBox *>() : nullptr;
}

} // namespace

TestScanner::TestScanner() = default;
TestScanner::~TestScanner() = default;

void TestScanner::initTestCase()
{
    _port = std::make_unique<SimRackFixture>(rack({1, 2, 3}, {3}));
    testBus().addPort(_port->url());
    testUi().homeTab.set(0);
}

void TestScanner::cleanupTestCase()
{
    _main.reset();
    renewTestUi();
}

// The first scan starts by itself shortly after the view is shown; the bar shows its progress
// with the port, then the result; the first channel becomes the selected address.
void TestScanner::mainFirstScanFillsTheGridAndTheBar()
{
    testUi().selectedAddress.set(0);
    _main = std::make_unique<ReceiverScannerView>(testBus(), testUi(), ReceiverScannerMode::main);
    _main->resize(ReceiverScannerView::kWidth, 600);
    QSignalSpy finished(_main.get(), &ReceiverScannerView::scanFinished);
    QCOMPARE(_main->statusText(), QString());
    _main->show();
    QVERIFY(QTest::qWaitForWindowExposed(_main.get()));

    auto *stop = _main->findChild<QPushButton *>(QStringLiteral("ReceiverScannerStop"));
    auto *scan = _main->findChild<QPushButton *>(QStringLiteral("ReceiverScannerScan"));
    auto *busy = _main->findChild<CircularBusyIndicator *>(QStringLiteral("ReceiverScannerBusy"));
    QVERIFY(stop && scan && busy);
    QTRY_VERIFY_WITH_TIMEOUT(_main->statusText().startsWith(QStringLiteral("Searching\u2026\n") + _port->url()), 3000);
    QVERIFY(stop->isVisible());
    QVERIFY(!scan->isVisible());
    QVERIFY(busy->label().endsWith(QLatin1Char('%')));

    QVERIFY(finished.wait(20000));
    QVERIFY(_main->isScanFinished());
    QCOMPARE(_main->statusText(), QStringLiteral("3 channels found."));
    QVERIFY(scan->isVisible());
    QVERIFY(!stop->isVisible());
    QVERIFY(!busy->isVisible());
    QCOMPARE(testUi().selectedAddress.value(), 1);

    // Rows in discovery order, the header texts and the live cells.
    auto *model = _main->dataSource();
    QCOMPARE(model->rowCount(), 3);
    QStringList headers;
    for (int c = 0; c < model->columnCount(); ++c)
        headers << model->columnTitle(c);
    QCOMPARE(headers, (QStringList{"Add.", "Model", "GR \uFF06 CH", "Freq. (MHz)", "Location"}));
    const QStringList expected[] = {{"01", "QIR-8", "01-01", "470.250"},
                                    {"02", "QIR-8", "01-02", "475.975"},
                                    {"03", "QIR-7", "01-03", "481.700"}};
    for (int r = 0; r < 3; ++r) {
        QStringList shown;
        for (int c = 0; c < 4; ++c)
            shown << cell(_main.get(), r, c);
        QCOMPARE(shown, expected[r]);
        QVERIFY(checkButton(_main.get(), r));
        QVERIFY(checkButton(_main.get(), r)->isEnabled());
    }
    QCOMPARE(_main->grid()->horizontalHeader()->sectionSize(0), 45);
    QCOMPARE(_main->grid()->rowHeight(0), ReceiverScannerView::kRowHeight);
}

// The single-select list follows the published address, publishes the user's choice, and
// refuses another row while the chosen channel sweeps.
void TestScanner::singleSelectPublishesAndRefusesDuringASweep()
{
    ReceiverScannerView view(testBus(), testUi(), ReceiverScannerMode::singleSelect);
    view.resize(ReceiverScannerView::kWidth, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.dataSource()->rowCount(), 3);
    QCOMPARE(view.selectedIndex(), 0);
    QVERIFY(view.grid()->selectionModel()->isRowSelected(0, {}));
    QVERIFY(view.findChild<QPushButton *>(QStringLiteral("ReceiverScannerScan")) == nullptr);

    clickRow(&view, 2);
    QCOMPARE(testUi().selectedAddress.value(), 3);
    QCOMPARE(view.selectedIndex(), 2);

    // Channel 03 sweeps: another row is refused and the selection snaps back.
    QVERIFY(waitSnackGone(&view));
    auto spectrum = testBus().getSpectrumProvider(3);
    spectrum->chartState = SpectrumChartState::running;
    clickRow(&view, 1);
    QTRY_VERIFY(view.grid()->selectionModel()->isRowSelected(2, {}));
    QCOMPARE(testUi().selectedAddress.value(), 3);
    QCOMPARE(view.selectedIndex(), 2);
    QCOMPARE(snackText(&view), QStringLiteral("Cannot go to other page while performing spectrum analysis."));
    spectrum->chartState = SpectrumChartState::none;
    QVERIFY(waitSnackGone(&view));

    // The published address moves the selection without publishing anything else.
    QSignalSpy published(&testUi().selectedAddress, &QmIntProvider::changed);
    testUi().selectedAddress.set(2);
    QCOMPARE(view.selectedIndex(), 1);
    QCOMPARE(published.size(), 1);
    testUi().selectedAddress.set(1);
}

// The ticks choose the Monitor tab's channels: a rebuild of the list in address order, single
// additions and removals in manual order; the header box selects and clears all.
void TestScanner::multiSelectTicksDriveTheMonitorList()
{
    MonitorNotifier &monitor = testBus().monitor();
    monitor.setSortBy(MonitorSortBy::address);
    monitor.selectAll();
    ReceiverScannerView view(testBus(), testUi(), ReceiverScannerMode::multiSelect);
    view.resize(ReceiverScannerView::kWidth, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCheckBox *all = view.selectAllBox();
    QVERIFY(all && all->isVisible());
    QCOMPARE(view.dataSource()->headerData(4, Qt::Horizontal).toString(), QString());
    QCOMPARE(all->checkState(), Qt::Checked);
    for (int r = 0; r < 3; ++r)
        QVERIFY(tickBox(&view, r) && tickBox(&view, r)->isChecked());

    tickBox(&view, 1)->click();
    QCOMPARE(monitor.selectedAddressList, (QList<int>{1, 3}));
    QVERIFY(!testBus().chInfoListProvider().value().at(1)->isSelected.value());
    QCOMPARE(all->checkState(), Qt::PartiallyChecked);

    // Undecided -> unticked clears everything; unticked -> ticked selects everything.
    all->click();
    QCOMPARE(monitor.selectedAddressList, QList<int>());
    QCOMPARE(all->checkState(), Qt::Unchecked);
    for (int r = 0; r < 3; ++r)
        QVERIFY(!tickBox(&view, r)->isChecked());
    all->click();
    QCOMPARE(monitor.selectedAddressList, (QList<int>{1, 2, 3}));
    QCOMPARE(all->checkState(), Qt::Checked);
    QVERIFY(tickBox(&view, 2)->isChecked());

    // Manual order: an untick removes that address only, a tick appends it at the end.
    monitor.setSortBy(MonitorSortBy::manual);
    tickBox(&view, 0)->click();
    QCOMPARE(monitor.selectedAddressList, (QList<int>{2, 3}));
    tickBox(&view, 0)->click();
    QCOMPARE(monitor.selectedAddressList, (QList<int>{2, 3, 1}));
    monitor.setSortBy(MonitorSortBy::address);
}

// Check: the squelch of that channel opens and closes for five seconds, every Check button is
// disabled meanwhile, and the saved level is written back.
void TestScanner::checkLocationTogglesTheSquelchAndLocksEveryCheck()
{
    _port->bus.clearReceivedFrames();
    QmCountdownButton *first = checkButton(_main.get(), 0);
    QVERIFY(first && first->isEnabled());
    QTest::mouseClick(first, Qt::LeftButton);
    QCOMPARE(testBus().exclusive().value(), 1);
    QVERIFY(first->isCounting());
    for (int r = 0; r < 3; ++r)
        QVERIFY(!checkButton(_main.get(), r)->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(testBus().exclusive().value(), 0, 8000);
    for (int r = 0; r < 3; ++r)
        QVERIFY(checkButton(_main.get(), r)->isEnabled());

    const QStringList writes = _port->frames().filter(QStringLiteral("#01F"));
    QVERIFY2(writes.size() >= 6, qPrintable(writes.join(' ')));
    QCOMPARE(writes.at(0), QStringLiteral("#01F05"));
    QCOMPARE(writes.at(1), QStringLiteral("#01F00"));
    QCOMPARE(writes.at(2), QStringLiteral("#01F05"));
    QVERIFY(_port->frames().filter(QStringLiteral("#02F")).isEmpty());
}

void TestScanner::sleepAndWakeSwitchRemoteControl()
{
    _port->bus.clearReceivedFrames();
    _main->onPrepareForSleep(true);
    QTRY_COMPARE(_port->frames(), QStringList{"#00A0"});
    _main->onPrepareForSleep(false);
    QTRY_COMPARE(_port->frames(), (QStringList{"#00A0", "#00A1"}));
    QCOMPARE(testBus().foundChannelCount(), 3);
}

// Scan again, then leave the tab while it runs: the scan stops with "Device scan stopped.".
void TestScanner::leavingTheTabStopsTheScan()
{
    QVERIFY(waitSnackGone(_main.get()));
    QSignalSpy finished(_main.get(), &ReceiverScannerView::scanFinished);
    _main->findChild<QPushButton *>(QStringLiteral("ReceiverScannerScan"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(testBus().isScanning(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(_main->dataSource()->rowCount() >= 1, 5000);
    testUi().homeTab.set(2);
    QVERIFY(!testBus().isScanning());
    QCOMPARE(snackText(_main.get()), QStringLiteral("Device scan stopped."));
    QVERIFY(finished.wait(5000));
    testUi().homeTab.set(0);
    QVERIFY(_main->statusText().endsWith(QStringLiteral(" channels found.")));
}

// The bus goes away: the list empties and the warning names the port.
void TestScanner::pulledBusEmptiesTheList()
{
    if (_main->dataSource()->rowCount() == 0 || !testBus().foundChannelCount()) {
        QSignalSpy finished(_main.get(), &ReceiverScannerView::scanFinished);
        _main->startScan();
        QVERIFY(finished.wait(20000));
    }
    QVERIFY(waitSnackGone(_main.get()));
    _port->bus.requestDisconnect();
    QTRY_COMPARE_WITH_TIMEOUT(_main->dataSource()->rowCount(), 0, 5000);
    QCOMPARE(snackText(_main.get()), QStringLiteral("'") + _port->url() + QStringLiteral("' was removed."));
    QCOMPARE(testBus().foundChannelCount(), 0);
    QCOMPARE(_main->statusText(), QStringLiteral("Device not found."));
}

// A tcp:// port with nobody listening: the scan ends with "Device not found." and the list stays
// usable for another scan.
void TestScanner::portWithoutServerFindsNothing()
{
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("tcp://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    testBus().clearAddedPorts();
    testBus().addPort(url);

    QSignalSpy finished(_main.get(), &ReceiverScannerView::scanFinished);
    auto *scan = _main->findChild<QPushButton *>(QStringLiteral("ReceiverScannerScan"));
    QTest::mouseClick(scan, Qt::LeftButton);
    QVERIFY(finished.wait(30000));
    QCOMPARE(_main->statusText(), QStringLiteral("Device not found."));
    QCOMPARE(_main->dataSource()->rowCount(), 0);
    QVERIFY(scan->isVisible() && scan->isEnabled());
}

// The adapter goes away in the middle of the scan: the scan stops, the list stays empty, the
// warning names the adapter, and the bar gives the result.
void TestScanner::busPulledMidScan()
{
    QVERIFY(waitSnackGone(_main.get()));
    SimRackFixture pulled(rack(range(1, 64)));
    pulled.bus.busFaults().disconnectAfterFrames = 12;
    testBus().clearAddedPorts();
    testBus().addPort(pulled.url());

    QSignalSpy finished(_main.get(), &ReceiverScannerView::scanFinished);
    _main->startScan();
    QTRY_COMPARE_WITH_TIMEOUT(snackText(_main.get()), QStringLiteral("'USB <--> Serial' was removed."), 10000);
    QVERIFY(finished.wait(10000));
    QCOMPARE(_main->dataSource()->rowCount(), 0);
    QCOMPARE(_main->statusText(), QStringLiteral("Device not found."));
    testBus().clearAddedPorts();
}

// The only port is a local one this user may not open: after the scan a warning names it and
// says what to do, instead of leaving "Device not found." as the whole story.
void TestScanner::refusedPortIsNamed()
{
    const QString why = PtyHarness::unavailableReason();
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("pty harness unavailable: ") + why));
    const QString port = QStringLiteral("/dev/") + QLatin1String(kLocalPort.name);
    testBus().clearAddedPorts();
    QCOMPARE(testBus().connectablePorts(), QStringList{port});

    qputenv(PtyHarness::kDenyOpenVariable, port.toLocal8Bit());
    QSignalSpy finished(_main.get(), &ReceiverScannerView::scanFinished);
    _main->startScan();
    // (a refused port costs no waiting: the scan may be over before startScan returns)
    const bool scanned = finished.count() == 1 || finished.wait(10000);
    qunsetenv(PtyHarness::kDenyOpenVariable);
    QVERIFY(scanned);

    QCOMPARE(_main->statusText(), QStringLiteral("Device not found."));
    const auto dialogs = _main->window()->findChildren<QmAutoDismissDialog *>();
    QCOMPARE(dialogs.size(), 1);
    QPointer<QmAutoDismissDialog> warning = dialogs.first();
    QCOMPARE(warning->message(),
             QStringLiteral("No permission to open /dev/ttyUSB0: add your user to the 'dialout' group, then log in again."));
    QCOMPARE(warning->style(), QmDialogStyle::warning);
    QCOMPARE(warning->seconds(), 3);
    QVERIFY(warning->isVisible() && warning->isTimerRunning());
    // The whole text shows on the 386 pixels of the view: wrapped, not cut off.
    QVERIFY(_main->rect().contains(warning->panel()->geometry()));
    QLabel *text = nullptr;
    for (QLabel *label : warning->panel()->findChildren<QLabel *>())
        if (label->text() == warning->message())
            text = label;
    QVERIFY(text);
    QVERIFY2(text->wordWrap() ? text->heightForWidth(text->width()) <= text->height()
                              : text->sizeHint().width() <= text->width(),
             qPrintable(QStringLiteral("label %1x%2").arg(text->width()).arg(text->height())));
    warning->close();
    QTRY_VERIFY(warning.isNull());

    // The port open to this user again: it is tried, stays silent, and nothing is said about it.
    finished.clear();
    _main->startScan();
    QVERIFY(finished.wait(10000));
    QCOMPARE(_main->statusText(), QStringLiteral("Device not found."));
    QVERIFY(_main->window()->findChildren<QmAutoDismissDialog *>().isEmpty());
}
