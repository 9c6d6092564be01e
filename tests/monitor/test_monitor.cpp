// The Monitor tab, its tiles and the channel control dialog as a user drives them: real widgets
// offscreen, real channel state objects found by the registry's scan of a simulated rack, and
// the frames that reach the rack's bus.

#include "monitor_fixture.h"
#include "my_uikits/qm_address_label.h"
#include "my_uikits/qm_auto_dismiss_dialog.h"
#include "my_uikits/qm_blinking_button.h"
#include "my_uikits/qm_floating_action_button.h"
#include "my_uikits/qm_mute_button.h"
#include "my_uikits/qm_switch.h"
#include "my_uikits/qm_theme.h"
#include "my_uikits/qm_vertical_interval_progress_bar.h"
#include "my_uikits/qm_vertical_smooth_progress_bar.h"
#include "providers/monitor_notifier.h"
#include "providers/torva_channel_notifier.h"
#include "utils/torva_helper.h"
#include "providers/alert_engine.h"
#include "views/alert_list_panel.h"
#include "views/alert_tile_mark.h"
#include "views/home_page.h"
#include "views/monitor_channel_widget.h"
#include "views/monitor_page.h"
#include "views/receiver_scanner_view.h"
#include "views/torva_channel_control_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QTabBar>
#include <QtTest>

namespace {

const WatchPurpose kCd = WatchPurpose::controlDialog;
const WatchPurpose kMon = WatchPurpose::monitorTile;

std::shared_ptr<TorvaChannelNotifier> state(int address)
{
    return testBus().getChannelProvider(address);
}

template <typename T>
T *child(QWidget *parent, const QString &name)
{
    T *w = parent->findChild<T *>(name);
    if (!w)
        qWarning("no child %s", qPrintable(name));
    return w;
}

QString stepperText(QWidget *dialog, const QString &key)
{
    return child<QmAddressLabel>(dialog, QStringLiteral("Control%1Value").arg(key))->text();
}

QList<QmAutoDismissDialog *> visibleWarnings()
{
    QList<QmAutoDismissDialog *> out;
    for (QWidget *w : QApplication::allWidgets()) {
        if (auto *d = qobject_cast<QmAutoDismissDialog *>(w); d && d->isVisible())
            out << d;
    }
    return out;
}

void closeWarnings()
{
    for (QmAutoDismissDialog *d : visibleWarnings())
        d->close();
    QTest::qWait(10);
}

QList<int> tileOrder(const MonitorPage &page)
{
    QList<int> out;
    for (MonitorChannelWidget *tile : page.tiles())
        out << tile->address;
    return out;
}

} // namespace

class TestMonitor : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // Control dialog.
    void dialogOpensByModel_data();
    void dialogOpensByModel();
    void frequencyEditor_data();
    void frequencyEditor();
    void nameEditorCutsAtSixAndSendsOnlyChanges();
    void steppersAndUserDefinedFrequency();
    void antennaAndEncryptionOnQir8();
    void qirSyncDisablesTheOtherControls();

    // Monitor page and tiles.
    void tilesFollowTheListAndItsOrder();
    void dragReordersIntoManualOrder();
    void longListTilesFollowOverTurnsAndReorderKeepsThem();
    void tileFollowsLevelsAndGoesOffline();
    void muteFromTileAndDialog();
    void dialogPausesTheOtherTiles();
    void drawerOpensOnFirstVisitAndAfterARescan();
    void buttonsAndPointerHideAfterFiveSeconds();
    void alertsOnTilesListAndTab();

private:
    // Opens the dialog of address over the host and waits for its set-up reads.
    TorvaChannelControlDialog *openDialog(int address);

    SimRackFixture *_rack = nullptr;
    QWidget *_host = nullptr;
};

void TestMonitor::initTestCase()
{
    QmTheme::apply(*qApp);
    _rack = new SimRackFixture(kMonitorRack);
    QVERIFY(_rack->scan());
    QCOMPARE(testBus().foundAddressList(), QList<int>({1, 2, 5}));
    _host = new QWidget;
    _host->resize(900, 800);
    _host->show();
    QVERIFY(QTest::qWaitForWindowExposed(_host));
}

void TestMonitor::cleanupTestCase()
{
    delete _host;
    renewTestUi();
    delete _rack;
}

void TestMonitor::init()
{
    _rack->clearFrames();
}

void TestMonitor::cleanup()
{
    closeWarnings();
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<TorvaChannelControlDialog *>(w))
            d->close();
    }
    QTRY_COMPARE(testUi().ctrlDialogAddress.value(), 0);
    testUi().homeTab.set(0);
    testBus().monitor().unselectAll();
    testBus().monitor().setSortBy(MonitorSortBy::address);
    for (int address : {1, 2, 5}) {
        if (const auto s = state(address))
            s->forceStopMonitoring();
        _rack->bus.faults(address).silent = false;
    }
    QTest::qWait(50);
}

TorvaChannelControlDialog *TestMonitor::openDialog(int address)
{
    TorvaChannelControlDialog *dialog = TorvaChannelControlDialog::show(testBus(), testUi(), address, _host);
    if (!dialog)
        return nullptr;
    if (!QTest::qWaitForWindowActive(dialog))
        qWarning("dialog not active");
    // The set-up has read the tuning range.
    QElapsedTimer wait;
    wait.start();
    while (state(address)->endFrequency <= 0 && wait.elapsed() < 5000)
        QTest::qWait(10);
    QTest::qWait(50);
    return dialog;
}

// --- control dialog ---------------------------------------------------------------------------

