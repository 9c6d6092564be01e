#pragma once

#include "utils/qm_log.h"

#include <QPointer>
#include <QWidget>

#include <memory>

#include <qcoro/qcorotask.h>

class QGridLayout;
class QPushButton;
class Rack;
class Receiver;
class RxChannelWidget;

// One receiver of a rack: its name as a menu button ("Rename", "Delete") over its channel slots,
// four to a row. Holds its rack and receiver weakly: a receiver that is gone shows "" and four
// empty slots, and deleting or renaming it does nothing.
//
// Object names: "ReceiverMenuButton" (the name button); the slots are RxChannelWidget.
class BusSession;
class HomeUiState;

class ReceiverWidget : public QWidget
{
    Q_OBJECT
    BusSession &_session;
    HomeUiState &_ui;

public:
    static constexpr int kSlotsPerRow = 4;

    ReceiverWidget(BusSession &session, HomeUiState &ui, std::weak_ptr<Rack> rack, std::weak_ptr<Receiver> receiver, qreal tileWidth, qreal tileHeight,
                   QWidget *parent = nullptr);

    const std::weak_ptr<Rack> rack;
    const std::weak_ptr<Receiver> receiver;

    QString name() const;
    QPushButton *menuButton() const { return _menuButton; }
    QList<RxChannelWidget *> slotTiles() const;

    // Menu values: 1 Rename, 2 Delete.
    void doMenuAction(int value);

signals:
    // The receiver's name or a slot changed, or the receiver was deleted.
    void edited();

private:
    void _setName(const QString &name);
    void _deleteMySelf();
    static QCoro::Task<void> _runMenu(QPointer<ReceiverWidget> tile);
    static QCoro::Task<void> _runRename(QPointer<ReceiverWidget> tile);
    static QCoro::Task<void> _runConfirmDelete(QPointer<ReceiverWidget> tile);

    QmLogger _log;
    QPushButton *_menuButton;
    QList<RxChannelWidget *> _slots;
};
