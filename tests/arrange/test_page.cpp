#include "test_page.h"

#include "arrange_fixture.h"

#include "my_uikits/qm_address_label.h"
#include "my_uikits/qm_blinking_button.h"
#include "my_uikits/qm_floating_action_button.h"
#include "my_uikits/qm_theme.h"
#include "my_uikits/torva_input_dialog.h"
#include "models/racks_model.h"
#include "providers/torva_channel_notifier.h"
#include "providers/bus_session.h"
#include "views/arrange_dialogs.h"
#include "views/device_arrangement_page.h"
#include "views/home_page.h"
#include "views/rack_widget.h"
#include "views/receiver_scanner_view.h"
#include "views/receiver_widget.h"
#include "views/rx_channel_widget.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace discovery;
using arrange::snackText;
using arrange::waitSnackGone;

namespace {

// A visible top-level widget of that object name, waiting for it up to ms.
template <typename T = QWidget>
T *waitTopLevel(const QString &objectName, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    do {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->objectName() == objectName) {
                if (auto *typed = qobject_cast<T *>(w))
                    return typed;
            }
        }
        QTest::qWait(10);
    } while (t.elapsed() < ms);
    return nullptr;
}

QStringList menuTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << action->text();
    return texts;
}

bool choose(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            return true;
        }
    }
    return false;
}

// Opens a slot's menu with a press on its address and answers the entries offered.
QStringList slotMenu(RxChannelWidget *tile)
{
    QTest::mouseClick(tile->addressLabel(), Qt::LeftButton);
    QMenu *menu = waitTopLevel<QMenu>(QStringLiteral("TorvaPopupMenu"));
    if (!menu)
        return {QStringLiteral("<no menu>")};
    return menuTexts(menu);
}

bool pickInOpenMenu(const QString &text)
{
    QMenu *menu = waitTopLevel<QMenu>(QStringLiteral("TorvaPopupMenu"));
    return menu && choose(menu, text);
}

void closeOpenMenu()
{
    if (QMenu *menu = waitTopLevel<QMenu>(QStringLiteral("TorvaPopupMenu"), 500))
        menu->close();
    QTest::qWait(20);
}

// Types a path into the (Qt) file dialog and accepts it.
bool answerFileDialog(const QString &dialogName, const QString &path, QString *proposed = nullptr)
{
    auto *dialog = waitTopLevel<QFileDialog>(dialogName);
    if (!dialog)
        return false;
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (proposed && edit)
        *proposed = edit->text();
    dialog->selectFile(path);
    if (edit)
        edit->setText(path);
    QMetaObject::invokeMethod(dialog, "accept");
    return true;
}

bool cancelTopLevel(const QString &dialogName)
{
    auto *dialog = waitTopLevel<QDialog>(dialogName);
    if (!dialog)
        return false;
    dialog->reject();
    return true;
}

bool clickInDialog(const QString &dialogName, const QString &buttonName)
{
    auto *dialog = waitTopLevel<QDialog>(dialogName);
    auto *button = dialog ? dialog->findChild<QPushButton *>(buttonName) : nullptr;
    if (!button)
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

RackWidget *rackTile(DeviceArrangementPage *page, int index)
{
    const auto tiles = page->rackTiles();
    return index < tiles.size() ? tiles.at(index) : nullptr;
}

RxChannelWidget *slotTile(DeviceArrangementPage *page, int rack, int receiver, int slot)
{
    RackWidget *r = rackTile(page, rack);
    if (!r || receiver >= r->receiverTiles().size())
        return nullptr;
    const auto tiles = r->receiverTiles().at(receiver)->slotTiles();
    return slot < tiles.size() ? tiles.at(slot) : nullptr;
}

void resetPlan()
{
    RackManager &manager = testUi().racks;
    while (!manager.racks.isEmpty())
        manager.deleteRack(manager.racks.first());
    manager.path.reset();
    manager.savedJson = QStringLiteral("[]");
}

int levelReads(SimRackFixture &port, const QString &address)
{
    return int(port.frames().filter(QStringLiteral("%") + address + QStringLiteral("N")).size());
}

} // namespace

TestPage::TestPage() = default;
TestPage::~TestPage() = default;

void TestPage::initTestCase()
{
    QVERIFY(_dir.isValid());
    renewTestUi();
    _port = std::make_unique<SimRackFixture>(rack({1, 2, 3}, {3}));
    testBus().addPort(_port->url());
    resetPlan();
    testUi().homeTab.set(0);
}

