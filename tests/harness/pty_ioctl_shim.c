/* Preloaded into a test process so that a pseudo-terminal slave passes for a serial port:
 * ptys do not implement the modem-control ioctls (TIOCMGET, TIOCMSET, TIOCMBIS, TIOCMBIC), and
 * the serial library refuses a port on which they fail. When the real call fails on a pty slave
 * with ENOTTY or EINVAL, this ioctl answers success and keeps the modem bits in memory.
 *
 * Tests can also make the modem calls fail on purpose, to reach the error paths of opening and
 * configuring a port (see pty_harness.h).
 *
 * A test runs as root, for whom file modes do not count. To play a user who may not open a port,
 * the open calls fail with EACCES for the one path named by OMBREVO_PTY_DENY_OPEN (read at every
 * call, so a test can set and clear it as it goes). */
#define _GNU_SOURCE
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <string.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

/* Variadic like the libc ioctl, so the real function found through dlsym can be called with the
   single pointer argument that this ioctl forwards. */
typedef int (*ioctl_fn)(int, unsigned long, ...);

/* Looked up on the first call and cached; threads that race on that first call all store the same
   pointer. */
static _Atomic(ioctl_fn) real_ioctl;
/* The bits are shared by every pty slave in the process, not kept per descriptor. They start with
   DTR, RTS, CTS, DSR and CD raised, so a port that checks carrier or handshake lines reads as
   connected before any set call. */
static atomic_int modem_bits = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
/* Counts every modem request that reaches this ioctl, including those failed on purpose and those
   a real device answers. */
static atomic_long modem_calls;
/* < 0: no failures; otherwise how many more modem calls pass before every further one fails. */
static atomic_long calls_before_failure = -1;

/* The serial-driver requests (TIOCGSERIAL, TIOCSSERIAL): passed to the pty, which refuses them
 * like a driver without the request, or answered by a driver that keeps its flags. */
static atomic_int serial_accepts;
/* What the accepting driver reports in TIOCGSERIAL; each taken TIOCSSERIAL replaces it. */
static atomic_int serial_flags;
static atomic_int serial_flags_set = -1;
/* Counts both serial requests, whether passed on to the real ioctl or answered here. */
static atomic_long serial_requests;

__attribute__((visibility("default"))) void ombrevo_pty_shim_serial_accepts(int accepts)
{
    /* Switching the mode also resets the driver state, so each test starts with flags 0 and no
       recorded set. */
    atomic_store(&serial_accepts, accepts);
    atomic_store(&serial_flags, 0);
    atomic_store(&serial_flags_set, -1);
}

/* The flags of the last TIOCSSERIAL that the accepting driver took; -1 when none. */
__attribute__((visibility("default"))) int ombrevo_pty_shim_serial_flags_set(void)
{
    return atomic_load(&serial_flags_set);
}

__attribute__((visibility("default"))) long ombrevo_pty_shim_serial_requests(void)
{
    return atomic_load(&serial_requests);
}

__attribute__((visibility("default"))) long ombrevo_pty_shim_modem_calls(void)
{
    return atomic_load(&modem_calls);
}

/* For example, 2 lets two more modem calls run and fails the third and every one after it with
   EIO; any negative value turns the failures off. */
__attribute__((visibility("default"))) void ombrevo_pty_shim_fail_modem_after(long calls)
{
    atomic_store(&calls_before_failure, calls);
}

/* A descriptor that cannot be stat'ed or is not a character device counts as no slave, so the real
   result stands for it. */
static int is_pty_slave(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    /* Unix98 pty slaves use majors 136 to 143. */
    return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

static int is_modem_request(unsigned long request)
{
    return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    /* Always reads one pointer-sized argument, even for requests that take none, and forwards it
       unchanged to the real call. */
    void *arg = va_arg(ap, void *);
    va_end(ap);

    ioctl_fn real = atomic_load(&real_ioctl);
    if (!real) {
        real = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
        if (!real) {
            errno = ENOSYS;
            return -1;
        }
        atomic_store(&real_ioctl, real);
    }
    /* Serial requests are settled before the modem check. When the driver does not accept, the fd
       is no pty slave or the argument is null, the real ioctl decides, and on a pty it refuses. */
    if (request == TIOCGSERIAL || request == TIOCSSERIAL) {
        atomic_fetch_add(&serial_requests, 1);
        if (!atomic_load(&serial_accepts) || !is_pty_slave(fd) || !arg)
            return real(fd, request, arg);
        struct serial_struct *serial = (struct serial_struct *)arg;
        if (request == TIOCGSERIAL) {
            /* Zeroes the whole structure so that only the flags carry information back to the
               caller. */
            memset(serial, 0, sizeof *serial);
            serial->flags = atomic_load(&serial_flags);
        } else {
            atomic_store(&serial_flags, serial->flags);
            atomic_store(&serial_flags_set, serial->flags);
        }
        return 0;
    }
    if (!is_modem_request(request))
        return real(fd, request, arg);

    atomic_fetch_add(&modem_calls, 1);
    /* Countdown shared by all threads: each passing call takes one from the budget with
       compare-and-swap, and a failed swap reloads left and retries. With a budget of 1, the first
       call swaps 1 to 0 and goes on, and every later call sees 0 and fails. The check comes before
       the real call, so real devices fail too. */
    long left = atomic_load(&calls_before_failure);
    while (left >= 0) {
        if (left == 0) {
            errno = EIO;
            return -1;
        }
        if (atomic_compare_exchange_weak(&calls_before_failure, &left, left - 1))
            break;
    }

    /* Kept so that an emulated success leaves errno as the caller had it, instead of the ENOTTY or
       EINVAL from the refused real call. */
    const int saved = errno;
    const int result = real(fd, request, arg);
    const int err = errno;
    /* The real result is returned unchanged when it succeeded, failed for another reason or came
       from something other than a pty slave; only a refused modem call on a slave is emulated. */
    if (result == 0 || (err != ENOTTY && err != EINVAL) || !is_pty_slave(fd)) {
        errno = err;
        return result;
    }
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    errno = saved;
    if (request == TIOCMGET) {
        *(int *)arg = atomic_load(&modem_bits);
        return 0;
    }
    /* The set requests take a pointer to an int of bits; TIOCMBIC with TIOCM_DTR, for example,
       clears DTR and leaves the other lines as they were. */
    const int bits = *(const int *)arg;
    switch (request) {
    case TIOCMSET:
        atomic_store(&modem_bits, bits);
        break;
    case TIOCMBIS:
        atomic_fetch_or(&modem_bits, bits);
        break;
    case TIOCMBIC:
        atomic_fetch_and(&modem_bits, ~bits);
        break;
    }
    return 0;
}

/* ---- open refused for one path ---- */

static int is_denied(const char *path)
{
    /* Read at each call, so a test can set and clear the variable while the program runs. */
    const char *denied = getenv("OMBREVO_PTY_DENY_OPEN");
    /* An unset or empty variable denies nothing. The path is compared as a string, so another
       spelling of the same file is not refused. */
    return path && denied && *denied && strcmp(path, denied) == 0;
}

/* open carries a mode argument only with O_CREAT or O_TMPFILE, and reading it in any other case
   would read an argument that was never passed. O_TMPFILE shares bits with O_DIRECTORY, so the
   whole mask is compared. */
static int needs_mode(int flags)
{
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE)
        return 1;
#endif
    return (flags & O_CREAT) != 0;
}

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);
typedef int (*open2_fn)(const char *, int);

