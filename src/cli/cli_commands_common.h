#pragma once

// Declarations shared by the command files of ombrevo-cli (one file per job).

#include "cli_args.h"

class CliSession;
#include "providers/alert_rules.h"
#include "providers/channel_readout.h"

#include <QJsonObject>

#include <qcoro/qcorotask.h>

class CliOutputFile;

namespace CliCommands {

// Checks the target of an output option (--csv, --pdf...) before any work; true when the option
// is not given. False after saying why the target cannot be written (cli_sweep_analysis.cpp).
bool prepareOutput(const CliArgs &args, const QString &option, CliOutputFile *file);

// scan and ports (cli_scan_ports.cpp)
QCoro::Task<int> ports(CliSession &cli, CliArgs args);
QCoro::Task<int> scan(CliSession &cli, CliArgs args);

// info and set (cli_info_set.cpp)
QCoro::Task<int> info(CliSession &cli, CliArgs args, int address);
QCoro::Task<int> set(CliSession &cli, CliArgs args, int address);
QJsonObject channelJson(const ChannelReadout &ch);
void printChannel(const ChannelReadout &ch, bool json);

// sweep and analysis (cli_sweep_analysis.cpp)
QCoro::Task<int> sweep(CliSession &cli, CliArgs args, int address);
QCoro::Task<int> analyze(CliSession &cli, CliArgs args, int address);

// monitor and RF monitor (cli_monitor.cpp)
QCoro::Task<int> monitor(CliSession &cli, CliArgs args, QList<int> addresses, double seconds);
QCoro::Task<int> rfmon(CliSession &cli, CliArgs args, int address, double seconds);

// show-time alerts (cli_watch.cpp)
QCoro::Task<int> watch(CliSession &cli, CliArgs args, QList<int> addresses, double seconds, AlertThresholds thresholds);
// show recording (cli_recording.cpp)
QCoro::Task<int> record(CliSession &cli, CliArgs args, QList<int> addresses, double seconds);
QCoro::Task<int> history(CliArgs args);
// A --from/--to time: seconds from the recording's start, or ISO-8601 (UTC without a zone); ms
// since the epoch.
std::optional<qint64> parseRecordingTime(const QString &text, qint64 startUtcMs);
// the network server (cli_serve.cpp)
QCoro::Task<int> serve(CliSession &cli, CliArgs args);

// the printable plan (cli_report.cpp)
QCoro::Task<int> report(CliSession &cli, CliArgs args);

// infra-red sync and location check (cli_qir_locate.cpp)
QCoro::Task<int> qir(CliSession &cli, CliArgs args, int address);
QCoro::Task<int> locate(CliSession &cli, CliArgs args, int address);

// frequency coordination, no bus (cli_coordinate.cpp)
QCoro::Task<int> coordinate(CliArgs args);

} // namespace CliCommands
