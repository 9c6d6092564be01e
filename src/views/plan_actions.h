#pragma once

#include "providers/plan_sheet.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

#include <QDialog>
class QMenu;
class BusSession;
class HomeUiState;

// The frequency plan's files, from the Device Arrangement tab's "Plan" menu: the channel list
// (CSV) and the plain frequency list of the racks and found channels, the import of a frequency
// list (receiver channels proposed for it, every change listed for confirmation, then written
// through the channel states), and the printable plan as PDF or HTML with the last sweep of the
// channel picked on the Frequency Analysis tab. The channels are read again from the receivers
// first, so names and frequencies are current.
class PlanActions : public QObject {
    Q_OBJECT
public:
    enum class Output { channelList, frequencyList, pdf, html };

    PlanActions(BusSession &session, HomeUiState &ui, QWidget *context);

    // The menu: actions named PlanExportChannelList, PlanExportFrequencyList,
    // PlanImportFrequencyList, PlanPrintPdf, PlanPrintHtml.
    QMenu *menu() const { return _menu; }
    // The confirmation of an import while it is open.
    QDialog *confirmation() const { return _confirmation; }

    void exportPlan(Output output);
    void importFrequencyList();

    // File choosers (native dialogs unless replaced; tests replace them). Empty = cancelled.
    static inline std::function<QString(QWidget *parent, const QString &title, const QString &proposed, const QString &filter)>
        saveFileChooser;
    static inline std::function<QString(QWidget *parent, const QString &title, const QString &filter)> openFileChooser;

signals:
    // An export, an import or its deployment has ended (written, refused, cancelled or failed).
    void finished();

private:
    static QCoro::Task<void> _export(QPointer<PlanActions> self, Output output, QString path);
    static QCoro::Task<void> _import(QPointer<PlanActions> self, QString path);
    static QCoro::Task<void> _deploy(QPointer<PlanActions> self, QList<PlanChange> changes);
    void _confirm(const QList<PlanChange> &changes);
    void _end(const QString &message, bool warning);

    BusSession &_session;
    HomeUiState &_ui;
    QWidget *_context;
    QMenu *_menu;
    QPointer<QDialog> _confirmation;
    bool _working = false;
};
