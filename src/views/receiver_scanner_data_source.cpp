/*
 * Feeds the scanner grid: a flat table model whose rows are the found channels and whose five
 * columns are keyed, titled and sized by static switch helpers. buildDataRow takes each new list,
 * inserting rows when the list only grew at its end and resetting the model for any other change.
 * Each row has a Binding, kept parallel to _rows by index, which is filled lazily the first time
 * the view asks for a live cell: _notifierFor fetches the channel's state object from the session,
 * connects to its changed signal and starts the cache of the texts last shown. When that object
 * changes, _onNotifierChanged recomputes both live texts and emits dataChanged only for the cells
 * whose text differs from the cache.
 */
#include "receiver_scanner_data_source.h"

#include "my_uikits/qm_theme.h"
#include "providers/torva_channel_notifier.h"
#include "providers/bus_session.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>

namespace {

QString frequencyLabel(double mhz)
{
    // Always three decimals: 470.125 stays "470.125" and 500 becomes "500.000".
    return QString::number(mhz, 'f', 3);
}

} // namespace

ReceiverScannerDataSource::ReceiverScannerDataSource(BusSession &session, QObject *parent) : QAbstractTableModel(parent), _session(session)
{
    // Fills checkText before any view reads it for the Check buttons.
    initLocalizationStrings();
}

ReceiverScannerDataSource::~ReceiverScannerDataSource()
{
    // Drops every notifier connection; their lambdas capture this, so they must not fire into a
    // destroyed model.
    _unbindAll();
}

QString ReceiverScannerDataSource::columnKey(int column)
{
    switch (column) {
    case colAdd: return QStringLiteral("ColAdd");
    case colModel: return QStringLiteral("ColModel");
    case colGrAndCh: return QStringLiteral("ColGrAndCh");
    case colFreq: return QStringLiteral("ColFreq");
    case colChkLoc: return QStringLiteral("ColChkLoc");
    default: return QString();
    }
}

QString ReceiverScannerDataSource::columnTitle(int column) const
{
    switch (column) {
    case colAdd: return QStringLiteral("Add.");
    case colModel: return QStringLiteral("Model");
    case colGrAndCh: return QStringLiteral("GR \uFF06 CH");
    case colFreq: return QStringLiteral("Freq. (MHz)");
    // In multi-select mode the view puts the select-all box in this header section, so the title
    // is empty.
    case colChkLoc: return isMultiSelectMode ? QString() : QStringLiteral("Location");
    default: return QString();
    }
}

// Fixed pixel widths; the scanner view applies only the first four and stretches the last column
// over the rest.
int ReceiverScannerDataSource::columnWidth(int column)
{
    switch (column) {
    case colAdd: return 45;
    case colModel: return 70;
    case colGrAndCh: return 80;
    case colFreq: return 95;
    case colChkLoc: return 94;
    default: return 0;
    }
}

void ReceiverScannerDataSource::initLocalizationStrings()
{
    checkText = QStringLiteral("Check");
}

void ReceiverScannerDataSource::enableMultiSelectMode(SelectChanged onSelectChanged)
{
    isMultiSelectMode = true;
    this->onSelectChanged = std::move(onSelectChanged);
    // Makes the header re-read the Location title, which has just become empty.
    emit headerDataChanged(Qt::Horizontal, colChkLoc, colChkLoc);
}

std::shared_ptr<RxChannelInfo> ReceiverScannerDataSource::row(int index) const
{
    // An out-of-range index gives null, so callers can pass -1 or a stale index.
    if (index < 0 || index >= _rows.size())
        return nullptr;
    return _rows.at(index);
}

int ReceiverScannerDataSource::indexOfAddress(int address) const
{
    // Linear scan that skips null rows; if two rows share an address, the first one wins.
    for (int i = 0; i < _rows.size(); ++i) {
        if (_rows.at(i) && _rows.at(i)->intAddress() == address)
            return i;
    }
    return -1;
}

void ReceiverScannerDataSource::buildDataRow(const Rows &rows)
{
    // The lists compare their shared pointers element by element, so the same objects in the same
    // order keep every binding and cached text.
    if (rows == _rows)
        return;
    // Example: old [A,B] and new [A,B,C] counts as appended and inserts row 2 only; new [A,C] or
    // [B,A,C] falls through to a reset.
    const bool appended = rows.size() > _rows.size() && rows.mid(0, _rows.size()) == _rows;
    if (appended) {
        const int first = int(_rows.size());
        beginInsertRows(QModelIndex(), first, int(rows.size()) - 1);
        _rows = rows;
        // Existing bindings stay as they are; the new slots start empty and bind when first
        // displayed.
        _bindings.resize(_rows.size());
        endInsertRows();
        return;
    }
    beginResetModel();
    // Disconnects the old rows' notifiers before the rows change; the new rows bind again on first
    // display.
    _unbindAll();
    _rows = rows;
    _bindings = QList<Binding>(_rows.size());
    endResetModel();
}

void ReceiverScannerDataSource::_unbindAll()
{
    for (Binding &binding : _bindings)
        QObject::disconnect(binding.connection);
    _bindings.clear();
}

