#pragma once

#include "cli_args.h"

class CliSession;

#include <qcoro/qcorotask.h>

// The commands of ombrevo-cli. Each answers the exit status: 0 success, 1 the operation failed
// (or the port failed: "connection to PORT lost: REASON"), 2 a usage error (some are found only
// once the bus was seen, for example a frequency outside the channel's range), 130 stopped by
// Ctrl-C or by a closed standard output.
namespace CliCommands {

QCoro::Task<int> run(CliSession &cli, CliArgs args);

} // namespace CliCommands
