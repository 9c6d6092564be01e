/*
 * Lists the found receiver channels in a table and, depending on mode, runs scans with a status
 * bar (main), lets the user pick one row (singleSelect) or tick rows for monitoring (multiSelect).
 * The constructor builds the grid, adds the bar only in main mode and wires the session's
 * providers; each channel-list change goes through _onListChanged into the data source, whose
 * rowsInserted and modelReset signals make _installCells put a Check button or a tick box into
 * every Location cell. Selection runs both ways: a user pick goes through _onUserSelected into the
 * shared selectedAddress, and changes of that value come back through _applySelection, guarded by
 * _applyingSelection. In main mode the view holds the session's link-error listener and the logind
 * sleep signal, and it starts a first scan a fixed delay after it is first shown.
 */
#include "receiver_scanner_view.h"

#include "receiver_scanner_data_source.h"

#include "my_uikits/circular_busy_indicator.h"
#include "my_uikits/qm_countdown_button.h"
#include "my_uikits/qm_icons.h"
#include "my_uikits/qm_auto_dismiss_dialog.h"
#include "my_uikits/qm_snack_bar.h"
#include "my_uikits/qm_theme.h"
#include "my_uikits/torva_button_factory.h"
#include "providers/freq_monitor_notifier.h"
#include "providers/freq_spectrum_notifier.h"
#include "home_ui_state.h"
#include "providers/monitor_notifier.h"
#include "providers/torva_channel_notifier.h"
#include "providers/bus_session.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The grid's cells: the model's text in white, a selected row in the accent colour, a hairline
// under each row. Painted here rather than by "QTableView::item" style-sheet rules, under which
// the style sheet was matched again for every cell and one paint of the grid took about 2.8 ms
// (some 120 paints while a scan fills it).
class ScannerCellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Reads display, font and alignment roles from the model itself, so the data source stays the
    // one place that decides a cell's look.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        p->save();
        // The accent fill comes first, so the hairline and text are drawn over it.
        if (option.state & QStyle::State_Selected)
            p->fillRect(option.rect, QmTheme::accent());
        // rect.bottom() is the last pixel row of the cell, so the line sits inside the cell, not
        // in the next one.
        p->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1), QmTheme::outline());
        const QString text = index.data(Qt::DisplayRole).toString();
        // Empty text, as in the Location column, draws only the background and line; the cell
        // widget covers the rest.
        if (!text.isEmpty()) {
            const QVariant font = index.data(Qt::FontRole);
            if (font.isValid())
                p->setFont(font.value<QFont>());
            const QVariant alignment = index.data(Qt::TextAlignmentRole);
            const Qt::Alignment align = alignment.isValid() ? alignment.value<Qt::Alignment>() : Qt::AlignCenter;
            // 4 px padding on each side; the -1 keeps text off the hairline.
            const QRect box = option.rect.adjusted(4, 0, -4, -1);
            p->setPen(Qt::white);
            // Text that is too wide is cut at the right with an ellipsis instead of wrapping.
            p->drawText(box, int(align), p->fontMetrics().elidedText(text, Qt::ElideRight, box.width()));
        }
        p->restore();
    }
};

// The header's select-all box cycles the way a three-state tick box does on touch screens:
// unticked -> ticked -> undecided -> unticked.
class TriStateTickBox : public QCheckBox
{
public:
    using QCheckBox::QCheckBox;

protected:
    // QCheckBox's own tristate cycle visits the undecided state before the ticked one; this order
    // replaces it.
    void nextCheckState() override
    {
        switch (checkState()) {
        case Qt::Unchecked: setCheckState(Qt::Checked); break;
        case Qt::Checked: setCheckState(Qt::PartiallyChecked); break;
        case Qt::PartiallyChecked: setCheckState(Qt::Unchecked); break;
        }
    }
};

// Drawn in a 24-unit space and scaled onto a 40 px pixmap, so the 2.2 pen and the coordinates are
// in those units.
QIcon restartIcon(const QColor &colour)
{
    QPixmap pm(QSize(40, 40));
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(40.0 / 24.0, 40.0 / 24.0);
    QPen pen(colour, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    // An almost closed circle with an arrow head at its open end.
    p.drawArc(QRectF(5, 5, 14, 14), 60 * 16, 300 * 16);
    QPainterPath head;
    head.moveTo(15.8, 3.0);
    head.lineTo(15.5, 7.2);
    head.lineTo(19.6, 7.4);
    p.drawPath(head);
    return QIcon(pm);
}

QString checkStyleSheet()
{
    return QStringLiteral("QCheckBox::indicator { width: 22px; height: 22px; }");
}

} // namespace

