#include "monitor_page.h"

#include "alert_list_panel.h"

#include "monitor_channel_widget.h"
#include "my_uikits/qm_flow_layout.h"
#include "my_uikits/qm_fading_button.h"
#include "my_uikits/qm_floating_action_button.h"
#include "my_uikits/qm_icons.h"
#include "my_uikits/qm_theme.h"
#include "my_uikits/torva_button_factory.h"
#include "providers/monitor_notifier.h"
#include "home_ui_state.h"
#include "providers/bus_session.h"
#include "receiver_scanner_view.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// The tile area: takes the drops of dragged tiles and hands them to the page.
class TileArea : public QWidget {
public:
    std::function<void(const QByteArray &, QPoint)> onDrop;

    explicit TileArea(QWidget *parent) : QWidget(parent) { setAcceptDrops(true); }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        if (event->mimeData()->hasFormat(MonitorChannelWidget::mimeType()))
            event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent *event) override
    {
        if (event->mimeData()->hasFormat(MonitorChannelWidget::mimeType()))
            event->acceptProposedAction();
    }
    void dropEvent(QDropEvent *event) override
    {
        if (!event->mimeData()->hasFormat(MonitorChannelWidget::mimeType()))
            return;
        event->acceptProposedAction();
        if (onDrop)
            onDrop(event->mimeData()->data(MonitorChannelWidget::mimeType()), event->position().toPoint());
    }
};

class Scrim : public QWidget {
public:
    std::function<void()> onTap;
    using QWidget::QWidget;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        event->accept();
        if (onTap)
            onTap();
    }
};

// The drawer paints its own opaque background and left border. Being opaque, it can slide: Qt moves
// what is already drawn instead of repainting the whole drawer (and the list in it) every frame.
class Drawer : public QWidget {
public:
    explicit Drawer(QWidget *parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        p.fillRect(event->rect(), QmTheme::surface());
        p.fillRect(QRect(0, 0, 1, height()), QmTheme::outline());
    }
};

} // namespace

