// The frequency plan: the sheet of racks and found channels, its channel list and frequency
// list, the frequency-list import's proposals, and the printable plan in HTML and PDF.

#include "providers/plan_sheet.h"
#include "report/plan_report.h"

#include <QtTest>

namespace {

// Builds a qir8 channel as the bus reports it. The address is zero-padded to two digits (5 becomes
// "05"), matching the sheet's Address column. Group and channel default to 1 and 2, which is why
// GTR's row reads 01-02.
ChannelReadout readout(int address, const QString &name, double frequency, double start, double end, int group = 1, int channel = 2)
{
    ChannelReadout r;
    r.address = QStringLiteral("%1").arg(address, 2, 10, QLatin1Char('0'));
    r.model = TorvaModel::qir8;
    r.name = name;
    r.frequency = frequency;
    r.startFrequency = start;
    r.endFrequency = end;
    r.group = group;
    r.channel = channel;
    return r;
}

// RACK1: RX1 (4 slots: 01, empty, 09 not on the bus, 02); RACK2, "Stage, left": RX2 (1 slot: 03).
// Found: 01, 02, 03, 05 (in no rack). TV: channel 21 is 470-478, 22 is 478-486.
QList<std::shared_ptr<Rack>> racks()
{
    auto r1 = std::make_shared<Rack>(QStringLiteral("RACK1"));
    auto rx1 = r1->addReceiver(QStringLiteral("RX1"), 4);
    rx1->setChannel(0, 1);
    // Slot index 1 stays empty and gives no row. Address 09 is in no readout of found(), so its
    // row keeps the slot but has no name or frequency.
    rx1->setChannel(2, 9);
    rx1->setChannel(3, 2);
    // The comma in this rack name forces CSV quoting of the Rack column.
    auto r2 = std::make_shared<Rack>(QStringLiteral("Stage, left"));
    r2->addReceiver(QStringLiteral("RX2"), 1)->setChannel(0, 3);
    return {r1, r2};
}

QList<ChannelReadout> found()
{
    // VOX "2" carries quotes, which CSV doubles and HTML escapes. SPARE has frequency 0 and
    // group/channel 0, so its frequency and Group-Channel cells stay blank and it is left out of
    // the frequency list.
    return {readout(1, QStringLiteral("VOX1"), 470.25, 470, 608, 1, 3), readout(2, QStringLiteral("VOX \"2\""), 479.0, 470, 608, 2, 11),
            readout(3, QStringLiteral("GTR"), 600.0, 470, 608), readout(5, QStringLiteral("SPARE"), 0.0, 470, 608, 0, 0)};
}

TvChannelTable tvTable()
{
    return TvChannelTable({{"21", "470", "478"}, {"22", "478", "486"}});
}

} // namespace

class TestPlan : public QObject {
    Q_OBJECT
private slots:
    void sheetAndItsLists();
    void frequencyList_data();
    void frequencyList();
    void proposals();
    void printablePlan();
};

void TestPlan::sheetAndItsLists()
{
    const PlanSheet sheet = PlanSheet::make(racks(), found(), tvTable(), QStringLiteral("europe"));
    // Four found channels plus the unfound 09 make five rows; the empty slot adds none.
    QCOMPARE(sheet.channels.size(), 5);
    // Slots count from 1 (index 3 prints as 4). 470.25 falls in channel 21, 479.0 in 22, and 600.0
    // in neither, giving "none".
    QCOMPARE(sheet.channelListCsv(),
             QByteArray("Rack,Receiver,Slot,Address,Name,Frequency (MHz),Group-Channel,TV channel\r\n"
                        "RACK1,RX1,1,01,VOX1,470.250,01-03,21\r\n"
                        "RACK1,RX1,3,09,,,,\r\n"
                        "RACK1,RX1,4,02,\"VOX \"\"2\"\"\",479.000,02-11,22\r\n"
                        "\"Stage, left\",RX2,1,03,GTR,600.000,01-02,none\r\n"
                        ",,,05,SPARE,,,\r\n"));
    QVERIFY(!sheet.channels.at(1).found);
    // Three decimals, LF endings. Only channels with a nonzero frequency are listed, so 09 and
    // SPARE are absent.
    QCOMPARE(sheet.frequencyList(), QByteArray("470.250\n479.000\n600.000\n"));

    // Without a TV table no TV channel is claimed, not even "none".
    const PlanSheet noTv = PlanSheet::make(racks(), found(), std::nullopt, QStringLiteral("europe"));
    QVERIFY(noTv.tvCountry.isEmpty());
    QVERIFY(noTv.channelListCsv().contains("\"Stage, left\",RX2,1,03,GTR,600.000,01-02,\r\n"));
}