ReceiverScannerView::ReceiverScannerView(BusSession &session, HomeUiState &ui, ReceiverScannerMode mode, QWidget *parent)
    : QWidget(parent), _session(session), _ui(ui), _mode(mode), _log(QmLog::getLogger(QStringLiteral("ReceiverScanner"))),
      _rxChannelDataSource(new ReceiverScannerDataSource(session, this))
{
    setObjectName(QStringLiteral("ReceiverScannerView"));
    setFixedWidth(kWidth);
    setAttribute(Qt::WA_StyledBackground);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Sleep and wake handling only belongs to the view that runs scans.
    if (_mode == ReceiverScannerMode::main)
        _setupSleepWake();
    // Multi-select empties the Location title and routes each tick to _onTick.
    if (_mode == ReceiverScannerMode::multiSelect)
        _rxChannelDataSource->enableMultiSelectMode([this](int address, bool ticked) { _onTick(address, ticked); });

    _buildGrid();
    column->addWidget(_grid, 1);
    if (_mode == ReceiverScannerMode::main) {
        _buildBar();
        column->addWidget(_bar);
    }

    RxChannelInfoListProvider &list = _session.chInfoListProvider();
    connect(&list, &RxChannelInfoListProvider::changed, this, &ReceiverScannerView::_onListChanged);
    // Appended rows get their cell widgets; a reset reinstalls all of them, and an empty model
    // gives _installCells(0, -1), which does nothing.
    connect(_rxChannelDataSource, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { _installCells(first, last); });
    connect(_rxChannelDataSource, &QAbstractItemModel::modelReset, this, [this] {
        _installCells(0, _rxChannelDataSource->rowCount() - 1);
    });

    // When the session's exclusive slot is taken or freed, the Check buttons are refreshed.
    connect(&_session.exclusive(), &BusExclusiveSlot::changed, this, &ReceiverScannerView::_updateCheckButtons);
    connect(&_ui.selectedAddress, &QmIntProvider::changed, this, &ReceiverScannerView::_syncSelectionFromProvider);

    if (_mode == ReceiverScannerMode::main) {
        connect(&_session.scanProgressProvider(), &TorvaScanStatusProvider::changed, this,
                &ReceiverScannerView::_updateBar);
        connect(&_ui.homeTab, &QmIntProvider::changed, this, &ReceiverScannerView::_onHomeTabChanged);
        // The first registration of a link-error listener wins; this view keeps it for its life.
        QPointer<ReceiverScannerView> self(this);
        // Clears any earlier listener before setting this one.
        _session.cancelErrorListener();
        // The QPointer makes a call that arrives after this view is gone do nothing.
        _session.setErrorListener([self](int code, const QString &message) {
            if (self)
                self->_onLinkError(code, message);
        });
        // Only a view that set the listener cancels it in its destructor.
        _ownsErrorListener = true;
    }
    if (_mode == ReceiverScannerMode::singleSelect) {
        connect(&_session.scanProgressProvider(), &TorvaScanStatusProvider::changed, this,
                &ReceiverScannerView::_resetSingleSelectIfScanning);
    }
    if (_mode == ReceiverScannerMode::multiSelect)
        connect(&_session.monitor(), &MonitorNotifier::changed, this, &ReceiverScannerView::_updateSelectAll);

    // The providers may already hold values, so the grid, bar and select-all box are synced once
    // by hand.
    _onListChanged();
    _updateBar();
    _updateSelectAll();
}

ReceiverScannerView::~ReceiverScannerView()
{
    if (_ownsErrorListener)
        _session.cancelErrorListener();
    if (_sleepWakeConnected) {
        // Uses the same service, path, interface, signal and slot as the connect, which Qt needs
        // to find the connection.
        QDBusConnection::systemBus().disconnect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
            SLOT(onPrepareForSleep(bool)));
    }
    _log.info(QStringLiteral("dispose"));
}

