// The plan's files as the Device Arrangement tab's "Plan" menu writes and reads them, with the
// real channel states after a real scan of the simulated rack on a loopback port: the channel
// and frequency lists, the printable plan, and a frequency list deployed after its confirmation.

#include "discovery/discovery_fixture.h"
#include "models/racks_model.h"
#include "my_uikits/qm_auto_dismiss_dialog.h"
#include "harness/ui_state_fixture.h"
#include "views/plan_actions.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace discovery;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestPlanActions : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void exportsAndPrintablePlan();
    void importAskedThenDeployed();
    void malformedListRefused();

private:
    std::unique_ptr<SimRackFixture> _port;
    QTemporaryDir _dir;
    QWidget _window;
};

// Channels 01, 02, 03 (one receiver each, 470 to 608 MHz) on 470.250, 475.975 and 481.700 MHz.
// The plan: rack FOH, receiver RX with 01 and 02 in its two slots; 03 is in no rack.
void TestPlanActions::initTestCase()
{
    QVERIFY(_dir.isValid());
    _port = std::make_unique<SimRackFixture>(rack({1, 2, 3}));
    testBus().addPort(_port->url());
    auto foh = testUi().racks.addNewRack();
    foh->name = QStringLiteral("FOH");
    auto rx = foh->addReceiver(QStringLiteral("RX"), 2);
    rx->setChannel(0, 1);
    rx->setChannel(1, 2);
    auto scan = startRegistryScan();
    QTRY_VERIFY_WITH_TIMEOUT(scan->done, 30000);
    QVERIFY(scan->answer);
    _window.resize(800, 600);
    _window.show();
}

void TestPlanActions::cleanupTestCase()
{
    PlanActions::saveFileChooser = nullptr;
    PlanActions::openFileChooser = nullptr;
    renewTestUi();
}

void TestPlanActions::exportsAndPrintablePlan()
{
    PlanActions actions(testBus(), testUi(), &_window);
    QSignalSpy finished(&actions, &PlanActions::finished);
    QString target;
    PlanActions::saveFileChooser = [&](QWidget *, const QString &, const QString &, const QString &) { return target; };

    target = _dir.filePath(QStringLiteral("channels.csv"));
    actions.menu()->findChild<QAction *>(QStringLiteral("PlanExportChannelList"))->trigger();
    QVERIFY(finished.wait(20000));
    const QList<QByteArray> lines = readAll(target).split('\n');
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.at(0), QByteArray("Rack,Receiver,Slot,Address,Name,Frequency (MHz),Group-Channel,TV channel\r"));
    QVERIFY2(lines.at(1).startsWith("FOH,RX,1,01,") && lines.at(1).endsWith(",470.250,01-01,\r"), lines.at(1).constData());
    QVERIFY2(lines.at(2).startsWith("FOH,RX,2,02,") && lines.at(2).endsWith(",475.975,01-02,\r"), lines.at(2).constData());
    QVERIFY2(lines.at(3).startsWith(",,,03,") && lines.at(3).endsWith(",481.700,01-03,\r"), lines.at(3).constData());

    target = _dir.filePath(QStringLiteral("frequencies.txt"));
    actions.exportPlan(PlanActions::Output::frequencyList);
    QVERIFY(finished.wait(20000));
    QCOMPARE(readAll(target), QByteArray("470.250\n475.975\n481.700\n"));

    target = _dir.filePath(QStringLiteral("plan.pdf"));
    actions.exportPlan(PlanActions::Output::pdf);
    QVERIFY(finished.wait(20000));
    QVERIFY(readAll(target).startsWith("%PDF-"));

    // A folder that does not exist: a warning, nothing written.
    target = _dir.filePath(QStringLiteral("missing/plan.html"));
    actions.exportPlan(PlanActions::Output::html);
    QVERIFY(finished.wait(20000));
    QVERIFY(!QFile::exists(target));
    auto *warning = _window.findChild<QmAutoDismissDialog *>();
    QVERIFY(warning);
    QVERIFY2(warning->message().startsWith(QStringLiteral("Cannot write \"plan.html\"")), qPrintable(warning->message()));
    warning->close();
    delete warning;
}

