// The simulated rack's failures as the console's own link meets them over TCP: the link hears
// the line close when the bus goes away, cannot open the port while it is away, opens the same
// port afterwards and finds a receiver that answers only once remote control is entered again.

#include "sim_bus.h"
#include "sim_tcp_server.h"
#include "torva_connect/torva_command.h"
#include "torva_connect/torva_connect_serial.h"

#include <QtTest>

#include <qcoro/qcorotask.h>

using namespace OmbrevoSim;

namespace {

const char *kRack = R"({
  "timing": {"delayScale": 0},
  "receivers": [{"plan": [[470.1]], "channels": [{"address": 1, "name": "VOX"}]}]
})";

// The reply to one frame over the link, or empty after the time-out.
QString ask(TorvaConnectSerial &link, const QString &frame)
{
    const auto command = QCoro::waitFor(link.send(frame + QLatin1Char('\r'), 300));
    return command->status == TorvaCmdStatus::success ? command->response : QString();
}

} // namespace

class TestSimLink : public QObject {
    Q_OBJECT
private slots:
    void linkMeetsAnOutage();
};

void TestSimLink::linkMeetsAnOutage()
{
    SimBus bus(*RackDescription::fromJson(kRack));
    SimTcpServer server(&bus);
    QVERIFY(server.listen());
    const QString url = server.url();

    QStringList errors;
    auto link = std::make_shared<TorvaConnectSerial>();
    QVERIFY(QCoro::waitFor(link->open(url, [&errors](const QString &m) { errors << m; })));
    QCOMPARE(ask(*link, "#00A1"), QStringLiteral("$00"));
    QCOMPARE(ask(*link, "%01C"), QStringLiteral("$01VOX   "));

    bus.startOutage(600);
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 2000);
    auto during = std::make_shared<TorvaConnectSerial>();
    QVERIFY(!QCoro::waitFor(during->open(url, {})));

    QSignalSpy ended(&bus, &SimBus::outageEnded);
    QVERIFY(ended.wait(2000));
    QCOMPARE(server.url(), url);
    QVERIFY(QCoro::waitFor(link->open(url, [&errors](const QString &m) { errors << m; })));
    QCOMPARE(ask(*link, "%01C"), QString());
    QCOMPARE(ask(*link, "#00A1"), QStringLiteral("$00"));
    QCOMPARE(ask(*link, "%01C"), QStringLiteral("$01VOX   "));
    QCOMPARE(errors.size(), 1);
    link->close();
}

QTEST_GUILESS_MAIN(TestSimLink)
#include "test_sim_link.moc"
