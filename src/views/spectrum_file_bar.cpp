/*
 * Builds the row of scan-file tools above the spectrum chart and ties it to the chart's reference
 * trace. Import runs the chooser, which is a replaceable hook or the native open dialog. It then
 * reads the file through SpectrumScanFile and, on success, hands the points to the chart and shows
 * the clear button. Clearing hands the chart an empty list and hides the button again. The format
 * box only keeps the chosen ScanFormat for format(), and Export calls the onExport callback given
 * by the owner.
 */
#include "spectrum_file_bar.h"

#include "utils/filepath_helper.h"

#include "freq_spectrum_chart.h"
#include "my_uikits/qm_auto_dismiss_dialog.h"
#include "my_uikits/qm_snack_bar.h"
#include "my_uikits/qm_theme.h"
#include "my_uikits/torva_button_factory.h"
#include "utils/qm_log.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStandardPaths>

namespace {

QPushButton *toolButton(const QString &text, const QString &name, const QString &tip, std::function<void()> onPressed, QWidget *parent)
{
    // Every tool button shares the medium 14-point font and a fixed height of 30.
    QPushButton *b = TorvaButtonFactory::buildOutlinedButton(text, QIcon(), std::move(onPressed), parent);
    b->setObjectName(name);
    b->setFont(QmTheme::font(14, QFont::Medium));
    b->setFixedHeight(30);
    b->setToolTip(tip);
    return b;
}

} // namespace

SpectrumFileBar::SpectrumFileBar(FreqSpectrumChart *chart, std::function<void()> onExport, QWidget *parent)
    : QWidget(parent), _chart(chart)
{
    setObjectName(QStringLiteral("SpectrumFileBar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    QPushButton *importButton = toolButton(QStringLiteral("Import\u2026"), QStringLiteral("SpectrumImportButton"),
                               QStringLiteral("Draw a scan file (CSV, semicolon CSV or XML) as a reference trace"),
                               [this] { _import(); }, this);
    row->addWidget(importButton);
    _clearButton = toolButton(QStringLiteral("\u2715 Reference"), QStringLiteral("SpectrumReferenceClearButton"),
                              QStringLiteral("Take the imported reference trace off the chart"), [this] { _clearReference(); }, this);
    // A chip in the trace's own colour, so it reads as the reference's legend as well as its off
    // switch (a bare colour left it looking like a disabled button).
    _clearButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %1;"
                                               " border-radius: 6px; padding: 3px 12px; }"
                                               "QPushButton:hover { background: rgba(255, 255, 255, 20); }")
                                    .arg(FreqSpectrumChart::kReferenceColour.name()));
    // Hidden until an import succeeds, since until then there is no trace to take off.
    _clearButton->setVisible(false);
    row->addWidget(_clearButton);

    _formatBox = new QComboBox(this);
    _formatBox->setObjectName(QStringLiteral("SpectrumExportFormat"));
    _formatBox->setFont(QmTheme::font(14, QFont::Medium));
    // Each item stores its ScanFormat as int data, which format() casts back. A new layout needs
    // both an item here and its enum value.
    _formatBox->addItem(QStringLiteral("CSV (MHz, dBm)"), int(ScanFormat::csv));
    _formatBox->addItem(QStringLiteral("Semicolon CSV (kHz)"), int(ScanFormat::semicolon));
    _formatBox->addItem(QStringLiteral("XML (.sdb2)"), int(ScanFormat::xml));
    _formatBox->setToolTip(QStringLiteral("The layout Export\u2026 writes"));
    row->addWidget(_formatBox);
    _exportButton = toolButton(QStringLiteral("Export\u2026"), QStringLiteral("SpectrumExportButton"),
                               QStringLiteral("Write the sweep as a scan file in the chosen layout"), std::move(onExport), this);
    row->addWidget(_exportButton);
}

ScanFormat SpectrumFileBar::format() const
{
    // Reads the int stored with the selected item and casts it back to ScanFormat.
    return ScanFormat(_formatBox->currentData().toInt());
}

QString SpectrumFileBar::lineRanges(const QList<int> &lines)
{
    QStringList parts;
    // Walks runs of consecutive numbers: j advances while the next line is exactly one more, so 4,
    // 5, 6, 9 gives "4–6, 9". Unsorted or repeated numbers start new parts, and an empty list
    // gives an empty string.
    for (qsizetype i = 0; i < lines.size();) {
        qsizetype j = i;
        while (j + 1 < lines.size() && lines.at(j + 1) == lines.at(j) + 1)
            ++j;
        parts << (j == i ? QString::number(lines.at(i)) : QStringLiteral("%1\u2013%2").arg(lines.at(i)).arg(lines.at(j)));
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

void SpectrumFileBar::_import()
{
    QString path;
    // Tests can set openFileChooser. An empty path means the choice was cancelled, and nothing is
    // imported.
    if (openFileChooser) {
        path = openFileChooser(this);
    } else {
        path = QFileDialog::getOpenFileName(this, QStringLiteral("Import scan"), FilePathHelper::documentsFolder(),
                                            QStringLiteral("Scan files (*.csv *.txt *.sdb2 *.xml);;All files (*)"));
    }
    if (!path.isEmpty())
        importFile(path);
}

bool SpectrumFileBar::importFile(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const ScanReadResult r = SpectrumScanFile::read(path);
    // On a refusal the chart is not touched, so any earlier reference stays. The reason goes to
    // the log and to a warning dialog.
    if (!r.ok) {
        QmLog::getLogger(QStringLiteral("FreqSpectrumHome")).warning(QStringLiteral("import of ") + path + QStringLiteral(" refused: ") + r.error);
        QmAutoDismissDialog::showWarning(this, QStringLiteral("Cannot import \"%1\": %2").arg(name, r.error));
        return false;
    }
    _chart->setReferenceTrace(r.points);
    // The tooltip names the file now shown, replacing the name of any earlier import.
    _clearButton->setToolTip(QStringLiteral("Take \"%1\" off the chart").arg(name));
    _clearButton->setVisible(true);
    QString text = QStringLiteral("\"%1\": %2 points drawn as the reference").arg(name).arg(r.points.size());
    if (!r.skippedLines.isEmpty())
        text += QStringLiteral("; not data: line%1 %2").arg(r.skippedLines.size() == 1 ? QString() : QStringLiteral("s"), lineRanges(r.skippedLines));
    QmLog::getLogger(QStringLiteral("FreqSpectrumHome")).info(QStringLiteral("imported ") + path + QStringLiteral(": ") + text);
    QmSnackBar::showMessage(this, text, 3000);
    return true;
}

void SpectrumFileBar::_clearReference()
{
    // An empty list removes the reference from the chart.
    _chart->setReferenceTrace({});
    _clearButton->setVisible(false);
}
