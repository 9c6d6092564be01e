// The spectrum sweep engine of the channel state against the simulated rack: the frequency
// writes of single and continuous sweeps in order, the extra end point, the resume point, the
// points delivered in order to the run's listener, stop, and sweeps whose channel, link or state
// goes away.

#include "providers/torva_channel_notifier.h"
#include "rack_fixture.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QtTest>

#include <qcoro/qcorotask.h>

namespace {

QList<int> writtenKHz(const SimRackFixture &rack, const QString &address)
{
    QList<int> out;
    for (const QString &f : rack.frames(QStringLiteral("#") + address + QStringLiteral("E")))
        out << f.mid(4).toInt(nullptr, 16) * 25;
    return out;
}

// Collects the points a run receives.
struct Listener {
    QList<FrequencyStrength> points;
    std::function<void(const FrequencyStrength &)> callback()
    {
        return [this](const FrequencyStrength &p) { points << p; };
    }
    QList<int> kHz() const
    {
        QList<int> out;
        for (const auto &p : points)
            out << TorvaChannelNotifier::toKHz(p.frequency);
        return out;
    }
};

} // namespace

class TestSweepEngine : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void singleSweep_data();
    void singleSweep();
    void continuousSweepAndStop();
    void runRightAfterARunGetsItsPoints();
    void sweepEndsWhenLinkOrStateGoes();
    void unmeasurableContinuousSweepDoesNotBlock();
    void lateReplyIsMeasuredAgain();

private:
    std::unique_ptr<SimRackFixture> rack;
};

void TestSweepEngine::init()
{
    rack = std::make_unique<SimRackFixture>(kTestRack);
    QVERIFY(rack->openLink());
}

void TestSweepEngine::cleanup()
{
    rack.reset();
    QTest::qWait(20);
}

void TestSweepEngine::singleSweep_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("step");
    QTest::addColumn<double>("resume"); // 0 = none
    QTest::addColumn<QList<int>>("writes"); // kHz, in order; every one answered and published

    QTest::newRow("25 kHz, the last step lands on the end") << 4 << 25 << 0.0
                                                             << QList<int>{470000, 470000, 470025, 470050, 470075, 470100};
    QTest::newRow("125 kHz, extra end point") << 5 << 125 << 0.0 << QList<int>{470000, 470000, 470125, 470250, 470300};
    QTest::newRow("75 kHz, extra end point") << 4 << 75 << 0.0 << QList<int>{470000, 470000, 470075, 470100};
    QTest::newRow("resumed at a point") << 4 << 25 << 470.050 << QList<int>{470050, 470050, 470075, 470100};
}

void TestSweepEngine::singleSweep()
{
    QFETCH(int, address);
    QFETCH(int, step);
    QFETCH(double, resume);
    QFETCH(QList<int>, writes);

    const QString addressText = QStringLiteral("0%1").arg(address);
    auto n = TorvaChannelNotifier::create(rack->channel(address));
    rack->bus.clearReceivedFrames();
    QCoro::waitFor(n->initForSpectrumHome());
    // Range, frequency and squelch, in that order.
    QCOMPARE(rack->frames(), (QStringList{"%" + addressText + "I", "%" + addressText + "J", "%" + addressText + "E",
                                          "%" + addressText + "F"}));
    QCOMPARE(n->address, addressText);
    QCOMPARE(n->startFrequency, 470.0);
    QCOMPARE(n->sqLevel, 2);

    rack->bus.clearReceivedFrames();
    Listener listener;
    const std::optional<double> from = resume > 0 ? std::optional<double>(resume) : std::nullopt;
    QVERIFY(QCoro::waitFor(n->startScanSpectrum(false, step, from, listener.callback())));
    QVERIFY(!n->isScanningSpectrum);

    QCOMPARE(writtenKHz(*rack, addressText), writes);
    QCOMPARE(rack->frames().size(), writes.size()); // nothing but the retunes
    // Delivered later, on the event loop, in the order measured.
    QTRY_COMPARE(listener.kHz(), writes);
    QCOMPARE(n->frequency, writes.last() / 1000.0);
    QVERIFY(n->isUserDefinedFrequency);
    // The stronger antenna's level at each point (the carrier at 470.050 MHz is stronger on B).
    for (const auto &p : listener.points) {
        const double expected = std::max(rack->bus.levelAt(p.frequency, 'A'), rack->bus.levelAt(p.frequency, 'B'));
        QVERIFY2(std::abs(p.strength - expected) <= 1.0,
                 qPrintable(QStringLiteral("%1 MHz: %2 != %3").arg(p.frequency).arg(p.strength).arg(expected)));
    }
    // The run's listener is detached 50 ms after the end.
    QVERIFY(n->spectrumSubscription.has_value());
    QTRY_VERIFY(!n->spectrumSubscription.has_value());
}

