#include "spectrum_scan_file.h"

#include "freq_spectrum_notifier.h"
#include "utils/filepath_helper.h"

#include <optional>

namespace {

template <typename Fn>
void forEachMeasured(const QList<QPointF> &spotList, Fn fn)
{
    std::optional<double> previousX;
    for (const QPointF &p : spotList) {
        if (p.y() == FreqSpectrumNotifier::kUnmeasured || (previousX && *previousX == p.x()))
            continue;
        previousX = p.x();
        fn(p);
    }
}

} // namespace

QByteArray SpectrumScanFile::toCsv(const QList<QPointF> &spotList)
{
    QByteArray csv;
    // dBm = dBµV - 107 (50 ohm).
    forEachMeasured(spotList, [&csv](const QPointF &p) {
        csv += QStringLiteral("%1, %2\n").arg(p.x(), 0, 'f', 3).arg(p.y() - 107.0, 0, 'f', 1).toUtf8();
    });
    return csv;
}

int SpectrumScanFile::measuredCount(const QList<QPointF> &spotList)
{
    int n = 0;
    forEachMeasured(spotList, [&n](const QPointF &) { ++n; });
    return n;
}

bool SpectrumScanFile::write(const QString &path, const QList<QPointF> &spotList, QString *errorString)
{
    return FilePathHelper::writeFileAtomically(path, toCsv(spotList), errorString);
}
