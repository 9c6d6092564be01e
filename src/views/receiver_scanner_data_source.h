#pragma once

#include "models/rx_channel_info.h"

#include <QAbstractTableModel>
#include <QList>
#include <QMetaObject>
#include <QString>

#include <functional>
#include <memory>

class TorvaChannelNotifier;

// Rows and cells of the scanner grid: one row of five keyed columns per found channel, in
// discovery order. The GR & CH and frequency cells show the live values of the channel's state
// object where it has one, else the values the row was found with. The Location column holds no
// text: the view puts a Check button or a tick box there.
class BusSession;

class ReceiverScannerDataSource : public QAbstractTableModel
{
    Q_OBJECT
    BusSession &_session;

public:
    enum Column { colAdd = 0, colModel, colGrAndCh, colFreq, colChkLoc, columnCount_ };
    using Rows = QList<std::shared_ptr<RxChannelInfo>>;
    using SelectChanged = std::function<void(int address, bool ticked)>;

    explicit ReceiverScannerDataSource(BusSession &session, QObject *parent = nullptr);
    ~ReceiverScannerDataSource() override;

    // "ColAdd", "ColModel", "ColGrAndCh", "ColFreq", "ColChkLoc".
    static QString columnKey(int column);
    // "Add.", "Model", "GR ＆ CH", "Freq. (MHz)", "Location" ("" for the tick-box column).
    QString columnTitle(int column) const;
    static int columnWidth(int column);

    bool isMultiSelectMode = false;
    SelectChanged onSelectChanged;
    QString checkText;

    const Rows &rows() const { return _rows; }
    std::shared_ptr<RxChannelInfo> row(int index) const;
    // Index of the row with this address, or -1.
    int indexOfAddress(int address) const;

    // Takes the current found-channel list: rows appended at the end are inserted, any other
    // change rebuilds the rows.
    void buildDataRow(const Rows &rows);
    void enableMultiSelectMode(SelectChanged onSelectChanged);
    void initLocalizationStrings();

    // Texts of the live cells of row index.
    QString grAndChText(int index) const;
    QString frequencyText(int index) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Binding {
        std::weak_ptr<TorvaChannelNotifier> notifier;
        QMetaObject::Connection connection;
        QString grAndCh;
        QString frequency;
    };

    // The state object of row index, bound (watched and set up for the list) on first use, or
    // again after the registry replaced it.
    std::shared_ptr<TorvaChannelNotifier> _notifierFor(int index) const;
    QString _computeGrAndCh(int index, const std::shared_ptr<TorvaChannelNotifier> &notifier) const;
    QString _computeFrequency(int index, const std::shared_ptr<TorvaChannelNotifier> &notifier) const;
    void _onNotifierChanged(const RxChannelInfo *info);
    void _unbindAll();

    Rows _rows;
    mutable QList<Binding> _bindings;
};
