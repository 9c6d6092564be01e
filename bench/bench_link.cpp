// Link benchmark.
//
// 1. Exchanges per second through TorvaConnect against a transport that answers at once: what
//    the link itself (lock, matching, one-shot wait, coroutine frames) costs per exchange. The
//    reply is fed back either inside the write or as a queued event, the way a reader delivers it.
// 2. Round-trip time of one exchange over a pseudo-terminal through libserialport and over a
//    loopback TCP serial server, next to the wire time of the same bytes at 115200 baud
//    (10 bits per byte). The device end answers from its own thread.
//
// --smoke: 2,000 exchanges per round of the instant link (a development build logs every exchange)
// and a tenth of the round trips. Exits 1 when more than one exchange in a thousand failed (a
// machine starved for a whole time-out can miss one) or a part that should run could not (see
// bench_check.h); the pty part outside ombrevo-pty-run is skipped, not broken.
//
// The pty part needs the namespace of ombrevo-pty-run (built with the tests); without it that
// part is skipped:
//   H=build/test/tests/harness
//   $H/ombrevo-pty-run --preload $H/libombrevo_pty_shim.so --port ttyUSB0=pci0000:00/usb1/1-1
//       -- build/rel/bench/bench_link

#include "bench_check.h"

#include "torva_connect/torva_connect.h"
#include "torva_connect/torva_connect_serial.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using BenchCheck::expect;

namespace {

const QString kFrame = QStringLiteral("%01N\r");
const QByteArray kReply = "$01A0B1C2D3\r";
constexpr int kTimeoutMs = 80;

// A transport whose device answers every frame at once with the matching level reply.
class InstantLink : public TorvaConnect {
public:
    explicit InstantLink(bool queued) : _queued(queued) {}

    QCoro::Task<bool> innerSend(std::shared_ptr<TorvaCommand> command) override
    {
        const QByteArray reply = "$" + command->command.mid(1, 2).toLatin1() + "A0B1C2D3\r";
        if (_queued)
            QMetaObject::invokeMethod(this, [this, reply]() { onReceivedData(reply); }, Qt::QueuedConnection);
        else
            onReceivedData(reply);
        co_return true;
    }

private:
    bool _queued;
};

// Runs count exchanges one after another; fills the duration of each in ns when asked.
QCoro::Task<int> runExchanges(std::shared_ptr<TorvaConnect> link, int count, std::vector<qint64> *durations)
{
    int succeeded = 0;
    QElapsedTimer clock;
    for (int i = 0; i < count; ++i) {
        clock.start();
        std::shared_ptr<TorvaCommand> cmd = co_await link->send(kFrame, kTimeoutMs);
        if (durations)
            durations->push_back(clock.nsecsElapsed());
        if (cmd->status == TorvaCmdStatus::success)
            ++succeeded;
    }
    co_return succeeded;
}

void benchInstant(bool queued, int count)
{
    auto link = std::make_shared<InstantLink>(queued);
    QCoro::waitFor(runExchanges(link, 2000, nullptr)); // warm-up
    std::vector<double> rates;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer clock;
        clock.start();
        const int ok = QCoro::waitFor(runExchanges(link, count, nullptr));
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        if (ok != count)
            std::printf("instant link (%s): %d of %d exchanges failed\n", queued ? "queued" : "inline", count - ok, count);
        if (!expect(count - ok <= count / 1000, "instant link (%s): only %d of %d exchanges succeeded",
                    queued ? "queued" : "inline", ok, count))
            return;
        rates.push_back(count / seconds);
    }
    std::sort(rates.begin(), rates.end());
    std::printf("instant link, reply %-28s %9.0f exchanges/s (median of 5 x %d; min %.0f, max %.0f) = %.2f us each\n",
                queued ? "queued through the event loop:" : "inside the write:", rates[2], count, rates.front(),
                rates.back(), 1e6 / rates[2]);
}

// The device end: reads frames up to CR from fd and writes the reply for each, until stopped.
void answerFrames(int fd, std::atomic<bool> *stop)
{
    QByteArray pending;
    char buf[256];
    while (!stop->load()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n < 0 && errno == EIO) { // pty slave not open (yet)
                ::usleep(1000);
                continue;
            }
            return;
        }
        pending.append(buf, n);
        qsizetype cr;
        while ((cr = pending.indexOf('\r')) >= 0) {
            pending.remove(0, cr + 1);
            [[maybe_unused]] const ssize_t w = ::write(fd, kReply.constData(), size_t(kReply.size()));
        }
    }
}

