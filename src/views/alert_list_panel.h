#pragma once

#include "providers/alert_engine.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QWidget>

class HomeUiState;
class QLabel;
class QPushButton;
class QTableView;
class QTimer;

// The alert list as a table: newest first; time raised (local time), address, name, condition,
// raised or cleared, and how long it lasted (so far, while raised). Lines not acknowledged yet
// are bold.
class AlertListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { time, address, name, condition, state, duration, columnCount_ };

    explicit AlertListModel(QObject *parent = nullptr);
    void setEngine(AlertEngine *engine);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The alert of a row (none for a row out of range).
    std::optional<AlertRecord> record(int row) const;
    // "0:07", "12:30", "1:02:03".
    static QString durationText(qint64 seconds);

private:
    void _reload();
    void _tick();

    QPointer<AlertEngine> _engine;
    QMetaObject::Connection _connection;
    QList<AlertRecord> _rows; // newest first
    QTimer *_timer;
};

// The alert list of the Monitor tab: a bar with the number of alerts not acknowledged,
// Acknowledge (the selected lines), Acknowledge All and Hide/Show, over the table. Shown only
// while the window has an alert engine.
class AlertListPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBarHeight = 40;
    static constexpr int kTableHeight = 160;

    explicit AlertListPanel(HomeUiState &ui, QWidget *parent = nullptr);

    // Its height now: the bar, and the table unless hidden; 0 without an engine.
    int wantedHeight() const;
    bool isTableShown() const { return _tableShown; }
    void setTableShown(bool shown);

    QTableView *table() const { return _table; }
    AlertListModel *model() const { return _model; }
    QPushButton *acknowledgeButton() const { return _acknowledge; }
    QPushButton *acknowledgeAllButton() const { return _acknowledgeAll; }
    QLabel *countLabel() const { return _count; }

signals:
    // wantedHeight() changed: the page lays itself out again.
    void heightChanged();

private:
    void _attach();
    void _refresh();
    void _acknowledgeSelected();

    HomeUiState &_ui;
    QPointer<AlertEngine> _engine;
    QMetaObject::Connection _connection;
    AlertListModel *_model;
    QTableView *_table;
    QLabel *_count;
    QPushButton *_acknowledge;
    QPushButton *_acknowledgeAll;
    QPushButton *_toggle;
    QWidget *_bar;
    bool _tableShown = true;
};