void TestSweepEngine::runRightAfterARunGetsItsPoints()
{
    // A second run started before the first run's listener is detached, and a third one whose
    // predecessor's context object is gone: each run's own listener receives its points.
    auto n = TorvaChannelNotifier::create(rack->channel(4));
    QCoro::waitFor(n->initForSpectrumHome());
    Listener first;
    Listener second;
    Listener third;
    QVERIFY(QCoro::waitFor(n->startScanSpectrum(false, 25, std::nullopt, first.callback())));
    QVERIFY(QCoro::waitFor(n->startScanSpectrum(false, 25, std::nullopt, second.callback())));
    const QList<int> sweep{470000, 470000, 470025, 470050, 470075, 470100};
    QTRY_COMPARE(second.kHz(), sweep);
    QTest::qWait(100);
    QCOMPARE(second.kHz(), sweep);

    auto context = std::make_unique<QObject>();
    QVERIFY(QCoro::waitFor(n->startScanSpectrum(false, 25, std::nullopt, first.callback(), context.get())));
    context.reset();
    QVERIFY(QCoro::waitFor(n->startScanSpectrum(false, 25, std::nullopt, third.callback())));
    QTRY_COMPARE(third.kHz(), sweep);
}

void TestSweepEngine::continuousSweepAndStop()
{
    auto n = TorvaChannelNotifier::create(rack->channel(4));
    QCoro::waitFor(n->initForSpectrumHome());
    rack->bus.clearReceivedFrames();
    Listener listener;
    auto sweep = n->startScanSpectrum(true, 75, std::nullopt, listener.callback());
    QVERIFY(n->isScanningSpectrum);
    QTRY_VERIFY(writtenKHz(*rack, "04").size() >= 10);
    n->stopScanSpectrum();
    QVERIFY(QCoro::waitFor(std::move(sweep)));
    const QList<int> writes = writtenKHz(*rack, "04");

    // Every pass starts with the start frequency twice; the end point is never added.
    const QList<int> pass{470000, 470000, 470075};
    for (int i = 0; i < writes.size(); ++i)
        QCOMPARE(writes[i], pass[i % 3]);
    QTRY_COMPARE(listener.points.size(), writes.size());
    QTest::qWait(200);
    QCOMPARE(writtenKHz(*rack, "04").size(), writes.size()); // nothing after the point in flight
}

