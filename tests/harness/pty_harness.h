#pragma once

// Test side of ombrevo-pty-run (see pty_runner.cpp): a test's main() calls
// PtyHarness::enter() first; outside the harness it starts the test again through the runner,
// with the ioctl shim preloaded (after the AddressSanitizer runtime when the test uses it).
// Inside, the test asks whether the harness is ready, takes the pty masters of its ports and
// can make the modem-control calls or the open of one port fail on purpose.

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace PtyHarness {

struct Port {
    const char *name;    // device name under /dev and /sys/class/tty
    const char *devpath; // the sysfs device path of the link, below /sys/devices
};

inline const char *kStateVariable = "OMBREVO_PTY_HARNESS";
// The preloaded shim makes every open of the path named here fail with EACCES, as for a user
// who may not open the device (root is never refused by file modes).
inline const char *kDenyOpenVariable = "OMBREVO_PTY_DENY_OPEN";

#if defined(__SANITIZE_ADDRESS__)
// The AddressSanitizer runtime must come first in LD_PRELOAD; take the one this process runs with.
inline std::string loadedAsanRuntime()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype at = line.indexOf('/');
        if (at >= 0 && line.contains("/libasan.so"))
            return line.mid(at).toStdString();
    }
    return {};
}
#endif

// Outside the harness: replaces the process with the runner, which starts this program again
// inside the namespace. Inside (or when the runner cannot be started): returns.
inline void enter(char **argv, const std::vector<Port> &ports, const char *runner, const char *shim)
{
    if (qEnvironmentVariableIsSet(kStateVariable))
        return;
    std::vector<std::string> args = {runner};
#if defined(__SANITIZE_ADDRESS__)
    const std::string asan = loadedAsanRuntime();
    if (!asan.empty())
        args.insert(args.end(), {"--preload", asan});
#endif
    args.insert(args.end(), {"--preload", shim});
    for (const Port &port : ports)
        args.insert(args.end(), {"--port", std::string(port.name) + '=' + port.devpath});
    args.push_back("--");
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    args.push_back(n > 0 ? std::string(self, size_t(n)) : std::string(argv[0]));
    for (char **arg = argv + 1; *arg; ++arg)
        args.push_back(*arg);
    std::vector<char *> raw;
    for (std::string &arg : args)
        raw.push_back(arg.data());
    raw.push_back(nullptr);
    ::execv(runner, raw.data());
    qputenv(kStateVariable, QByteArray("unavailable: cannot start ") + runner);
}

// Empty when the harness is ready, otherwise why the test cannot run.
inline QString unavailableReason()
{
    const QString state = qEnvironmentVariable(kStateVariable);
    if (state == QLatin1String("ready"))
        return {};
    if (state.isEmpty())
        return QStringLiteral("not started through ombrevo-pty-run");
    const QLatin1String prefix("unavailable: ");
    return state.startsWith(prefix) ? state.mid(prefix.size()) : state;
}

// The pty master of each port, by port name.
inline QHash<QString, int> masters()
{
    QHash<QString, int> fds;
    for (const QString &entry : qEnvironmentVariable("OMBREVO_PTY_MASTERS").split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = entry.lastIndexOf(QLatin1Char('='));
        if (eq > 0)
            fds.insert(entry.left(eq), entry.mid(eq + 1).toInt());
    }
    return fds;
}

// Controls of the preloaded shim (null when it is not loaded).
using ModemCallsFn = long (*)();
using FailModemAfterFn = void (*)(long);
inline ModemCallsFn modemCallsFn()
{
    return reinterpret_cast<ModemCallsFn>(::dlsym(RTLD_DEFAULT, "ombrevo_pty_shim_modem_calls"));
}
inline FailModemAfterFn failModemAfterFn()
{
    return reinterpret_cast<FailModemAfterFn>(::dlsym(RTLD_DEFAULT, "ombrevo_pty_shim_fail_modem_after"));
}

using SerialAcceptsFn = void (*)(int);
using SerialFlagsSetFn = int (*)();
using SerialRequestsFn = long (*)();
inline SerialAcceptsFn serialAcceptsFn()
{
    return reinterpret_cast<SerialAcceptsFn>(::dlsym(RTLD_DEFAULT, "ombrevo_pty_shim_serial_accepts"));
}
inline SerialFlagsSetFn serialFlagsSetFn()
{
    return reinterpret_cast<SerialFlagsSetFn>(::dlsym(RTLD_DEFAULT, "ombrevo_pty_shim_serial_flags_set"));
}
inline SerialRequestsFn serialRequestsFn()
{
    return reinterpret_cast<SerialRequestsFn>(::dlsym(RTLD_DEFAULT, "ombrevo_pty_shim_serial_requests"));
}

} // namespace PtyHarness
