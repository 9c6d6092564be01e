// ombrevo-cli coordinate: the largest intermodulation-free frequency plan of a band, on paper
// (no bus), with exclusions, fixed carriers and backups.

#include "cli_commands_common.h"
#include "cli_output.h"
#include "models/tv_channel_helper.h"
#include "providers/frequency_coordination.h"
#include "providers/spectrum_scan_file.h"
#include "utils/qm_text.h"

#include <QJsonArray>

#include <cmath>
#include <optional>

namespace {

// More raster points than this make the search's tables too large to be worth it (470 to
// 952 MHz at 25 kHz is 19,281).
constexpr int kMaxCandidates = 40000;

// One --tv option: a lowercased country and the channel numbers to keep clear.
struct TvRequest {
    QString country;
    QList<int> channels;
};

// Everything parsed from the command line before any table or file is read.
struct CoordinateArgs {
    CoordinationRequest request;
    QList<TvRequest> tv;
    QString scanFile;
    // Used only when scanFile is set; parseArgs accepts both options together or neither.
    double aboveDbm = 0;
};

// Parses "FROM-TO" in MHz into a kHz range, e.g. "548.100-548.500" splits at the dash at index 7.
// The search for the dash starts at index 1, so a first character of "-" is never taken as the
// separator. A failure in either half is replaced by one message showing the accepted form, and
// FROM equal to TO is accepted.
KHzRange parseRange(const QString &text)
{
    const qsizetype dash = text.indexOf(QLatin1Char('-'), 1);
    const auto bad = [&text]() {
        return UsageError{QStringLiteral("--exclude: %1 is not a range: accepted FROM-TO in MHz such as 548.100-548.500")
                              .arg(QmText::quoted(text))};
    };
    if (dash < 0)
        throw bad();
    double from = 0;
    double to = 0;
    try {
        from = CliParse::parseMhz(QStringLiteral("--exclude"), text.left(dash));
        to = CliParse::parseMhz(QStringLiteral("--exclude"), text.mid(dash + 1));
    } catch (const UsageError &) {
        throw bad();
    }
    if (to < from)
        throw bad();
    return KHzRange{ImdCoordinator::toKHz(from), ImdCoordinator::toKHz(to)};
}

// Parses "COUNTRY:CH,...", e.g. "usa:14,15" gives country "usa" and channels 14 and 15. A missing
// colon or one at index 0 is refused, and so is any empty or non-positive piece, as in "usa:" or
// "usa:14,,15". Channels are checked against the country's table only later, in coordinate.
TvRequest parseTv(const QString &text)
{
    const auto bad = [&text]() {
        return UsageError{QStringLiteral("--tv: %1 is not accepted: accepted COUNTRY:CH,... such as usa:14,15")
                              .arg(QmText::quoted(text))};
    };
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        throw bad();
    TvRequest tv{text.left(colon).toLower(), {}};
    for (const QString &ch : text.mid(colon + 1).split(QLatin1Char(','))) {
        bool ok = false;
        const int n = ch.toInt(&ok);
        if (!ok || n <= 0)
            throw bad();
        tv.channels << n;
    }
    return tv;
}

// Throws UsageError at the first bad option; the caller turns it into status 2.
CoordinateArgs parseArgs(const CliArgs &args)
{
    CoordinateArgs a;
    const double from = CliParse::parseMhz(QStringLiteral("coordinate"), args.positional.at(0));
    const double to = CliParse::parseMhz(QStringLiteral("coordinate"), args.positional.at(1));
    if (to < from)
        throw UsageError{QStringLiteral("coordinate: TO (%1) is below FROM (%2)").arg(args.positional.at(1), args.positional.at(0))};
    a.request.bands = {KHzRange{ImdCoordinator::toKHz(from), ImdCoordinator::toKHz(to)}};
    // Counts raster points in the band: a 1000 MHz span at a 25 kHz raster gives 1,000,000 / 25 =
    // 40,000, still accepted; anything wider is refused.
    if ((to - from) * 1000.0 / a.request.rasterKHz > kMaxCandidates)
        throw UsageError{QStringLiteral("coordinate: FROM..TO holds more than %1 points of 25 kHz").arg(kMaxCandidates)};
    // Without --count the request keeps its default count, which the summary and the exit status
    // test with count > 0.
    if (args.has(QStringLiteral("--count")))
        a.request.count = CliParse::parseIntInRange(QStringLiteral("--count"), args.value(QStringLiteral("--count")), 1, 10000);
    if (args.has(QStringLiteral("--backups")))
        a.request.backups = CliParse::parseIntInRange(QStringLiteral("--backups"), args.value(QStringLiteral("--backups")), 0, 10000);
    // The search budget defaults to 5 s and is rounded to whole milliseconds, e.g. 2.5 becomes
    // 2500 ms.
    double seconds = 5.0;
    if (args.has(QStringLiteral("--seconds")))
        seconds = CliParse::parseSeconds(QStringLiteral("--seconds"), args.value(QStringLiteral("--seconds")));
    a.request.budget = std::chrono::milliseconds(std::llround(seconds * 1000.0));
    for (const QString &f : args.values(QStringLiteral("--fixed")))
        a.request.fixedKHz << ImdCoordinator::toKHz(CliParse::parseMhz(QStringLiteral("--fixed"), f));
    for (const QString &r : args.values(QStringLiteral("--exclude")))
        a.request.exclusions << parseRange(r);
    for (const QString &t : args.values(QStringLiteral("--tv")))
        a.tv << parseTv(t);
    // Comparing the two presence flags catches exactly one of the pair being given.
    if (args.has(QStringLiteral("--from-scan")) != args.has(QStringLiteral("--above")))
        throw UsageError{QStringLiteral("--from-scan and --above go together: give both")};
    if (args.has(QStringLiteral("--from-scan"))) {
        a.scanFile = args.value(QStringLiteral("--from-scan"));
        bool ok = false;
        a.aboveDbm = args.value(QStringLiteral("--above")).toDouble(&ok);
        if (!ok || !std::isfinite(a.aboveDbm))
            throw UsageError{QStringLiteral("--above: %1 is not a level: accepted a number of dBm such as -70")
                                 .arg(QmText::quoted(args.value(QStringLiteral("--above"))))};
    }
    return a;
}

// Converts kHz to MHz values for JSON, e.g. 470000 becomes 470.
QJsonArray mhzArray(const QList<int> &kHz)
{
    QJsonArray out;
    for (int k : kHz)
        out.append(k / 1000.0);
    return out;
}

} // namespace