// The confirmation lists every frequency with its channel and change; nothing is written before
// Deploy; Deploy retunes the channels that change and leaves the one already there alone.
void TestPlanActions::importAskedThenDeployed()
{
    PlanActions actions(testBus(), testUi(), &_window);
    QSignalSpy finished(&actions, &PlanActions::finished);
    const QString list = _dir.filePath(QStringLiteral("coordinated.txt"));
    QFile f(list);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("475.975\n500.000, 510.000\n700\n");
    f.close();
    PlanActions::openFileChooser = [&](QWidget *, const QString &, const QString &) { return list; };

    actions.importFrequencyList();
    QTRY_VERIFY_WITH_TIMEOUT(actions.confirmation(), 20000);
    auto *table = actions.confirmation()->findChild<QTableWidget *>(QStringLiteral("PlanImportChanges"));
    QCOMPARE(table->rowCount(), 4);
    const auto row = [table](int r) {
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c)
            cells << table->item(r, c)->text();
        return cells;
    };
    QCOMPARE(row(0).at(1), QStringLiteral("02"));
    QCOMPARE(row(0).at(3), QStringLiteral("already there"));
    QCOMPARE(row(1).at(1), QStringLiteral("01"));
    QCOMPARE(row(1).at(3), QStringLiteral("470.250 \u2192 500.000 MHz"));
    QCOMPARE(row(2).at(1), QStringLiteral("03"));
    QCOMPARE(row(2).at(3), QStringLiteral("481.700 \u2192 510.000 MHz"));
    QCOMPARE(row(3).at(1), QString());
    QCOMPARE(row(3).at(3), QStringLiteral("no channel can take it"));
    QCOMPARE(_port->bus.channel(1)->frequency, 470.25);

    _port->clearFrames();
    actions.confirmation()->findChild<QPushButton *>(QStringLiteral("PlanDeployButton"))->click();
    QVERIFY(finished.wait(20000));
    QCOMPARE(_port->bus.channel(1)->frequency, 500.0);
    QCOMPARE(_port->bus.channel(3)->frequency, 510.0);
    QCOMPARE(_port->bus.channel(2)->frequency, 475.975);
    QVERIFY(_port->frames(QStringLiteral("#02")).isEmpty()); // nothing written to the one already there

    // Cancel writes nothing. (The deployed list's confirmation is gone first, so the one waited
    // for is the new one.)
    QTRY_VERIFY(!actions.confirmation());
    actions.importFrequencyList();
    QTRY_VERIFY_WITH_TIMEOUT(actions.confirmation(), 20000);
    _port->clearFrames();
    actions.confirmation()->findChild<QPushButton *>(QStringLiteral("PlanCancelButton"))->click();
    QTRY_COMPARE(finished.count(), 2);
    QVERIFY(_port->frames(QStringLiteral("#")).isEmpty());
}

void TestPlanActions::malformedListRefused()
{
    PlanActions actions(testBus(), testUi(), &_window);
    QSignalSpy finished(&actions, &PlanActions::finished);
    const QString list = _dir.filePath(QStringLiteral("bad.txt"));
    QFile f(list);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("500.000\n500.0125\n");
    f.close();
    PlanActions::openFileChooser = [&](QWidget *, const QString &, const QString &) { return list; };
    actions.importFrequencyList();
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(!actions.confirmation());
    auto *warning = _window.findChild<QmAutoDismissDialog *>();
    QVERIFY(warning);
    QVERIFY2(warning->message().contains(QStringLiteral("\"bad.txt\": line 2: \"500.0125\" is not a frequency")), qPrintable(warning->message()));
}

QTEST_MAIN(TestPlanActions)
#include "test_plan_actions.moc"
