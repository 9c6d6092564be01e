#pragma once

#include <QObject>

#include <memory>

class SimRackFixture;
class ReceiverScannerView;

// The scanner list in its three modes against a three-channel simulated rack. One scan (with its
// real time-outs) is shared by the cases that follow it; the last cases rescan and pull the bus.
class TestScanner : public QObject
{
    Q_OBJECT
public:
    TestScanner();
    ~TestScanner() override;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void mainFirstScanFillsTheGridAndTheBar();
    void singleSelectPublishesAndRefusesDuringASweep();
    void multiSelectTicksDriveTheMonitorList();
    void checkLocationTogglesTheSquelchAndLocksEveryCheck();
    void sleepAndWakeSwitchRemoteControl();
    void leavingTheTabStopsTheScan();
    void pulledBusEmptiesTheList();
    void portWithoutServerFindsNothing();
    void busPulledMidScan();

private:
    std::unique_ptr<SimRackFixture> _port;
    std::unique_ptr<ReceiverScannerView> _main;
};