namespace CliCommands {

// Runs in stages: parse options, add TV-channel exclusions, add exclusions from a scan, then
// search. Each stage can stop early with its own status, 2 for usage and 1 for an unreadable table
// or file.
QCoro::Task<int> coordinate(CliArgs args)
{
    CoordinateArgs a;
    try {
        a = parseArgs(args);
    } catch (const UsageError &e) {
        CliOut::err(QStringLiteral("ombrevo-cli: ") + e.message);
        co_return 2;
    }

    // Occupied TV channels of the country tables.
    if (!a.tv.isEmpty()) {
        // The country list is fetched once and shared by every --tv option.
        const QStringList countries = co_await TvChannelHelper::listCountries();
        for (const TvRequest &tv : a.tv) {
            if (!countries.contains(tv.country)) {
                CliOut::err(QStringLiteral("ombrevo-cli: --tv: no table for country %1: accepted %2")
                                .arg(QmText::quoted(tv.country), countries.join(QStringLiteral(", "))));
                co_return 2;
            }
            const std::optional<TvChannelTable> table = co_await TvChannelHelper::loadTableWithCountry(tv.country);
            if (!table) {
                CliOut::err(QStringLiteral("ombrevo-cli: --tv: the table of %1 cannot be read").arg(QmText::quoted(tv.country)));
                co_return 1;
            }
            for (int ch : tv.channels) {
                bool known = false;
                // Every table range carrying the channel number adds an exclusion. Bounds become
                // kHz and the end is pulled in by 1 kHz, e.g. 470 to 476 MHz becomes
                // 470000..475999, so the range stops just short of the end edge.
                for (const ChannelRange &r : table->ranges) {
                    if (r.channel != ch)
                        continue;
                    known = true;
                    a.request.exclusions << KHzRange{r.start * 1000, r.end * 1000 - 1};
                }
                // A channel number absent from the country's table is a usage error.
                if (!known) {
                    CliOut::err(QStringLiteral("ombrevo-cli: --tv: the table of %1 has no channel %2").arg(tv.country).arg(ch));
                    co_return 2;
                }
            }
        }
    }

    // Carriers measured in a scan.
    if (!a.scanFile.isEmpty()) {
        const ScanReadResult scan = SpectrumScanFile::read(a.scanFile);
        if (!scan.ok) {
            // The reader's message already names the line.
            CliOut::err(QStringLiteral("ombrevo-cli: --from-scan: %1: %2").arg(a.scanFile, scan.error));
            co_return 1;
        }
        // Scan-derived exclusions, built from the points above the --above level, are added to
        // those from --exclude and --tv.
        a.request.exclusions += FrequencyCoordination::scanExclusions(scan.points, a.aboveDbm);
    }

    // Runs within the request's time budget; optimal tells whether the result was proven to be the
    // most that fit.
    const CoordinationResult r = FrequencyCoordination::coordinate(a.request);
    if (args.json) {
        CliOut::json(QJsonObject{{QStringLiteral("frequencies"), mhzArray(r.frequenciesKHz)},
                                 {QStringLiteral("backups"), mhzArray(r.backupsKHz)},
                                 {QStringLiteral("optimal"), r.optimal},
                                 {QStringLiteral("seconds"), std::round(r.seconds * 1000.0) / 1000.0}});
    } else {
        for (int k : r.frequenciesKHz)
            CliOut::out(ImdCoordinator::mhzText(k));
        for (int k : r.backupsKHz)
            CliOut::out(QStringLiteral("backup ") + ImdCoordinator::mhzText(k));
        // The verdict is "all wanted" only when the result is proven and the requested count is
        // met; a proven smaller result reads "proven the most that fit".
        CliOut::out(QStringLiteral("%1 %2, %3 (%4 s)")
                        .arg(r.frequenciesKHz.size())
                        .arg(r.frequenciesKHz.size() == 1 ? QStringLiteral("frequency") : QStringLiteral("frequencies"))
                        .arg(r.optimal ? (a.request.count > 0 && r.frequenciesKHz.size() >= a.request.count ? QStringLiteral("all wanted")
                                                                                            : QStringLiteral("proven the most that fit"))
                                       : QStringLiteral("not proven the most that fit"))
                        .arg(r.seconds, 0, 'f', 2));
    }
    // Status 1 only when a count was asked for and fewer frequencies were found; without --count
    // any result gives 0, even one not proven.
    co_return a.request.count > 0 && r.frequenciesKHz.size() < a.request.count ? 1 : 0;
}

} // namespace CliCommands
