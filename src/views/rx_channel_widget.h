#pragma once

#include "providers/channel_lease.h"
#include "utils/qm_int_provider.h"
#include "utils/qm_log.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class QmAddressLabel;
class QmBlinkingButton;
class QmVerticalBatteryLevelBar;
class QmVerticalIntervalProgressBar;
class QPushButton;
class QTimer;
class Receiver;
class TorvaChannelNotifier;

// One channel slot of a rack receiver: the slot's address (press it to assign a found channel or
// "None"), and while the channel is assigned and online the QIR and "..." buttons and the RF, AF
// and battery meters. The slot is joined to the live channel by address each time the tile
// redraws; a slot whose channel is not found yet checks every 2 seconds until it is.
//
// Monitoring under the tag "RxChannelWidget" follows the visible home tab (Device Arrangement
// only) and the open control dialog (another channel's dialog stops it).
//
// Object names: "RxChannelAddress" (the address label), "RxChannelQir", "RxChannelMore" (the
// "..." button), "RxChannelRf", "RxChannelAf", "RxChannelBattery".
class BusSession;
class HomeUiState;

class RxChannelWidget : public QWidget
{
    Q_OBJECT
    BusSession &_session;
    HomeUiState &_ui;

public:
    RxChannelWidget(BusSession &session, HomeUiState &ui, qreal height, int slot, std::weak_ptr<Receiver> receiver, qreal width, QWidget *parent = nullptr);
    ~RxChannelWidget() override;

    const std::weak_ptr<Receiver> receiver;
    const int slot;
    const qreal tileWidth;
    const qreal tileHeight;
    const qreal componentWidth;
    // The slot's address as last announced; every change redraws the tile.
    QmIntProvider rxAddressProvider;

    // The slot's current address read from the receiver; 0 (with a warning) when it is gone.
    int getAddress() const;
    // Assigns address (0 = none) to the slot.
    void doSelectChannel(int address);
    // Found addresses not placed in any slot of any rack.
    QList<int> getAvailableChannelList() const;
    // The entries of the slot's address menu: "None" (0) first when the slot holds an address,
    // then the available addresses.
    QList<std::pair<int, QString>> channelMenuEntries() const;

    // The slot holds an address whose channel is not found (yet): the tile waits for a scan.
    bool isCheckingDeviceChannel() const;
    // The channel is shown as offline (not found, or not answering).
    bool isShownOffline() const { return _offline; }
    QmAddressLabel *addressLabel() const { return _label; }

    // Opens the address menu as a press on the label does.
    void openAddressMenu(QPoint globalPosition);

signals:
    // The slot's assignment changed (the rack plan was edited).
    void edited();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _rebuild();
    void _updateLease();
    void _setupEventListener(int address);
    void _onNotifierChanged();
    void _updateButtons();
    QWidget *_createRightPart(QWidget *parent);
    QPushButton *_createButton(QWidget *parent);

    static QCoro::Task<void> _runMenu(QPointer<RxChannelWidget> tile, QPoint globalPosition);
    static QCoro::Task<void> _runQir(std::shared_ptr<TorvaChannelNotifier> notifier);

    QmLogger _log;
    ChannelLease _lease; // held while the tile is seen (see _updateLease)
    bool _offline = true;
    std::weak_ptr<TorvaChannelNotifier> _notifier;
    QMetaObject::Connection _notifierConnection;

    QWidget *_content = nullptr;
    QmAddressLabel *_label = nullptr;
    QmBlinkingButton *_qir = nullptr;
    QPushButton *_more = nullptr;
    QmVerticalIntervalProgressBar *_rf = nullptr;
    QmVerticalIntervalProgressBar *_af = nullptr;
    QmVerticalBatteryLevelBar *_battery = nullptr;
};
