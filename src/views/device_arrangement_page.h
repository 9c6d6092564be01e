#pragma once

#include "utils/qm_log.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;
class QmFloatingActionButton;
class RackWidget;
class ReceiverScannerView;

// The Device Arrangement tab: the scanner list (main mode) on the left and the rack plan on the
// right, with the add-rack button, "Load" and "Save" (also Ctrl+O and Ctrl+S). The page owns the
// window's close flow: a close request is held until unsaved changes have been offered for
// saving, then the receivers leave remote control, the receiver system is disposed and the
// window closes. The window title shows the plan's file name and "•" while it has unsaved
// changes.
//
// Object names: "DeviceArrangementPage", "RackConfigurationTitle", "AddRackButton",
// "LoadButton", "SaveButton", "RackList" (the scroll area); the racks are RackWidget.
class BusSession;
class HomeUiState;

class DeviceArrangementPage : public QWidget
{
    Q_OBJECT
    BusSession &_session;
    HomeUiState &_ui;

public:
    static inline const QString kAppTitle = QStringLiteral("TORVA Ombrevo");

    // setHomeTabIndex brings a home tab to the front (0 = this tab).
    explicit DeviceArrangementPage(BusSession &session, HomeUiState &ui, std::function<void(int)> setHomeTabIndex, QWidget *parent = nullptr);
    ~DeviceArrangementPage() override;

    const std::function<void(int)> setHomeTabIndex;

    ReceiverScannerView *scannerView() const { return _scanner; }
    QList<RackWidget *> rackTiles() const { return _racks; }
    QPushButton *saveButton() const { return _saveButton; }
    QPushButton *loadButton() const { return _loadButton; }

    // The save flow of the "Save" button: onSaved gets the saved file's name.
    void onButtonSave();
    // The load flow of the "Load" button (asks about unsaved changes first).
    void onButtonLoad();

    // The title the window shows now.
    QString windowTitleText() const;
    // A close request is being handled (a question or a save dialog is open).
    bool isCloseFlowRunning() const { return _closeFlowRunning; }
    // The window may close now (the close flow has shut the link down).
    bool isClosing() const { return _closeAllowed; }

signals:
    // The close flow has shut the link down and asked the window to close.
    void closed();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _initWindowManager();
    void _rebuildRacks();
    void _updateSaveButton();
    void _updateWindowTitle();
    QSizeF _tileSize() const;
    void _onButtonSaveFile(std::function<void(QString)> onSaved);

    static QCoro::Task<void> onWindowClose(QPointer<DeviceArrangementPage> page);
    static QCoro::Task<std::optional<bool>> _confirmSaveModifiedFileBeforeClose(QPointer<DeviceArrangementPage> page);
    static QCoro::Task<void> saveFile(QPointer<DeviceArrangementPage> page, std::optional<QString> defaultName,
                                      std::function<void(QString)> onSaved, std::function<void()> onCancelled);
    static QCoro::Task<void> loadFile(QPointer<DeviceArrangementPage> page);
    static QCoro::Task<void> _loadAfterAsking(QPointer<DeviceArrangementPage> page);
    static QCoro::Task<void> _closeAsync(QPointer<DeviceArrangementPage> page);

    QmLogger _log;
    ReceiverScannerView *_scanner;
    QmFloatingActionButton *_addRackButton;
    QPushButton *_loadButton;
    QPushButton *_saveButton;
    QScrollArea *_scroll;
    QWidget *_rackList = nullptr;
    QVBoxLayout *_rackColumn = nullptr;
    QList<RackWidget *> _racks;
    QTimer *_resizeTimer;
    QSizeF _builtTileSize;
    QPointer<QWidget> _window;
    bool _windowManagerReady = false;
    bool _closeFlowRunning = false;
    bool _fileFlowRunning = false;
    bool _closeAllowed = false;
};
