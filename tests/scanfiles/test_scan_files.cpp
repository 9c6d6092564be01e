// Scan files: each layout written and read back, hand-made files of other tools imported, and
// malformed files refused with their line.

#include "providers/freq_spectrum_notifier.h"
#include "providers/spectrum_scan_file.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Shorthand for the notifier's unmeasured marker so the table rows below stay short; the tests
// only rely on it differing from every real level.
constexpr double U = FreqSpectrumNotifier::kUnmeasured;

// A 125 kHz sweep's table at 25 kHz slots: measured points, the copies of the slots a step skips
// (same x), and unmeasured slots at the end.
QList<QPointF> sweepTable()
{
    // Five copies of each measured slot stand for the 25 kHz slots that one 125 kHz step covers.
    // Read back, 30 dBµV gives 30 - 107 = -77 dBm and 52.4 gives -54.6. The 0.0 at 470.250 is a
    // real level and becomes -107. The two U slots must not appear as points.
    return {{470.000, 30.0}, {470.000, 30.0}, {470.000, 30.0}, {470.000, 30.0}, {470.000, 30.0},
            {470.125, 52.4}, {470.125, 52.4}, {470.125, 52.4}, {470.125, 52.4}, {470.125, 52.4},
            {470.250, 0.0},  {470.275, U},    {470.300, U}};
}

// The size is compared first so the loop never indexes past the shorter list. Both coordinates are
// checked within 1e-9, and x is printed with six decimals so a kHz-level mismatch shows. A failing
// check returns from this helper only, but the calling test is still marked failed.
void comparePoints(const QList<QPointF> &actual, const QList<QPointF> &expected)
{
    QCOMPARE(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        QVERIFY2(qAbs(actual.at(i).x() - expected.at(i).x()) < 1e-9 && qAbs(actual.at(i).y() - expected.at(i).y()) < 1e-9,
                 qPrintable(QStringLiteral("point %1: (%2, %3), expected (%4, %5)")
                                .arg(i)
                                .arg(actual.at(i).x(), 0, 'f', 6)
                                .arg(actual.at(i).y())
                                .arg(expected.at(i).x(), 0, 'f', 6)
                                .arg(expected.at(i).y())));
    }
}

} // namespace

// Each slot ending in _data fills a table, and QtTest runs the slot of the same name once per row.
class TestScanFiles : public QObject {
    Q_OBJECT
private slots:
    void writtenAndReadBack_data();
    void writtenAndReadBack();
    void semicolonAndXmlLayout();
    void otherToolsFiles_data();
    void otherToolsFiles();
    void malformedRefusedWithLine_data();
    void malformedRefusedWithLine();
    void formatChoice_data();
    void formatChoice();
    void readsRealFiles();
};

// Every layout keeps the measured points (dBm = dBµV - 107), drops the copies of a wide step and
// never turns an unmeasured slot into a level.
void TestScanFiles::writtenAndReadBack_data()
{
    // The format travels as int and is cast back to ScanFormat in the test.
    QTest::addColumn<int>("format");
    QTest::newRow("csv") << int(ScanFormat::csv);
    QTest::newRow("semicolon") << int(ScanFormat::semicolon);
    QTest::newRow("xml") << int(ScanFormat::xml);
}

void TestScanFiles::writtenAndReadBack()
{
    QFETCH(int, format);
    const QList<QPointF> table = sweepTable();
    // The receiver name holds a semicolon to check that it cannot break the semicolon layout. The
    // last field is the step in kHz, as the range header line below shows.
    const QByteArray bytes = SpectrumScanFile::encode(ScanFormat(format), table, ScanFileInfo{QStringLiteral("Channel 01; VOX"), {}, 125});
    const ScanReadResult r = SpectrumScanFile::parse(bytes);
    // On failure the encoded bytes are printed, so the layout that would not read back is visible.
    QVERIFY2(r.ok, qPrintable(r.error + QStringLiteral("\n") + QString::fromUtf8(bytes)));
    QCOMPARE(r.errorLine, 0);
    // One point per measured frequency in dBm. The copies collapse and the unmeasured slots are
    // dropped.
    comparePoints(r.points, {{470.000, -77.0}, {470.125, -54.6}, {470.250, -107.0}});
    // The count matches the three read-back points: copies and unmeasured slots are not counted.
    QCOMPARE(SpectrumScanFile::measuredCount(table), 3);
}