// ---------------------------------------------------------------------------------------------
// Layout

void ReceiverScannerView::_buildGrid()
{
    _grid = new QTableView(this);
    _grid->setObjectName(QStringLiteral("ReceiverScannerGrid"));
    _grid->setModel(_rxChannelDataSource);
    _grid->setShowGrid(false);
    _grid->setWordWrap(false);
    _grid->setCornerButtonEnabled(false);
    _grid->verticalHeader()->hide();
    _grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _grid->verticalHeader()->setDefaultSectionSize(kRowHeight);
    _grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Only single-select allows selecting rows and taking keyboard focus; the other modes act
    // through their cell widgets.
    _grid->setSelectionMode(_mode == ReceiverScannerMode::singleSelect ? QAbstractItemView::SingleSelection
                                                                       : QAbstractItemView::NoSelection);
    _grid->setFocusPolicy(_mode == ReceiverScannerMode::singleSelect ? Qt::StrongFocus : Qt::NoFocus);
    _grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView *header = _grid->horizontalHeader();
    header->setFixedHeight(kHeaderHeight);
    header->setSectionsClickable(false);
    header->setHighlightSections(false);
    // The first four columns get fixed widths; the Location column stretches to fill the rest of
    // kWidth.
    for (int c = 0; c < ReceiverScannerDataSource::columnCount_ - 1; ++c) {
        header->setSectionResizeMode(c, QHeaderView::Fixed);
        header->resizeSection(c, ReceiverScannerDataSource::columnWidth(c));
    }
    header->setStretchLastSection(true);
    const QString line = QmTheme::outline().name();
    _grid->setItemDelegate(new ScannerCellDelegate(_grid));
    _grid->setStyleSheet(QStringLiteral(
        "QTableView { background: %1; border: none; selection-background-color: %2; }"
        "QHeaderView::section { background: %4; color: %5; border: none; border-bottom: 1px solid %3; }")
                             .arg(QmTheme::surface().name(), QmTheme::accent().name(), line,
                                  QmTheme::surfaceContainer().name(), QmTheme::onSurface().name()));

    if (_mode == ReceiverScannerMode::singleSelect) {
        // The guard skips changes that _applySelection makes itself, so only user picks reach
        // _onUserSelected.
        connect(_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [this](const QModelIndex &current, const QModelIndex &) {
                    if (!_applyingSelection && current.isValid())
                        _onUserSelected(current.row());
                });
    }

    if (_mode == ReceiverScannerMode::multiSelect) {
        // A child of the header placed by hand over the Location section, which has no header text
        // in this mode.
        _selectAll = new TriStateTickBox(header);
        _selectAll->setObjectName(QStringLiteral("ReceiverScannerSelectAll"));
        _selectAll->setTristate(true);
        _selectAll->setCursor(Qt::PointingHandCursor);
        _selectAll->setStyleSheet(checkStyleSheet());
        _selectAll->setToolTip(QStringLiteral("Select all"));
        // When clicked fires, nextCheckState has already advanced the box: only ticked selects
        // all, while undecided and unticked both unselect, and the box is then set back from the
        // monitor's real state.
        connect(_selectAll, &QCheckBox::clicked, this, [this] {
            if (_selectAll->checkState() == Qt::Checked)
                _session.monitor().selectAll();
            else
                _session.monitor().unselectAll();
            _updateSelectAll();
        });
        connect(header, &QHeaderView::sectionResized, this, &ReceiverScannerView::_placeSelectAll);
        // The filter catches the header's resize and show, after which the box must be moved
        // again.
        header->installEventFilter(this);
    }
}

