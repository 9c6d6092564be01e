#pragma once

#include <QObject>
#include <QPointer>
#include <QTemporaryDir>

#include <memory>

class SimRackFixture;
class DeviceArrangementPage;
class HomePage;

// The Device Arrangement tab in the home shell against a three-channel simulated rack: the plan
// built with the tiles' menus and popups, saved and loaded through the file dialogs, the slot
// tiles' monitoring, and the window's close flow with its questions answered here. The cases
// run in order on one window and one scan; the last ones close it.
class TestPage : public QObject
{
    Q_OBJECT
public:
    TestPage();
    ~TestPage() override;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void slotWaitsForItsChannelUntilTheScanFindsIt();
    void slotsAreAssignedFromThePopup();
    void rackAndReceiverMenus();
    void saveLoadAndTheTitle();
    void slotTilesPollOnlyOnTheirTab();
    void closeIsHeldUntilThePlanIsSaved();
    void closeWithoutSavingDuringAScan();

private:
    void _openWindow();

    std::unique_ptr<SimRackFixture> _port;
    std::unique_ptr<HomePage> _home;
    QPointer<DeviceArrangementPage> _page;
    QTemporaryDir _dir;
};