void TestPage::cleanupTestCase()
{
    _home.reset();
    renewTestUi();
    resetPlan();
}

void TestPage::_openWindow()
{
    _home = std::make_unique<HomePage>(testBus(), testUi());
    HomePage *home = _home.get();
    auto *page = new DeviceArrangementPage(testBus(), testUi(), [home](int index) { home->setHomeTabIndex(index); });
    _page = page;
    home->setTabPage(HomePage::deviceArrangement, page);
    home->setHomeTabIndex(0);
    home->resize(1400, 830);
}

// A slot placed before any scan shows its address on the error colour and no buttons; pressing an
// address then says that no channel is available. Once the scan finds the channel the tile shows
// it normally within 2 seconds and polls its levels.
void TestPage::slotWaitsForItsChannelUntilTheScanFindsIt()
{
    _openWindow();
    // The Plan menu button opens its menu (a button without an action of its own would be off).
    auto *plan = _page->findChild<QPushButton *>(QStringLiteral("PlanButton"));
    QVERIFY(plan && plan->isEnabled() && plan->menu());
    QVERIFY(plan->menu()->findChild<QAction *>(QStringLiteral("PlanExportChannelList")));
    QPushButton *save = _page->saveButton();
    QVERIFY(!save->isEnabled());
    testUi().racks.addNewRack();
    QVERIFY(save->isEnabled());
    RackWidget *rack = rackTile(_page, 0);
    QVERIFY(rack);
    QCOMPARE(rack->name(), QStringLiteral("RACK1"));
    rack->doMenuAction(1);
    RxChannelWidget *slot0 = slotTile(_page, 0, 0, 0);
    QVERIFY(slot0);
    QCOMPARE(rack->receiverTiles().size(), 1);
    QCOMPARE(rack->receiverTiles().first()->slotTiles().size(), 4);
    QCOMPARE(slot0->addressLabel()->text(), QStringLiteral("+"));

    QVERIFY(waitSnackGone(_page));
    slot0->openAddressMenu(QPoint(10, 10));
    QCOMPARE(snackText(_page), QStringLiteral("No channel available."));
    QVERIFY(waitSnackGone(_page));

    slot0->doSelectChannel(1);
    QCOMPARE(slot0->addressLabel()->text(), QStringLiteral("01"));
    QCOMPARE(slot0->addressLabel()->colour(), QmTheme::error());
    QVERIFY(slot0->isCheckingDeviceChannel());
    QVERIFY(!slot0->findChild<QmBlinkingButton *>());

    QSignalSpy scanned(_page->scannerView(), &ReceiverScannerView::scanFinished);
    _home->show();
    QVERIFY(QTest::qWaitForWindowExposed(_home.get()));
    QCOMPARE(_home->windowTitle(), QStringLiteral("TORVA Ombrevo \u2022"));
    QVERIFY(scanned.wait(20000));
    QCOMPARE(_page->scannerView()->statusText(), QStringLiteral("3 channels found."));
    QTRY_COMPARE_WITH_TIMEOUT(slot0->addressLabel()->colour(), QColor(Qt::black), 3000);
    QVERIFY(!slot0->isCheckingDeviceChannel());
    QVERIFY(slot0->findChild<QmBlinkingButton *>(QStringLiteral("RxChannelQir")));
    QVERIFY(slot0->findChild<QPushButton *>(QStringLiteral("RxChannelMore")));
    _port->bus.clearReceivedFrames();
    QTRY_VERIFY_WITH_TIMEOUT(levelReads(*_port, QStringLiteral("01")) >= 2, 3000);
}

