// TV channel tables: the whole input is the content of a table file.
//
// Invariants: every range read has a channel, start and end above 0; a query answers 0 or the
// channel of the first range in file order that holds the rounded frequency, also for
// frequencies that are not numbers or infinite.

#include "fuzz_support.h"

#include "models/tv_channel_table.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::ensureApplication();
    static QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/ombrevo-fuzz-XXXXXX")
                                                                         : QDir::tempPath() + QStringLiteral("/ombrevo-fuzz-XXXXXX"));
    FUZZ_CHECK(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("table.csv"));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
    const std::optional<TvChannelTable> table = QCoro::waitFor(TvChannelTable::loadFile(path));
    FUZZ_CHECK(table);
    for (const ChannelRange &r : table->ranges)
        FUZZ_CHECK(r.channel > 0 && r.start > 0 && r.end > 0);

    QList<double> probes = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), 0.0, 470.5, 1e300};
    for (const ChannelRange &r : table->ranges.mid(0, 8))
        probes << r.start << r.end - 0.5 << r.start - 0.5;
    for (const double f : probes) {
        const int answer = table->queryChannel(f);
        const double rounded = std::round(f);
        int expected = 0;
        for (const ChannelRange &r : table->ranges) {
            if (r.start <= rounded && rounded < r.end) {
                expected = r.channel;
                break;
            }
        }
        FUZZ_CHECK(answer == expected);
    }
    return 0;
}