MonitorPage::MonitorPage(BusSession &session, HomeUiState &ui, QWidget *parent) : QWidget(parent), _session(session), _ui(ui), _log(QmLog::getLogger(QStringLiteral("MonitorPage")))
{
    setObjectName(QStringLiteral("MonitorPage"));

    // 1. The tiles.
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("MonitorTileScroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *area = new TileArea(_scroll);
    area->setObjectName(QStringLiteral("MonitorTileArea"));
    area->onDrop = [this](const QByteArray &data, QPoint position) {
        const int from = _shownList.indexOf(data.toInt());
        if (from < 0)
            return;
        reorder(from, _dropIndex(position));
    };
    _tileArea = area;
    _flow = new QmFlowLayout(_tileArea, 10);
    // Room below the last line, so that the floating buttons do not cover a tile's buttons.
    _flow->setContentsMargins(10, 10, 10, 96);
    _scroll->setWidget(_tileArea);

    // The alert list, along the bottom under the tiles.
    _alertList = new AlertListPanel(_ui, this);
    connect(_alertList, &AlertListPanel::heightChanged, this, &MonitorPage::_placeOverlays);

    // 2. Sort by address.
    _sortButton = TorvaButtonFactory::buildFadingOutlinedButton(QStringLiteral("Sort By Address"), [this] {
        _session.monitor().setSortBy(MonitorSortBy::address);
    }, this);
    _sortButton->setObjectName(QStringLiteral("MonitorSortButton"));

    // 3. The drawer button.
    _drawerButton = TorvaButtonFactory::buildIconFAB(56, QmIcons::ballot(QmTheme::onAccent()), [this] { openDrawer(); }, this);
    _drawerButton->setObjectName(QStringLiteral("MonitorDrawerButton"));
    _drawerButton->setToolTip(QStringLiteral("Channels"));

    // 4. The drawer with the scanner list, over a scrim that closes it.
    auto *scrim = new Scrim(this);
    scrim->setObjectName(QStringLiteral("MonitorDrawerScrim"));
    scrim->setAttribute(Qt::WA_StyledBackground);
    scrim->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 110);"));
    scrim->onTap = [this] { closeDrawer(); };
    scrim->hide();
    _scrim = scrim;
    _drawer = new Drawer(this);
    _drawer->setObjectName(QStringLiteral("MonitorDrawer"));
    auto *drawerColumn = new QVBoxLayout(_drawer);
    drawerColumn->setContentsMargins(0, 0, 0, 0);
    _scannerView = new ReceiverScannerView(_session, _ui, ReceiverScannerMode::multiSelect, _drawer);
    drawerColumn->addWidget(_scannerView);
    _drawer->hide();
    _drawerAnimation = new QPropertyAnimation(_drawer, "pos", this);
    _drawerAnimation->setDuration(220);
    _drawerAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_drawerAnimation, &QPropertyAnimation::finished, this, [this] {
        if (!_drawerOpen) {
            _drawer->hide();
            _scrim->hide();
        }
    });

    _hideTimer = new QTimer(this);
    _hideTimer->setSingleShot(true);
    _hideTimer->setInterval(kHideButtonsMs);
    connect(_hideTimer, &QTimer::timeout, this, [this] { _setButtonsVisible(false); });

    connect(&_session.monitor(), &MonitorNotifier::changed, this, &MonitorPage::_onMonitorChanged);
    connect(&_session.chInfoListProvider(), &RxChannelInfoListProvider::changed, this,
            &MonitorPage::_onFoundChannelsChanged);
    _lastRowCount = int(_session.chInfoListProvider().value().size());
    // Pointer movement anywhere over the tile area, whatever child is under it.
    qApp->installEventFilter(this);

    _onMonitorChanged();
    _placeOverlays();
}

MonitorPage::~MonitorPage()
{
    qApp->removeEventFilter(this);
    _log.info(QStringLiteral("dispose"));
}

QList<MonitorChannelWidget *> MonitorPage::tiles() const
{
    QList<MonitorChannelWidget *> out;
    for (int i = 0; i < _flow->count(); ++i) {
        if (auto *tile = qobject_cast<MonitorChannelWidget *>(_flow->itemAt(i)->widget()))
            out << tile;
    }
    return out;
}

bool MonitorPage::isHideTimerRunning() const
{
    return _hideTimer->isActive();
}

// --- state changes ------------------------------------------------------------------------------

void MonitorPage::_onMonitorChanged()
{
    const MonitorNotifier &monitor = _session.monitor();
    if (monitor.selectedAddressListRevision != _shownRevision || monitor.selectedAddressList != _shownList
        || tiles().size() != _shownList.size()) {
        _shownRevision = monitor.selectedAddressListRevision;
        _rebuildTiles();
    }
    if (int(monitor.sortBy) != _shownSortBy) {
        _shownSortBy = int(monitor.sortBy);
        _updateSortButton();
    }
    _startHideButtonTimer();
}