// The popup offers the found channels not placed anywhere ("None" first when the slot holds one);
// "None" stops the tile's polling of the old channel and offers it again.
void TestPage::slotsAreAssignedFromThePopup()
{
    RxChannelWidget *slot0 = slotTile(_page, 0, 0, 0);
    RxChannelWidget *slot1 = slotTile(_page, 0, 0, 1);
    QVERIFY(slot0 && slot1);
    QCOMPARE(slotMenu(slot1), (QStringList{"02", "03"}));
    QVERIFY(pickInOpenMenu(QStringLiteral("02")));
    QTRY_COMPARE(slot1->addressLabel()->text(), QStringLiteral("02"));
    QCOMPARE(testUi().racks.getSelectedChannelList(), (QList<qint64>{1, 2, 0, 0}));
    QTRY_VERIFY(slot1->findChild<QmBlinkingButton *>(QStringLiteral("RxChannelQir")));

    QCOMPARE(slotMenu(slot0), (QStringList{"None", "03"}));
    QVERIFY(pickInOpenMenu(QStringLiteral("None")));
    QTRY_COMPARE(slot0->addressLabel()->text(), QStringLiteral("+"));
    QVERIFY(!testBus().getChannelProvider(1)->watchedFor.contains(WatchPurpose::tile));
    QTest::qWait(150); // a reading in flight may still land
    _port->bus.clearReceivedFrames();
    QTest::qWait(400);
    QCOMPARE(levelReads(*_port, QStringLiteral("01")), 0);
    QVERIFY(levelReads(*_port, QStringLiteral("02")) >= 2);
    QCOMPARE(slotMenu(slot0), (QStringList{"01", "03"}));
    closeOpenMenu();

    // "..." opens the control dialog of the slot's channel; while any channel is busy, QIR and
    // "..." are disabled.
    auto *more = slot1->findChild<QPushButton *>(QStringLiteral("RxChannelMore"));
    auto *qir = slot1->findChild<QmBlinkingButton *>(QStringLiteral("RxChannelQir"));
    QVERIFY(more && qir && more->isEnabled() && qir->isEnabled());
    QList<int> opened;
    testUi().showControlDialog = [&opened](QWidget *, int address) { opened << address; };
    QTest::mouseClick(more, Qt::LeftButton);
    testUi().showControlDialog = nullptr;
    QCOMPARE(opened, QList<int>{2});
    QVERIFY(testBus().exclusive().tryClaim(3, BusExclusiveSlot::Kind::freeChannelAnalysis));
    QVERIFY(!more->isEnabled());
    QVERIFY(!qir->isEnabled());
    testBus().exclusive().release(BusExclusiveSlot::Kind::freeChannelAnalysis);
    QVERIFY(more->isEnabled() && qir->isEnabled());
}

