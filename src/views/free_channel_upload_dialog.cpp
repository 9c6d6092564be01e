/*
 * Covers the whole window with a dimming barrier and a centred panel that lists the free channels
 * of an analysis report, with their group-channel label, frequency and assigned address, while it
 * follows the spectrum provider's upload of that report. FreeChannelUploadDataSource keeps one
 * QVariantMap per channel and formats the cells on demand; a row with an IMD reason is drawn in
 * the rejected colour and shows that reason as its tooltip. The static show() clears the report's
 * addresses and builds the dialog as a child of the window. On its first show the dialog asks the
 * provider for the upload after kStartDelayMs, and every provider change redraws the status, the
 * rows and the SQ line. The close button stops the upload; Escape and a click beside the panel
 * only close the dialog.
 */
#include "free_channel_upload_dialog.h"

#include "my_uikits/circular_button.h"
#include "my_uikits/qm_theme.h"
#include "providers/freq_spectrum_notifier.h"
#include "providers/bus_session.h"
#include "utils/torva_helper.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

// --- rows ---

QStringList FreeChannelUploadDataSource::columnHeaders()
{
    // The full-width ampersand is swapped for a plain "&" in headerData when the header font
    // cannot draw it.
    return {QStringLiteral("GR \uFF06 CH"), QStringLiteral("Freq. (MHz)"), QStringLiteral("Address")};
}

QFont FreeChannelUploadDataSource::headerFont()
{
    return QmTheme::font(15, QFont::DemiBold);
}

FreeChannelUploadDataSource::FreeChannelUploadDataSource(std::shared_ptr<AnalysisReport> report, QObject *parent)
    : QAbstractTableModel(parent), _report(std::move(report))
{
}

void FreeChannelUploadDataSource::buildDataRow(const QList<AnalyzedChannelInfo> &freeChannels)
{
    // Every call resets the whole model, and _redraw calls it on each provider change.
    beginResetModel();
    rows.clear();
    for (const AnalyzedChannelInfo &info : freeChannels) {
        rows.append(QVariantMap{{kColumnKeys.at(0), info.channel},
                                {kColumnKeys.at(1), info.frequency},
                                {kColumnKeys.at(2), info.assignedAddress},
                                {kImdReasonKey, info.imdAccepted ? QString() : info.imdReason}});
    }
    endResetModel();
}

QStringList FreeChannelUploadDataSource::buildRow(const QVariantMap &row) const
{
    // With no report the group part of the label is built from 0.
    const int group = _report ? _report->group : 0;
    const int address = row.value(kColumnKeys.at(2)).toInt();
    // The label joins group and channel with "-", each through toStringAddress. The frequency is
    // shown with three decimals, so 470.125 reads "470.125". An address below 1, such as those
    // cleared by show(), is shown blank.
    return {TorvaHelper::toStringAddress(group) + QStringLiteral("-")
                + TorvaHelper::toStringAddress(row.value(kColumnKeys.at(0)).toInt()),
            QString::number(row.value(kColumnKeys.at(1)).toDouble(), 'f', 3),
            address < 1 ? QString() : TorvaHelper::toStringAddress(address)};
}

int FreeChannelUploadDataSource::rowCount(const QModelIndex &parent) const
{
    // A flat table: no index has children.
    return parent.isValid() ? 0 : int(rows.size());
}

int FreeChannelUploadDataSource::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(kColumnKeys.size());
}

QVariant FreeChannelUploadDataSource::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows.size() || index.column() >= kColumnKeys.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        // buildRow formats all three cells of the row for each cell the view asks for, and one of
        // them is kept.
        return buildRow(rows.at(index.row())).at(index.column());
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    case Qt::ForegroundRole:
        return rows.at(index.row()).value(kImdReasonKey).toString().isEmpty() ? QColor(Qt::white) : rejectedTextColour();
    case Qt::ToolTipRole: {
        const QString reason = rows.at(index.row()).value(kImdReasonKey).toString();
        return reason.isEmpty() ? QVariant() : QVariant(reason);
    }
    case Qt::FontRole:
        return QmTheme::monoFont(15);
    case Qt::BackgroundRole:
        // Odd rows get the dark colour, which stripes the table.
        if (index.row() % 2 == 1)
            return darkRowColour();
        return {};
    default:
        return {};
    }
}

QVariant FreeChannelUploadDataSource::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnKeys.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        // The full-width ampersand needs a font that has it; else the plain one, never a box.
    {
        const QString title = columnHeaders().at(section);
        return QmTheme::renderableOr(title, QString(title).replace(QChar(0xFF06), QLatin1Char('&')), headerFont());
    }
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    case Qt::FontRole:
        return headerFont();
    default:
        return {};
    }
}

// --- dialog ---

void FreeChannelUploadDialog::_clearReportAssignAddress(AnalysisReport &report)
{
    // Works in place on the shared report, so its holders see every address as 0 afterwards.
    for (AnalyzedChannelInfo &info : report.freeChannels)
        info.assignedAddress = 0;
}

