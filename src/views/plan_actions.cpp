/*
 * Builds the Plan menu and runs each of its file actions as a coroutine. exportPlan and
 * importFrequencyList first ask for a path, set _working and hand off to _export or _import. Both
 * read the found channels afresh through PlanReadout::found before building output or proposing
 * changes. An import then opens the modal _confirm dialog, whose Deploy starts _deploy. Each
 * outcome that completes while this object still exists ends in _end, which clears _working, logs,
 * shows a snack bar or warning and emits finished. While _working is set, further menu choices
 * return at once, so only one action runs at a time.
 */
#include "plan_actions.h"

#include "my_uikits/qm_auto_dismiss_dialog.h"
#include "my_uikits/qm_snack_bar.h"
#include "my_uikits/qm_theme.h"
#include "models/racks_model.h"
#include "providers/freq_spectrum_notifier.h"
#include "providers/plan_readout.h"
#include "providers/spectrum_scan_file.h"
#include "providers/bus_session.h"
#include "home_ui_state.h"
#include "providers/tv_channel_notifier.h"
#include "report/plan_report.h"
#include "utils/filepath_helper.h"
#include "utils/qm_log.h"
#include "utils/torva_helper.h"

#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Save-dialog text for one Output: window title, a proposed file name that is placed in the
// documents folder, and the name filter.
struct OutputKind {
    QString title;
    QString name; // proposed file name
    QString filter;
};

// The trailing empty return only runs for a value outside the enum; the dialog then gets an empty
// title, name and filter.
OutputKind kindOf(PlanActions::Output output)
{
    switch (output) {
    case PlanActions::Output::channelList:
        return {QStringLiteral("Export channel list"), QStringLiteral("channels.csv"), QStringLiteral("Channel lists (*.csv)")};
    case PlanActions::Output::frequencyList:
        return {QStringLiteral("Export frequency list"), QStringLiteral("frequencies.txt"), QStringLiteral("Frequency lists (*.txt *.csv)")};
    case PlanActions::Output::pdf:
        return {QStringLiteral("Printable plan (PDF)"), QStringLiteral("plan.pdf"), QStringLiteral("PDF documents (*.pdf)")};
    case PlanActions::Output::html:
        return {QStringLiteral("Printable plan (HTML)"), QStringLiteral("plan.html"), QStringLiteral("Web pages (*.html *.htm)")};
    }
    return {};
}

// Always three decimals, e.g. 470.25 becomes "470.250"; used for table cells, the change arrows
// and the sweep caption alike.
QString mhz(double value)
{
    return QString::number(value, 'f', 3);
}

} // namespace

PlanActions::PlanActions(BusSession &session, HomeUiState &ui, QWidget *context)
    : QObject(context), _session(session), _ui(ui), _context(context), _menu(new QMenu(context))
{
    _menu->setObjectName(QStringLiteral("PlanMenu"));
    // Each action gets an object name so it can be looked up by name. The slot is connected with
    // this as the context object, so it is disconnected when PlanActions is destroyed.
    const auto add = [this](const QString &text, const QString &name, std::function<void()> run) {
        QAction *a = _menu->addAction(text);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, std::move(run));
    };
    add(QStringLiteral("Export channel list (CSV)\u2026"), QStringLiteral("PlanExportChannelList"), [this] { exportPlan(Output::channelList); });
    add(QStringLiteral("Export frequency list\u2026"), QStringLiteral("PlanExportFrequencyList"), [this] { exportPlan(Output::frequencyList); });
    add(QStringLiteral("Import frequency list\u2026"), QStringLiteral("PlanImportFrequencyList"), [this] { importFrequencyList(); });
    _menu->addSeparator();
    add(QStringLiteral("Printable plan (PDF)\u2026"), QStringLiteral("PlanPrintPdf"), [this] { exportPlan(Output::pdf); });
    add(QStringLiteral("Printable plan (HTML)\u2026"), QStringLiteral("PlanPrintHtml"), [this] { exportPlan(Output::html); });
}

void PlanActions::_end(const QString &message, bool warning)
{
    // _working is cleared before finished is emitted, so a slot on finished can start another
    // action straight away. Warnings go to a dialog, successes to a snack bar shown for 3000 ms.
    _working = false;
    QmLog::getLogger(QStringLiteral("PlanActions")).info(message);
    if (warning)
        QmAutoDismissDialog::showWarning(_context, message);
    else
        QmSnackBar::showMessage(_context, message, 3000);
    emit finished();
}

