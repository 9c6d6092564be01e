#pragma once

#include "utils/qm_log.h"

#include <QPointer>
#include <QWidget>

#include <memory>

#include <qcoro/qcorotask.h>

class QLabel;
class QVBoxLayout;
class QmFloatingActionButton;
class Rack;
class ReceiverWidget;

// One rack of the plan: a rounded panel with the rack's name and its menu ("+ 4CH Receiver",
// "+ 2CH Receiver", "+ 1CH Receiver", "Rename", "Delete") over one receiver tile per receiver.
// The receiver tiles are made again whenever the rack's receiverCount is announced.
//
// Object names: "RackName", "RackMenuButton"; the receivers are ReceiverWidget.
class BusSession;
class HomeUiState;

class RackWidget : public QWidget
{
    Q_OBJECT
    BusSession &_session;
    HomeUiState &_ui;

public:
    RackWidget(BusSession &session, HomeUiState &ui, std::shared_ptr<Rack> rack, qreal tileWidth, qreal tileHeight, QWidget *parent = nullptr);

    const std::shared_ptr<Rack> rack;

    QString name() const;
    QList<ReceiverWidget *> receiverTiles() const { return _receivers; }
    QmFloatingActionButton *menuButton() const { return _menuButton; }

    // Menu values: 1 / 2 / 3 add a receiver of 4 / 2 / 1 slots, 4 renames, 5 asks and deletes.
    void doMenuAction(int value);

signals:
    // Something of this rack changed (receivers, names, slots).
    void edited();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _rebuildReceivers();
    void _addReceiver(int channelType);
    void _deleteMySelf();
    static QCoro::Task<void> _runMenu(QPointer<RackWidget> tile);
    static QCoro::Task<void> _runRename(QPointer<RackWidget> tile);
    static QCoro::Task<void> _runConfirmDelete(QPointer<RackWidget> tile);

    QmLogger _log;
    qreal _tileWidth;
    qreal _tileHeight;
    QLabel *_name;
    QmFloatingActionButton *_menuButton;
    QVBoxLayout *_receiverColumn;
    QWidget *_body = nullptr;
    QList<ReceiverWidget *> _receivers;
};