void MonitorPage::_rebuildTiles()
{
    _tileTurnQueued = false;
    // One tile per address, keyed by the address so that a tile keeps its identity (and its
    // meters their state) when the order changes. An address listed twice gets one tile.
    QList<int> wanted;
    for (int address : _session.monitor().selectedAddressList) {
        if (!wanted.contains(address))
            wanted << address;
    }
    for (auto it = _tiles.begin(); it != _tiles.end();) {
        if (!wanted.contains(it.key())) {
            MonitorChannelWidget *tile = it.value();
            _flow->removeWidget(tile);
            delete tile;
            it = _tiles.erase(it);
        } else {
            ++it;
        }
    }
    while (_flow->count() > 0)
        delete _flow->takeAt(0);
    // Making a tile (its widgets, their style sheets and polish) is the costly part: a whole list
    // at once held the window up for half a second and more at the end of a scan. The tiles
    // already made are laid out at once, in list order; the missing ones follow a few per turn.
    QElapsedTimer turn;
    turn.start();
    int made = 0;
    bool missing = false;
    QList<int> shown;
    for (int address : std::as_const(wanted)) {
        MonitorChannelWidget *tile = _tiles.value(address);
        if (!tile) {
            if (made >= kTilesPerTurn && turn.elapsed() >= kTileTurnMs) {
                // A tile still to be made keeps its place: the tiles shown stay where they are
                // and the area keeps its size, so a turn repaints only the tiles it adds.
                const QSize size = MonitorChannelWidget::sizeFor(kTileWidth);
                _flow->addItem(new QSpacerItem(size.width(), size.height(), QSizePolicy::Fixed, QSizePolicy::Fixed));
                missing = true;
                continue;
            }
            tile = new MonitorChannelWidget(_session, _ui, address, kTileWidth, _tileArea);
            _tiles.insert(address, tile);
            ++made;
        }
        _flow->addWidget(tile);
        tile->show();
        shown << address;
    }
    _shownList = shown;
    _wantedList = wanted;
    _tileArea->updateGeometry();
    _flow->invalidate();
    if (missing) {
        _tileTurnQueued = true;
        QTimer::singleShot(0, this, [this] { _nextTileTurn(); });
    }
}

void MonitorPage::_nextTileTurn()
{
    // A rebuild in between may have made them already.
    if (!_tileTurnQueued)
        return;
    // The page just shown paints first (all its tiles at once): more tiles wait for it.
    if (_shownAt.isValid() && _shownAt.elapsed() < kFirstPaintMs) {
        QTimer::singleShot(int(kFirstPaintMs - _shownAt.elapsed()), this, [this] { _nextTileTurn(); });
        return;
    }
    _rebuildTiles();
}

void MonitorPage::_updateSortButton()
{
    const bool byAddress = _session.monitor().sortBy == MonitorSortBy::address;
    _sortButton->setIcon(QmIcons::checkBox(byAddress, QmTheme::primary()));
    _sortButton->setProperty("sortByAddress", byAddress);
    _sortButton->adjustSize();
    _placeOverlays();
}

void MonitorPage::_onFoundChannelsChanged()
{
    const int rows = int(_session.chInfoListProvider().value().size());
    const int previous = _lastRowCount;
    _lastRowCount = rows;
    if (waitingForChannels && rows > 0) {
        waitingForChannels = false;
        openDrawerPending = true;
        if (isVisible()) {
            openDrawerPending = false;
            QTimer::singleShot(200, this, [this] { openDrawer(); });
        }
    }
    if (previous > 0 && rows == 0)
        waitingForChannels = true;
}

void MonitorPage::reorder(int from, int to)
{
    const int n = int(_shownList.size());
    if (from < 0 || from >= n)
        return;
    to = qBound(0, to, n - 1);
    // Positions among the tiles shown; the list keeps the addresses whose tiles are still to be
    // made.
    QList<int> list = _wantedList;
    const qsizetype f = list.indexOf(_shownList.at(from));
    const qsizetype t = list.indexOf(_shownList.at(to));
    if (f < 0 || t < 0)
        return;
    MonitorNotifier &monitor = _session.monitor();
    if (monitor.sortBy != MonitorSortBy::manual)
        monitor.setSortBy(MonitorSortBy::manual);
    list.move(f, t);
    monitor.setSelectedAddressList(list);
}

int MonitorPage::_dropIndex(QPoint position) const
{
    // The tile under the pointer, else the first tile after the pointer in reading order.
    const QList<MonitorChannelWidget *> shown = tiles();
    for (int i = 0; i < shown.size(); ++i) {
        const QRect g = shown[i]->geometry();
        if (g.contains(position))
            return i;
        if (position.y() < g.top() || (position.y() <= g.bottom() && position.x() < g.left()))
            return i;
    }
    return int(shown.size()) - 1;
}

