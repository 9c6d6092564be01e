// ombrevo-pty-run: runs a program in a private mount namespace in which pseudo-terminals pass for
// USB serial adapters, so that the serial library lists and opens them like real ports.
//
//   ombrevo-pty-run [--preload LIB]... [--port NAME=DEVPATH]... -- PROGRAM [ARGS...]
//
// Inside the namespace:
//   - /dev is a tmpfs holding null, zero, full, urandom, random, tty, shm and pts bound back from
//     the real /dev, ptmx as a link to pts/ptmx, the fd/stdin/stdout/stderr links, and for each
//     --port the slave side of a new pty bound onto /dev/NAME;
//   - /sys/class/tty is a tmpfs holding, for each --port, the link
//     NAME -> ../../devices/DEVPATH/tty/NAME.
// Nothing is created in the real /dev or /sys; everything goes away with the namespace.
//
// The program is then started in place of the runner (same process) with:
//   OMBREVO_PTY_HARNESS  "ready", or "unavailable: <why>" when the namespace could not be made
//                        (not root, unshare refused, a mount failed); the program then skips;
//   OMBREVO_PTY_MASTERS  "NAME=FD;NAME=FD...": the pty masters, open in the program, which
//                        plays the device on the other end;
//   LD_PRELOAD           the --preload libraries in order (only when ready).

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Port {
    std::string name;
    std::string devpath;
};

std::string errnoText(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

bool touch(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Binds what fd refers to onto target; the old /dev is reached only through descriptors taken
// before the tmpfs covered it, so no spare mount point is needed anywhere.
bool bindFd(int fd, const std::string &target, bool recursive)
{
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    return ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND | (recursive ? MS_REC : 0), nullptr) == 0;
}

// Builds the namespace; answers an empty string when ready, otherwise why not.
std::string setUp(const std::vector<Port> &ports, std::string *masters)
{
    if (::geteuid() != 0)
        return "needs root for a private mount namespace (running as uid " + std::to_string(::geteuid()) + ")";
    if (::unshare(CLONE_NEWNS) != 0)
        return errnoText("unshare(CLONE_NEWNS) refused");
    // Nothing below may reach the real mounts: without private propagation, stop here.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return errnoText("making the mount namespace private failed");

    struct Kept {
        const char *name;
        bool directory;
        int fd = -1;
    };
    std::vector<Kept> kept = {{"null", false}, {"zero", false},  {"full", false}, {"urandom", false},
                              {"random", false}, {"tty", false},   {"shm", true},  {"pts", true}};
    for (Kept &k : kept) {
        const std::string path = std::string("/dev/") + k.name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
            continue;
        k.fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | (k.directory ? O_DIRECTORY : 0));
    }
    for (const char *required : {"null", "pts"}) {
        for (const Kept &k : kept)
            if (std::strcmp(k.name, required) == 0 && k.fd < 0)
                return std::string("/dev/") + required + " is missing or not usable";
    }

    if (::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=755") != 0)
        return errnoText("mounting a tmpfs over /dev failed");
    for (const Kept &k : kept) {
        if (k.fd < 0)
            continue;
        const std::string target = std::string("/dev/") + k.name;
        const bool made = k.directory ? ::mkdir(target.c_str(), 0755) == 0 : touch(target);
        if (!made || !bindFd(k.fd, target, k.directory))
            return errnoText("binding " + target + " back failed");
        ::close(k.fd);
    }
    // A bound /dev/ptmx cannot find its devpts instance (the kernel looks for "pts" next to the
    // node, inside the node's own mount); the devpts instance's own ptmx can.
    const char *links[][2] = {{"pts/ptmx", "/dev/ptmx"},
                              {"/proc/self/fd", "/dev/fd"},
                              {"/proc/self/fd/0", "/dev/stdin"},
                              {"/proc/self/fd/1", "/dev/stdout"},
                              {"/proc/self/fd/2", "/dev/stderr"}};
    for (const auto &link : links) {
        if (::symlink(link[0], link[1]) != 0)
            return errnoText(std::string("linking ") + link[1] + " failed");
    }

    if (::mount("tmpfs", "/sys/class/tty", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=755") != 0)
        return errnoText("mounting a tmpfs over /sys/class/tty failed");
    for (const Port &port : ports) {
        const std::string link = "../../devices/" + port.devpath + "/tty/" + port.name;
        if (::symlink(link.c_str(), ("/sys/class/tty/" + port.name).c_str()) != 0)
            return errnoText("linking /sys/class/tty/" + port.name + " failed");

        // The master stays open across exec (no close-on-exec): the program holds it.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return errnoText("opening a pty for " + port.name + " failed");
        const char *slave = ::ptsname(master);
        const std::string device = "/dev/" + port.name;
        if (!slave || !touch(device)
            || ::mount(slave, device.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return errnoText("binding the pty slave onto " + device + " failed");
        if (!masters->empty())
            *masters += ';';
        *masters += port.name + '=' + std::to_string(master);
    }
    return {};
}

int usage()
{
    std::fprintf(stderr, "usage: ombrevo-pty-run [--preload LIB]... [--port NAME=DEVPATH]... -- PROGRAM [ARGS...]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> preloads;
    std::vector<Port> ports;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        if (arg == "--preload") {
            preloads.push_back(value);
        } else if (arg == "--port") {
            const auto eq = value.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == value.size()
                || value.find('/') < eq)
                return usage();
            ports.push_back({value.substr(0, eq), value.substr(eq + 1)});
        } else {
            return usage();
        }
    }
    if (i >= argc)
        return usage();

    std::string masters;
    const std::string why = setUp(ports, &masters);
    if (why.empty()) {
        ::setenv("OMBREVO_PTY_HARNESS", "ready", 1);
        ::setenv("OMBREVO_PTY_MASTERS", masters.c_str(), 1);
        std::string preload;
        for (const std::string &lib : preloads)
            preload += (preload.empty() ? "" : ":") + lib;
        if (const char *old = std::getenv("LD_PRELOAD"); old && *old)
            preload += (preload.empty() ? "" : ":") + std::string(old);
        if (!preload.empty())
            ::setenv("LD_PRELOAD", preload.c_str(), 1);
    } else {
        ::setenv("OMBREVO_PTY_HARNESS", ("unavailable: " + why).c_str(), 1);
        ::unsetenv("OMBREVO_PTY_MASTERS");
    }
    ::execvp(argv[i], argv + i);
    std::fprintf(stderr, "ombrevo-pty-run: cannot start %s: %s\n", argv[i], std::strerror(errno));
    return 127;
}