void ReceiverScannerView::_buildBar()
{
    _bar = new QWidget(this);
    _bar->setObjectName(QStringLiteral("ReceiverScannerBar"));
    _bar->setAttribute(Qt::WA_StyledBackground);
    _bar->setFixedHeight(kBarHeight);
    _bar->setStyleSheet(QStringLiteral("QWidget#ReceiverScannerBar { background: %1; border-top: 1px solid %2; }")
                            .arg(QmTheme::surfaceContainer().name(), QmTheme::outline().name()));
    auto *row = new QHBoxLayout(_bar);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(10);

    _busy = new CircularBusyIndicator(QString(), _bar);
    _busy->setObjectName(QStringLiteral("ReceiverScannerBusy"));
    row->addWidget(_busy);
    _infoIcon = new QLabel(_bar);
    _infoIcon->setObjectName(QStringLiteral("ReceiverScannerInfoIcon"));
    // Rendered at the device pixel ratio so the icon stays sharp on high-density screens.
    _infoIcon->setPixmap(QmIcons::info(QmTheme::onSurface()).pixmap(QSize(26, 26), devicePixelRatioF()));
    _infoIcon->setFixedSize(26, 26);
    row->addWidget(_infoIcon);
    _status = new QLabel(_bar);
    _status->setObjectName(QStringLiteral("ReceiverScannerStatus"));
    _status->setFont(QmTheme::font(14));
    _status->setStyleSheet(QStringLiteral("color: %1;").arg(QmTheme::onSurface().name()));
    // Plain text so that port names are never read as rich text.
    _status->setTextFormat(Qt::PlainText);
    row->addWidget(_status, 1);

    _stopButton = TorvaButtonFactory::buildFilledButton(QStringLiteral("Stop"), {}, {}, [this] { stopScan(); }, _bar);
    _stopButton->setObjectName(QStringLiteral("ReceiverScannerStop"));
    row->addWidget(_stopButton);
    _scanButton = TorvaButtonFactory::buildFilledButton(QStringLiteral("Scan"), {}, restartIcon(QmTheme::onAccent()),
                                                        [this] { startScan(); }, _bar);
    _scanButton->setObjectName(QStringLiteral("ReceiverScannerScan"));
    row->addWidget(_scanButton);
}

bool ReceiverScannerView::eventFilter(QObject *watched, QEvent *event)
{
    if (_grid && watched == _grid->horizontalHeader() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        _placeSelectAll();
    return QWidget::eventFilter(watched, event);
}

void ReceiverScannerView::_placeSelectAll()
{
    // Views without the select-all box (every mode but multi-select) have nothing to place.
    if (!_selectAll)
        return;
    QHeaderView *header = _grid->horizontalHeader();
    const int x = header->sectionViewportPosition(ReceiverScannerDataSource::colChkLoc);
    const int w = header->sectionSize(ReceiverScannerDataSource::colChkLoc);
    const QSize hint = _selectAll->sizeHint();
    // Centred in the Location section: x 290, width 94 and a 22 px box give a left edge of 290 +
    // 36 = 326.
    _selectAll->setGeometry(x + (w - hint.width()) / 2, (header->height() - hint.height()) / 2, hint.width(),
                            hint.height());
    _selectAll->show();
}

void ReceiverScannerView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _placeSelectAll();
    // The timer is tied to this view, so it is dropped if the view is destroyed before it fires;
    // _hasLaunched keeps later shows from scanning again.
    if (_mode == ReceiverScannerMode::main && !_hasLaunched) {
        _hasLaunched = true;
        QTimer::singleShot(kFirstScanDelayMs, this, [this] { startScan(); });
    }
}

// ---------------------------------------------------------------------------------------------
// Rows and cells

void ReceiverScannerView::_onListChanged()
{
    _rxChannelDataSource->initLocalizationStrings();
    _rxChannelDataSource->buildDataRow(_session.chInfoListProvider().value());
    // The grid controller keeps its index across a rebuild; the row it names may be new.
    _applySelection(_selectedIndex);
    _syncSelectionFromProvider();
    if (_mode == ReceiverScannerMode::singleSelect)
        _resetSingleSelectIfScanning();
    _updateBar();
    _updateSelectAll();
}

QWidget *ReceiverScannerView::locationCell(int row) const
{
    // Out-of-range rows have no cell widget.
    if (row < 0 || row >= _rxChannelDataSource->rowCount())
        return nullptr;
    return _grid->indexWidget(_rxChannelDataSource->index(row, ReceiverScannerDataSource::colChkLoc));
}