/* Sets ENOSYS when the next definition is missing, so the wrapper's -1 comes with a meaningful
   errno. */
static void *next_symbol(const char *name)
{
    void *fn = dlsym(RTLD_NEXT, name);
    if (!fn)
        errno = ENOSYS;
    return fn;
}

/* The mode is taken before the deny check, and the deny check comes before the lookup, so a denied
   path never reaches the real open. When no mode was passed, 0 is forwarded in its place. */
#define OMBREVO_OPEN(name)                                                                         \
    __attribute__((visibility("default"))) int name(const char *path, int flags, ...)              \
    {                                                                                              \
        mode_t mode = 0;                                                                           \
        if (needs_mode(flags)) {                                                                   \
            va_list ap;                                                                            \
            va_start(ap, flags);                                                                   \
            mode = va_arg(ap, mode_t);                                                             \
            va_end(ap);                                                                            \
        }                                                                                          \
        if (is_denied(path)) {                                                                     \
            errno = EACCES;                                                                        \
            return -1;                                                                             \
        }                                                                                          \
        static _Atomic(open_fn) real;                                                              \
        open_fn fn = atomic_load(&real);                                                           \
        if (!fn) {                                                                                 \
            fn = (open_fn)next_symbol(#name);                                                      \
            if (!fn)                                                                               \
                return -1;                                                                         \
            atomic_store(&real, fn);                                                               \
        }                                                                                          \
        return fn(path, flags, mode);                                                              \
    }

/* Same as OMBREVO_OPEN, with dirfd forwarded. The denied path is matched as written, so a path
   relative to dirfd only matches when it is spelled exactly like the variable. */
#define OMBREVO_OPENAT(name)                                                                       \
    __attribute__((visibility("default"))) int name(int dirfd, const char *path, int flags, ...)   \
    {                                                                                              \
        mode_t mode = 0;                                                                           \
        if (needs_mode(flags)) {                                                                   \
            va_list ap;                                                                            \
            va_start(ap, flags);                                                                   \
            mode = va_arg(ap, mode_t);                                                             \
            va_end(ap);                                                                            \
        }                                                                                          \
        if (is_denied(path)) {                                                                     \
            errno = EACCES;                                                                        \
            return -1;                                                                             \
        }                                                                                          \
        static _Atomic(openat_fn) real;                                                            \
        openat_fn fn = atomic_load(&real);                                                         \
        if (!fn) {                                                                                 \
            fn = (openat_fn)next_symbol(#name);                                                    \
            if (!fn)                                                                               \
                return -1;                                                                         \
            atomic_store(&real, fn);                                                               \
        }                                                                                          \
        return fn(dirfd, path, flags, mode);                                                       \
    }

/* The checked forms that code built with _FORTIFY_SOURCE calls (the serial library among it). */
#define OMBREVO_OPEN2(name)                                                                        \
    __attribute__((visibility("default"))) int name(const char *path, int flags)                   \
    {                                                                                              \
        if (is_denied(path)) {                                                                     \
            errno = EACCES;                                                                        \
            return -1;                                                                             \
        }                                                                                          \
        static _Atomic(open2_fn) real;                                                             \
        open2_fn fn = atomic_load(&real);                                                          \
        if (!fn) {                                                                                 \
            fn = (open2_fn)next_symbol(#name);                                                     \
            if (!fn)                                                                               \
                return -1;                                                                         \
            atomic_store(&real, fn);                                                               \
        }                                                                                          \
        return fn(path, flags);                                                                    \
    }

/* Each expansion defines its own function with its own static cache, so open, open64 and the
   checked forms each look up their own next definition. */
OMBREVO_OPEN(open)
OMBREVO_OPEN(open64)
OMBREVO_OPENAT(openat)
OMBREVO_OPENAT(openat64)
OMBREVO_OPEN2(__open_2)
OMBREVO_OPEN2(__open64_2)
