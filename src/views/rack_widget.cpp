/*
 * Shows one rack as a rounded panel with its name, a menu button and a column with one
 * ReceiverWidget tile per receiver of the rack. The receiver column is rebuilt whenever the rack's
 * receiverCount provider changes, so adding a receiver only has to update that count. The menu,
 * rename and delete steps run as coroutines that hold a QPointer to the widget and stop if it was
 * destroyed while a popup or dialog was open. Every change to the rack is reported through edited,
 * which each receiver tile's own edited signal also feeds.
 */
#include "rack_widget.h"

#include "home_ui_state.h"
#include "providers/bus_session.h"

#include "arrange_dialogs.h"
#include "receiver_widget.h"

#include "my_uikits/qm_floating_action_button.h"
#include "my_uikits/qm_icons.h"
#include "my_uikits/qm_theme.h"
#include "my_uikits/torva_button_factory.h"
#include "my_uikits/torva_common_ui.h"
#include "my_uikits/torva_input_dialog.h"
#include "models/racks_model.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

QColor rackPanelColour()
{
    // Fill colour for the whole panel, painted beneath every child widget.
    return QColor(0xFF8FA3AD);
}

} // namespace

RackWidget::RackWidget(BusSession &session, HomeUiState &ui, std::shared_ptr<Rack> rack, qreal tileWidth, qreal tileHeight, QWidget *parent)
    : QWidget(parent), _session(session), _ui(ui), rack(std::move(rack)), _log(QmLog::getLogger(QStringLiteral("RackWidget"))),
      _tileWidth(tileWidth), _tileHeight(tileHeight)
{
    setObjectName(QStringLiteral("RackWidget"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 10);
    column->setSpacing(6);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addStretch(1);
    _name = new QLabel(this->rack->name, this);
    _name->setObjectName(QStringLiteral("RackName"));
    _name->setFont(QmTheme::font(20, QFont::Bold));
    _name->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    header->addWidget(_name);
    _menuButton = TorvaButtonFactory::buildIconFAB(24, QmIcons::arrowDown(QmTheme::onAccent()),
                                                   [this] { _runMenu(QPointer<RackWidget>(this)); }, this);
    _menuButton->setObjectName(QStringLiteral("RackMenuButton"));
    _menuButton->setToolTip(QStringLiteral("Rack menu"));
    header->addWidget(_menuButton);
    column->addLayout(header);

    _receiverColumn = new QVBoxLayout;
    _receiverColumn->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_receiverColumn);

    connect(&this->rack->receiverCount, &QmIntProvider::changed, this, &RackWidget::_rebuildReceivers);
    // This call builds the initial column; the connection above handles later count changes.
    _rebuildReceivers();
}

QString RackWidget::name() const
{
    return _name->text();
}

void RackWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(shape, rackPanelColour());
}

void RackWidget::_rebuildReceivers()
{
    // The old body is hidden at once but freed with deleteLater, so tiles that are still on the
    // call stack are not destroyed under it.
    if (_body) {
        _body->hide();
        _body->deleteLater();
    }
    _receivers.clear();
    _body = new QWidget(this);
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // With no receivers, the body is a fixed 38 px strip instead of collapsing to nothing.
    if (rack->receiverCount.value() < 1) {
        _body->setFixedHeight(38);
    } else {
        // This walks the rack's actual receiver list; the count only decides between empty and
        // filled.
        for (const auto &receiver : rack->receivers) {
            auto *tile = new ReceiverWidget(_session, _ui, rack, receiver, _tileWidth, _tileHeight, _body);
            connect(tile, &ReceiverWidget::edited, this, &RackWidget::edited);
            column->addWidget(tile);
            _receivers << tile;
        }
    }
    _receiverColumn->addWidget(_body);
}

QCoro::Task<void> RackWidget::_runMenu(QPointer<RackWidget> tile)
{
    QList<QmPopupMenuItem> items = TorvaCommonUI::createPopupMenuItems(
        {QStringLiteral("+ 4CH Receiver"), QStringLiteral("+ 2CH Receiver"), QStringLiteral("+ 1CH Receiver"),
         QStringLiteral("Rename"), QStringLiteral("Delete")},
        1);
    // The popup opens at the menu button's bottom-left corner, in global coordinates.
    const QPoint position = tile->_menuButton->mapToGlobal(QPoint(0, tile->_menuButton->height()));
    const std::optional<int> chosen = co_await TorvaCommonUI::showPopupMenu(tile, position, items);
    // chosen is empty when the popup is dismissed, and the widget may also have been deleted while
    // the popup was open.
    if (!tile || !chosen)
        co_return;
    tile->doMenuAction(*chosen);
}

void RackWidget::doMenuAction(int value)
{
    // Values 1 to 5 follow the popup's item order: add 4, 2 or 1 channel receiver, rename, delete.
    // Any other value is ignored.
    switch (value) {
    case 1: _addReceiver(4); break;
    case 2: _addReceiver(2); break;
    case 3: _addReceiver(1); break;
    case 4: _runRename(QPointer<RackWidget>(this)); break;
    case 5:
        _log.debug(QStringLiteral("Confirm Delete RACK: ") + rack->name);
        _runConfirmDelete(QPointer<RackWidget>(this));
        break;
    default: break;
    }
}

void RackWidget::_addReceiver(int channelType)
{
    // Numbering follows the current size, e.g. with 2 receivers the new one is named RX3.
    const QString name = QStringLiteral("RX") + QString::number(rack->receivers.size() + 1);
    rack->addReceiver(name, channelType);
    emit edited();
    // Setting the count fires receiverCount's change, which rebuilds the column so the new tile
    // appears.
    rack->receiverCount.set(int(rack->receivers.size()));
}

QCoro::Task<void> RackWidget::_runRename(QPointer<RackWidget> tile)
{
    // The rack is held through shared_ptr, so the new name is applied even if the widget is gone
    // when the dialog returns; only the label update needs the widget.
    std::shared_ptr<Rack> rack = tile->rack;
    tile->_log.debug(QStringLiteral("Rename RACK OLD NAME : ") + rack->name);
    // The shared_ptr keeps the dialog alive across the co_await.
    auto dialog = std::make_shared<TorvaInputDialog>();
    const std::optional<QString> text = co_await dialog->show(tile, rack->name);
    if (!text)
        co_return;
    rack->name = *text;
    if (!tile)
        co_return;
    tile->_name->setText(*text);
    tile->_log.debug(QStringLiteral("Rename RACK NEW NAME : ") + *text);
    emit tile->edited();
}

QCoro::Task<void> RackWidget::_runConfirmDelete(QPointer<RackWidget> tile)
{
    // Deletion needs a confirmation. A refusal, or a widget deleted while the dialog was open,
    // stops here.
    const bool confirmed = co_await ArrangeDialogs::confirmDelete(tile);
    if (!tile || !confirmed)
        co_return;
    tile->_deleteMySelf();
}

void RackWidget::_deleteMySelf()
{
    _log.debug(QStringLiteral("Delete RACK: ") + rack->name);
    // edited is emitted while the rack is still in the racks model.
    emit edited();
    // The page redraws its list without this tile (later, so nothing here runs on a freed tile).
    _ui.racks.deleteRack(rack);
}