void TestScanFiles::semicolonAndXmlLayout()
{
    // A fixed date and time make the Date/Time header line comparable byte for byte.
    const ScanFileInfo info{QStringLiteral("Channel 01; VOX"), QDateTime(QDate(2026, 5, 1), QTime(20, 15, 0)), 125};
    const QList<QByteArray> lines = SpectrumScanFile::encode(ScanFormat::semicolon, sweepTable(), info).split('\n');
    // Lines end in CRLF, so each split piece keeps a trailing \r. The empty ninth piece shows the
    // file ends right after the third data row. The name's semicolon comes out as a comma. The
    // range covers the unmeasured slots up to 470300, and the percent column stays empty.
    QCOMPARE(lines.mid(0, 9),
             (QList<QByteArray>{"Receiver;Channel 01, VOX\r", "Date/Time;2026-05-01 20:15:00\r", "RFUnit;dBm\r",
                                "Frequency Range [kHz];470000;470300;125\r", "Frequency;RF level (%);RF level\r",
                                "470000;;-77.0\r", "470125;;-54.6\r", "470250;;-107.0\r", ""}));

    // XML: every slot but the copies, the unmeasured ones at the no-data value.
    const QByteArray xml = SpectrumScanFile::encode(ScanFormat::xml, sweepTable(), info);
    // Only start elements matter; attributes come from data_sets and data_set, and every f and v
    // text is collected in document order.
    QXmlStreamReader x(xml);
    QStringList f, v;
    QString units, ampl, noData;
    while (!x.atEnd()) {
        if (x.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (x.name() == QStringLiteral("data_sets"))
            noData = x.attributes().value(QStringLiteral("no_data_value")).toString();
        if (x.name() == QStringLiteral("data_set")) {
            units = x.attributes().value(QStringLiteral("freq_units")).toString();
            ampl = x.attributes().value(QStringLiteral("ampl_units")).toString();
        }
        if (x.name() == QStringLiteral("f"))
            f << x.readElementText();
        if (x.name() == QStringLiteral("v"))
            v << x.readElementText();
    }
    QVERIFY(!x.hasError());
    // Unlike the semicolon layout, the XML keeps the unmeasured slots 470275 and 470300, written
    // at the no-data value checked below.
    QCOMPARE(f, (QStringList{"470000", "470125", "470250", "470275", "470300"}));
    QCOMPARE(v, (QStringList{"-77.0", "-54.6", "-107.0", "-140.0", "-140.0"}));
    QCOMPARE(units, QStringLiteral("KHz"));
    QCOMPARE(ampl, QStringLiteral("dBm"));
    QCOMPARE(noData, QStringLiteral("-140"));
}

// skipped lists the 1-based line numbers the parser passed over without error. Expected points are
// always in MHz and dBm.
void TestScanFiles::otherToolsFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<QPointF>>("points");
    QTest::addColumn<QList<int>>("skipped");

    const QList<QPointF> two{{470.2, -67.0}, {470.225, -71.5}};
    QTest::newRow("two-column, no header") << QByteArray("470.200, -67.0\n470.225, -71.5\n") << two << QList<int>{};
    QTest::newRow("two-column, CRLF, no final line end") << QByteArray("470.200,-67.0\r\n470.225,-71.5") << two << QList<int>{};
    // The five header lines are skipped even with a date in another format. The 12 in the percent
    // column does not change the level taken from the last column.
    QTest::newRow("semicolon tool export")
        << QByteArray("Receiver;EM 1;SN 1234\r\nDate/Time;01.05.2026 20:15\r\nRFUnit;dBm\r\n"
                      "Frequency Range [kHz];470200;470225;25\r\nFrequency;RF level (%);RF level\r\n"
                      "470200;;-67.0\r\n470225;12;-71.5\r\n")
        << two << QList<int>{1, 2, 3, 4, 5};
    QTest::newRow("header, comments, index column, kHz")
        << QByteArray("# site survey\nNo,Frequency (kHz),Level (dBm)\n\n1,470200,-67.0\n// half way\n2,470225,-71.5\n")
        << two << QList<int>{1, 2, 3, 5};
    // 470200000 Hz reads as 470.2 MHz; the TAB separates the fields and -67,0 is a decimal comma.
    QTest::newRow("Hz, TAB, decimal comma") << QByteArray("470200000\t-67,0\n470225000\t-71,5\n") << two << QList<int>{};
    QTest::newRow("semicolons and decimal commas in MHz") << QByteArray("470,200;-67,0\n470,225;-71,5\n") << two << QList<int>{};
    // The commas here are decimal commas, the blanks separate the fields.
    QTest::newRow("blanks and decimal commas in MHz") << QByteArray("470,200 -67,0\n470,225 -71,5\n") << two << QList<int>{};
    // The dBuV header turns 40.0 into 40 - 107 = -67 dBm and 35.5 into -71.5. The leading blank on
    // the first data line is tolerated.
    QTest::newRow("blanks, dBuV header") << QByteArray("Freq  Level(dBuV)\n 470.2   40.0\n470.225 35.5\n")
                                         << QList<QPointF>{{470.2, -67.0}, {470.225, -71.5}} << QList<int>{1};
    // EF BB BF is the UTF-8 byte-order mark; it and the quotes must not stop the numbers from
    // parsing.
    QTest::newRow("byte-order mark, quoted fields") << QByteArray("\xEF\xBB\xBF\"470.200\",\"-67.0\"\n\"470.225\",\"-71.5\"\n")
                                                    << two << QList<int>{};
    QTest::newRow("old line ends (CR only)") << QByteArray("470.2,-67\r470.225,-71.5\r") << two << QList<int>{};
    QTest::newRow("xml, units as elements, MHz, no-data point")
        << QByteArray("<?xml version=\"1.0\"?>\n<scan>\n<freq_units>MHz</freq_units>\n<no_data_value>-140</no_data_value>\n"
                      "<freq_set><f>470.2</f>\n<f>470.225</f>\n<f>470.25</f></freq_set>\n"
                      "<data_set>\n<v>-67.0</v>\n<v>-71.5</v>\n<v>-140</v>\n</data_set>\n</scan>\n")
        << two << QList<int>{11};
    // No freq_units means kHz, and dBuV on the data_set gives 40 - 107 = -67. Only the first
    // data_set is read.
    QTest::newRow("xml, kHz default, dBuV, second data set ignored")
        << QByteArray("<s><data_sets><freq_set><f>470200</f><f>470225</f></freq_set>"
                      "<data_set ampl_units=\"dBuV\"><v>40</v><v>35.5</v></data_set>"
                      "<data_set><v>1</v><v>2</v></data_set></data_sets></s>")
        << two << QList<int>{};
}

