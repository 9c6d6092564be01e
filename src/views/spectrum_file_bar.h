#pragma once

#include "providers/spectrum_scan_file.h"

#include <QWidget>

#include <functional>

class FreqSpectrumChart;
class QComboBox;
class QPushButton;

// The scan-file tools over the spectrum chart: Import… draws a scan file of any layout as the
// chart's reference trace (a second colour, "before doors" against now) and "✕ Reference" takes
// it away again; the layout choice and Export… write the sweep (the export itself belongs to the
// screen, which knows the sweep: onExport).
class SpectrumFileBar : public QWidget {
    Q_OBJECT
public:
    SpectrumFileBar(FreqSpectrumChart *chart, std::function<void()> onExport, QWidget *parent = nullptr);

    // The layout chosen for Export….
    ScanFormat format() const;
    QPushButton *exportButton() const { return _exportButton; }

    // Chooses the file an import reads (empty = cancelled). A native open dialog unless replaced
    // (tests replace it).
    static inline std::function<QString(QWidget *parent)> openFileChooser;

    // Line numbers as ranges: 1, 2, 3, 5 gives "1-3, 5" (en dash).
    static QString lineRanges(const QList<int> &lines);

    // Reads path and draws it as the reference trace; on a refusal shows why (with the line) and
    // keeps the trace there was. Answers whether it was drawn.
    bool importFile(const QString &path);

private:
    void _import();
    void _clearReference();

    FreqSpectrumChart *_chart;
    QComboBox *_formatBox = nullptr;
    QPushButton *_clearButton = nullptr;
    QPushButton *_exportButton = nullptr;
};
