// The control dialog's frequency editor rules as one table: typed text to a frequency on the
// 25 kHz raster inside the channel's range, or a refusal.

#include "providers/frequency_entry.h"

#include <QTest>

using Kind = FrequencyEntry::Result::Kind;
// Registers Result as a metatype, which QTest::addColumn and QFETCH need before a table column can
// hold it.
Q_DECLARE_METATYPE(FrequencyEntry::Result)

class TestFrequencyEntry : public QObject {
    Q_OBJECT
private slots:
    void rules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<FrequencyEntry::Result>("expected");
        // The channel: 500.000 MHz in a range of 470.000 to 608.000 MHz.
        QTest::newRow("on the raster") << "512.025" << FrequencyEntry::Result{Kind::accepted, 512025, false};
        QTest::newRow("whole MHz") << "512" << FrequencyEntry::Result{Kind::accepted, 512000, false};
        // 512.037 is 512037 kHz, 12 above the raster point 512025 and 13 below 512050, so it goes
        // to the nearer one, 512025, with snapped set; the next three rows check the same rounding
        // at other offsets.
        QTest::newRow("12 over goes down") << "512.037" << FrequencyEntry::Result{Kind::accepted, 512025, true};
        QTest::newRow("13 over goes up") << "512.038" << FrequencyEntry::Result{Kind::accepted, 512050, true};
        QTest::newRow("1 over goes down") << "512.001" << FrequencyEntry::Result{Kind::accepted, 512000, true};
        QTest::newRow("24 over goes up") << "512.024" << FrequencyEntry::Result{Kind::accepted, 512025, true};
        QTest::newRow("range start") << "470" << FrequencyEntry::Result{Kind::accepted, 470000, false};
        QTest::newRow("range end") << "608.000" << FrequencyEntry::Result{Kind::accepted, 608000, false};
        // Text equal to the current 500.000 MHz gives unchanged rather than accepted, and still
        // reports its kHz.
        QTest::newRow("the frequency shown") << "500.000" << FrequencyEntry::Result{Kind::unchanged, 500000, false};
        QTest::newRow("the frequency shown, short") << "500" << FrequencyEntry::Result{Kind::unchanged, 500000, false};
        // Refusal rows use a default-constructed Result; rules() checks only its kind, so its kHz
        // and snapped are never compared.
        QTest::newRow("below the range") << "469.999" << FrequencyEntry::Result{};
        QTest::newRow("above the range") << "608.001" << FrequencyEntry::Result{};
        QTest::newRow("empty") << "" << FrequencyEntry::Result{};
        QTest::newRow("a point only") << "." << FrequencyEntry::Result{};
        QTest::newRow("not a number") << "5x2" << FrequencyEntry::Result{};
    }
    void rules()
    {
        QFETCH(QString, text);
        QFETCH(FrequencyEntry::Result, expected);
        // The three numbers are the current frequency and the range bounds in MHz, the channel
        // described in the table; the result is in whole kHz.
        const FrequencyEntry::Result got = FrequencyEntry::evaluate(text, 500.0, 470.0, 608.0);
        // The kinds are compared as ints so that QCOMPARE handles and prints them as plain
        // numbers.
        QCOMPARE(int(got.kind), int(expected.kind));
        if (expected.kind != Kind::refused) {
            QCOMPARE(got.kHz, expected.kHz);
            QCOMPARE(got.snapped, expected.snapped);
        }
    }

    // A range not read yet (0 to 0) refuses every frequency.
    void rangeNotRead()
    {
        QCOMPARE(int(FrequencyEntry::evaluate(QStringLiteral("512.000"), 0.0, 0.0, 0.0).kind), int(Kind::refused));
    }
};

// No QApplication is created, so evaluate() runs with no GUI and no event loop.
QTEST_APPLESS_MAIN(TestFrequencyEntry)
#include "test_frequency_entry.moc"
