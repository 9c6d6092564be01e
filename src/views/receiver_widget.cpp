/*
 * Builds the tile of one receiver, which is a name button with a Rename/Delete popup over a grid
 * of RxChannelWidget slots. It also runs the menu actions. Each action is a static coroutine
 * holding a QPointer to the tile, so after every await it checks that the tile still exists before
 * touching it. Rename writes the new name into the Receiver and then onto the button. Delete
 * cancels the receiver's channels, removes it from its rack and updates the rack's receiver count.
 */
#include "receiver_widget.h"

#include "home_ui_state.h"
#include "providers/bus_session.h"

#include "arrange_dialogs.h"
#include "rx_channel_widget.h"

#include "my_uikits/qm_icons.h"
#include "my_uikits/qm_theme.h"
#include "my_uikits/torva_button_factory.h"
#include "my_uikits/torva_common_ui.h"
#include "my_uikits/torva_input_dialog.h"
#include "models/racks_model.h"

#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

ReceiverWidget::ReceiverWidget(BusSession &session, HomeUiState &ui, std::weak_ptr<Rack> rack, std::weak_ptr<Receiver> receiver, qreal tileWidth,
                               qreal tileHeight, QWidget *parent)
    : QWidget(parent), _session(session), _ui(ui), rack(std::move(rack)), receiver(std::move(receiver)),
      _log(QmLog::getLogger(QStringLiteral("ReceiverWidget")))
{
    setObjectName(QStringLiteral("ReceiverWidget"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    const auto r = this->receiver.lock();
    _menuButton = TorvaButtonFactory::buildOutlinedButton(r ? r->name : QString(), QmIcons::arrowDown(QmTheme::accent()),
                                                          [this] { _runMenu(QPointer<ReceiverWidget>(this)); }, this);
    _menuButton->setObjectName(QStringLiteral("ReceiverMenuButton"));
    _menuButton->setLayoutDirection(Qt::RightToLeft); // the arrow after the name
    _menuButton->setStyleSheet(_menuButton->styleSheet() + QStringLiteral("QPushButton { padding: 4px 12px; }"));
    column->addWidget(_menuButton, 0, Qt::AlignLeft | Qt::AlignAbsolute);

    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(10);
    // The slot count follows the receiver's channel type, and a receiver already gone gets four
    // empty slots. Slot i sits at row i / 4, column i % 4, so slot 5 lands in row 1, column 1.
    const int slotCount = r ? int(r->channelType) : 4;
    for (int i = 0; i < slotCount; ++i) {
        auto *tile = new RxChannelWidget(_session, _ui, tileHeight, i, this->receiver, tileWidth, this);
        connect(tile, &RxChannelWidget::edited, this, &ReceiverWidget::edited);
        grid->addWidget(tile, i / kSlotsPerRow, i % kSlotsPerRow, Qt::AlignLeft | Qt::AlignTop);
        _slots << tile;
    }
    // The stretch on the column after the last slot column takes the spare width, which keeps the
    // tiles packed to the left.
    grid->setColumnStretch(kSlotsPerRow, 1);
    column->addLayout(grid);
}

QString ReceiverWidget::name() const
{
    return _menuButton->text();
}

QList<RxChannelWidget *> ReceiverWidget::slotTiles() const
{
    return _slots;
}

void ReceiverWidget::_setName(const QString &name)
{
    _menuButton->setText(name);
}

QCoro::Task<void> ReceiverWidget::_runMenu(QPointer<ReceiverWidget> tile)
{
    QList<QmPopupMenuItem> items =
        TorvaCommonUI::createPopupMenuItems({QStringLiteral("Rename"), QStringLiteral("Delete")}, 1);
    // The popup opens under the button's bottom-left corner, in screen coordinates.
    const QPoint position = tile->_menuButton->mapToGlobal(QPoint(0, tile->_menuButton->height()));
    const std::optional<int> chosen = co_await TorvaCommonUI::showPopupMenu(tile, position, items);
    // The tile may have been destroyed while the popup was open, or the popup may have closed with
    // no choice.
    if (!tile || !chosen)
        co_return;
    tile->doMenuAction(*chosen);
}

void ReceiverWidget::doMenuAction(int value)
{
    if (value == 1)
        _runRename(QPointer<ReceiverWidget>(this));
    else if (value == 2)
        _runConfirmDelete(QPointer<ReceiverWidget>(this));
}

QCoro::Task<void> ReceiverWidget::_runRename(QPointer<ReceiverWidget> tile)
{
    // The locked shared pointer keeps the receiver alive across the dialog's await.
    const auto r = tile->receiver.lock();
    if (!r)
        co_return;
    tile->_log.debug(QStringLiteral("Rename Receiver OLD NAME : ") + r->name);
    auto dialog = std::make_shared<TorvaInputDialog>();
    const std::optional<QString> text = co_await dialog->show(tile, r->name);
    if (!text)
        co_return;
    // The receiver is renamed even if the tile was destroyed meanwhile; only the button text and
    // the signal need the tile.
    r->name = *text;
    if (!tile)
        co_return;
    tile->_setName(*text);
    emit tile->edited();
}

QCoro::Task<void> ReceiverWidget::_runConfirmDelete(QPointer<ReceiverWidget> tile)
{
    const bool confirmed = co_await ArrangeDialogs::confirmDelete(tile);
    if (!tile || !confirmed)
        co_return;
    tile->_deleteMySelf();
}

void ReceiverWidget::_deleteMySelf()
{
    const auto rk = rack.lock();
    const auto r = receiver.lock();
    // A rack or receiver already gone, or a receiver no longer in the rack, leaves everything
    // untouched, so a second delete does nothing.
    if (!rk || !r || !rk->receivers.contains(r))
        return;
    _log.debug(QStringLiteral("Delete Receiver: ") + r->name);
    // Channels are cancelled through the shared disposer before the receiver leaves the rack.
    r->cancelAllChannel(_ui.racks.channelDisposer);
    rk->receivers.removeOne(r);
    // The signal goes out while the tile still stands, because the count set after it redraws the
    // rack without this tile.
    emit edited();
    // The rack tile redraws without this tile.
    rk->receiverCount.set(int(rk->receivers.size()));
}
