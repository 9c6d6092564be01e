#pragma once

// Declarations shared by the command files of ombrevo-cli (one file per job).

#include "cli_args.h"
#include "providers/channel_readout.h"

#include <QJsonObject>

#include <qcoro/qcorotask.h>

class CliOutputFile;

namespace CliCommands {

// Checks the target of an output option (--csv, --pdf...) before any work; true when the option
// is not given. False after saying why the target cannot be written (cli_sweep_analysis.cpp).
bool prepareOutput(const CliArgs &args, const QString &option, CliOutputFile *file);

// scan and ports (cli_scan_ports.cpp)
QCoro::Task<int> ports(CliArgs args);
QCoro::Task<int> scan(CliArgs args);

// info and set (cli_info_set.cpp)
QCoro::Task<int> info(CliArgs args, int address);
QCoro::Task<int> set(CliArgs args, int address);
QJsonObject channelJson(const ChannelReadout &ch);
void printChannel(const ChannelReadout &ch, bool json);

// sweep and analysis (cli_sweep_analysis.cpp)
QCoro::Task<int> sweep(CliArgs args, int address);
QCoro::Task<int> analyze(CliArgs args, int address);

// monitor and RF monitor (cli_monitor.cpp)
QCoro::Task<int> monitor(CliArgs args, QList<int> addresses, double seconds);
QCoro::Task<int> rfmon(CliArgs args, int address, double seconds);

// the printable plan (cli_report.cpp)
QCoro::Task<int> report(CliArgs args);

// infra-red sync and location check (cli_qir_locate.cpp)
QCoro::Task<int> qir(CliArgs args, int address);
QCoro::Task<int> locate(CliArgs args, int address);

// frequency coordination, no bus (cli_coordinate.cpp)
QCoro::Task<int> coordinate(CliArgs args);

} // namespace CliCommands