void ReceiverScannerView::_installCells(int first, int last)
{
    for (int i = first; i <= last; ++i) {
        const auto info = _rxChannelDataSource->row(i);
        if (!info)
            continue;
        const int address = info->intAddress();
        // The holder has no parent until setIndexWidget hands it to the grid.
        auto *holder = new QWidget;
        auto *layout = new QHBoxLayout(holder);
        layout->setContentsMargins(6, 6, 6, 6);
        if (_mode == ReceiverScannerMode::multiSelect) {
            auto *tick = new QCheckBox(holder);
            tick->setObjectName(QStringLiteral("ReceiverScannerTick") + info->address);
            tick->setStyleSheet(checkStyleSheet());
            tick->setCursor(Qt::PointingHandCursor);
            tick->setChecked(info->isSelected.value());
            layout->addWidget(tick, 0, Qt::AlignCenter);
            // Weak so the lambda does not keep alive a row the list has dropped.
            std::weak_ptr<RxChannelInfo> weakInfo = info;
            connect(tick, &QCheckBox::clicked, this, [this, weakInfo](bool checked) {
                auto row = weakInfo.lock();
                if (!row)
                    return;
                row->isSelected.set(checked);
                // Multi-select registered its callback in the constructor; the check keeps a
                // missing callback from being called.
                if (_rxChannelDataSource->onSelectChanged)
                    _rxChannelDataSource->onSelectChanged(row->intAddress(), checked);
            });
            // The tick follows the row's selection value (select all / unselect all).
            connect(&info->isSelected, &ObservableFlag::changed, tick, [tick](bool value) {
                // setChecked does not emit clicked, so following the flag here never loops back
                // into the monitor.
                if (tick->isChecked() != value)
                    tick->setChecked(value);
            });
        } else {
            auto *check = new QmCountdownButton(_rxChannelDataSource->checkText, 5, {}, holder);
            check->setObjectName(QStringLiteral("ReceiverScannerCheck") + info->address);
            // The address is stored on the button so _updateCheckButtons can bind the press to the
            // right channel.
            check->setProperty("address", address);
            layout->addWidget(check);
        }
        _grid->setIndexWidget(_rxChannelDataSource->index(i, ReceiverScannerDataSource::colChkLoc), holder);
    }
    // Brings every button, new ones included, in line with the exclusive slot.
    _updateCheckButtons();
}

void ReceiverScannerView::_updateCheckButtons()
{
    if (_mode == ReceiverScannerMode::multiSelect)
        return;
    // An exclusive value of 0 means no operation holds the slot, so Check may run.
    const bool idle = _session.exclusive().value() == 0;
    for (int i = 0; i < _rxChannelDataSource->rowCount(); ++i) {
        QWidget *cell = locationCell(i);
        auto *check = cell ? cell->findChild<QmCountdownButton *>() : nullptr;
        if (!check)
            continue;
        const int address = check->property("address").toInt();
        const bool enabled = idle;
        // A button already in the wanted enabled state is left alone; otherwise its press handler
        // is set or cleared.
        if (check->isEnabled() == enabled)
            continue;
        if (enabled)
            check->setOnPressed([this, address] { _runCheckLocation(address); });
        else
            check->setOnPressed({});
    }
}

void ReceiverScannerView::_runCheckLocation(int address)
{
    // The check holds the session's exclusive slot (which every screen watches) while it runs.
    if (std::shared_ptr<TorvaChannelNotifier> notifier = _session.getChannelProvider(address))
        notifier->checkLocation();
}

void ReceiverScannerView::_onTick(int address, bool ticked)
{
    MonitorNotifier &monitor = _session.monitor();
    // With sorting by address the whole list is rebuilt by the session; any other sort adds or
    // removes just this address.
    if (monitor.sortBy == MonitorSortBy::address) {
        _session.updateSelectedAddressList();
    } else if (ticked) {
        monitor.addToAddressList(address);
    } else {
        monitor.removeAddressFromList(address);
    }
}

void ReceiverScannerView::_updateTicks()
{
    for (int i = 0; i < _rxChannelDataSource->rowCount(); ++i) {
        QWidget *cell = locationCell(i);
        auto *tick = cell ? cell->findChild<QCheckBox *>() : nullptr;
        const auto info = _rxChannelDataSource->row(i);
        // Only ticks that differ from their row's flag are changed, so the boxes that already
        // match are not touched.
        if (tick && info && tick->isChecked() != info->isSelected.value())
            tick->setChecked(info->isSelected.value());
    }
}

