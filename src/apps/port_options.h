#pragma once

#include <QStringList>

// The port options shared by the window and the command-line console:
//   --port URL           (repeatable) a serial device or tcp://HOST:PORT
//   --simulate[=FILE]    start the simulated rack in process and add its port
// Recognised options are removed from args and their ports appended to *ports (the caller adds
// them to its bus session: tried before the local serial ports). Answers false with *error set
// on a bad option (missing URL, a simulated rack that cannot start).
bool applyPortOptions(QStringList *args, QStringList *ports, QString *error);