void TestPlan::frequencyList_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<double>>("frequencies");
    QTest::addColumn<int>("errorLine");

    QTest::newRow("one a line, CRLF") << QByteArray("470.250\r\n471.000\r\n") << QList<double>{470.25, 471.0} << 0;
    QTest::newRow("every separator") << QByteArray("470.25, 471;472.125\t473 \n\n474.") << QList<double>{470.25, 471, 472.125, 473, 474} << 0;
    QTest::newRow("four decimals") << QByteArray("470.250\n470.2505\n") << QList<double>{} << 2;
    QTest::newRow("a word") << QByteArray("470.250\n\nMHz\n") << QList<double>{} << 3;
    QTest::newRow("negative") << QByteArray("-470") << QList<double>{} << 1;
    // Only separators parse to nothing. No line is blamed, yet the result is not ok and carries an
    // error text.
    QTest::newRow("nothing") << QByteArray(" \n ,; ") << QList<double>{} << 0;
}

void TestPlan::frequencyList()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<double>, frequencies);
    QFETCH(int, errorLine);
    const FrequencyListResult r = PlanImport::parseFrequencyList(bytes);
    QCOMPARE(r.frequencies, frequencies);
    QCOMPARE(r.errorLine, errorLine);
    // ok holds exactly when at least one frequency was read. An error text exists exactly when ok
    // is false, including the errorLine 0 case.
    QCOMPARE(r.ok, !frequencies.isEmpty());
    QCOMPARE(r.error.isEmpty(), r.ok);
    if (errorLine > 0)
        QVERIFY2(r.error.startsWith(QStringLiteral("line %1: ").arg(errorLine)), qPrintable(r.error));
}

// A channel already on a listed frequency keeps it, whatever its place in the list; the others
// are placed so that as many frequencies as possible find a channel whose range holds them.
void TestPlan::proposals()
{
    const QList<ChannelReadout> bus{readout(1, "A", 470.25, 470, 608), readout(2, "B", 500.0, 500, 512),
                                    readout(3, "C", 600.0, 470, 608), readout(4, "D", 0, 470, 608)};
    // The duplicate 471 is dropped, so the changes follow 505, 471, 600, 700, 480. 700 lies
    // outside every channel's range.
    const QList<PlanChange> changes = PlanImport::propose({505.0, 471.0, 600.0, 471.0, 700.0, 480.0}, bus);
    QCOMPARE(changes.size(), 5); // 471.000 listed twice is given once
    QList<int> addresses;
    for (const PlanChange &c : changes)
        addresses << c.address;
    // 505 can go to A, B or D, but only B leaves A and D for 471 and 480.
    QCOMPARE(addresses.at(0), 2);
    QCOMPARE(changes.at(0).previous, 500.0);
    QCOMPARE(changes.at(0).name, QStringLiteral("B"));
    // The test accepts either of A and D for 471 and 480.
    QCOMPARE((QSet<int>{addresses.at(1), addresses.at(4)}), (QSet<int>{1, 4}));
    QCOMPARE(addresses.at(2), 3);
    QVERIFY(changes.at(2).unchanged());
    // 471 equals neither A's 470.25 nor D's 0, so whichever takes it is retuned.
    QVERIFY(!changes.at(1).unchanged());
    // Address 0 marks a frequency no channel was given.
    QCOMPARE(addresses.at(3), 0);
    QCOMPARE(changes.at(3).frequency, 700.0);

    // More frequencies than channels: the first ones win.
    const QList<PlanChange> crowded = PlanImport::propose({480.0, 481.0, 482.0, 483.0, 484.0}, bus);
    addresses.clear();
    for (const PlanChange &c : crowded)
        addresses << c.address;
    QCOMPARE(addresses, (QList<int>{1, 3, 4, 0, 0}));
}