void TestMonitor::dialogOpensByModel_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("qir8Row");
    QTest::addColumn<int>("rfMeters");
    QTest::newRow("qir8") << 1 << 750 << true << 1;
    QTest::newRow("qir7") << 5 << 620 << false << 2;
}

void TestMonitor::dialogOpensByModel()
{
    QFETCH(int, address);
    QFETCH(int, height);
    QFETCH(bool, qir8Row);
    QFETCH(int, rfMeters);

    // No channel at the address: nothing opens and nobody is told of a dialog.
    QVERIFY(!TorvaChannelControlDialog::show(testBus(), testUi(), 9, _host));
    QCOMPARE(testUi().ctrlDialogAddress.value(), 0);

    QPointer<TorvaChannelControlDialog> dialog = openDialog(address);
    QVERIFY(dialog);
    QVERIFY(dialog->isModal());
    QCOMPARE(testUi().ctrlDialogAddress.value(), address);
    QCOMPARE(dialog->height(), height);
    QVERIFY(dialog->width() <= 440);
    QCOMPARE(bool(dialog->findChild<QWidget *>(QStringLiteral("ControlEqGroup"))), qir8Row);
    QCOMPARE(bool(dialog->findChild<QWidget *>(QStringLiteral("ControlAntennaGroup"))), qir8Row);
    QCOMPARE(bool(dialog->findChild<QWidget *>(QStringLiteral("ControlEncryptionSwitch"))), qir8Row);
    QCOMPARE(int(dialog->findChildren<QmVerticalIntervalProgressBar *>(QRegularExpression(QStringLiteral("^ControlRfMeter"))).size()),
             rfMeters);
    QVERIFY(state(address)->watchedFor.contains(kCd));

    // What the set-up read is shown.
    QCOMPARE(child<QmAddressLabel>(dialog, QStringLiteral("ControlAddressLabel"))->text(), TorvaHelper::toStringAddress(address));
    QCOMPARE(child<QmAddressLabel>(dialog, QStringLiteral("ControlAddressLabel"))->colour(), QColor(Qt::black));
    QCOMPARE(child<QLineEdit>(dialog, QStringLiteral("ControlNameEditor"))->text(), _rack->bus.channel(address)->name);
    QCOMPARE(child<QLabel>(dialog, QStringLiteral("ControlFrequencyRange"))->text(), QStringLiteral("470.000 ~ 608.000"));
    QCOMPARE(child<QLineEdit>(dialog, QStringLiteral("ControlFrequencyEditor"))->text(),
             QString::number(_rack->bus.channel(address)->frequency, 'f', 3));
    QCOMPARE(child<QLabel>(dialog, QStringLiteral("ControlFirmwareValue"))->text(), _rack->bus.channel(address)->firmware);
    QCOMPARE(stepperText(dialog, QStringLiteral("Group")), QStringLiteral("%1").arg(_rack->bus.channel(address)->group, 2, 10, QLatin1Char('0')));
    // The live meters run: the RF meter reaches the level the state reads.
    QTRY_VERIFY(child<QmVerticalIntervalProgressBar>(dialog, QStringLiteral("ControlRfMeterA"))->level() > 0);

    // Escape and a close request from outside do not end it; the close button does.
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->QWidget::close();
    QTest::qWait(20);
    QVERIFY(dialog && dialog->isVisible());
    QTest::mouseClick(child<QWidget>(dialog, QStringLiteral("ControlCloseButton")), Qt::LeftButton);
    QTRY_VERIFY(!dialog);
    QCOMPARE(testUi().ctrlDialogAddress.value(), 0);
    QVERIFY(!state(address)->watchedFor.contains(kCd));
}

void TestMonitor::frequencyEditor_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("sentKHz"); // 0: nothing sent
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("warning");
    QTest::newRow("13 kHz over a step goes up") << "500.113" << 500125 << "500.125" << false;
    QTest::newRow("10 kHz over a step goes down") << "500.11" << 500100 << "500.100" << false;
    QTest::newRow("on the raster") << "500.1" << 500100 << "500.100" << false;
    QTest::newRow("below the range") << "400" << 0 << "current" << true;
    QTest::newRow("empty") << "" << 0 << "current" << true;
    QTest::newRow("the frequency shown") << "current" << 0 << "current" << false;
}

void TestMonitor::frequencyEditor()
{
    QFETCH(QString, typed);
    QFETCH(int, sentKHz);
    QFETCH(QString, shown);
    QFETCH(bool, warning);

    // From the first preset (470.250) for every row.
    QVERIFY(QCoro::waitFor(state(1)->setGroupAndChannel(1, 1)));
    QPointer<TorvaChannelControlDialog> dialog = openDialog(1);
    QVERIFY(dialog);
    auto *editor = child<QLineEdit>(dialog, QStringLiteral("ControlFrequencyEditor"));
    QTRY_COMPARE(editor->text(), QStringLiteral("470.250"));
    const QString current = QString::number(state(1)->frequency, 'f', 3);
    QCOMPARE(editor->text(), current);
    _rack->clearFrames();

    editor->setFocus(Qt::MouseFocusReason);
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClicks(editor, typed == QLatin1String("current") ? current : typed);
    // Clicking into the name editor commits the frequency.
    child<QLineEdit>(dialog, QStringLiteral("ControlNameEditor"))->setFocus(Qt::MouseFocusReason);
    QTest::qWait(100);

    QTRY_COMPARE(editor->text(), shown == QLatin1String("current") ? current : shown);
    QCOMPARE(!visibleWarnings().isEmpty(), warning);
    if (warning)
        QCOMPARE(visibleWarnings().first()->message(), QStringLiteral("Out of range"));
    if (sentKHz) {
        QTRY_COMPARE(_rack->frames(QStringLiteral("#01E")), QStringList{frequencyWrite(QStringLiteral("01"), sentKHz)});
        QTRY_COMPARE(TorvaChannelNotifier::toKHz(_rack->bus.channel(1)->frequency), sentKHz);
        QCOMPARE(editor->text(), shown);
    } else {
        QTest::qWait(100);
        QCOMPARE(_rack->frames(QStringLiteral("#01E")), QStringList());
    }
    // Only patterns of up to three digits, a point and three decimals can be typed.
    editor->setFocus();
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("5a00.1234"));
    QCOMPARE(editor->text(), QStringLiteral("500.123"));
    editor->setText(QString::number(state(1)->frequency, 'f', 3));
}