void ReceiverScannerView::_updateSelectAll()
{
    if (!_selectAll)
        return;
    const std::optional<bool> state = _session.monitor().selectAllState;
    // No value means a mixed selection and shows undecided; true and false show ticked and
    // unticked.
    const Qt::CheckState shown = !state ? Qt::PartiallyChecked : (*state ? Qt::Checked : Qt::Unchecked);
    if (_selectAll->checkState() != shown)
        _selectAll->setCheckState(shown);
    _updateTicks();
}

// ---------------------------------------------------------------------------------------------
// Selection

void ReceiverScannerView::notifySelectProvider(int index)
{
    // Selects the row in the grid, then writes the row's address to the shared selectedAddress; an
    // index with no row only updates the grid.
    _log.debug(QStringLiteral("notifySelectProvider Index = ") + QString::number(index));
    _applySelection(index);
    const auto info = _rxChannelDataSource->row(index);
    if (info)
        _ui.selectedAddress.set(info->intAddress());
}

void ReceiverScannerView::_applySelection(int index)
{
    // Stored in every mode so that _onListChanged can reapply it after a rebuild.
    _selectedIndex = index;
    if (_mode != ReceiverScannerMode::singleSelect)
        return;
    // Raised around the change so the currentRowChanged handler ignores it.
    _applyingSelection = true;
    QItemSelectionModel *selection = _grid->selectionModel();
    // Any out-of-range index, -1 included, clears the selection.
    if (index >= 0 && index < _rxChannelDataSource->rowCount()) {
        const QModelIndex cell = _rxChannelDataSource->index(index, 0);
        selection->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        selection->clear();
    }
    _applyingSelection = false;
}

void ReceiverScannerView::_onUserSelected(int index)
{
    // An address of 0 or less means nothing is selected yet, so no analysis can be running.
    const int current = _ui.selectedAddress.value();
    if (current > 0) {
        const auto spectrum = _session.getSpectrumProvider(current);
        const auto rfMonitor = _session.getRfMonitorProvider(current);
        // Either a running spectrum chart or a running RF monitor chart blocks the change.
        const bool running = (spectrum && spectrum->chartState == SpectrumChartState::running)
                             || (rfMonitor && rfMonitor->chartState == SpectrumChartState::running);
        if (running) {
            // If the current address has no row, back is -1 and the deferred call clears the
            // selection.
            const int back = _rxChannelDataSource->indexOfAddress(current);
            // Selecting again from inside the selection model's own signal would fight it.
            QTimer::singleShot(0, this, [this, back] { _applySelection(back); });
            QmSnackBar::showWarning(this, QStringLiteral("Cannot go to other page while performing spectrum analysis."),
                                    2000);
            return;
        }
    }
    notifySelectProvider(index);
    const auto info = _rxChannelDataSource->row(index);
    if (info)
        emit rowSelected(info->intAddress());
}

void ReceiverScannerView::_syncSelectionFromProvider()
{
    const int address = _ui.selectedAddress.value();
    // With no selected address the grid keeps what it shows.
    if (address <= 0)
        return;
    const int index = _rxChannelDataSource->indexOfAddress(address);
    // Skips the work when the grid already shows this row.
    if (index >= 0 && index != _selectedIndex)
        _applySelection(index);
}

void ReceiverScannerView::_resetSingleSelectIfScanning()
{
    // Acts only in single-select mode while a scan runs and a row is selected.
    if (_mode != ReceiverScannerMode::singleSelect || !_session.isScanning() || _selectedIndex < 0)
        return;
    _log.info(QStringLiteral("Reset Single Select"));
    _applySelection(-1);
    // The shared address is cleared 100 ms after the grid; the timer is tied to this view.
    QTimer::singleShot(100, this, [this] { _ui.selectedAddress.set(0); });
}

// ---------------------------------------------------------------------------------------------
// Scanning (main)

void ReceiverScannerView::startScan()
{
    // Only one scan at a time; a second call while scanning does nothing.
    if (_session.isScanning())
        return;
    _runScan(QPointer<ReceiverScannerView>(this));
}

