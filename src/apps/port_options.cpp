/*
 * Walks the argument list once, turning each --port URL and --simulate[=FILE] into a port URL
 * appended to *ports and keeping every other argument in its original order. A --port URL must
 * pass TorvaConnectSerial::isAcceptablePortName. --simulate starts the in-process rack through
 * OmbrevoSim::startInProcess and uses the URL it answers. *args is rewritten only after every
 * option has passed; on the first error the function returns with *args untouched, though *ports
 * may already hold URLs from earlier options.
 */
#include "port_options.h"

#include "sim_in_process.h"
#include "torva_connect/torva_connect_serial.h"
#include "utils/qm_text.h"

bool applyPortOptions(QStringList *args, QStringList *ports, QString *error)
{
    QStringList rest;
    for (int i = 0; i < args->size(); ++i) {
        const QString arg = args->at(i);
        if (arg == QStringLiteral("--port") || arg.startsWith(QStringLiteral("--port="))) {
            QString url;
            if (arg.startsWith(QStringLiteral("--port="))) {
                url = arg.mid(7);
            } else if (i + 1 < args->size()) {
                // The separate form takes the next argument whatever it looks like; a --port at
                // the very end leaves url empty.
                url = args->at(++i);
            }
            if (url.isEmpty()) {
                *error = QStringLiteral("--port needs a URL: a serial device such as /dev/ttyUSB0 or tcp://HOST:PORT");
                return false;
            }
            QString why;
            if (!TorvaConnectSerial::isAcceptablePortName(url, &why)) {
                *error = QStringLiteral("--port %1 %2: accepted a serial device such as /dev/ttyUSB0 or "
                                        "tcp://HOST:PORT with a port from 1 to 65535")
                             .arg(QmText::quoted(url), why);
                return false;
            }
            // A URL given twice, or by both --port and --simulate, is listed once, at its first
            // position.
            if (!ports->contains(url))
                ports->append(url);
        } else if (arg == QStringLiteral("--simulate") || arg.startsWith(QStringLiteral("--simulate="))) {
            const QString rackFile = arg.mid(QStringLiteral("--simulate=").size());
            QString simError;
            // The bare --simulate passes a null string, and with "=" the text after it is passed.
            // An empty answer from startInProcess means the rack did not start.
            const QString url = OmbrevoSim::startInProcess(arg.contains(QLatin1Char('=')) ? rackFile : QString(), &simError);
            if (url.isEmpty()) {
                *error = QStringLiteral("cannot start the simulated rack: ") + simError;
                return false;
            }
            if (!ports->contains(url))
                ports->append(url);
        } else {
            rest << arg;
        }
    }
    *args = rest;
    return true;
}