void TestMonitor::nameEditorCutsAtSixAndSendsOnlyChanges()
{
    QPointer<TorvaChannelControlDialog> dialog = openDialog(2);
    QVERIFY(dialog);
    auto *name = child<QLineEdit>(dialog, QStringLiteral("ControlNameEditor"));
    auto *freq = child<QLineEdit>(dialog, QStringLiteral("ControlFrequencyEditor"));
    QCOMPARE(name->text(), QStringLiteral("VOX 2"));

    // Leaving with the name unchanged sends nothing.
    name->setFocus(Qt::MouseFocusReason);
    freq->setFocus(Qt::MouseFocusReason);
    QTest::qWait(150);
    QCOMPARE(_rack->frames(QStringLiteral("#02C")), QStringList());

    // A seventh character cannot be typed; the six reach the receiver.
    name->setFocus(Qt::MouseFocusReason);
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("DRUMS12"));
    QCOMPARE(name->text(), QStringLiteral("DRUMS1"));
    QTest::keyClick(name, Qt::Key_Return);
    QTRY_COMPARE(_rack->bus.channel(2)->name, QStringLiteral("DRUMS1"));
    QCOMPARE(_rack->frames(QStringLiteral("#02C")).size(), 1);
    QTRY_COMPARE(_rack->frames(QStringLiteral("#02N")).size(), 1); // kept in the receiver's memory

    // Renaming back for the other cases.
    name->setFocus(Qt::MouseFocusReason);
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("VOX 2"));
    freq->setFocus(Qt::MouseFocusReason);
    QTRY_COMPARE(_rack->bus.channel(2)->name, QStringLiteral("VOX 2"));
}