QCoro::Task<void> ReceiverScannerView::_runScan(QPointer<ReceiverScannerView> view)
{
    if (!view)
        co_return;
    // The view or the session may be destroyed while the scan is awaited, so both are checked
    // again after co_await.
    QPointer<BusSession> session(&view->_session);
    const bool answer = co_await session->startScan();
    // A false answer skips the finished state, the row selection and the signal.
    if (!view || !session || !answer)
        co_return;
    view->_isScanFinished = true;
    // Selects the first row; with no rows found, row(0) is null and only the index is stored.
    view->notifySelectProvider(0);
    view->_updateBar();
    // A port this user may not open would otherwise pass for an empty port.
    const QStringList denied = session->deniedPorts();
    if (!denied.isEmpty())
        QmAutoDismissDialog::showWarning(view.data(), BusSession::noPermissionMessage(denied));
    emit view->scanFinished();
}

void ReceiverScannerView::stopScan()
{
    _session.stopScan();
}

QString ReceiverScannerView::statusText() const
{
    return _status ? _status->text() : QString();
}

void ReceiverScannerView::_updateBar()
{
    if (!_bar)
        return;
    const TorvaScanStatus status = _session.scanProgressProvider().value();
    // Progress strictly between 0 and 1 counts as scanning, so 0 (idle) and 1 (done) both show the
    // Scan button; 0.437 shows "44%".
    const bool scanning = status.progress > 0.0 && status.progress < 1.0;
    _busy->setVisible(scanning);
    _stopButton->setVisible(scanning);
    _scanButton->setVisible(!scanning);
    if (scanning) {
        _infoIcon->hide();
        _busy->setLabel(QString::number(std::lround(status.progress * 100)) + QStringLiteral("%"));
        QString text = QStringLiteral("Searching\u2026");
        if (!status.portName.isEmpty())
            text += QStringLiteral("\n") + status.portName;
        _status->setText(text);
        return;
    }
    // Before the first finished scan the bar shows no icon and no text.
    _infoIcon->setVisible(_isScanFinished);
    if (!_isScanFinished) {
        _status->clear();
        return;
    }
    const int rows = int(_session.chInfoListProvider().value().size());
    // QLocale groups digits by the user's locale, so 1234 reads "1,234" in English.
    _status->setText(rows > 0 ? QLocale().toString(rows) + QStringLiteral(" channels found.")
                              : QStringLiteral("Device not found."));
}

// ---------------------------------------------------------------------------------------------
// Listeners (main)

void ReceiverScannerView::_onHomeTabChanged(int previous, int current)
{
    // No screen of the Frequency Analysis tab watches a channel's levels: the tiles of the
    // other tabs let go of theirs when they are hidden.
    if (previous == 0 && _session.isScanning()) {
        // Leaving tab 0 (previous == 0) stops a running scan and says so briefly.
        _session.stopScan();
        QmSnackBar::showMessage(this, QStringLiteral("Device scan stopped."), 1000);
    }
}

void ReceiverScannerView::_onLinkError(int code, const QString &message)
{
    // Any running scan is stopped before the channels are cleared.
    if (_session.isScanning())
        _session.stopScan();
    _session.clearAllChannels();
    // Code 1 quotes the message as a name: "X" becomes "'X' was removed."; other codes show the
    // message as it is.
    const QString text = code == 1 ? QStringLiteral("'") + message + QStringLiteral("' was removed.") : message;
    QmSnackBar::showWarning(this, text, 3000);
}

void ReceiverScannerView::_setupSleepWake()
{
    // Without a system bus there is no sleep handling, and the destructor has nothing to
    // disconnect.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    // The result is kept so the destructor disconnects only a connection that was made.
    _sleepWakeConnected = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                                      this, SLOT(onPrepareForSleep(bool)));
}

void ReceiverScannerView::onPrepareForSleep(bool sleeping)
{
    // Only the main view reacts, though only the main view connects.
    if (_mode != ReceiverScannerMode::main)
        return;
    if (sleeping) {
        _log.info(QStringLiteral("Power State : Sleep"));
        // Turns remote control of all receivers off before sleep and back on after waking.
        _session.setAllRemoteControl(false);
    } else {
        _log.info(QStringLiteral("Power State : Woke Up"));
        _session.setAllRemoteControl(true);
    }
}