void PlanActions::exportPlan(Output output)
{
    // An action is still running (waiting on the receivers or on the confirmation), so the new
    // request is dropped rather than run alongside it.
    if (_working)
        return;
    const OutputKind kind = kindOf(output);
    const QString proposed = QDir(FilePathHelper::documentsFolder()).filePath(kind.name);
    // A replaced chooser wins over the native dialog. An empty path means cancelled, and _working
    // is left untouched.
    const QString path = saveFileChooser ? saveFileChooser(_context, kind.title, proposed, kind.filter)
                                         : QFileDialog::getSaveFileName(_context, kind.title, proposed, kind.filter);
    if (path.isEmpty())
        return;
    // This is set before the call. If it were set after, a coroutine that ended without suspending
    // would already have run _end, and _working would then stay true for good.
    _working = true;
    // The returned task is not awaited. The QPointer lets the coroutine notice, after its await,
    // that this object was deleted meanwhile.
    _export(QPointer<PlanActions>(this), output, path);
}

QCoro::Task<void> PlanActions::_export(QPointer<PlanActions> self, Output output, QString path)
{
    // This is the suspension point: the channels are fetched again so the sheet carries current
    // names and frequencies.
    const QList<ChannelReadout> found = co_await PlanReadout::found(self->_session, true);
    // The owner may have been destroyed while waiting. Using self past this point would touch a
    // freed object, so it stops without a message.
    if (!self)
        co_return;
    const TvChannelNotifier &tv = self->_ui.tvChannel;
    // Every output is derived from this one sheet, which combines the racks, the found channels
    // and the TV channel table and country.
    const PlanSheet sheet = PlanSheet::make(self->_ui.racks.racks, found, tv.table, tv.country);
    QByteArray bytes;
    switch (output) {
    case Output::channelList:
        bytes = sheet.channelListCsv();
        break;
    case Output::frequencyList:
        bytes = sheet.frequencyList();
        break;
    case Output::pdf:
    case Output::html: {
        PlanReportInfo info;
        info.time = QDateTime::currentDateTime();
        // The sweep comes from the currently selected channel. An address of 0 or below means none
        // is selected, and the report then carries no sweep.
        const int address = self->_ui.selectedAddress.value();
        if (address > 0) {
            const auto spectrum = self->_session.getSpectrumProvider(address);
            info.sweepDbm = SpectrumScanFile::measuredPoints(spectrum->spotList);
            // The caption is set only when measured points exist, so an empty sweep never gets a
            // title.
            if (!info.sweepDbm.isEmpty())
                info.sweepCaption = QStringLiteral("Channel %1, %2 to %3 MHz")
                                        .arg(TorvaHelper::toStringAddress(address), mhz(spectrum->startFrequency), mhz(spectrum->endFrequency));
        }
        // PDF and HTML use the same sheet and info; only the renderer differs.
        bytes = output == Output::pdf ? PlanReport::pdf(sheet, info) : PlanReport::htmlFile(sheet, info);
        break;
    }
    }
    QString error;
    const QString name = QFileInfo(path).fileName();
    // On failure the helper's error text goes into a warning. On success the count is the sheet's
    // channels, e.g. 12 rows give "(12 channels)".
    if (!FilePathHelper::writeFileAtomically(path, bytes, &error))
        self->_end(QStringLiteral("Cannot write \"%1\": %2").arg(name, error), true);
    else
        self->_end(QStringLiteral("\"%1\" has been saved successfully (%2 channels)").arg(name).arg(sheet.channels.size()), false);
}

void PlanActions::importFrequencyList()
{
    if (_working)
        return;
    const QString title = QStringLiteral("Import frequency list");
    const QString filter = QStringLiteral("Frequency lists (*.txt *.csv);;All files (*)");
    // The native dialog opens in the documents folder. An empty path means cancelled, and nothing
    // is started.
    const QString path = openFileChooser ? openFileChooser(_context, title, filter)
                                         : QFileDialog::getOpenFileName(_context, title, FilePathHelper::documentsFolder(), filter);
    if (path.isEmpty())
        return;
    // This is set before the coroutine starts, for the same reason as in exportPlan.
    _working = true;
    _import(QPointer<PlanActions>(this), path);
}

QCoro::Task<void> PlanActions::_import(QPointer<PlanActions> self, QString path)
{
    const QString name = QFileInfo(path).fileName();
    QString error;
    // A file that cannot be read within kMaxUserFileBytes ends the import with the helper's error
    // before any channel is read.
    const std::optional<QByteArray> bytes = FilePathHelper::readFileBounded(path, FilePathHelper::kMaxUserFileBytes, &error);
    if (!bytes) {
        self->_end(QStringLiteral("Cannot read \"%1\": %2").arg(name, error), true);
        co_return;
    }
    // Parsing comes before the readout, so a malformed list fails without waiting on the
    // receivers.
    const FrequencyListResult list = PlanImport::parseFrequencyList(*bytes);
    if (!list.ok) {
        self->_end(QStringLiteral("Cannot import \"%1\": %2").arg(name, list.error), true);
        co_return;
    }
    const QList<ChannelReadout> found = co_await PlanReadout::found(self->_session, true);
    if (!self)
        co_return;
    // propose pairs every listed frequency with a channel, or with none, from the fresh readout.
    // _working stays set until the dialog ends.
    self->_confirm(PlanImport::propose(list.frequencies, found));
}