void TestScanFiles::otherToolsFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QPointF>, points);
    QFETCH(QList<int>, skipped);
    const ScanReadResult r = SpectrumScanFile::parse(bytes);
    // Success must come with an empty error, not a warning left in the same field.
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY(r.error.isEmpty());
    comparePoints(r.points, points);
    QCOMPARE(r.skippedLines, skipped);
}

void TestScanFiles::malformedRefusedWithLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("message");

    QTest::newRow("level missing") << QByteArray("470.0, -80\n\n470.025\n") << 3 << "line 3: expected a frequency and a level, found \"470.025\"";
    QTest::newRow("level not a number") << QByteArray("470.0, -80\n470.025, abc\n") << 2 << "expected a frequency and a level";
    QTest::newRow("text inside the data") << QByteArray("470.0, -80\nEND OF SCAN\n470.05, -80\n") << 2 << "found \"END OF SCAN\"";
    QTest::newRow("unit changes") << QByteArray("470.0, -80\n470025, -70\n") << 2 << "470025 is not in MHz like the first line";
    QTest::newRow("frequency 0") << QByteArray("470.0, -80\n0, -70\n") << 2 << "the frequency 0 is not above 0";
    QTest::newRow("no data at all") << QByteArray("Frequency;Level\r\n# nothing\r\n") << 0 << "no line holds a frequency and a level";
    QTest::newRow("empty file") << QByteArray() << 0 << "no line holds";
    QTest::newRow("binary") << QByteArray("470.0, -80\n47\0" "0.1, -7\n", 20) << 2 << "not a text file";
    QTest::newRow("xml not well-formed") << QByteArray("<a>\n<freq_set>\n<f>470000</f>\n</data_set>\n</a>\n") << 4 << "not well-formed XML";
    QTest::newRow("xml counts differ")
        << QByteArray("<a>\n<freq_set><f>470000</f><f>470025</f></freq_set>\n<data_set>\n<v>-80</v></data_set></a>") << 3
        << "the data_set has 1 levels for 2 frequencies";
    QTest::newRow("xml level not a number")
        << QByteArray("<a><freq_set><f>470000</f></freq_set>\n<data_set>\n<v>loud</v></data_set></a>") << 3 << "\"loud\" is not a level";
    QTest::newRow("xml unknown unit") << QByteArray("<a><freq_set><f>1</f></freq_set><data_set freq_units=\"furlong\"><v>1</v></data_set></a>")
                                      << 1 << "freq_units \"furlong\" is not Hz, kHz, MHz or GHz";
}

