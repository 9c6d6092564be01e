/*
 * Reverses the alert engine's records into a newest-first table model and redraws it whenever the
 * engine signals a change. While any alert is still raised, a one-second timer refreshes the
 * duration column. The panel puts a bar with a count label and three buttons over a table of that
 * model. It follows HomeUiState::alertsChanged to pick up each new engine and hand it to the
 * model. It recomputes the label and the button states on every engine change and every selection
 * change. It emits heightChanged whenever the engine is attached or the table is shown or hidden,
 * so the page can lay itself out again.
 */
#include "alert_list_panel.h"

#include "alert_tile_mark.h"
#include "home_ui_state.h"
#include "my_uikits/qm_theme.h"
#include "my_uikits/torva_button_factory.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

// ---------------------------------------------------------------------------------------------
// The model

AlertListModel::AlertListModel(QObject *parent) : QAbstractTableModel(parent), _timer(new QTimer(this))
{
    // The running durations move on once a second.
    _timer->setInterval(1000);
    connect(_timer, &QTimer::timeout, this, &AlertListModel::_tick);
}

void AlertListModel::setEngine(AlertEngine *engine)
{
    // Drops the previous engine's connection first, so a replaced engine no longer triggers
    // reloads. Disconnecting a connection that was never made does nothing.
    disconnect(_connection);
    _engine = engine;
    if (engine)
        _connection = connect(engine, &AlertEngine::changed, this, &AlertListModel::_reload);
    // Reloads at once, so the table shows the new engine's records, or nothing for a null engine,
    // without waiting for a change signal.
    _reload();
}

void AlertListModel::_reload()
{
    QList<AlertRecord> rows;
    if (_engine) {
        const QList<AlertRecord> &all = _engine->records();
        // Walks the engine's list backwards, so row 0 of the model is the engine's last record.
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            rows << *it;
    }
    // Lines only come on top (a new alert) or change in place; a full reset otherwise.
    const int added = int(rows.size() - _rows.size());
    // Checks that every old row reappears, in order, after the new ones. For example, old ids
    // [5,4,3] and new ids [6,5,4,3] give added=1, and new[1..3] matches old[0..2], so one row is
    // inserted at the top. Fewer rows (added<0) or any id that moved falls back to a reset. An
    // empty old list always passes.
    bool sameTail = added >= 0;
    for (int i = 0; sameTail && i < _rows.size(); ++i)
        sameTail = rows.at(i + added).id == _rows.at(i).id;
    if (!sameTail) {
        beginResetModel();
        _rows = rows;
        endResetModel();
    } else {
        // Only the lines that changed (cleared, acknowledged) are drawn again.
        QList<int> changedRows;
        // Only the rows present before are compared. Their indices are stored in the new numbering
        // (i + added) because dataChanged is emitted after the insert.
        for (int i = 0; i < _rows.size(); ++i) {
            const AlertRecord &was = _rows.at(i), &now = rows.at(i + added);
            if (was.acknowledged != now.acknowledged || was.clearedAt != now.clearedAt || was.name != now.name)
                changedRows << i + added;
        }
        // beginInsertRows must come before _rows is replaced, so views still see the old count.
        // With added == 0 the count is unchanged, and the changes are reported only through
        // dataChanged.
        if (added > 0) {
            beginInsertRows(QModelIndex(), 0, added - 1);
            _rows = rows;
            endInsertRows();
        } else {
            _rows = rows;
        }
        // Emitted after _rows holds the new list, so each index points at the updated record.
        for (int row : changedRows)
            emit dataChanged(index(row, 0), index(row, columnCount_ - 1));
    }
    // The timer runs only while some alert is raised. It is started only when idle, because
    // restarting it on every reload would keep pushing the next tick back while changes arrive
    // quickly.
    const bool anyActive = std::any_of(_rows.begin(), _rows.end(), [](const AlertRecord &r) { return r.isActive(); });
    if (anyActive && !_timer->isActive())
        _timer->start();
    else if (!anyActive)
        _timer->stop();
}

void AlertListModel::_tick()
{
    // Only the duration cell of raised rows changes with time. A cleared row's duration is fixed
    // by clearedAt.
    for (int row = 0; row < _rows.size(); ++row) {
        if (_rows.at(row).isActive())
            emit dataChanged(index(row, duration), index(row, duration), {Qt::DisplayRole});
    }
}

int AlertListModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: child indices have no rows.
    return parent.isValid() ? 0 : int(_rows.size());
}

int AlertListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnCount_;
}

std::optional<AlertRecord> AlertListModel::record(int row) const
{
    // Rows come from view selections, which can be stale. Out-of-range rows give nullopt rather
    // than reading past the list.
    if (row < 0 || row >= _rows.size())
        return std::nullopt;
    return _rows.at(row);
}

QString AlertListModel::durationText(qint64 seconds)
{
    // A negative span, such as a clearedAt earlier than raisedAt, shows as 0:00.
    seconds = std::max<qint64>(seconds, 0);
    // For example, 3723 s gives h=1, m=2, s=3, shown as "1:02:03". 450 s has h=0 and shows as
    // "7:30", with minutes unpadded.
    const qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

QVariant AlertListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const AlertRecord &r = _rows.at(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case time:
            return r.raisedAt.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
        case address:
            // Pads the address to two digits: 7 shows as "07".
            return QStringLiteral("%1").arg(r.address, 2, 10, QLatin1Char('0'));
        case name:
            return r.name;
        case condition:
            return alertKindText(r.kind);
        case state:
            return r.isActive() ? QStringLiteral("Raised") : QStringLiteral("Cleared");
        case duration: {
            // While raised, the span runs to the current UTC time, so each tick shows a larger
            // value. Once cleared, it ends at clearedAt.
            const QDateTime end = r.clearedAt.value_or(QDateTime::currentDateTimeUtc());
            return durationText(r.raisedAt.secsTo(end));
        }
        default:
            break;
        }
    }
    // Every cell of an unacknowledged line is bold, whatever its column.
    if (role == Qt::FontRole && !r.acknowledged) {
        QFont f = QmTheme::font(14, QFont::Bold);
        return f;
    }
    // Only the condition and state cells of raised alerts are coloured. Cleared ones keep the
    // view's default colour.
    if (role == Qt::ForegroundRole && (index.column() == condition || index.column() == state) && r.isActive())
        return AlertTileMark::colourOf(r.kind);
    return {};
}

QVariant AlertListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The order of the titles must match the Column enum.
    static const char *titles[] = {"Time", "Addr.", "Name", "Condition", "State", "Duration"};
    return section >= 0 && section < columnCount_ ? QString::fromLatin1(titles[section]) : QVariant();
}

// ---------------------------------------------------------------------------------------------
// The panel