// Rack menu: a 2CH receiver named RX2, renaming the rack; receiver menu: deleting a receiver
// after its confirmation releases its channels.
void TestPage::rackAndReceiverMenus()
{
    RackWidget *rack = rackTile(_page, 0);
    QTest::mouseClick(rack->menuButton(), Qt::LeftButton);
    QMenu *menu = waitTopLevel<QMenu>(QStringLiteral("TorvaPopupMenu"));
    QVERIFY(menu);
    QCOMPARE(menuTexts(menu), (QStringList{"+ 4CH Receiver", "+ 2CH Receiver", "+ 1CH Receiver", "Rename", "Delete"}));
    QVERIFY(choose(menu, QStringLiteral("+ 2CH Receiver")));
    QTRY_COMPARE(rack->receiverTiles().size(), 2);
    ReceiverWidget *rx2 = rack->receiverTiles().at(1);
    QCOMPARE(rx2->name(), QStringLiteral("RX2"));
    QCOMPARE(rx2->slotTiles().size(), 2);
    QCOMPARE(rx2->slotTiles().at(1)->addressLabel()->text(), QStringLiteral("+"));

    rack->doMenuAction(4);
    auto *rename = waitTopLevel<QDialog>(QStringLiteral("TorvaInputDialog"));
    QVERIFY(rename);
    auto *editor = rename->findChild<QLineEdit *>();
    QCOMPARE(editor->text(), QStringLiteral("RACK1"));
    editor->clear();
    QTest::keyClicks(editor, QStringLiteral("Stage left"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(rack->name(), QStringLiteral("Stage left"));
    QCOMPARE(testUi().racks.racks.first()->name, QStringLiteral("Stage left"));

    // Put 03 into RX2, then delete RX1 (holding 02): 02 is released and offered again.
    RxChannelWidget *rx2slot0 = rx2->slotTiles().at(0);
    QCOMPARE(slotMenu(rx2slot0), (QStringList{"01", "03"}));
    QVERIFY(pickInOpenMenu(QStringLiteral("03")));
    QTRY_COMPARE(rx2slot0->addressLabel()->text(), QStringLiteral("03"));
    const std::shared_ptr<TorvaChannelNotifier> state02 = testBus().getChannelProvider(2);
    QVERIFY(state02 && !state02->isDisposed);
    const int bindingsBefore = state02->bindingCount();

    ReceiverWidget *rx1 = rack->receiverTiles().at(0);
    rx1->doMenuAction(2);
    QVERIFY(cancelTopLevel(ArrangeDialogs::deleteConfirmationName()));
    QTest::qWait(20);
    QCOMPARE(rack->receiverTiles().size(), 2);
    rx1->doMenuAction(2);
    QVERIFY(clickInDialog(ArrangeDialogs::deleteConfirmationName(), QStringLiteral("DeleteConfirmationDelete")));
    QTRY_COMPARE(rack->receiverTiles().size(), 1);
    QCOMPARE(rack->receiverTiles().first()->name(), QStringLiteral("RX2"));
    // The channel's binding ended with its receiver (a later look-up may bind the same object
    // again), and nothing watches it any more.
    QVERIFY(!state02->isBound() || state02->bindingCount() > bindingsBefore);
    QVERIFY(state02->watchedFor.isEmpty());
    QCOMPARE(rack->receiverTiles().first()->slotTiles().value(0)->getAvailableChannelList(), (QList<int>{1, 2}));

    // A second rack, deleted again from its own menu after the confirmation.
    QTest::mouseClick(_page->findChild<QmFloatingActionButton *>(QStringLiteral("AddRackButton")), Qt::LeftButton);
    QCOMPARE(_page->rackTiles().size(), 2);
    QCOMPARE(rackTile(_page, 1)->name(), QStringLiteral("RACK2"));
    QTest::mouseClick(rackTile(_page, 1)->menuButton(), Qt::LeftButton);
    QVERIFY(pickInOpenMenu(QStringLiteral("Delete")));
    QVERIFY(clickInDialog(ArrangeDialogs::deleteConfirmationName(), QStringLiteral("DeleteConfirmationDelete")));
    QTRY_COMPARE(_page->rackTiles().size(), 1);
    QCOMPARE(testUi().racks.racks.size(), 1);
}

// Save proposes "rackConf", then the file's own name; ".json" is appended; a failed write says so
// and keeps the unsaved mark; Load asks about unsaved changes first; a broken file is refused.
void TestPage::saveLoadAndTheTitle()
{
    QVERIFY(waitSnackGone(_page));
    const QString stage = _dir.filePath(QStringLiteral("stage.json"));
    QCOMPARE(_home->windowTitle(), QStringLiteral("TORVA Ombrevo \u2022"));
    QTest::mouseClick(_page->saveButton(), Qt::LeftButton);
    QString proposed;
    QVERIFY(answerFileDialog(ArrangeDialogs::saveFileDialogName(), _dir.filePath(QStringLiteral("stage")), &proposed));
    QCOMPARE(proposed, QStringLiteral("rackConf"));
    QTRY_VERIFY(QFile::exists(stage));
    QCOMPARE(snackText(_page), QStringLiteral("\"stage.json\" has been saved successfully"));
    QFile file(stage);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    file.close();
    QCOMPARE(saved, QByteArray(R"([{"name":"Stage left","receivers":[{"name":"RX2","channelType":2,"address_list":[3,0]}]}])"));
    QCOMPARE(_home->windowTitle(), QStringLiteral("TORVA Ombrevo \u2014 stage.json"));

    // An edit marks the title; Ctrl+S proposes "stage"; a write that fails changes nothing.
    QTest::mouseClick(_page->findChild<QmFloatingActionButton *>(QStringLiteral("AddRackButton")), Qt::LeftButton);
    QCOMPARE(_page->rackTiles().size(), 2);
    QCOMPARE(_home->windowTitle(), QStringLiteral("TORVA Ombrevo \u2014 stage.json \u2022"));
    QVERIFY(waitSnackGone(_page));
    _home->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(_home.get()));
    QTest::keyClick(_home.get(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(answerFileDialog(ArrangeDialogs::saveFileDialogName(), _dir.filePath(QStringLiteral("missing/x.json")), &proposed));
    QCOMPARE(proposed, QStringLiteral("stage"));
    QTRY_COMPARE(snackText(_page), QStringLiteral("Unable to save file."));
    QCOMPARE(_home->windowTitle(), QStringLiteral("TORVA Ombrevo \u2014 stage.json \u2022"));
    QCOMPARE(testUi().racks.path, std::optional<QString>(stage));
    QVERIFY(waitSnackGone(_page));

    // Load with unsaved changes: dismissing the question loads nothing.
    QTest::mouseClick(_page->loadButton(), Qt::LeftButton);
    QVERIFY(cancelTopLevel(ArrangeDialogs::unsavedChangesName()));
    QVERIFY(!waitTopLevel(ArrangeDialogs::openFileDialogName(), 300));

    // "No", then a file of the wrong shape: refused, the plan stays.
    const QString bad = _dir.filePath(QStringLiteral("bad.json"));
    QFile badFile(bad);
    QVERIFY(badFile.open(QIODevice::WriteOnly));
    badFile.write(R"({"name":"not a list"})");
    badFile.close();
    _home->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(_home.get()));
    QTest::keyClick(_home.get(), Qt::Key_O, Qt::ControlModifier);
    QVERIFY(clickInDialog(ArrangeDialogs::unsavedChangesName(), QStringLiteral("UnsavedChangesNo")));
    QVERIFY(answerFileDialog(ArrangeDialogs::openFileDialogName(), bad));
    QTRY_COMPARE(snackText(_page), QStringLiteral("Unable to load file."));
    QCOMPARE(testUi().racks.racks.size(), 2);
    QVERIFY(waitSnackGone(_page));

    // "Save" first: the plan goes to stage2.json, then stage.json is loaded in its place.
    QTest::mouseClick(_page->loadButton(), Qt::LeftButton);
    QVERIFY(clickInDialog(ArrangeDialogs::unsavedChangesName(), QStringLiteral("UnsavedChangesSave")));
    QVERIFY(answerFileDialog(ArrangeDialogs::saveFileDialogName(), _dir.filePath(QStringLiteral("stage2.json"))));
    QVERIFY(answerFileDialog(ArrangeDialogs::openFileDialogName(), stage));
    QTRY_COMPARE(_page->rackTiles().size(), 1);
    QVERIFY(QFile::exists(_dir.filePath(QStringLiteral("stage2.json"))));
    QCOMPARE(rackTile(_page, 0)->name(), QStringLiteral("Stage left"));
    QTRY_VERIFY(slotTile(_page, 0, 0, 0));
    QCOMPARE(slotTile(_page, 0, 0, 0)->addressLabel()->text(), QStringLiteral("03"));
    QCOMPARE(_home->windowTitle(), QStringLiteral("TORVA Ombrevo \u2014 stage.json"));
    QVERIFY(!testUi().racks.isJsonModified());
}

// Slot tiles poll their channel only while the Device Arrangement tab is visible.
void TestPage::slotTilesPollOnlyOnTheirTab()
{
    QTRY_VERIFY_WITH_TIMEOUT(slotTile(_page, 0, 0, 0)->findChild<QmBlinkingButton *>(), 3000);
    _port->bus.clearReceivedFrames();
    QTRY_VERIFY_WITH_TIMEOUT(levelReads(*_port, QStringLiteral("03")) >= 2, 3000);

    // (The Frequency Analysis tab: the Monitor tab's own tiles poll the channels chosen there.)
    _home->setHomeTabIndex(HomePage::frequencyAnalysis);
    QCOMPARE(testUi().homeTab.value(), 1);
    QTest::qWait(150);
    _port->bus.clearReceivedFrames();
    QTest::qWait(500);
    QCOMPARE(levelReads(*_port, QStringLiteral("03")), 0);

    _home->setHomeTabIndex(HomePage::deviceArrangement);
    QTRY_VERIFY_WITH_TIMEOUT(levelReads(*_port, QStringLiteral("03")) >= 2, 3000);

    // Another channel's control dialog stops the tile's polling; its closing starts it again.
    const auto state03 = testBus().getChannelProvider(3);
    QVERIFY(state03->watchedFor.contains(WatchPurpose::tile));
    testUi().ctrlDialogAddress.set(1);
    QVERIFY(!state03->watchedFor.contains(WatchPurpose::tile));
    testUi().ctrlDialogAddress.set(0);
    QTRY_VERIFY(state03->watchedFor.contains(WatchPurpose::tile));

    // On the Frequency Analysis tab no tile polls; a lease held elsewhere (the Monitor list, an
    // alert) keeps its channel polled there, and its release stops the loop.
    ChannelLease other = testBus().watch(3, WatchPurpose::monitorTile);
    QTRY_COMPARE(state03->watchedFor.size(), 2);
    _home->setHomeTabIndex(HomePage::frequencyAnalysis);
    QCOMPARE(state03->watchedFor, QSet<WatchPurpose>{WatchPurpose::monitorTile});
    QVERIFY(state03->adcTimer);
    other.release();
    QVERIFY(state03->watchedFor.isEmpty());
    QVERIFY(!state03->adcTimer);
    _home->setHomeTabIndex(HomePage::deviceArrangement);
    QTRY_VERIFY(state03->watchedFor.contains(WatchPurpose::tile));
}

// Closing with unsaved changes (from the Monitor tab) brings this tab to the front and asks;
// dismissing, cancelling the save dialog or a failed write keep the window; a save that goes
// through closes it after the receivers were told to leave remote control.
void TestPage::closeIsHeldUntilThePlanIsSaved()
{
    QVERIFY(waitSnackGone(_page));
    QTest::mouseClick(_page->findChild<QmFloatingActionButton *>(QStringLiteral("AddRackButton")), Qt::LeftButton);
    QVERIFY(testUi().racks.isJsonModified());
    _home->setHomeTabIndex(HomePage::monitor);

    QVERIFY(!_home->close());
    QCOMPARE(_home->homeTabIndex(), int(HomePage::deviceArrangement));
    QVERIFY(cancelTopLevel(ArrangeDialogs::unsavedChangesName()));
    QTRY_VERIFY(!_page->isCloseFlowRunning());
    QVERIFY(_home->isVisible());

    _home->close();
    QVERIFY(clickInDialog(ArrangeDialogs::unsavedChangesName(), QStringLiteral("UnsavedChangesSave")));
    QVERIFY(cancelTopLevel(ArrangeDialogs::saveFileDialogName()));
    QTRY_VERIFY(!_page->isCloseFlowRunning());
    QVERIFY(_home->isVisible());

    _home->close();
    QVERIFY(clickInDialog(ArrangeDialogs::unsavedChangesName(), QStringLiteral("UnsavedChangesSave")));
    QVERIFY(answerFileDialog(ArrangeDialogs::saveFileDialogName(), _dir.filePath(QStringLiteral("missing/final"))));
    QTRY_COMPARE(snackText(_page), QStringLiteral("Unable to save file."));
    QTRY_VERIFY(!_page->isCloseFlowRunning());
    QVERIFY(_home->isVisible());
    QVERIFY(testUi().racks.isJsonModified());

    _port->bus.clearReceivedFrames();
    QSignalSpy closed(_page, &DeviceArrangementPage::closed);
    _home->close();
    QVERIFY(clickInDialog(ArrangeDialogs::unsavedChangesName(), QStringLiteral("UnsavedChangesSave")));
    QVERIFY(answerFileDialog(ArrangeDialogs::saveFileDialogName(), _dir.filePath(QStringLiteral("final"))));
    QVERIFY(closed.wait(5000));
    QTRY_VERIFY(!_home->isVisible());
    QVERIFY(QFile::exists(_dir.filePath(QStringLiteral("final.json"))));
    QVERIFY(!testUi().racks.isJsonModified());
    QVERIFY(_port->frames().contains(QStringLiteral("#00A0")));
    QCOMPARE(testBus().foundChannelCount(), 0);
}

// "No" closes at once, without writing anything, even while the first scan is still running.
void TestPage::closeWithoutSavingDuringAScan()
{
    _home.reset();
    QVERIFY(waitSnackGone(_page));
    testUi().racks.addNewRack();
    const QString savedBefore = testUi().racks.savedJson;
    _openWindow();
    QSignalSpy closed(_page, &DeviceArrangementPage::closed);
    _home->show();
    QVERIFY(QTest::qWaitForWindowExposed(_home.get()));
    QTRY_VERIFY_WITH_TIMEOUT(testBus().isScanning(), 3000);
    _home->close();
    QVERIFY(clickInDialog(ArrangeDialogs::unsavedChangesName(), QStringLiteral("UnsavedChangesNo")));
    QVERIFY(closed.wait(5000));
    QTRY_VERIFY(!_home->isVisible());
    QCOMPARE(testUi().racks.savedJson, savedBefore);
    QTRY_VERIFY_WITH_TIMEOUT(!testBus().isScanCallRunning(), 10000);
    QVERIFY(!testBus().system().connectSerial());
}
