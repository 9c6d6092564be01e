#pragma once

#include "cli_args.h"

#include <qcoro/qcorotask.h>

// The commands of ombrevo-cli. Each answers the exit status: 0 success, 1 the operation failed,
// 2 a usage error found once the bus was seen (for example a frequency outside the channel's range).
namespace CliCommands {

QCoro::Task<int> run(CliArgs args);

// Ctrl-C: asks the running command to stop cleanly.
void interrupt();
bool interrupted();

} // namespace CliCommands
