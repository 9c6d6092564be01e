#pragma once

// Declarations shared by the command files of ombrevo-cli (one file per job).

#include "cli_args.h"

class CliSession;
#include "providers/channel_readout.h"

#include <QJsonObject>

#include <qcoro/qcorotask.h>

namespace CliCommands {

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

// infra-red sync and location check (cli_qir_locate.cpp)
QCoro::Task<int> qir(CliSession &cli, CliArgs args, int address);
QCoro::Task<int> locate(CliSession &cli, CliArgs args, int address);

} // namespace CliCommands