// --- drawer ---------------------------------------------------------------------------------------

void MonitorPage::openDrawer()
{
    if (_drawerOpen)
        return;
    _drawerOpen = true;
    _scrim->setGeometry(rect());
    _scrim->show();
    _scrim->raise();
    _drawer->setGeometry(width(), 0, kDrawerWidth, height());
    _drawer->show();
    _drawer->raise();
    _drawerAnimation->stop();
    _drawerAnimation->setStartValue(_drawer->pos());
    _drawerAnimation->setEndValue(QPoint(width() - kDrawerWidth, 0));
    _drawerAnimation->start();
}

void MonitorPage::closeDrawer()
{
    if (!_drawerOpen)
        return;
    _drawerOpen = false;
    _drawerAnimation->stop();
    _drawerAnimation->setStartValue(_drawer->pos());
    _drawerAnimation->setEndValue(QPoint(width(), 0));
    _drawerAnimation->start();
}

// --- floating buttons and pointer -----------------------------------------------------------------

void MonitorPage::_startHideButtonTimer()
{
    _hideTimer->stop();
    if (buttonsVisible)
        _hideTimer->start();
}

void MonitorPage::_setButtonsVisible(bool visible)
{
    buttonsVisible = visible;
    const qreal opacity = visible ? 1.0 : 0.2;
    _sortButton->setOpacity(opacity);
    _drawerButton->setOpacity(opacity);
    if (visible)
        _scroll->viewport()->unsetCursor();
    else
        _scroll->viewport()->setCursor(Qt::BlankCursor);
    _startHideButtonTimer();
}

void MonitorPage::_onPointerMoved()
{
    if (buttonsVisible)
        _startHideButtonTimer();
    else
        _setButtonsVisible(true);
}

bool MonitorPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseMove && isVisible()) {
        auto *move = static_cast<QMouseEvent *>(event);
        // A movement reaches the filter for the window it happens in and for the widget that
        // gets it (either may be missing): a restart more or less does no harm.
        bool mine = false;
        if (watched->isWindowType())
            mine = watched == window()->windowHandle();
        else if (auto *w = qobject_cast<QWidget *>(watched))
            mine = w == _scroll || _scroll->isAncestorOf(w);
        if (mine && _scroll->rect().contains(_scroll->mapFromGlobal(move->globalPosition().toPoint())))
            _onPointerMoved();
    }
    return QWidget::eventFilter(watched, event);
}

void MonitorPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _shownAt.start();
    _placeOverlays();
    _startHideButtonTimer();
    if (openDrawerPending) {
        openDrawerPending = false;
        QTimer::singleShot(200, this, [this] { openDrawer(); });
    }
}

void MonitorPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _placeOverlays();
}

void MonitorPage::_placeOverlays()
{
    // The tiles and their floating buttons take what the alert list leaves.
    const int listHeight = _alertList->wantedHeight();
    const int tilesHeight = height() - listHeight;
    _scroll->setGeometry(0, 0, width(), tilesHeight);
    _alertList->setGeometry(0, tilesHeight, width(), listHeight);
    const QSize sortSize = _sortButton->sizeHint();
    _sortButton->setGeometry(width() - 90 - sortSize.width(), tilesHeight - 28 - sortSize.height(), sortSize.width(),
                             sortSize.height());
    _drawerButton->move(width() - 16 - _drawerButton->width(), tilesHeight - 16 - _drawerButton->height());
    _sortButton->raise();
    _drawerButton->raise();
    if (_drawerOpen) {
        _drawerAnimation->stop();
        _scrim->setGeometry(rect());
        _drawer->setGeometry(width() - kDrawerWidth, 0, kDrawerWidth, height());
        _scrim->raise();
        _drawer->raise();
    }
}
