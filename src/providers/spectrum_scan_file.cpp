#include "spectrum_scan_file.h"

#include "freq_spectrum_notifier.h"
#include "utils/filepath_helper.h"

#include <QFile>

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

ScanReadResult SpectrumScanFile::read(const QString &path)
{
    ScanReadResult result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    int lineNumber = 0;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        ++lineNumber;
        const QStringList fields = line.split(QLatin1Char(','));
        bool okX = false;
        bool okY = false;
        const double x = fields.size() == 2 ? fields.at(0).trimmed().toDouble(&okX) : 0.0;
        const double y = fields.size() == 2 ? fields.at(1).trimmed().toDouble(&okY) : 0.0;
        if (okX && okY)
            result.points << QPointF(x, y);
        else
            result.skippedLines << lineNumber;
    }
    result.ok = true;
    return result;
}