void reportRoundTrip(const char *what, std::vector<qint64> durations, int failed)
{
    expect(failed <= int(durations.size()) / 1000, "%s: %d of %zu exchanges failed", what, failed, durations.size());
    if (!expect(!durations.empty(), "%s: no exchange timed", what))
        return;
    std::sort(durations.begin(), durations.end());
    const auto at = [&](double q) { return double(durations[size_t(q * double(durations.size() - 1))]) / 1e3; };
    const double wireUs = double(kFrame.size() + kReply.size()) * 10.0 / 115200.0 * 1e6;
    std::printf("%-22s round trip over %zu exchanges: median %.1f us, p90 %.1f us, p99 %.1f us, min %.1f us, "
                "max %.1f us; wire time of %lld bytes at 115200 baud %.1f us (median = %.1f%% of it)%s\n",
                what, durations.size(), at(0.5), at(0.9), at(0.99), at(0.0), at(1.0),
                static_cast<long long>(kFrame.size() + kReply.size()), wireUs, 100.0 * at(0.5) / wireUs,
                failed ? " - SOME EXCHANGES FAILED" : "");
}

// Times exchanges on an open link while a thread plays the device on deviceFd.
void benchRoundTrip(const char *what, const std::shared_ptr<TorvaConnectSerial> &link, int deviceFd, int count)
{
    std::atomic<bool> stop{false};
    std::thread device(answerFrames, deviceFd, &stop);
    QCoro::waitFor(runExchanges(link, 200, nullptr)); // warm-up
    std::vector<qint64> durations;
    durations.reserve(count);
    const int ok = QCoro::waitFor(runExchanges(link, count, &durations));
    reportRoundTrip(what, durations, count - ok);
    stop.store(true);
    device.join();
}

void benchPty(int roundTrips)
{
    const QString state = qEnvironmentVariable("OMBREVO_PTY_HARNESS");
    int master = -1;
    for (const QString &entry : qEnvironmentVariable("OMBREVO_PTY_MASTERS").split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (entry.startsWith(QStringLiteral("ttyUSB0=")))
            master = entry.mid(8).toInt();
    }
    if (state != QLatin1String("ready") || master < 0) {
        std::printf("pty round trip: skipped (%s)\n",
                    state.isEmpty() ? "not started through ombrevo-pty-run with --port ttyUSB0=..." : qPrintable(state));
        return;
    }
    auto link = std::make_shared<TorvaConnectSerial>();
    if (QCoro::waitFor(link->open(QStringLiteral("/dev/ttyUSB0"), {})))
        benchRoundTrip("pty (libserialport)", link, master, roundTrips);
    else
        expect(false, "pty round trip: cannot open /dev/ttyUSB0");
    link->close();
}

void benchTcp(int roundTrips)
{
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (server < 0 || ::bind(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(server, 1) != 0
        || ::getsockname(server, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        expect(false, "loopback TCP: cannot listen");
        return;
    }
    int client = -1;
    std::thread acceptor([server, &client]() {
        client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    });
    const QString url = QStringLiteral("tcp://127.0.0.1:%1").arg(ntohs(addr.sin_port));
    auto link = std::make_shared<TorvaConnectSerial>();
    const bool opened = QCoro::waitFor(link->open(url, {}));
    if (!opened)
        ::shutdown(server, SHUT_RDWR); // lets accept() return
    acceptor.join();
    if (opened && client >= 0)
        benchRoundTrip("loopback TCP", link, client, roundTrips);
    else
        expect(false, "loopback TCP: cannot connect");
    link->close();
    if (client >= 0)
        ::close(client);
    ::close(server);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
#ifdef OMBREVO_DEV_BUILD
    std::printf("note: development build; logger lines are written and slow every exchange down\n");
#endif
    // Exchanges per round of the instant link, and timed round trips per port.
    const bool smoke = app.arguments().contains(QStringLiteral("--smoke"));
    benchInstant(false, smoke ? 2000 : 200000);
    benchInstant(true, smoke ? 2000 : 200000);
    benchPty(smoke ? 300 : 3000);
    benchTcp(smoke ? 300 : 3000);
    return BenchCheck::exitCode();
}