void TestSweepEngine::sweepEndsWhenLinkOrStateGoes()
{
    // No channel object: false at once.
    {
        auto n = TorvaChannelNotifier::create(std::weak_ptr<TorvaChannel>());
        QCOMPARE(QCoro::waitFor(n->startScanSpectrum(false, 25, std::nullopt, [](const FrequencyStrength &) {})), false);
    }

    // A new scan clears the table and closes the link during a continuous sweep.
    {
        rack->bus.busFaults().lateMs = 10;
        auto n = TorvaChannelNotifier::create(rack->channel(4));
        QCoro::waitFor(n->initForSpectrumHome());
        Listener listener;
        auto sweep = n->startScanSpectrum(true, 25, std::nullopt, listener.callback());
        QTRY_VERIFY(listener.points.size() >= 3);
        rack->dropLink();
        rack->clearTable();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(QCoro::waitFor(std::move(sweep)));
        QVERIFY(clock.elapsed() < 1000);
        QVERIFY(!n->isScanningSpectrum);
        QVERIFY(n->weakChannel.expired());
    }

    // The state is disposed and let go, and the listener's owner destroyed, during a sweep.
    {
        QVERIFY(rack->openLink());
        auto n = TorvaChannelNotifier::create(rack->channel(5));
        QCoro::waitFor(n->initForSpectrumHome());
        auto owner = std::make_unique<QObject>();
        int delivered = 0;
        auto sweep = n->startScanSpectrum(true, 25, std::nullopt, [&delivered](const FrequencyStrength &) { ++delivered; },
                                          owner.get());
        QTRY_VERIFY(delivered >= 3);
        owner.reset();
        const int seen = delivered;
        std::weak_ptr<TorvaChannelNotifier> weak = n;
        n->dispose();
        n.reset();
        QVERIFY(QCoro::waitFor(std::move(sweep)));
        QTRY_VERIFY(weak.expired());
        rack->bus.clearReceivedFrames();
        QTest::qWait(200);
        QCOMPARE(delivered, seen);
        QCOMPARE(rack->frames().size(), 0);
    }
}

void TestSweepEngine::unmeasurableContinuousSweepDoesNotBlock()
{
    // A range still at 0 to 0: every retune is refused without a command. A single sweep ends at
    // once; a continuous one keeps the event loop free and ends on Stop.
    auto n = TorvaChannelNotifier::create(rack->channel(1));
    rack->bus.clearReceivedFrames();
    Listener listener;
    QVERIFY(QCoro::waitFor(n->startScanSpectrum(false, 25, std::nullopt, listener.callback())));

    QTimer::singleShot(300, n.get(), [&n] { n->stopScanSpectrum(); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(QCoro::waitFor(n->startScanSpectrum(true, 25, std::nullopt, listener.callback())));
    QVERIFY(clock.elapsed() >= 250 && clock.elapsed() < 2000);
    QTest::qWait(100);
    QCOMPARE(rack->frames("#01E"), QStringList());
    QCOMPARE(listener.points.size(), 0);
}

// One retune answered after its time-out: the late reply is not taken for the next point's, the
// point is measured again, and the sweep delivers the same points as a clean one.
void TestSweepEngine::lateReplyIsMeasuredAgain()
{
    auto n = TorvaChannelNotifier::create(rack->channel(5));
    QCoro::waitFor(n->initForSpectrumHome());
    Listener clean;
    QVERIFY(QCoro::waitFor(n->startScanSpectrum(false, 25, std::nullopt, clean.callback())));
    QTRY_COMPARE(clean.points.size(), 14); // the first point twice (the pass start), then 470.025 to 470.300

    rack->bus.clearReceivedFrames();
    const QString late = frequencyWrite(QStringLiteral("05"), 470100);
    rack->bus.busFaults().lateOncePrefix = late.toLatin1();
    rack->bus.busFaults().lateOnceMs = 130;
    Listener withLate;
    QVERIFY(QCoro::waitFor(n->startScanSpectrum(false, 25, std::nullopt, withLate.callback())));
    QTRY_COMPARE(withLate.kHz(), clean.kHz());
    for (qsizetype i = 0; i < clean.points.size(); ++i)
        QCOMPARE(withLate.points.at(i).strength, clean.points.at(i).strength);
    QCOMPARE(rack->count(late), 2);
    QCOMPARE(rack->link->stats().late, qint64(1));
}

QTEST_GUILESS_MAIN(TestSweepEngine)
#include "test_sweep_engine.moc"
