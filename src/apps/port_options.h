#pragma once

#include <QStringList>

// The port options shared by the window and the command-line console:
//   --port URL           (repeatable) a serial device or tcp://HOST:PORT
//   --simulate[=FILE]    start the simulated rack in process and add its port
// Recognised options are removed from args and their ports added to the program-wide list of
// added ports (tried before the local serial ports). Answers false with *error set on a bad
// option (missing URL, a simulated rack that cannot start).
bool applyPortOptions(QStringList *args, QString *error);
