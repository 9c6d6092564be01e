// ombrevo-cli: report, the printable frequency plan of a rack file and the channels on the bus.

#include "cli_commands_common.h"
#include "cli_output.h"
#include "cli_output_file.h"
#include "cli_session.h"
#include "models/racks_model.h"
#include "models/tv_channel_helper.h"
#include "providers/plan_readout.h"
#include "providers/plan_sheet.h"
#include "providers/spectrum_scan_file.h"
#include "report/plan_report.h"
#include "utils/filepath_helper.h"
#include "utils/qm_text.h"

#include <QFileInfo>
#include <QJsonArray>

#include <optional>

namespace CliCommands {

// Checks the --pdf and --html targets, the rack file, an optional --scan sweep and an optional
// --tv country table before entering the bus. It then reads the found channels, builds one
// PlanSheet from racks, channels and table, and renders it into each requested file. The exit
// status is 2 for an unknown country and 1 for unreadable input, a failed write or a bus with no
// channel; a stopped session ends with the status finishStopped gives.
QCoro::Task<int> report(CliSession &cli, CliArgs args)
{
    // The targets and every input are checked before the bus is touched.
    CliOutputFile pdfFile;
    CliOutputFile htmlFile;
    const bool wantsPdf = args.has(QStringLiteral("--pdf"));
    const bool wantsHtml = args.has(QStringLiteral("--html"));
    // prepareOutput answers true when the option is absent and prints its own error on failure.
    // The || short-circuits, so when the PDF target fails the HTML target is never prepared.
    if (!prepareOutput(args, QStringLiteral("--pdf"), &pdfFile) || !prepareOutput(args, QStringLiteral("--html"), &htmlFile))
        co_return 1;

    const QString rackPath = args.value(QStringLiteral("--rack"));
    QString error;
    // A read failure leaves rackBytes empty with the reason in error, so the single check on racks
    // below covers both a file that cannot be read and JSON that fromJson rejects.
    const std::optional<QByteArray> rackBytes = FilePathHelper::readFileBounded(rackPath, FilePathHelper::kMaxUserFileBytes, &error);
    std::optional<QList<std::shared_ptr<Rack>>> racks;
    if (rackBytes)
        racks = RackManager::fromJson(*rackBytes, &error);
    if (!racks) {
        CliOut::err(QStringLiteral("cannot read the rack file %1: %2").arg(QmText::quoted(rackPath), error));
        co_return 1;
    }

    PlanReportInfo info;
    if (args.has(QStringLiteral("--scan"))) {
        const QString scanPath = args.value(QStringLiteral("--scan"));
        const ScanReadResult scan = SpectrumScanFile::read(scanPath);
        if (!scan.ok) {
            CliOut::err(QStringLiteral("cannot use the scan file %1: %2").arg(QmText::quoted(scanPath), scan.error));
            co_return 1;
        }
        // Low and high are the smallest and largest x of the sweep, whatever the point order: x
        // values 490, 470 and 520 give "470 to 520 MHz".
        double low = scan.points.first().x();
        double high = low;
        for (const QPointF &p : scan.points) {
            low = qMin(low, p.x());
            high = qMax(high, p.x());
        }
        info.sweepDbm = scan.points;
        info.sweepCaption = QStringLiteral("%1: %2 points, %3 to %4 MHz")
                                .arg(QFileInfo(scanPath).fileName())
                                .arg(scan.points.size())
                                .arg(CliOut::mhz(low), CliOut::mhz(high));
    }

    QString country;
    std::optional<TvChannelTable> table;
    if (args.has(QStringLiteral("--tv"))) {
        // The lowercased name is the one checked and loaded; the error message quotes the text
        // exactly as the user typed it.
        country = args.value(QStringLiteral("--tv")).toLower();
        const QStringList countries = co_await TvChannelHelper::listCountries();
        if (!countries.contains(country)) {
            CliOut::err(QStringLiteral("ombrevo-cli: --tv: no table for country %1: accepted %2")
                            .arg(QmText::quoted(args.value(QStringLiteral("--tv"))), countries.join(QStringLiteral(", "))));
            // Status 2 marks a bad argument, as opposed to 1 for a table that exists but cannot be
            // read.
            co_return 2;
        }
        table = co_await TvChannelHelper::loadTableWithCountry(country);
        if (!table) {
            CliOut::err(QStringLiteral("the TV table of %1 cannot be read").arg(QmText::quoted(country)));
            co_return 1;
        }
    }

    const bool found = co_await cli.enterBus();
    QList<ChannelReadout> channels;
    // Channels are read only on a found, running bus, but leaveBus below runs in every case, so a
    // scan that failed or was stopped still leaves the bus.
    if (found && !cli.stopped())
        channels = co_await PlanReadout::found(cli.bus, true);
    co_await cli.leaveBus();
    // Names each output target whose path is not empty, so a target that was never asked for gets
    // no message.
    const auto nothingWritten = [&](const QString &why) {
        for (const CliOutputFile *f : {&pdfFile, &htmlFile})
            if (!f->path().isEmpty())
                CliOut::err(QStringLiteral("nothing written to %1: %2").arg(QmText::quoted(f->path()), why));
    };
    // A stop during the scan also makes enterBus answer false, so the stop is checked first and
    // gives the stop status instead of "no channel answered".
    if (cli.stopped()) {
        nothingWritten(QStringLiteral("the report did not complete"));
        co_return cli.finishStopped();
    }
    if (!found) {
        nothingWritten(QStringLiteral("no channel answered"));
        co_return 1;
    }

    const PlanSheet sheet = PlanSheet::make(*racks, channels, table, country);
    // The time stamp is taken after the bus was left, at the moment the files are rendered.
    info.time = QDateTime::currentDateTime();
    int code = 0;
    // The two writes are independent: a failed PDF still lets the HTML file be written, and either
    // failure makes the status 1.
    if (wantsPdf && !pdfFile.write(PlanReport::pdf(sheet, info), &error)) {
        CliOut::err(QStringLiteral("cannot write %1: %2").arg(QmText::quoted(pdfFile.path()), error));
        code = 1;
    }
    if (wantsHtml && !htmlFile.write(PlanReport::htmlFile(sheet, info), &error)) {
        CliOut::err(QStringLiteral("cannot write %1: %2").arg(QmText::quoted(htmlFile.path()), error));
        code = 1;
    }
    QJsonArray notFound;
    QJsonArray outside;
    for (const PlanChannel &c : sheet.channels) {
        // A plan channel that did not answer on the bus counts as not found; one that answered but
        // has an empty rack counts as in no rack.
        if (!c.found)
            notFound.append(CliSession::address2(c.address));
        else if (c.rack.isEmpty())
            outside.append(CliSession::address2(c.address));
    }
    if (args.json) {
        // A format that was not requested appears as JSON null instead of a path.
        CliOut::json(QJsonObject{{QStringLiteral("pdf"), wantsPdf ? QJsonValue(pdfFile.path()) : QJsonValue()},
                                 {QStringLiteral("html"), wantsHtml ? QJsonValue(htmlFile.path()) : QJsonValue()},
                                 {QStringLiteral("racks"), int(racks->size())},
                                 {QStringLiteral("channels"), int(sheet.channels.size())},
                                 {QStringLiteral("notFound"), notFound},
                                 {QStringLiteral("inNoRack"), outside}});
    } else {
        CliOut::out(QStringLiteral("Plan of %1 channels in %2 racks (%3 not found on the bus, %4 in no rack)")
                        .arg(sheet.channels.size())
                        .arg(racks->size())
                        .arg(notFound.size())
                        .arg(outside.size()));
    }
    co_return code;
}

} // namespace CliCommands