void TestMonitor::steppersAndUserDefinedFrequency()
{
    QPointer<TorvaChannelControlDialog> dialog = openDialog(1);
    QVERIFY(dialog);
    // Start from group 1, channel 1.
    QVERIFY(QCoro::waitFor(state(1)->setGroupAndChannel(1, 1)));
    QTRY_COMPARE(stepperText(dialog, QStringLiteral("Group")), QStringLiteral("01"));
    _rack->clearFrames();

    // A frequency typed in: the steppers read "--".
    auto *editor = child<QLineEdit>(dialog, QStringLiteral("ControlFrequencyEditor"));
    editor->setFocus(Qt::MouseFocusReason);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("520.000"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(stepperText(dialog, QStringLiteral("Group")), QStringLiteral("--"));
    QCOMPARE(stepperText(dialog, QStringLiteral("Channel")), QStringLiteral("--"));
    QTRY_VERIFY(_rack->bus.channel(1)->userDefinedFrequency);

    // A group step: group 2, channel 1, and the preset reaches the receiver.
    QTest::mouseClick(child<QWidget>(dialog, QStringLiteral("ControlGroupUp")), Qt::LeftButton);
    QCOMPARE(stepperText(dialog, QStringLiteral("Group")), QStringLiteral("02"));
    QCOMPARE(stepperText(dialog, QStringLiteral("Channel")), QStringLiteral("01"));
    QTRY_COMPARE(_rack->bus.channel(1)->group, 2);
    QTRY_COMPARE(child<QLineEdit>(dialog, QStringLiteral("ControlFrequencyEditor"))->text(), QStringLiteral("500.000"));
    // The channel count of the new group is read after the write; then a channel step.
    QTest::qWait(200);
    QTest::mouseClick(child<QWidget>(dialog, QStringLiteral("ControlChannelUp")), Qt::LeftButton);
    QCOMPARE(stepperText(dialog, QStringLiteral("Channel")), QStringLiteral("02"));
    QTRY_COMPARE(_rack->bus.channel(1)->channel, 2);
    QTRY_COMPARE(editor->text(), QStringLiteral("510.000"));
    // Group up from the last group wraps to the first.
    QTest::mouseClick(child<QWidget>(dialog, QStringLiteral("ControlGroupUp")), Qt::LeftButton);
    QCOMPARE(stepperText(dialog, QStringLiteral("Group")), QStringLiteral("01"));
    QTRY_COMPARE(_rack->bus.channel(1)->group, 1);

    // EQ and squelch steps reach the receiver and the meters.
    const int eq = state(1)->eqLevel;
    QTest::mouseClick(child<QWidget>(dialog, QStringLiteral("ControlEqUp")), Qt::LeftButton);
    QCOMPARE(stepperText(dialog, QStringLiteral("Eq")), TorvaHelper::toStringAddress(eq + 1));
    QTRY_COMPARE(_rack->bus.channel(1)->eqLevel, eq + 1);
    const int sq = state(1)->sqLevel;
    QVERIFY(sq >= 0 && sq < 5);
    QTest::mouseClick(child<QWidget>(dialog, QStringLiteral("ControlSqUp")), Qt::LeftButton);
    QTRY_COMPARE(child<QmVerticalIntervalProgressBar>(dialog, QStringLiteral("ControlSqMeter"))->level(), sq + 1);
    QTRY_COMPARE(_rack->bus.channel(1)->squelchLevel, sq + 1);
    QTest::mouseClick(child<QWidget>(dialog, QStringLiteral("ControlSqDown")), Qt::LeftButton);
    QTest::mouseClick(child<QWidget>(dialog, QStringLiteral("ControlEqDown")), Qt::LeftButton);
    QTRY_COMPARE(_rack->bus.channel(1)->squelchLevel, sq);
    QTRY_COMPARE(_rack->bus.channel(1)->eqLevel, eq);
}

void TestMonitor::antennaAndEncryptionOnQir8()
{
    QPointer<TorvaChannelControlDialog> dialog = openDialog(1);
    QVERIFY(dialog);
    auto *b = child<QPushButton>(dialog, QStringLiteral("ControlAntennaB"));
    auto *diversity = child<QPushButton>(dialog, QStringLiteral("ControlAntennaDiversity"));
    QVERIFY(diversity->property("chosen").toBool());

    QTest::mouseClick(b, Qt::LeftButton);
    QVERIFY(b->property("chosen").toBool());
    QVERIFY(!diversity->property("chosen").toBool());
    QTRY_COMPARE(_rack->bus.channel(1)->antenna, OmbrevoSim::Antenna::b);
    QCOMPARE(_rack->frames(QStringLiteral("#01R")).size(), 1);

    auto *encryption = child<QmSwitch>(dialog, QStringLiteral("ControlEncryptionSwitch"));
    const bool was = _rack->bus.channel(1)->encryption;
    QCOMPARE(encryption->isOn(), was);
    QTest::mouseClick(encryption, Qt::LeftButton);
    QCOMPARE(encryption->isOn(), !was);
    QTRY_COMPARE(_rack->bus.channel(1)->encryption, !was);

    // Back to diversity and the old encryption.
    QTest::mouseClick(diversity, Qt::LeftButton);
    QTest::mouseClick(encryption, Qt::LeftButton);
    QTRY_COMPARE(_rack->bus.channel(1)->antenna, OmbrevoSim::Antenna::phase);
    QTRY_COMPARE(_rack->bus.channel(1)->encryption, was);
}

void TestMonitor::qirSyncDisablesTheOtherControls()
{
    QPointer<TorvaChannelControlDialog> dialog = openDialog(2);
    QVERIFY(dialog);
    auto *qir = child<QmBlinkingButton>(dialog, QStringLiteral("ControlQirButton"));
    auto *progress = child<QProgressBar>(dialog, QStringLiteral("ControlQirProgress"));
    const QStringList disabled = {QStringLiteral("ControlGroupUp"), QStringLiteral("ControlChannelDown"),
                                  QStringLiteral("ControlFrequencyUp"), QStringLiteral("ControlEqUp"),
                                  QStringLiteral("ControlSqDown"), QStringLiteral("ControlNameEditor"),
                                  QStringLiteral("ControlFrequencyEditor")};
    QVERIFY(qir->isEnabled());
    QCOMPARE(progress->maximum(), 1);

    QTest::mouseClick(qir, Qt::LeftButton);
    QCOMPARE(testBus().exclusive().value(), 2);
    QVERIFY(!qir->isEnabled());
    for (const QString &name : disabled)
        QVERIFY2(!child<QWidget>(dialog, name)->isEnabled(), qPrintable(name));
    QVERIFY(child<QmMuteButton>(dialog, QStringLiteral("ControlMuteButton"))->isMuteDisabled());
    // The strip runs for the syncing channel; antenna, encryption and close stay usable.
    QTRY_COMPARE(progress->maximum(), 0);
    QVERIFY(child<QWidget>(dialog, QStringLiteral("ControlAntennaA"))->isEnabled());
    QVERIFY(child<QWidget>(dialog, QStringLiteral("ControlEncryptionSwitch"))->isEnabled());
    QTRY_COMPARE(_rack->frames(QStringLiteral("%02O")).size(), 1);

    // The receiver answers the first reading after the command: the sync ends after 3 s.
    QTRY_COMPARE_WITH_TIMEOUT(testBus().exclusive().value(), 0, 16000);
    QVERIFY(qir->isEnabled());
    QCOMPARE(progress->maximum(), 1);
    for (const QString &name : disabled)
        QVERIFY2(child<QWidget>(dialog, name)->isEnabled(), qPrintable(name));
    QVERIFY(!child<QmMuteButton>(dialog, QStringLiteral("ControlMuteButton"))->isMuteDisabled());
}

// --- monitor page and tiles ---------------------------------------------------------------------

void TestMonitor::tilesFollowTheListAndItsOrder()
{
    testUi().homeTab.set(MonitorNotifier::kMonitorTabIndex);
    MonitorPage page(testBus(), testUi());
    page.resize(900, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCOMPARE(tileOrder(page), QList<int>());
    QTRY_VERIFY(page.isDrawerOpen());
    auto tick = [&page](int address) {
        auto *box = page.scannerView()->findChild<QCheckBox *>(QStringLiteral("ReceiverScannerTick%1").arg(address, 2, 10, QLatin1Char('0')));
        QVERIFY(box && box->isVisible());
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, box->height() / 2));
    };

    // Ticking channels in the drawer; manual order keeps the order of the ticks.
    testBus().monitor().setSortBy(MonitorSortBy::manual);
    tick(5);
    tick(1);
    QCOMPARE(tileOrder(page), QList<int>({5, 1}));
    QPointer<MonitorChannelWidget> tile5 = page.tiles().first();
    tick(2);
    QCOMPARE(tileOrder(page), QList<int>({5, 1, 2}));
    QCOMPARE(page.tiles().first(), tile5.data()); // the tile keeps its identity
    for (int address : {1, 2, 5})
        QTRY_VERIFY(state(address)->watchedFor.contains(kMon));
    // Tiles wrap: three 160-wide tiles on one line of a 900-wide page, in list order.
    QCOMPARE(page.tiles().at(0)->geometry().topLeft(), QPoint(10, 10));
    QVERIFY(page.tiles().at(1)->x() > page.tiles().at(0)->x());

    // The tile shows the state: name, frequency, group and channel, the qir7's two meters.
    QTRY_COMPARE(tile5->nameText(), QStringLiteral("GTR"));
    QCOMPARE(tile5->frequencyText(),
             QString::number(_rack->bus.channel(5)->frequency, 'f', 3) + QStringLiteral(" MHz"));
    QCOMPARE(tile5->groupChannelText(), QStringLiteral("GR:01 | CH:01"));
    QVERIFY(!tile5->showsSingleRfMeter());
    QVERIFY(page.tiles().at(1)->showsSingleRfMeter());

    // Unticking removes the tile; the list state stops the monitoring.
    tick(1);
    QCOMPARE(tileOrder(page), QList<int>({5, 2}));
    QTRY_VERIFY(!state(1)->watchedFor.contains(kMon));

    // Another tab stops every tile's monitoring; the Monitor tab starts it again.
    testUi().homeTab.set(0);
    QTRY_VERIFY(state(5)->watchedFor.isEmpty());
    QTRY_VERIFY(state(5)->adcTimer == nullptr);
    testUi().homeTab.set(MonitorNotifier::kMonitorTabIndex);
    QVERIFY(state(5)->watchedFor.contains(kMon));
}