FreeChannelUploadDialog *FreeChannelUploadDialog::show(BusSession &session, QWidget *context, std::shared_ptr<AnalysisReport> report)
{
    QWidget *window = context ? context->window() : nullptr;
    // Without a window or a report nothing is built and nullptr is returned.
    if (!window || !report)
        return nullptr;
    _clearReportAssignAddress(*report);
    auto *dialog = new FreeChannelUploadDialog(session, std::move(report), window);
    // Built as a child of the window that covers its whole rect, not as a top-level window.
    // QWidget::show is named because the static show() hides it.
    dialog->setGeometry(window->rect());
    dialog->QWidget::show();
    dialog->raise();
    dialog->setFocus(Qt::PopupFocusReason);
    return dialog;
}

FreeChannelUploadDialog::FreeChannelUploadDialog(BusSession &session, std::shared_ptr<AnalysisReport> report, QWidget *window)
    : QWidget(window), _session(session), _log(QmLog::getLogger(QStringLiteral("FreeChannelUploadDialog"))), _report(std::move(report))
{
    setObjectName(QStringLiteral("FreeChannelUploadDialog"));
    // Every close() path (button, Escape, a click beside the panel) therefore deletes the dialog.
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    // The provider is looked up by the report's address, or by 0 when there is no report; it may
    // be null, and each use checks it.
    _spectrum = _session.getSpectrumProvider(_report ? _report->address : 0);
    _dataSource = new FreeChannelUploadDataSource(_report, this);

    _panel = new QWidget(this);
    _panel->setObjectName(QStringLiteral("FreeChannelUploadPanel"));
    _panel->setAttribute(Qt::WA_StyledBackground);
    _panel->setStyleSheet(QStringLiteral("QWidget#FreeChannelUploadPanel { background: %1; border-radius: 12px; }")
                              .arg(QmTheme::surfaceContainer().name()));
    // Only a starting size: _placePanel sets it again to fit the window.
    _panel->setFixedSize(340, 510);
    auto *shadow = new QGraphicsDropShadowEffect(_panel);
    shadow->setBlurRadius(32);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 170));
    _panel->setGraphicsEffect(shadow);

    auto *column = new QVBoxLayout(_panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(16, 10, 8, 6);
    auto *title = new QLabel(QStringLiteral("Free Channel Upload Results"), _panel);
    title->setObjectName(QStringLiteral("FreeChannelUploadTitle"));
    title->setFont(QmTheme::font(17, QFont::DemiBold));
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    _closeButton = new CircularButton([this] { closeAndStop(); }, _panel);
    _closeButton->setObjectName(QStringLiteral("FreeChannelUploadClose"));
    titleRow->addWidget(_closeButton);
    column->addLayout(titleRow);

    _grid = new QTableView(_panel);
    _grid->setObjectName(QStringLiteral("FreeChannelUploadGrid"));
    _grid->setModel(_dataSource);
    _grid->setShowGrid(false);
    _grid->setSelectionMode(QAbstractItemView::NoSelection);
    _grid->setFocusPolicy(Qt::NoFocus);
    _grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _grid->verticalHeader()->hide();
    _grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _grid->verticalHeader()->setDefaultSectionSize(36);
    _grid->horizontalHeader()->setFixedHeight(36);
    _grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _grid->horizontalHeader()->setStretchLastSection(true);
    _grid->horizontalHeader()->setHighlightSections(false);
    _grid->horizontalHeader()->setFont(FreeChannelUploadDataSource::headerFont());
    for (int c = 0; c < FreeChannelUploadDataSource::columnWidths().size(); ++c)
        _grid->setColumnWidth(c, FreeChannelUploadDataSource::columnWidths().at(c));
    _grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _grid->setStyleSheet(QStringLiteral("QTableView { background: transparent; border: none; }"
                                        "QHeaderView::section { background: transparent; color: %1; border: none;"
                                        " border-bottom: 1px solid %2; }")
                             .arg(QmTheme::onSurface().name(), QmTheme::onSurfaceVariant().name()));
    column->addWidget(_grid, 1);

    auto *bar = new QWidget(_panel);
    bar->setObjectName(QStringLiteral("FreeChannelUploadBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(34);
    bar->setStyleSheet(QStringLiteral("QWidget#FreeChannelUploadBar { background: rgba(0, 0, 0, 138);"
                                      " border-bottom-left-radius: 12px; border-bottom-right-radius: 12px; }"
                                      "QLabel { color: white; background: transparent; }"));
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 0, 16, 0);
    _sqLabel = new QLabel(bar);
    _sqLabel->setObjectName(QStringLiteral("FreeChannelUploadSq"));
    _statusLabel = new QLabel(bar);
    _statusLabel->setObjectName(QStringLiteral("FreeChannelUploadStatus"));
    for (QLabel *l : {_sqLabel, _statusLabel})
        l->setFont(QmTheme::font(15, QFont::Medium));
    barRow->addWidget(_sqLabel);
    barRow->addStretch(1);
    barRow->addWidget(_statusLabel);
    column->addWidget(bar);

    if (_spectrum)
        connect(_spectrum.get(), &FreqSpectrumNotifier::changed, this, &FreeChannelUploadDialog::_redraw);
    // Resizes of the window are watched so that the barrier and the panel follow it.
    window->installEventFilter(this);
    _redraw();
}

FreeChannelUploadDialog::~FreeChannelUploadDialog()
{
    if (_spectrum)
        disconnect(_spectrum.get(), nullptr, this, nullptr);
}

void FreeChannelUploadDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _placePanel();
    // Later shows only place the panel again; the upload is asked for only once.
    if (_started)
        return;
    // The first drawing asks for the upload, once, a moment later.
    _started = true;
    if (_report && _session.getChannelProvider(_report->address))
        QTimer::singleShot(kStartDelayMs, this, &FreeChannelUploadDialog::_startUpload);
}

