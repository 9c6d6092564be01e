#pragma once

#include "providers/free_channel_analysis.h"
#include "utils/qm_log.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <memory>

class CircularButton;
class FreqSpectrumNotifier;
class QLabel;
class QTableView;

// The rows of the upload dialog's grid: one per free channel of the report, each with the cells
// "ColGrAndCh" (the channel, int), "ColFreq" (MHz, double) and "ColAdd" (the assigned address,
// int). Cells read "GG-CC", the frequency with three decimals and the address as two digits
// (empty while unassigned); every second row has a dark background.
class FreeChannelUploadDataSource : public QAbstractTableModel {
    Q_OBJECT
public:
    static inline const QStringList kColumnKeys{QStringLiteral("ColGrAndCh"), QStringLiteral("ColFreq"),
                                                QStringLiteral("ColAdd")};
    static QStringList columnHeaders();
    static QFont headerFont();
    static QList<int> columnWidths() { return {90, 160, 90}; }
    static QColor darkRowColour() { return QColor(0, 0, 0, 90); }
    // Free channels the intermod-safe upload skips: greyed, the reason as the tooltip. The key
    // holds the reason in a row (empty for a channel that may be handed out); it is no column.
    static inline const QString kImdReasonKey = QStringLiteral("ImdReason");
    static QColor rejectedTextColour() { return QColor(255, 255, 255, 90); }

    // report gives the group number of the "GR ＆ CH" cells.
    explicit FreeChannelUploadDataSource(std::shared_ptr<AnalysisReport> report, QObject *parent = nullptr);

    QList<QVariantMap> rows;

    // Rebuilds the rows from the free channels and tells the grid to redraw.
    void buildDataRow(const QList<AnalyzedChannelInfo> &freeChannels);
    // The texts of one row's cells, in column order.
    QStringList buildRow(const QVariantMap &row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::shared_ptr<AnalysisReport> _report;
};

// The modal result sheet of an upload: opening it clears the report's assignments and, 100 ms
// after it is first drawn, starts the upload of the report's free channels (when the instrument
// still has a channel state); the grid fills in the address each free channel was given, the
// bottom bar shows the squelch level written and "Uploading..." / "Upload completed.". The close
// button stops the upload; a click beside the sheet only closes it (the upload runs on).
class BusSession;

class FreeChannelUploadDialog : public QWidget {
    Q_OBJECT
    BusSession &_session;

public:
    static constexpr int kStartDelayMs = 100;

    // Clears the report's assignments and opens the dialog over context's window.
    static FreeChannelUploadDialog *show(BusSession &session, QWidget *context, std::shared_ptr<AnalysisReport> report);

    FreeChannelUploadDialog(BusSession &session, std::shared_ptr<AnalysisReport> report, QWidget *window);
    ~FreeChannelUploadDialog() override;

    std::shared_ptr<AnalysisReport> report() const { return _report; }
    FreeChannelUploadDataSource *dataSource() const { return _dataSource; }
    bool isStarted() const { return _started; }
    QString statusText() const;
    QString sqText() const;
    QWidget *panel() const { return _panel; }
    QTableView *grid() const { return _grid; }
    CircularButton *closeButton() const { return _closeButton; }

    // Stops the upload, then closes (the close button).
    void closeAndStop();

    static void _clearReportAssignAddress(AnalysisReport &report);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent *event) override;

private:
    void _redraw();
    void _startUpload();
    void _placePanel();

    QmLogger _log;
    std::shared_ptr<AnalysisReport> _report;
    std::shared_ptr<FreqSpectrumNotifier> _spectrum;
    bool _started = false;
    bool _uploadAsked = false;
    FreeChannelUploadDataSource *_dataSource;
    QWidget *_panel;
    QTableView *_grid;
    CircularButton *_closeButton;
    QLabel *_sqLabel;
    QLabel *_statusLabel;
};