void TestMonitor::dragReordersIntoManualOrder()
{
    testUi().homeTab.set(MonitorNotifier::kMonitorTabIndex);
    MonitorPage page(testBus(), testUi());
    page.resize(900, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    testBus().monitor().selectAll();
    QCOMPARE(testBus().monitor().sortBy, MonitorSortBy::address);
    QCOMPARE(tileOrder(page), QList<int>({1, 2, 5}));
    auto *sort = child<QPushButton>(&page, QStringLiteral("MonitorSortButton"));
    QVERIFY(sort->property("sortByAddress").toBool());

    // Drop tile 05 onto tile 01, through the page's own drop handling.
    QWidget *area = child<QWidget>(&page, QStringLiteral("MonitorTileArea"));
    QMimeData mime;
    mime.setData(MonitorChannelWidget::mimeType(), QByteArray("5"));
    const QPoint target = page.tiles().at(0)->geometry().center();
    QDragEnterEvent enter(target, Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(area, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(target), Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(area, &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(tileOrder(page), QList<int>({5, 1, 2}));
    QCOMPARE(testBus().monitor().selectedAddressList, QList<int>({5, 1, 2}));
    QCOMPARE(testBus().monitor().sortBy, MonitorSortBy::manual);
    QVERIFY(!sort->property("sortByAddress").toBool());

    // Dropped past the last tile: to the end.
    mime.setData(MonitorChannelWidget::mimeType(), QByteArray("1"));
    const QPoint pastEnd = page.tiles().last()->geometry().bottomRight() + QPoint(40, 5);
    QDragEnterEvent enterEnd(pastEnd, Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(area, &enterEnd);
    QDropEvent dropEnd(QPointF(pastEnd), Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(area, &dropEnd);
    QCOMPARE(tileOrder(page), QList<int>({5, 2, 1}));

    // Other data is refused.
    QMimeData text;
    text.setText(QStringLiteral("1"));
    QDragEnterEvent foreign(target, Qt::MoveAction, &text, Qt::LeftButton, {});
    QApplication::sendEvent(area, &foreign);
    QVERIFY(!foreign.isAccepted());

    // "Sort By Address" puts the address order back.
    QTest::mouseClick(sort, Qt::LeftButton);
    QCOMPARE(tileOrder(page), QList<int>({1, 2, 5}));
    QVERIFY(sort->property("sortByAddress").toBool());
}

void TestMonitor::longListTilesFollowOverTurnsAndReorderKeepsThem()
{
    // A full rack's list: the tiles are made over several turns of the event loop; a drag made
    // before they all exist moves the two tiles and loses none of the addresses still waiting.
    testUi().homeTab.set(MonitorNotifier::kMonitorTabIndex);
    MonitorPage page(testBus(), testUi());
    page.resize(900, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    testBus().monitor().setSortBy(MonitorSortBy::manual);
    QList<int> list;
    for (int address = 1; address <= 40; ++address)
        list << address;
    testBus().monitor().setSelectedAddressList(list);
    QVERIFY(page.tiles().size() >= MonitorPage::kTilesPerTurn);
    QVERIFY(page.tiles().size() < list.size());
    // The tiles still to be made keep their places: the area has its final height from the first
    // turn on, and a tile shown does not move when the others arrive.
    QLayout *flow = page.findChild<QWidget *>(QStringLiteral("MonitorTileArea"))->layout();
    flow->activate();
    const int width = flow->geometry().width();
    const int height = flow->heightForWidth(width);
    const QRect firstPlace = page.tiles().first()->geometry();
    page.reorder(0, 1);
    list.swapItemsAt(0, 1);
    QCOMPARE(testBus().monitor().selectedAddressList, list);
    QTRY_COMPARE(tileOrder(page), list);
    QVERIFY(!page.isBuildingTiles());
    QCOMPARE(page.shownAddresses(), list);
    flow->activate();
    QCOMPARE(flow->heightForWidth(width), height);
    QCOMPARE(page.tiles().first()->geometry(), firstPlace);
}

void TestMonitor::tileFollowsLevelsAndGoesOffline()
{
    testUi().homeTab.set(MonitorNotifier::kMonitorTabIndex);
    MonitorPage page(testBus(), testUi());
    page.resize(900, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    testBus().monitor().setSortBy(MonitorSortBy::manual);
    testBus().monitor().addToAddressList(5);
    MonitorChannelWidget *tile = page.tiles().first();
    auto *meterA = tile->rfMeter(0);
    auto *meterB = tile->rfMeter(1);
    QVERIFY(meterA && meterB);

    // The qir7 tile: antenna A's level on the left, B's on the right, the squelch line on both,
    // "A" lit because A is stronger.
    const auto s = state(5);
    QTRY_VERIFY(s->rfDbuvA > 20 && s->sqLevel >= 0);
    QTRY_COMPARE(meterA->value(), qMax(0.0, s->rfDbuvA) / 60.0);
    QCOMPARE(meterB->value(), qMax(0.0, s->rfDbuvB) / 60.0);
    QCOMPARE(meterA->marker(), (6 + 6.8 * s->sqLevel) / 60.0);
    QCOMPARE(meterB->marker(), meterA->marker());
    QTRY_VERIFY(tile->antennaLit(0));
    QVERIFY(!tile->antennaLit(1));
    QTRY_COMPARE(tile->afMeter()->level(), s->afLevel);
    QTRY_COMPARE(tile->afMeter()->shownLevel(), s->afLevel);

    // The tile paints its meters: lit at the foot of A's RF meter and of the AF meter's lowest
    // block, unlit at the top of the RF meter.
    {
        QTRY_VERIFY(!tile->rfMeter(0)->isAnimating());
        const QImage picture = tile->grab().toImage();
        const QRect rf = tile->rfMeterRect(0);
        QCOMPARE(picture.pixelColor(rf.center().x(), rf.bottom() - 3), QmTheme::meterLit());
        QCOMPARE(picture.pixelColor(rf.center().x(), rf.top() + 3), QmTheme::meterUnlit());
        const QRectF lowest = tile->afMeter()->blockRect(0).translated(tile->afMeterRect().topLeft());
        QVERIFY(s->afLevel > 0);
        QCOMPARE(picture.pixelColor(lowest.center().toPoint()), QmTheme::meterLit());
    }

    // A level change of the rack: the meter follows; B now stronger lights "B".
    const double before = meterB->value();
    _rack->bus.channel(5)->transmitter.rfDbuvB = 45;
    QTRY_VERIFY(meterB->value() > before + 0.2);
    QCOMPARE(meterB->value(), qMax(0.0, s->rfDbuvB) / 60.0);
    QTRY_VERIFY(tile->antennaLit(1));
    _rack->bus.channel(5)->transmitter.rfDbuvB = 12;

    // The channel falls silent: red address, grey squares, buttons disabled, meters empty.
    _rack->bus.faults(5).silent = true;
    QTRY_VERIFY_WITH_TIMEOUT(s->isOffline, 5000);
    QCOMPARE(tile->addressColour(), QColor(0xFFFF4040));
    QVERIFY(!tile->antennaLit(0));
    QVERIFY(!tile->antennaLit(1));
    QVERIFY(tile->muteButton()->isMuteDisabled());
    QVERIFY(!tile->moreButton()->isEnabled());
    QCOMPARE(meterA->value(), 0.0);
    QCOMPARE(meterB->value(), 0.0);

    // Back online at the next answered reading (3 s pace while offline).
    _rack->bus.faults(5).silent = false;
    QTRY_VERIFY_WITH_TIMEOUT(!s->isOffline, 5000);
    QCOMPARE(tile->addressColour(), QColor(Qt::white));
    QVERIFY(tile->moreButton()->isEnabled());
}

void TestMonitor::muteFromTileAndDialog()
{
    testUi().homeTab.set(MonitorNotifier::kMonitorTabIndex);
    MonitorPage page(testBus(), testUi());
    page.resize(900, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    testBus().monitor().setSortBy(MonitorSortBy::manual);
    testBus().monitor().addToAddressList(1);
    MonitorChannelWidget *tile = page.tiles().first();
    auto *mute = tile->muteButton();
    QTRY_VERIFY(!state(1)->name.isEmpty()); // the monitor set-up has read the flags
    QVERIFY(!mute->isMuted());

    QTest::mouseClick(mute, Qt::LeftButton);
    QVERIFY(mute->isMuted());
    QTRY_VERIFY(_rack->bus.channel(1)->mute);
    QVERIFY(!_rack->frames(QStringLiteral("#01B")).isEmpty());

    // "More…" opens the dialog, which shows the same mute state; unmuting there shows on the tile.
    QTest::mouseClick(tile->moreButton(), Qt::LeftButton);
    QPointer<TorvaChannelControlDialog> dialog;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<TorvaChannelControlDialog *>(w); d && d->isVisible())
            dialog = d;
    }
    QVERIFY(dialog);
    QCOMPARE(dialog->address, 1);
    auto *dialogMute = child<QmMuteButton>(dialog, QStringLiteral("ControlMuteButton"));
    QTRY_VERIFY(dialogMute->isMuted());
    QTest::mouseClick(dialogMute, Qt::LeftButton);
    QVERIFY(!dialogMute->isMuted());
    QVERIFY(!mute->isMuted());
    QTRY_VERIFY(!_rack->bus.channel(1)->mute);
    dialog->close();
}

void TestMonitor::dialogPausesTheOtherTiles()
{
    testUi().homeTab.set(MonitorNotifier::kMonitorTabIndex);
    MonitorPage page(testBus(), testUi());
    page.resize(900, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    testBus().monitor().selectAll();
    for (int address : {1, 2, 5})
        QTRY_VERIFY(state(address)->watchedFor.contains(kMon));

    // The dialog of 05: the other tiles stop, 05 keeps its own and gains the dialog's tag.
    QPointer<TorvaChannelControlDialog> dialog = openDialog(5);
    QVERIFY(dialog);
    QVERIFY(!state(1)->watchedFor.contains(kMon));
    QVERIFY(!state(2)->watchedFor.contains(kMon));
    QTRY_VERIFY(state(1)->adcTimer == nullptr);
    QCOMPARE(state(5)->watchedFor, (QSet<WatchPurpose>{kMon, kCd}));
    // Closed: every tile monitors again.
    dialog->close();
    for (int address : {1, 2, 5})
        QTRY_COMPARE(state(address)->watchedFor, QSet<WatchPurpose>{kMon});

    // Opened and closed while another tab is shown: the tiles stay quiet there.
    testUi().homeTab.set(1);
    for (int address : {1, 2, 5})
        QTRY_VERIFY(state(address)->watchedFor.isEmpty());
    dialog = openDialog(2);
    QVERIFY(dialog);
    dialog->close();
    QTest::qWait(50);
    for (int address : {1, 2, 5})
        QVERIFY(state(address)->watchedFor.isEmpty());
}

void TestMonitor::drawerOpensOnFirstVisitAndAfterARescan()
{
    testUi().homeTab.set(MonitorNotifier::kMonitorTabIndex);
    MonitorPage page(testBus(), testUi());
    page.resize(900, 700);
    QVERIFY(!page.isDrawerOpen());
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // About 200 ms after the first visit.
    QVERIFY(!page.isDrawerOpen());
    QTRY_VERIFY(page.isDrawerOpen());
    QTRY_COMPARE(page.drawer()->geometry(), QRect(900 - 386, 0, 386, 700));
    QVERIFY(page.scannerView()->isVisible());

    // A click beside the drawer closes it; the floating button opens it again.
    QTest::mouseClick(child<QWidget>(&page, QStringLiteral("MonitorDrawerScrim")), Qt::LeftButton, {}, QPoint(100, 100));
    QVERIFY(!page.isDrawerOpen());
    QTRY_VERIFY(!page.drawer()->isVisible());
    QTest::mouseClick(child<QWidget>(&page, QStringLiteral("MonitorDrawerButton")), Qt::LeftButton);
    QVERIFY(page.isDrawerOpen());
    page.closeDrawer();
    QTRY_VERIFY(!page.drawer()->isVisible());

    // A second visit does not open it by itself.
    page.hide();
    page.show();
    QTest::qWait(350);
    QVERIFY(!page.isDrawerOpen());

    // A new scan empties the found-channel list and fills it again: the drawer opens.
    const RxChannelInfoListProvider::List rows = testBus().chInfoListProvider().value();
    testBus().chInfoListProvider().set({});
    QVERIFY(page.waitingForChannels);
    testBus().chInfoListProvider().set(rows);
    QVERIFY(!page.waitingForChannels);
    QTRY_VERIFY(page.isDrawerOpen());
}

void TestMonitor::buttonsAndPointerHideAfterFiveSeconds()
{
    testUi().homeTab.set(MonitorNotifier::kMonitorTabIndex);
    MonitorPage page(testBus(), testUi());
    page.openDrawerPending = false;
    page.resize(900, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto opacity = [&page](const QString &name) {
        const QVariant value = child<QWidget>(&page, name)->property("opacity");
        return value.isValid() ? value.toReal() : -1.0;
    };
    // How bright the page shows a floating button near its left edge, away from icon and text.
    auto paintedAt = [&page](const QString &name) {
        const QRect box = child<QWidget>(&page, name)->geometry();
        return page.grab(box).toImage().pixelColor(QPoint(6, box.height() / 2)).valueF();
    };
    const qreal brightFab = paintedAt(QStringLiteral("MonitorDrawerButton"));
    const qreal brightSort = paintedAt(QStringLiteral("MonitorSortButton"));
    QWidget *viewport = child<QScrollArea>(&page, QStringLiteral("MonitorTileScroll"))->viewport();
    QVERIFY(page.buttonsVisible);
    QVERIFY(page.isHideTimerRunning());

    QTRY_VERIFY_WITH_TIMEOUT(!page.buttonsVisible, 7000);
    QCOMPARE(opacity(QStringLiteral("MonitorSortButton")), 0.2);
    QCOMPARE(opacity(QStringLiteral("MonitorDrawerButton")), 0.2);
    // Dimmed in what it paints, not only in its property.
    for (const auto &[name, bright] : {std::pair{QStringLiteral("MonitorDrawerButton"), brightFab},
                                       std::pair{QStringLiteral("MonitorSortButton"), brightSort}}) {
        const qreal dim = paintedAt(name);
        QVERIFY2(bright > 0.3 && dim < bright * 0.5, qPrintable(QStringLiteral("%1: %2 dimmed to %3").arg(name).arg(bright).arg(dim)));
    }
    QCOMPARE(viewport->cursor().shape(), Qt::BlankCursor);
    // Still usable while dimmed.
    QTest::mouseClick(child<QWidget>(&page, QStringLiteral("MonitorDrawerButton")), Qt::LeftButton);
    QVERIFY(page.isDrawerOpen());
    page.closeDrawer();
    QTRY_VERIFY(!page.drawer()->isVisible());

    // Moving the pointer over the tiles brings both back at once, with a fresh timer.
    // (Through the window, as the platform delivers a movement.)
    QTest::mouseMove(page.windowHandle(), viewport->mapTo(&page, QPoint(200, 200)));
    QTRY_VERIFY(page.buttonsVisible);
    QCOMPARE(opacity(QStringLiteral("MonitorSortButton")), 1.0);
    QCOMPARE(viewport->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(page.isHideTimerRunning());
}

QTEST_MAIN(TestMonitor)
#include "test_monitor.moc"

// A transmitter goes while another tab is shown: the engine (owned beside the session) raises RF
// low; the Monitor tab's title counts it, its tile says it in words with a blinking red border
// and the last battery heard, the list shows it; Acknowledge stops the blinking and the count;
// the transmitter back clears the tile and the list's line.
void TestMonitor::alertsOnTilesListAndTab()
{
    AlertEngine alerts(testBus());
    testUi().setAlerts(&alerts);
    HomePage home(testBus(), testUi());
    home.resize(1280, 800);
    home.show();
    QVERIFY(QTest::qWaitForWindowExposed(&home));
    auto *page = qobject_cast<MonitorPage *>(home.tabPage(HomePage::monitor));
    QVERIFY(page);
    home.setHomeTabIndex(HomePage::monitor);
    testBus().monitor().selectAll();
    QTRY_COMPARE(page->tiles().size(), 3);
    MonitorChannelWidget *tile = page->tiles().first();
    QCOMPARE(tile->address, 1);
    auto *mark = tile->findChild<AlertTileMark *>();
    QVERIFY(mark);
    QVERIFY(!mark->isVisible());
    AlertListPanel *list = page->alertList();
    QVERIFY(list->isVisible());
    QCOMPARE(list->model()->rowCount(), 0);

    home.setHomeTabIndex(HomePage::deviceArrangement);
    QTRY_VERIFY_WITH_TIMEOUT(alerts.isArmed(1), 5000);
    _rack->bus.channel(1)->transmitter.on = false;
    QTRY_COMPARE_WITH_TIMEOUT(alerts.unacknowledgedCount(), 1, 4000);
    QCOMPARE(home.tabBar()->tabText(HomePage::monitor), QStringLiteral("Monitor (1)"));
    QCOMPARE(home.tabBar()->tabTextColor(HomePage::monitor), QmTheme::alertSignal());

    home.setHomeTabIndex(HomePage::monitor);
    QTRY_VERIFY(mark->isVisible());
    QCOMPARE(mark->words(), QStringLiteral("RF LOW"));
    QVERIFY2(mark->batteryWords().startsWith(QStringLiteral("Battery 5/5, ")), qPrintable(mark->batteryWords()));
    QCOMPARE(mark->borderColour(), QmTheme::alertSignal());
    QVERIFY(mark->isBlinking());
    // The border as painted: on and off in turn.
    auto borderPixel = [tile] { return tile->grab().toImage().pixelColor(1, tile->height() / 2); };
    QTRY_COMPARE(borderPixel(), QmTheme::alertSignal());
    QTRY_VERIFY(borderPixel() != QmTheme::alertSignal());

    QCOMPARE(list->model()->rowCount(), 1);
    auto cell = [list](int column) { return list->model()->index(0, column).data().toString(); };
    QCOMPARE(cell(AlertListModel::address), QStringLiteral("01"));
    QCOMPARE(cell(AlertListModel::name), QStringLiteral("VOX 1"));
    QCOMPARE(cell(AlertListModel::condition), QStringLiteral("RF low"));
    QCOMPARE(cell(AlertListModel::state), QStringLiteral("Raised"));
    QVERIFY(!list->acknowledgeButton()->isEnabled());
    list->table()->selectRow(0);
    QVERIFY(list->acknowledgeButton()->isEnabled());
    QTest::mouseClick(list->acknowledgeButton(), Qt::LeftButton);
    QCOMPARE(alerts.unacknowledgedCount(), 0);
    QCOMPARE(home.tabBar()->tabText(HomePage::monitor), QStringLiteral("Monitor"));
    QVERIFY(!mark->isBlinking());
    // Steady now: lit at every look for a whole blink period and more.
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(borderPixel(), QmTheme::alertSignal());
        QTest::qWait(AlertTileMark::kBlinkMs / 4);
    }

    _rack->bus.channel(1)->transmitter.on = true;
    QTRY_VERIFY_WITH_TIMEOUT(!mark->isVisible(), 4000);
    QCOMPARE(cell(AlertListModel::state), QStringLiteral("Cleared"));
    QVERIFY(borderPixel() != QmTheme::alertSignal());
    testUi().setAlerts(nullptr);
    QVERIFY(!list->isVisible());
}