void FreeChannelUploadDialog::_startUpload()
{
    if (!_spectrum)
        return;
    // Until this is set, _redraw reads the progress as 0, so no status shows before the upload has
    // been asked for.
    _uploadAsked = true;
    _log.debug(QStringLiteral("uploadReport"));
    _spectrum->uploadReport(); // runs on its own; the dialog follows uploadProgress
}

QString FreeChannelUploadDialog::statusText() const
{
    return _statusLabel->text();
}

QString FreeChannelUploadDialog::sqText() const
{
    return _sqLabel->text();
}

void FreeChannelUploadDialog::_redraw()
{
    const double progress = (_uploadAsked && _spectrum) ? _spectrum->uploadProgress : 0.0;
    QString status;
    // A progress of 1 or more reads "Upload completed.", anything above 0 reads "Uploading...",
    // and 0 leaves the label empty.
    if (progress >= 1)
        status = QStringLiteral("Upload completed.");
    else if (progress > 0)
        status = QStringLiteral("Uploading...");
    // The text is set only when it changes, so a redraw that changes nothing leaves the label
    // alone.
    if (_statusLabel->text() != status)
        _statusLabel->setText(status);

    // The provider's report is preferred to the one the dialog was opened with, and so is its
    // sqLevel below.
    const std::shared_ptr<AnalysisReport> current = (_spectrum && _spectrum->report) ? _spectrum->report : _report;
    _dataSource->buildDataRow(current ? current->freeChannels : QList<AnalyzedChannelInfo>());
    const int sq = (_spectrum && _spectrum->report) ? _spectrum->report->sqLevel : (_report ? _report->sqLevel : 0);
    const QString sqText = QStringLiteral("SQ = ") + QString::number(sq);
    if (_sqLabel->text() != sqText)
        _sqLabel->setText(sqText);
}

void FreeChannelUploadDialog::closeAndStop()
{
    // Only the close button stops the upload. Escape and a click beside the panel close the dialog
    // and leave the upload running.
    if (_spectrum)
        _spectrum->stopUploadReport();
    close();
}

void FreeChannelUploadDialog::_placePanel()
{
    if (parentWidget())
        setGeometry(parentWidget()->rect());
    // The panel shrinks to fit small windows. Example: a 1000 × 800 window gives a 340 × 510 panel
    // at (330, 145); a 300 × 400 window gives 300 × 400 at (0, 0).
    const QSize size(qMin(340, width()), qMin(510, height()));
    _panel->setFixedSize(size);
    _panel->move((width() - size.width()) / 2, (height() - size.height()) / 2);
}

bool FreeChannelUploadDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        _placePanel();
    return QWidget::eventFilter(watched, event);
}

void FreeChannelUploadDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 138)); // the barrier
}

void FreeChannelUploadDialog::mousePressEvent(QMouseEvent *event)
{
    // A click beside the sheet closes it; the upload runs on.
    if (!_panel->geometry().contains(event->position().toPoint()))
        close();
}

bool FreeChannelUploadDialog::focusNextPrevChild(bool next)
{
    // Tab and Backtab go round the sheet only: a button under the barrier (Run, Analyze,
    // Upload) must not take the keyboard while the sheet is up.
    QWidget *from = QApplication::focusWidget();
    // When focus is outside the sheet, the walk starts from the dialog itself.
    if (!from || !(from == this || isAncestorOf(from)))
        from = this;
    QWidget *w = from;
    do {
        // Walks the focus chain one step at a time and stops at the first widget in the sheet that
        // is visible, enabled and takes Tab focus. If it gets back to its start without one, focus
        // stays on the dialog.
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if ((w == this || isAncestorOf(w)) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (w != from);
    setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void FreeChannelUploadDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