// A refused file yields no points at all. Only errors tied to a line must begin with the "line N:
// " prefix.
void TestScanFiles::malformedRefusedWithLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, line);
    QFETCH(QString, message);
    const ScanReadResult r = SpectrumScanFile::parse(bytes);
    QVERIFY(!r.ok);
    QVERIFY(r.points.isEmpty());
    QCOMPARE(r.errorLine, line);
    QVERIFY2(r.error.contains(message), qPrintable(r.error));
    if (line > 0)
        QVERIFY2(r.error.startsWith(QStringLiteral("line %1: ").arg(line)), qPrintable(r.error));
}

// The extension is matched without regard to case: .sdb2 and .xml give XML. Any other path, even
// one with no extension, falls back to CSV.
void TestScanFiles::formatChoice_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("format");
    QTest::newRow("csv") << "before-doors.csv" << int(ScanFormat::csv);
    QTest::newRow("sdb2 in capitals") << "/tmp/Scan.SDB2" << int(ScanFormat::xml);
    QTest::newRow("xml") << "scan.xml" << int(ScanFormat::xml);
    QTest::newRow("no extension") << "/dev/stdout" << int(ScanFormat::csv);
}

void TestScanFiles::formatChoice()
{
    QFETCH(QString, path);
    QFETCH(int, format);
    QCOMPARE(int(SpectrumScanFile::formatForPath(path)), format);
}

void TestScanFiles::readsRealFiles()
{
    // The directory and the files written into it are removed when dir goes out of scope.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("scan.sdb2"));
    QString error;
    // The .sdb2 name alone selects the XML layout, which the <freq_set> check confirms.
    QVERIFY2(SpectrumScanFile::write(path, sweepTable(), &error), qPrintable(error));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("<freq_set>"));
    const ScanReadResult r = SpectrumScanFile::read(path);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.points.size(), 3);

    const ScanReadResult missing = SpectrumScanFile::read(dir.filePath(QStringLiteral("none.csv")));
    QVERIFY(!missing.ok);
    QCOMPARE(missing.errorLine, 0);
    QVERIFY(!missing.error.isEmpty());
}

// The GUI-less main needs no display. The moc include is required because the Q_OBJECT class is
// declared in this .cpp.
QTEST_GUILESS_MAIN(TestScanFiles)
#include "test_scan_files.moc"