// Every frequency of the list with the channel it goes to and what changes; Deploy writes them.
void PlanActions::_confirm(const QList<PlanChange> &changes)
{
    // Deleted on close through WA_DeleteOnClose. _confirmation is a QPointer, so it becomes null
    // once the dialog is gone.
    auto *dialog = new QDialog(_context);
    dialog->setObjectName(QStringLiteral("PlanImportDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Deploy frequency list"));
    dialog->setModal(true);
    auto *column = new QVBoxLayout(dialog);
    // A row counts as retuned only if it has a channel (address > 0) that is not already on that
    // frequency. E.g. 5 frequencies, 4 with a channel and 1 of those already tuned: "4 of 5
    // frequencies go to a channel; 3 channels are retuned."
    int retuned = 0;
    for (const PlanChange &c : changes)
        retuned += c.address > 0 && !c.unchanged() ? 1 : 0;
    auto *summary = new QLabel(QStringLiteral("%1 of %2 frequencies go to a channel; %3 channels are retuned.")
                                   .arg(std::count_if(changes.begin(), changes.end(), [](const PlanChange &c) { return c.address > 0; }))
                                   .arg(changes.size())
                                   .arg(retuned),
                               dialog);
    summary->setObjectName(QStringLiteral("PlanImportSummary"));
    column->addWidget(summary);
    auto *table = new QTableWidget(int(changes.size()), 4, dialog);
    table->setObjectName(QStringLiteral("PlanImportChanges"));
    table->setHorizontalHeaderLabels({QStringLiteral("Frequency (MHz)"), QStringLiteral("Address"), QStringLiteral("Name"),
                                      QStringLiteral("Change")});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    for (int row = 0; row < changes.size(); ++row) {
        const PlanChange &c = changes.at(row);
        // Three cases per row: no channel, already there, or old → new. A previous frequency of 0
        // or below is shown as "?".
        const QString change = c.address <= 0 ? QStringLiteral("no channel can take it")
                               : c.unchanged() ? QStringLiteral("already there")
                                               : QStringLiteral("%1 \u2192 %2 MHz").arg(c.previous > 0 ? mhz(c.previous) : QStringLiteral("?"), mhz(c.frequency));
        const QStringList cells{mhz(c.frequency), c.address > 0 ? TorvaHelper::toStringAddress(c.address) : QString(), c.name, change};
        for (int col = 0; col < cells.size(); ++col)
            table->setItem(row, col, new QTableWidgetItem(cells.at(col)));
    }
    table->horizontalHeader()->setStretchLastSection(true);
    table->resizeColumnsToContents();
    column->addWidget(table, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("PlanCancelButton"));
    auto *deploy = new QPushButton(QStringLiteral("Deploy"), dialog);
    deploy->setObjectName(QStringLiteral("PlanDeployButton"));
    // With nothing to retune, Deploy stays disabled. Cancelling or closing the window still ends
    // the action as not deployed.
    deploy->setEnabled(retuned > 0);
    buttons->addWidget(cancel);
    buttons->addWidget(deploy);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(deploy, &QPushButton::clicked, dialog, &QDialog::accept);
    // finished fires for accept, reject and closing the window alike, so each outcome reaches
    // _deploy or _end and _working is cleared. changes is captured by value because the dialog
    // outlives this call.
    connect(dialog, &QDialog::finished, this, [this, changes](int result) {
        if (result == QDialog::Accepted)
            _deploy(QPointer<PlanActions>(this), changes);
        else
            _end(QStringLiteral("Frequency list not deployed"), false);
    });
    dialog->resize(560, 420);
    _confirmation = dialog;
    // open() shows the dialog window-modal and returns at once; the result arrives through
    // finished.
    dialog->open();
}

QCoro::Task<void> PlanActions::_deploy(QPointer<PlanActions> self, QList<PlanChange> changes)
{
    // The returned list holds the addresses that did not take their change; an empty list means
    // all of them did.
    const QList<int> failed = co_await PlanReadout::deploy(self->_session, changes);
    if (!self)
        co_return;
    // Failed addresses are left out of the count. E.g. 3 proposed changes with 1 failing give "2
    // channels retuned; not taken by …", shown as a warning.
    int retuned = 0;
    for (const PlanChange &c : changes)
        retuned += c.address > 0 && !c.unchanged() && !failed.contains(c.address) ? 1 : 0;
    if (failed.isEmpty()) {
        self->_end(QStringLiteral("%1 channels retuned").arg(retuned), false);
        co_return;
    }
    QStringList list;
    for (int a : failed)
        list << TorvaHelper::toStringAddress(a);
    self->_end(QStringLiteral("%1 channels retuned; not taken by %2").arg(retuned).arg(list.join(QStringLiteral(", "))), true);
}