AlertListPanel::AlertListPanel(HomeUiState &ui, QWidget *parent) : QWidget(parent), _ui(ui), _model(new AlertListModel(this))
{
    // The object name and WA_StyledBackground let the id selector below paint the background and
    // top border on a plain QWidget.
    setObjectName(QStringLiteral("AlertListPanel"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#AlertListPanel { background: %1; border-top: 1px solid %2; }")
                      .arg(QmTheme::surface().name(), QmTheme::outline().name()));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _bar = new QWidget(this);
    _bar->setFixedHeight(kBarHeight);
    auto *row = new QHBoxLayout(_bar);
    row->setContentsMargins(14, 4, 14, 4);
    row->setSpacing(10);
    auto *title = new QLabel(QStringLiteral("Alerts"), _bar);
    title->setFont(QmTheme::font(16, QFont::DemiBold));
    row->addWidget(title);
    _count = new QLabel(_bar);
    _count->setObjectName(QStringLiteral("AlertListCount"));
    _count->setFont(QmTheme::font(14));
    row->addWidget(_count, 1);
    _acknowledge = TorvaButtonFactory::buildOutlinedButton(QStringLiteral("Acknowledge"), QIcon(), [this] { _acknowledgeSelected(); }, _bar);
    _acknowledge->setObjectName(QStringLiteral("AlertAcknowledgeButton"));
    row->addWidget(_acknowledge);
    _acknowledgeAll = TorvaButtonFactory::buildOutlinedButton(QStringLiteral("Acknowledge All"), QIcon(), [this] {
        // _engine is a QPointer, so this check also covers an engine that has been destroyed.
        if (_engine)
            _engine->acknowledgeAll();
    }, _bar);
    _acknowledgeAll->setObjectName(QStringLiteral("AlertAcknowledgeAllButton"));
    row->addWidget(_acknowledgeAll);
    _toggle = TorvaButtonFactory::buildOutlinedButton(QStringLiteral("Hide"), QIcon(), [this] { setTableShown(!_tableShown); }, _bar);
    _toggle->setObjectName(QStringLiteral("AlertListToggle"));
    row->addWidget(_toggle);
    column->addWidget(_bar);

    _table = new QTableView(this);
    _table->setObjectName(QStringLiteral("AlertListTable"));
    _table->setModel(_model);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->verticalHeader()->hide();
    _table->verticalHeader()->setDefaultSectionSize(24);
    _table->setShowGrid(false);
    _table->setFont(QmTheme::font(14));
    _table->setFrameShape(QFrame::NoFrame);
    QHeaderView *header = _table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    // The name column takes the remaining width. The others get starting widths that the user can
    // still drag.
    header->setSectionResizeMode(AlertListModel::name, QHeaderView::Stretch);
    _table->setColumnWidth(AlertListModel::time, 90);
    _table->setColumnWidth(AlertListModel::address, 60);
    _table->setColumnWidth(AlertListModel::condition, 130);
    _table->setColumnWidth(AlertListModel::state, 90);
    _table->setColumnWidth(AlertListModel::duration, 90);
    // The fixed heights are the kBarHeight and kTableHeight that wantedHeight adds up, so they
    // must stay in step.
    _table->setFixedHeight(kTableHeight);
    column->addWidget(_table);
    // A selection change can change whether Acknowledge applies, so the buttons are re-evaluated.
    connect(_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &AlertListPanel::_refresh);

    connect(&_ui, &HomeUiState::alertsChanged, this, &AlertListPanel::_attach);
    _attach();
}

void AlertListPanel::_attach()
{
    // Same switch as the model's: the previous engine's refresh connection goes before the new
    // engine is taken.
    disconnect(_connection);
    _engine = _ui.alerts();
    _model->setEngine(_engine);
    if (_engine)
        _connection = connect(_engine, &AlertEngine::changed, this, &AlertListPanel::_refresh);
    // Hidden without an engine, matching wantedHeight returning 0.
    setVisible(_engine != nullptr);
    _refresh();
    // Always emitted, even if the height did not change, so the page re-reads wantedHeight after
    // every engine switch.
    emit heightChanged();
}

int AlertListPanel::wantedHeight() const
{
    if (!_engine)
        return 0;
    // For example, 40 + 160 = 200 with the table shown, and 40 with it hidden.
    return kBarHeight + (_tableShown ? kTableHeight : 0);
}

void AlertListPanel::setTableShown(bool shown)
{
    // Repeating the current value does nothing, which avoids a needless relayout.
    if (shown == _tableShown)
        return;
    _tableShown = shown;
    _table->setVisible(shown);
    _toggle->setText(shown ? QStringLiteral("Hide") : QStringLiteral("Show"));
    emit heightChanged();
}

void AlertListPanel::_refresh()
{
    const int unacknowledged = _engine ? _engine->unacknowledgedCount() : 0;
    const int total = _engine ? int(_engine->records().size()) : 0;
    _count->setText(total == 0 ? QStringLiteral("none")
                               : QStringLiteral("%1 not acknowledged, %2 in all").arg(unacknowledged).arg(total));
    bool selectedUnacknowledged = false;
    // Acknowledge is enabled only when at least one selected line is still unacknowledged. Rows
    // the model no longer has are ignored.
    for (const QModelIndex &i : _table->selectionModel()->selectedRows()) {
        const std::optional<AlertRecord> r = _model->record(i.row());
        selectedUnacknowledged |= r && !r->acknowledged;
    }
    _acknowledge->setEnabled(selectedUnacknowledged);
    _acknowledgeAll->setEnabled(unacknowledged > 0);
}

void AlertListPanel::_acknowledgeSelected()
{
    if (!_engine)
        return;
    // Ids are gathered before any acknowledge call. The loop then does not depend on row numbers
    // or the selection, which a model reload caused by the engine's changed signal can alter.
    QList<quint64> ids;
    for (const QModelIndex &i : _table->selectionModel()->selectedRows()) {
        if (const std::optional<AlertRecord> r = _model->record(i.row()))
            ids << r->id;
    }
    for (quint64 id : ids) {
        // Checked again on each pass, since the QPointer goes null if the engine is destroyed part
        // way through.
        if (_engine)
            _engine->acknowledge(id);
    }
}
