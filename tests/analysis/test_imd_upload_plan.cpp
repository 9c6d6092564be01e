// The intermod-safe upload's plan without a bus: who keeps a frequency, who is given a free
// channel, who is parked outside the plan or left where it is, and why a free channel is not
// handed out; and which found receivers the upload expects to retune at all.

#include "providers/imd_upload_plan.h"

#include <QtTest>

namespace {

using Waiting = QList<ImdWaitingReceiver>;
using Parked = QMap<qsizetype, int>;

// 470.000, 471.000 and 473.500 MHz live together; 500, 501 and 502 do not (2 * 501 - 500 = 502).
const QList<int> kSpread{470000, 471000, 473500};
const QList<int> kCrowded{500000, 501000, 502000};

} // namespace

class TestImdUploadPlan : public QObject {
    Q_OBJECT
private slots:
    void plan_data();
    void plan();
    void busView_data();
    void busView();
};

void TestImdUploadPlan::plan_data()
{
    QTest::addColumn<QList<int>>("freeKHz");
    QTest::addColumn<QList<int>>("fixedKHz");
    QTest::addColumn<Waiting>("waiting");
    QTest::addColumn<QList<qsizetype>>("keepers");
    QTest::addColumn<Parked>("parked");
    QTest::addColumn<QList<qsizetype>>("leftOver");
    QTest::addColumn<QList<bool>>("accepted");
    QTest::addColumn<QStringList>("reasons"); // the start of each reason

    QTest::newRow("every receiver a channel") << kSpread << QList<int>{} << Waiting{{0, 0, false}, {1, 0, false}, {2, 0, false}}
                                              << QList<qsizetype>{} << Parked{} << QList<qsizetype>{}
                                              << QList<bool>{true, true, true} << QStringList{"", "", ""};
    // A receiver already on a channel of the plan keeps it: the other channels are not needed.
    QTest::newRow("a receiver keeps its channel") << kSpread << QList<int>{} << Waiting{{0, 473500, true}}
                                                  << QList<qsizetype>{0} << Parked{} << QList<qsizetype>{}
                                                  << QList<bool>{false, false, true}
                                                  << QStringList{"470.000: not needed", "471.000: not needed", ""};
    // A carrier that stays at 502.200 rules out 502.000, so only 500 and 501 are left for three
    // receivers: the last one keeps its own frequency, clear of the plan.
    QTest::newRow("the last one parked on its own frequency")
        << kCrowded << QList<int>{502200} << Waiting{{0, 0, false}, {1, 0, false}, {2, 520000, false}} << QList<qsizetype>{}
        << Parked{{2, 520000}} << QList<qsizetype>{} << QList<bool>{true, true, false}
        << QStringList{"", "", "502.000: within 350 kHz of 502.200"};
    // The same without a frequency of its own: no place outside the plan is clear of it (502.000
    // is the 3rd-order product of 500 and 501), so the last receiver is left where it is.
    QTest::newRow("the last one left over") << kCrowded << QList<int>{502200} << Waiting{{0, 0, false}, {1, 0, false}, {2, 0, false}}
                                            << QList<qsizetype>{} << Parked{} << QList<qsizetype>{2}
                                            << QList<bool>{true, true, false}
                                            << QStringList{"", "", "502.000: within 350 kHz of 502.200"};
}

void TestImdUploadPlan::plan()
{
    QFETCH(QList<int>, freeKHz);
    QFETCH(QList<int>, fixedKHz);
    QFETCH(Waiting, waiting);
    QFETCH(QStringList, reasons);
    const ImdUploadPlan p = ImdUploadPlanner::plan(freeKHz, fixedKHz, waiting);
    QTEST(p.keepers, "keepers");
    QTEST(p.parked, "parked");
    QTEST(p.leftOver, "leftOver");
    QTEST(p.accepted, "accepted");
    QCOMPARE(p.reasons.size(), reasons.size());
    for (qsizetype i = 0; i < reasons.size(); ++i) {
        if (reasons.at(i).isEmpty())
            QCOMPARE(p.reasons.at(i), QString());
        else
            QVERIFY2(p.reasons.at(i).startsWith(reasons.at(i)), qPrintable(p.reasons.at(i)));
    }
}

// One found receiver against a report of qir8, 470 to 608 MHz, group 1 of 5 channels whose free
// channel 1 is at 500 MHz.
void TestImdUploadPlan::busView_data()
{
    QTest::addColumn<ImdUploadReceiver>("receiver");
    QTest::addColumn<bool>("waits");
    QTest::addColumn<QList<int>>("fixed");
    QTest::addColumn<Waiting>("waitingAfter");

    ImdUploadReceiver match;
    match.present = true;
    match.model = TorvaModel::qir8;
    match.group = 1;
    match.frequency = 504.0;

    ImdUploadReceiver read = match;
    read.startFrequency = 470.0;
    read.endFrequency = 608.0;
    read.maxChannels = {5, 1};
    QTest::newRow("nothing read yet waits") << match << true << QList<int>{} << Waiting{{0, 504000, true}};
    QTest::newRow("all read and matching waits") << read << true << QList<int>{} << Waiting{{0, 504000, true}};

    ImdUploadReceiver otherModel = match;
    otherModel.model = TorvaModel::qir7;
    QTest::newRow("another model stays") << otherModel << false << QList<int>{504000} << Waiting{};
    ImdUploadReceiver otherRange = read;
    otherRange.endFrequency = 607.975;
    QTest::newRow("another range stays") << otherRange << false << QList<int>{504000} << Waiting{};
    ImdUploadReceiver otherCount = read;
    otherCount.maxChannels = {6, 1};
    QTest::newRow("another channel count stays") << otherCount << false << QList<int>{504000} << Waiting{};
    ImdUploadReceiver unknownFrequency = otherModel;
    unknownFrequency.frequency = 0.0;
    QTest::newRow("staying without a frequency") << unknownFrequency << false << QList<int>{} << Waiting{};
    QTest::newRow("no channel object") << ImdUploadReceiver{} << false << QList<int>{} << Waiting{};

    // The upload's count read puts a receiver of another group on channel 1 of the report's group.
    ImdUploadReceiver otherGroup = match;
    otherGroup.group = 2;
    otherGroup.frequency = 520.0;
    QTest::newRow("another group waits on channel 1") << otherGroup << true << QList<int>{} << Waiting{{0, 500000, true}};
}

void TestImdUploadPlan::busView()
{
    QFETCH(ImdUploadReceiver, receiver);
    QFETCH(bool, waits);
    AnalysisReport report;
    report.model = TorvaModel::qir8;
    report.startFrequency = 470.0;
    report.endFrequency = 608.0;
    report.group = 1;
    report.maxChannel = 5;
    report.freeChannels = {AnalyzedChannelInfo{1, 500.0}, AnalyzedChannelInfo{3, 502.0}};
    const QList<ImdUploadReceiver> found{receiver};
    const ImdUploadBus bus = ImdUploadBus::of(found, report);
    QCOMPARE(bus.waiting, QList<bool>{waits});
    QTEST(bus.fixed, "fixed");
    QTEST(bus.waitingAfter(found, -1, report), "waitingAfter");
}

QTEST_GUILESS_MAIN(TestImdUploadPlan)
#include "test_imd_upload_plan.moc"