void TestPlan::printablePlan()
{
    const PlanSheet sheet = PlanSheet::make(racks(), found(), tvTable(), QStringLiteral("europe"));
    PlanReportInfo info;
    // A fixed time lets the printed timestamp be matched exactly.
    info.time = QDateTime(QDate(2026, 5, 1), QTime(20, 15));
    info.sweepCaption = QStringLiteral("Channel 01, 470.000 to 608.000 MHz");
    // 201 points from 470.0 to 490.0 MHz in 0.1 MHz steps. Only k = 100 (480.0 MHz, the middle)
    // stands at -50 dBm; the rest sit at -100.
    for (int k = 0; k <= 200; ++k)
        info.sweepDbm << QPointF(470.0 + k * 0.1, k == 100 ? -50.0 : -100.0);

    const QString html = QString::fromUtf8(PlanReport::htmlFile(sheet, info));
    for (const QString &part : {QStringLiteral("<h2>RACK1</h2>"), QStringLiteral("<h2>Stage, left</h2>"), QStringLiteral("VOX &quot;2&quot;"),
                                QStringLiteral("<td align=\"right\">479.000</td>"), QStringLiteral("<td>02-11</td>"),
                                QStringLiteral("<i>not found</i>"), QStringLiteral("Found channels in no rack"),
                                QStringLiteral("TV channels of europe"), QStringLiteral("2026-05-01 20:15"),
                                QStringLiteral("src=\"data:image/png;base64,")})
        QVERIFY2(html.contains(part), qPrintable(part));
    // Rack order, slot order.
    QVERIFY(html.indexOf(QStringLiteral("VOX1")) < html.indexOf(QStringLiteral("VOX &quot;2")));
    QVERIFY(html.indexOf(QStringLiteral("VOX &quot;2")) < html.indexOf(QStringLiteral("GTR")));

    // The picture: the carrier reaches high, the noise stays low, in the curve's green.
    const QImage picture = PlanReport::sweepPicture(info.sweepDbm, QSize(600, 300));
    // Returns the topmost row in columns [x0, x1) whose pixel is strongly green with little red,
    // or the picture height if none is. A smaller result means higher on the picture.
    const auto greenRows = [&picture](int x0, int x1) {
        int top = picture.height();
        for (int x = x0; x < x1; ++x)
            for (int y = 0; y < picture.height(); ++y)
                if (qGreen(picture.pixel(x, y)) > 180 && qRed(picture.pixel(x, y)) < 60)
                    top = qMin(top, y);
        return top;
    };
    // The check assumes the plot spans from 70 px to 20 px short of the right edge, 510 px wide.
    // The carrier columns are then 322 to 328 around the middle, and the noise columns 80 to 129.
    const int plotLeft = 70, plotWidth = 600 - 90;
    const int carrierTop = greenRows(plotLeft + plotWidth / 2 - 3, plotLeft + plotWidth / 2 + 4);
    const int noiseTop = greenRows(plotLeft + 10, plotLeft + 60);
    // The carrier's peak must sit more than 100 px above the noise floor.
    QVERIFY2(carrierTop + 100 < noiseTop, qPrintable(QStringLiteral("%1 %2").arg(carrierTop).arg(noiseTop)));

    const QByteArray pdf = PlanReport::pdf(sheet, info);
    QVERIFY(pdf.startsWith("%PDF-"));
    // A PDF must open with its header and end with its end-of-file marker; trailing whitespace is
    // trimmed first.
    QVERIFY(pdf.trimmed().endsWith("%%EOF"));
    // A long plan runs over several pages.
    auto big = std::make_shared<Rack>(QStringLiteral("BIG"));
    QList<ChannelReadout> many;
    // 64 single-slot receivers, channel a on 470 + a MHz, give enough rows to overflow a page.
    for (int a = 1; a <= 64; ++a) {
        big->addReceiver(QStringLiteral("RX%1").arg(a), 1)->setChannel(0, a);
        many << readout(a, QStringLiteral("CH%1").arg(a), 470 + a, 470, 608);
    }
    const QByteArray longPdf = PlanReport::pdf(PlanSheet::make({big}, many, std::nullopt, {}), info);
    // Counts page objects either by what follows "/Type /Page" or by subtracting the "/Type
    // /Pages" matches. Either count must reach two.
    QVERIFY2(longPdf.count("/Type /Page\n") + longPdf.count("/Type /Page\r") + longPdf.count("/Type /Page ") >= 2
                 || longPdf.count("/Type /Page") - longPdf.count("/Type /Pages") >= 2,
             "one page only");
}

// QTEST_MAIN runs every private slot; frequencyList runs once per row added in frequencyList_data.
QTEST_MAIN(TestPlan)
#include "test_plan.moc"
