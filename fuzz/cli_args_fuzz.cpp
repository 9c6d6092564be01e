// Command-line arguments of ombrevo-cli: the input is the argument list, the arguments separated
// by NUL bytes (as the kernel hands them over), each read as UTF-8.
//
// The arguments go the way ombrevo-cli takes them: the port options first (not --simulate,
// which would start a simulated rack per input), then the command and its arguments, then the
// form checks made before the bus is touched. Invariants: every refusal is a usage error with a
// message, never a crash; an accepted command is a known one; accepted addresses lie in 1 to 64
// and accepted seconds above 0 and at most a day.

#include "fuzz_support.h"

#include "cli/cli_args.h"
#include "port_options.h"
#include "torva_connect/torva_connect_serial.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::ensureApplication();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QStringList args;
    if (!bytes.isEmpty())
        for (const QByteArray &a : bytes.split('\0'))
            args << QString::fromUtf8(a);
    for (const QString &a : args)
        if (a.startsWith(QStringLiteral("--simulate")))
            return 0;

    QString portError;
    QStringList ports;
    const bool portsOk = applyPortOptions(&args, &ports, &portError);
    if (!portsOk) {
        FUZZ_CHECK(!portError.isEmpty());
        return 0;
    }
    try {
        const CliArgs parsed = CliParse::parse(args);
        FUZZ_CHECK(CliParse::kCommands.contains(parsed.command));
        const CliParse::BusArgs bus = CliParse::checkBusArgs(parsed);
        for (const int address : bus.addresses)
            FUZZ_CHECK(address >= 1 && address <= 64);
        FUZZ_CHECK(bus.seconds == 0 || (std::isfinite(bus.seconds) && bus.seconds > 0 && bus.seconds <= 24 * 3600));
        if (parsed.command == QStringLiteral("tv") || parsed.command == QStringLiteral("imd")) {
            for (const QString &p : parsed.positional.mid(parsed.command == QStringLiteral("tv") ? 1 : 0)) {
                const double mhz = CliParse::parseMhz(parsed.command, p);
                FUZZ_CHECK(std::isfinite(mhz) && mhz > 0 && mhz <= CliParse::kMaxMhz);
            }
        }
    } catch (const UsageError &e) {
        FUZZ_CHECK(!e.message.isEmpty());
    }
    return 0;
}
