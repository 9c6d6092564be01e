#pragma once

#include <QString>

// Starting the simulated rack inside the console's own process, for --simulate.
namespace OmbrevoSim {

// Starts the simulated rack (the built-in demo rack when rackFile is empty, else the rack
// description in that JSON file) on a loopback TCP port with realistic timing. Answers the port
// name "tcp://127.0.0.1:PORT", or an empty text with *error set when it cannot start. The rack
// runs until the process ends.
QString startInProcess(const QString &rackFile, QString *error);

} // namespace OmbrevoSim
