#pragma once

#include "harness/pty_harness.h"

#include <QObject>

#include <memory>

class SimRackFixture;
class ReceiverScannerView;

// The scanner list in its three modes against a three-channel simulated rack. One scan (with its
// real time-outs) is shared by the cases that follow it; the last cases rescan and pull the bus,
// and meet a local port this user may not open.
class TestScanner : public QObject
{
    Q_OBJECT
public:
    // The one local serial port of the harness (/dev/ttyUSB0): nobody answers on it.
    static inline const PtyHarness::Port kLocalPort = {"ttyUSB0", "pci0000:00/usb1/1-1"};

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
    void refusedPortIsNamed();

private:
    std::unique_ptr<SimRackFixture> _port;
    std::unique_ptr<ReceiverScannerView> _main;
};