std::shared_ptr<TorvaChannelNotifier> ReceiverScannerDataSource::_notifierFor(int index) const
{
    // Callers have already checked the index range.
    const auto &info = _rows.at(index);
    if (!info)
        return nullptr;
    // Looked up on every call, so a notifier the session has replaced is noticed here and rebound.
    std::shared_ptr<TorvaChannelNotifier> notifier = _session.getChannelProvider(info->intAddress());
    Binding &binding = _bindings[index];
    // An expired old notifier locks to null, so any live new one differs and gets rebound.
    if (notifier != binding.notifier.lock()) {
        QObject::disconnect(binding.connection);
        binding.connection = {};
        binding.notifier = notifier;
        if (notifier) {
            // The row is keyed by its object's address, not its index, so the handler finds it
            // again after rows move.
            const RxChannelInfo *key = info.get();
            // Binding happens lazily from const data(); _bindings is mutable and the connection
            // needs a non-const receiver.
            auto *self = const_cast<ReceiverScannerDataSource *>(this);
            binding.connection = QObject::connect(notifier.get(), &TorvaChannelNotifier::changed, self,
                                                  [self, key] { self->_onNotifierChanged(key); });
        }
    }
    // Copies the values the scan read (once per binding of the state) and notifies shortly after.
    if (notifier && !notifier->isInitForScanList)
        notifier->initForScanList();
    return notifier;
}

QString ReceiverScannerDataSource::_computeGrAndCh(int index, const std::shared_ptr<TorvaChannelNotifier> &notifier) const
{
    // A row with no state object shows a dash.
    if (!notifier)
        return QStringLiteral("-");
    // A user-defined frequency has no group or channel to show.
    if (notifier->isUserDefinedFrequency)
        return QStringLiteral("-");
    const auto &info = _rows.at(index);
    // A zero from the notifier counts as unknown and falls back to the found values; group 3 and
    // channel 12 give "03-12".
    const int group = notifier->group != 0 ? notifier->group : info->group;
    const int channel = notifier->channel != 0 ? notifier->channel : info->channel;
    return QStringLiteral("%1-%2").arg(group, 2, 10, QLatin1Char('0')).arg(channel, 2, 10, QLatin1Char('0'));
}

QString ReceiverScannerDataSource::_computeFrequency(int index, const std::shared_ptr<TorvaChannelNotifier> &notifier) const
{
    // The found frequency is used unless the notifier reports a positive one.
    double mhz = _rows.at(index)->frequency;
    if (notifier && notifier->frequency > 0)
        mhz = notifier->frequency;
    return frequencyLabel(mhz);
}

QString ReceiverScannerDataSource::grAndChText(int index) const
{
    if (index < 0 || index >= _rows.size() || !_rows.at(index))
        return QString();
    const auto notifier = _notifierFor(index);
    const QString text = _computeGrAndCh(index, notifier);
    // Cached so that _onNotifierChanged can tell whether the shown text really changed.
    _bindings[index].grAndCh = text;
    return text;
}

QString ReceiverScannerDataSource::frequencyText(int index) const
{
    if (index < 0 || index >= _rows.size() || !_rows.at(index))
        return QString();
    const auto notifier = _notifierFor(index);
    const QString text = _computeFrequency(index, notifier);
    _bindings[index].frequency = text;
    return text;
}

void ReceiverScannerDataSource::_onNotifierChanged(const RxChannelInfo *info)
{
    // The row is found by object identity because its index may have changed since binding.
    int index = -1;
    for (int i = 0; i < _rows.size(); ++i) {
        if (_rows.at(i).get() == info) {
            index = i;
            break;
        }
    }
    // The row was dropped by a rebuild, so there is nothing to redraw.
    if (index < 0)
        return;
    // If the notifier has expired, the computations fall back to "-" and the row's own frequency.
    const auto notifier = _bindings[index].notifier.lock();
    // Only the cells whose text really changed are redrawn.
    const QString grAndCh = _computeGrAndCh(index, notifier);
    const QString frequency = _computeFrequency(index, notifier);
    if (grAndCh != _bindings[index].grAndCh) {
        _bindings[index].grAndCh = grAndCh;
        emit dataChanged(this->index(index, colGrAndCh), this->index(index, colGrAndCh), {Qt::DisplayRole});
    }
    if (frequency != _bindings[index].frequency) {
        _bindings[index].frequency = frequency;
        emit dataChanged(this->index(index, colFreq), this->index(index, colFreq), {Qt::DisplayRole});
    }
}

int ReceiverScannerDataSource::rowCount(const QModelIndex &parent) const
{
    // Flat table: a valid parent has no children.
    return parent.isValid() ? 0 : int(_rows.size());
}

int ReceiverScannerDataSource::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(columnCount_);
}

QVariant ReceiverScannerDataSource::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _rows.size() || !_rows.at(index.row()))
        return {};
    const auto &info = _rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        // The Location column returns no text; the view's index widget fills it.
        case colAdd: return info->address;
        case colModel: return info->model;
        // Asking for these cells is also what binds the row, so rows that are never painted never
        // watch a notifier.
        case colGrAndCh: return grAndChText(index.row());
        case colFreq: return frequencyText(index.row());
        default: return {};
        }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    case Qt::ForegroundRole:
        return QColor(Qt::white);
    case Qt::FontRole:
        return QmTheme::monoFont(14);
    default:
        return {};
    }
}

QVariant ReceiverScannerDataSource::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only column headers; the vertical header is hidden by the view.
    if (orientation != Qt::Horizontal)
        return {};
    switch (role) {
    case Qt::DisplayRole: {
        // The full-width ampersand of "GR ＆ CH" needs a font that has it; without one the header
        // would show an empty box, so it falls back to the plain ampersand.
        if (section == colGrAndCh)
            return QmTheme::renderableOr(columnTitle(section), QStringLiteral("GR & CH"), QmTheme::font(13, QFont::DemiBold));
        return columnTitle(section);
    }
    case Qt::TextAlignmentRole: return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    case Qt::FontRole: return QmTheme::font(13, QFont::DemiBold);
    default: return {};
    }
}
