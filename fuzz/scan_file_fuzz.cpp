// Scan files of other tools (SpectrumScanFile::parse): the whole input is the file's content.
//
// Invariants: a file read has points and no error, a refusal has an error and no points, and its
// line is 0 or a line of the file; skipped lines ascend within the file; frequencies are above 0
// and levels finite; the points written again as a two-column scan file read back the same (to
// the writer's 1 kHz and 0.1 dB).

#include "fuzz_support.h"

#include "providers/spectrum_scan_file.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::ensureApplication();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const ScanReadResult r = SpectrumScanFile::parse(bytes);
    const int lines = int(bytes.count('\n') + bytes.count('\r')) + 1;
    FUZZ_CHECK(r.errorLine >= 0 && r.errorLine <= lines);
    if (!r.ok) {
        FUZZ_CHECK(!r.error.isEmpty());
        FUZZ_CHECK(r.points.isEmpty());
        return 0;
    }
    FUZZ_CHECK(r.error.isEmpty() && r.errorLine == 0);
    FUZZ_CHECK(!r.points.isEmpty());
    for (qsizetype i = 0; i < r.skippedLines.size(); ++i) {
        FUZZ_CHECK(r.skippedLines.at(i) >= 1 && r.skippedLines.at(i) <= lines);
        FUZZ_CHECK(i == 0 || r.skippedLines.at(i) > r.skippedLines.at(i - 1));
    }
    // The points the two-column writer keeps as they are: 1 to 9999 MHz, levels it writes in
    // plain digits, no repeated frequency (a repeat is the writer's mark of a copied slot).
    QList<QPointF> table;
    for (const QPointF &p : r.points) {
        FUZZ_CHECK(p.x() > 0 && std::isfinite(p.x()) && std::isfinite(p.y()));
        const QPointF rounded(std::round(p.x() * 1000.0) / 1000.0, std::round(p.y() * 10.0) / 10.0 + 107.0);
        if (rounded.x() < 1 || rounded.x() > 9999 || std::fabs(p.y()) > 1e6 || rounded.y() == -999.0
            || (!table.isEmpty() && table.last().x() == rounded.x()))
            continue;
        table << rounded;
    }
    if (table.isEmpty())
        return 0;
    const ScanReadResult again = SpectrumScanFile::parse(SpectrumScanFile::encode(ScanFormat::csv, table));
    FUZZ_CHECK(again.ok);
    FUZZ_CHECK(again.points.size() == table.size());
    for (qsizetype i = 0; i < table.size(); ++i) {
        FUZZ_CHECK(std::fabs(again.points.at(i).x() - table.at(i).x()) < 1e-6);
        FUZZ_CHECK(std::fabs(again.points.at(i).y() - (table.at(i).y() - 107.0)) < 0.051);
    }
    return 0;
}
