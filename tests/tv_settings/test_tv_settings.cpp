// The settings file and the TV channel tables, with real files in a temporary folder and the
// tables compiled into the program.

#include "models/tv_channel_helper.h"
#include "models/tv_channel_table.h"
#include "providers/tv_channel_notifier.h"
#include "rack/file_size_limit.h"
#include "rack/padded_json.h"
#include "rack/stdout_capture.h"
#include "utils/filepath_helper.h"
#include "utils/qm_shared_preferences.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

namespace {

// Returns the whole file, or the marker bytes "<unreadable>" when it cannot be opened, so a
// comparison against expected content fails and shows the marker instead of quietly matching an
// expected empty file.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

// Replaces any earlier content of the file. A failed check here returns only from this helper, so
// the calling test goes on and fails at its own later comparison.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // QFile::write returns the number of bytes written, so a short write fails this comparison.
    QCOMPARE(file.write(bytes), bytes.size());
}

// Renders each range as "channel:start-end", in table order, joined by single spaces. For example,
// rows 14/470/476 and 15/476/482 give "14:470-476 15:476-482", and a table with no ranges gives an
// empty string, which is what rowRules compares.
QString describe(const TvChannelTable &table)
{
    QStringList parts;
    for (const ChannelRange &r : table.ranges)
        parts.append(QStringLiteral("%1:%2-%3").arg(r.channel).arg(r.start).arg(r.end));
    return parts.join(QLatin1Char(' '));
}

// The six compiled-in country keys, in the order the notifier is expected to list them; the label
// rows and the selectedCountryIndex checks index into this list.
const QStringList kShippedKeys = {QStringLiteral("australia"), QStringLiteral("china"), QStringLiteral("europe"),
                                  QStringLiteral("japan"),     QStringLiteral("taiwan"), QStringLiteral("usa")};

// Restores the compiled-in tables when a test that points elsewhere ends, even on failure.
struct AssetRootGuard {
    // Tables are looked up under the given folder from now on; the destructor puts back the Qt
    // resource root ":/", where the compiled-in tables live.
    explicit AssetRootGuard(const QString &root) { TvChannelHelper::setAssetRoot(root); }
    ~AssetRootGuard() { TvChannelHelper::setAssetRoot(QStringLiteral(":/")); }
};

} // namespace

class TestTvSettings : public QObject {
    Q_OBJECT

private:
    // One temporary folder for the whole test case; QTemporaryDir removes it with its contents
    // when the test object is destroyed.
    QTemporaryDir _dir;
    // Counter behind freshFolder, which makes the names f1, f2 and so on, so no two tests share a
    // settings folder.
    int _folders = 0;

    // A fresh folder name inside the temporary folder (not created).
    QString freshFolder() { return _dir.filePath(QStringLiteral("f%1/TORVA/Ombrevo").arg(++_folders)); }

private slots:
    // Runs once before every test; without the temporary folder, no file test could mean anything.
    void initTestCase() { QVERIFY(_dir.isValid()); }

    // ---- settings file -------------------------------------------------------------------

#ifdef Q_OS_LINUX
    // The program-wide instance keeps its file in the XDG data folder, made on first use, and
    // the chosen country survives a restart.
    void linuxSettingsLiveInTheXdgDataFolder()
    {
        const QString xdg = _dir.filePath(QStringLiteral("xdg-data"));
        // Set before the first call to shared() in this process, since the test expects that
        // instance's folder to be derived from this variable.
        qputenv("XDG_DATA_HOME", xdg.toLocal8Bit());
        const QString folder = xdg + QStringLiteral("/TORVA/Ombrevo");

        // Collects what is printed while it lives; its text is read right after shared() to find
        // the folder line.
        StdoutCapture capture;
        QmSharedPreferences &shared = QmSharedPreferences::shared();
        const QString printed = capture.text();
        // A second call must give back the same object, not a new one.
        QCOMPARE(&shared, &QmSharedPreferences::shared());
        QVERIFY2(printed.contains(QStringLiteral("[QmSharedPreferences] linux output folder = ") + folder + '\n'),
                 qPrintable(printed));
        QCOMPARE(shared.outputPath, folder + QStringLiteral("/qm_shared_pref.json"));
        QVERIFY(QDir(folder).exists());

        // flush writes compact JSON with no spaces, so the exact bytes can be compared.
        shared.setString(QStringLiteral("TvChCountry"), QStringLiteral("japan"));
        QVERIFY(shared.flush());
        QCOMPARE(readBytes(shared.outputPath), QByteArray(R"({"TvChCountry":"japan"})"));
        // A second instance on the same folder reads the file as a restart would.
        QmSharedPreferences afterRestart(folder);
        QCOMPARE(QCoro::waitFor(afterRestart.getString(QStringLiteral("TvChCountry"))), QStringLiteral("japan"));
    }
#endif

    // Each row gives XDG_DATA_HOME, HOME and the expected folder; an empty expected folder means
    // no usable folder. A trailing slash must not double, a relative XDG value falls back to
    // HOME/.local/share, and a missing or relative HOME gives nothing.
    void linuxDataFolderRule_data()
    {
        QTest::addColumn<QString>("xdgDataHome");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("folder");
        QTest::newRow("XDG set") << "/data/x" << "/home/u" << "/data/x/TORVA/Ombrevo";
        QTest::newRow("XDG with trailing slash") << "/data/x/" << "/home/u" << "/data/x/TORVA/Ombrevo";
        QTest::newRow("XDG unset") << "" << "/home/u" << "/home/u/.local/share/TORVA/Ombrevo";
        QTest::newRow("XDG relative is ignored") << "data" << "/home/u" << "/home/u/.local/share/TORVA/Ombrevo";
        QTest::newRow("nothing set") << "" << "" << "";
        QTest::newRow("relative HOME") << "" << "u" << "";
    }

    void linuxDataFolderRule()
    {
        QFETCH(QString, xdgDataHome);
        QFETCH(QString, home);
        QFETCH(QString, folder);
        QCOMPARE(FilePathHelper::linuxDataFolder(xdgDataHome, home), folder);
    }

    void firstRunCreatesTheFolderAndReadsEmpty()
    {
        const QString folder = freshFolder();
        StdoutCapture capture;
        // No file exists yet, so the first read fails to load and reads an empty string, yet the
        // folder is made.
        QmSharedPreferences prefs(folder);
        const QString country = QCoro::waitFor(prefs.getString(QStringLiteral("TvChCountry")));
        const QString printed = capture.text();

        QVERIFY(QDir(folder).exists());
        QCOMPARE(prefs.outputPath, folder + QStringLiteral("/qm_shared_pref.json"));
        QCOMPARE(country, QString());
        // A missing file counts as a failed load, so the next read tries again.
        QVERIFY(!prefs.isLoaded);
        QVERIFY2(printed.contains(QStringLiteral("[QmSharedPreferences] Output Path = ") + prefs.outputPath + '\n'),
                 qPrintable(printed));
        QVERIFY2(printed.contains(QStringLiteral("[QmSharedPreferences] Error loading from JSON file: ")),
                 qPrintable(printed));
    }

    void savedCountryIsReadBackAfterARestart()
    {
        const QString folder = freshFolder();
        {
            QmSharedPreferences first(folder);
            first.setString(QStringLiteral("TvChCountry"), QStringLiteral("japan"));
            QVERIFY(first.flush());
        }
        QCOMPARE(readBytes(folder + QStringLiteral("/qm_shared_pref.json")), QByteArray(R"({"TvChCountry":"japan"})"));

        StdoutCapture capture;
        QmSharedPreferences again(folder);
        const QString country = QCoro::waitFor(again.getString(QStringLiteral("TvChCountry")));
        const QString printed = capture.text();
        QCOMPARE(country, QStringLiteral("japan"));
        QVERIFY(again.isLoaded);
        // A key absent from a loaded file reads empty.
        QCOMPARE(QCoro::waitFor(again.getString(QStringLiteral("other"))), QString());
        QVERIFY2(printed.contains(QStringLiteral(R"([QmSharedPreferences] loadFromFile > {"TvChCountry":"japan"})")),
                 qPrintable(printed));
    }

    void unusableFilesReadEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Whether the file counts as loaded. TvChCountry still reads empty in every row: a number
        // parses as valid JSON, but it is not text.
        QTest::addColumn<bool>("loaded");
        QTest::newRow("an array") << QByteArray(R"(["japan"])") << false;
        QTest::newRow("malformed") << QByteArray(R"({"TvChCountry":)") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("a number where text belongs") << QByteArray(R"({"TvChCountry":5})") << true;
        // Size: a file of 16 MiB is read, one byte more is refused although its JSON is valid.
        QTest::newRow("exactly 16 MiB") << paddedJson(R"({"TvChCountry":5})", FilePathHelper::kMaxUserFileBytes) << true;
        QTest::newRow("one byte over 16 MiB")
            << paddedJson(R"({"TvChCountry":"japan"})", FilePathHelper::kMaxUserFileBytes + 1) << false;
    }
    void unusableFilesReadEmpty()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, loaded);
        const QString folder = freshFolder();
        // The folder must exist before the file can be written into it.
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/qm_shared_pref.json");
        writeBytes(path, content);

        QmSharedPreferences prefs(folder);
        QCOMPARE(QCoro::waitFor(prefs.getString(QStringLiteral("TvChCountry"))), QString());
        QCOMPARE(prefs.isLoaded, loaded);

        // A failed load is tried again on the next read; a successful one is not repeated.
        writeBytes(path, R"({"TvChCountry":"usa"})");
        // A failed load is retried and now reads "usa"; after a successful load the file is not
        // read again, so the old empty value stays.
        QCOMPARE(QCoro::waitFor(prefs.getString(QStringLiteral("TvChCountry"))),
                 loaded ? QString() : QStringLiteral("usa"));
        // Either way the retry or the first load has succeeded by now.
        QVERIFY(prefs.isLoaded);
    }

    void failedFlushKeepsThePreviousFile()
    {
        const QString folder = freshFolder();
        QmSharedPreferences prefs(folder);
        prefs.setString(QStringLiteral("TvChCountry"), QStringLiteral("japan"));
        QVERIFY(prefs.flush());

        // 200 characters make the JSON larger than the 16-byte limit below, so the write must
        // fail.
        prefs.setString(QStringLiteral("TvChCountry"), QString(200, QLatin1Char('x')));
        QString error;
        bool flushed = true;
        {
            // Caps file size at 16 bytes only inside this scope, so the later read and directory
            // listing run without it.
            FileSizeLimit diskFull(16);
            // Without an active cap the flush could succeed and the test would prove nothing.
            QVERIFY(diskFull.active());
            flushed = prefs.flush(&error);
        }
        QVERIFY(!flushed);
        QVERIFY(!error.isEmpty());
        QCOMPARE(readBytes(prefs.outputPath), QByteArray(R"({"TvChCountry":"japan"})"));
        // Only the settings file remains; a failed flush leaves no other file beside it.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("qm_shared_pref.json")});
    }

    // ---- TV channel tables ---------------------------------------------------------------

    void labelsFollowTheLanguage_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QStringList>("labels"); // in the order of kShippedKeys
        const QStringList english = {QStringLiteral("Australia"), QStringLiteral("China 中国"),
                                     QStringLiteral("Europe"),    QStringLiteral("Japan 日本"),
                                     QStringLiteral("Taiwan 台灣"), QStringLiteral("United States")};
        const QStringList traditional = {QStringLiteral("Australia 澳洲"), QStringLiteral("China 中國"),
                                         QStringLiteral("Europe 歐洲"),    QStringLiteral("Japan 日本"),
                                         QStringLiteral("Taiwan 台灣"),    QStringLiteral("United States 美國")};
        const QStringList simplified = {QStringLiteral("Australia 澳洲"), QStringLiteral("China 中国"),
                                        QStringLiteral("Europe 欧洲"),    QStringLiteral("Japan 日本"),
                                        QStringLiteral("Taiwan 台湾"),    QStringLiteral("United States 美国")};
        QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates) << english;
        // A language without its own labels gets the English ones.
        QTest::newRow("other languages get English") << QLocale(QLocale::French, QLocale::France) << english;
        QTest::newRow("Chinese, traditional script")
            << QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan) << traditional;
        // Hong Kong gets the traditional labels without naming a script.
        QTest::newRow("Chinese, Hong Kong") << QLocale(QLocale::Chinese, QLocale::HongKong) << traditional;
        QTest::newRow("Chinese, simplified script")
            << QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China) << simplified;
    }
    void labelsFollowTheLanguage()
    {
        QFETCH(QLocale, locale);
        QFETCH(QStringList, labels);
        for (qsizetype i = 0; i < kShippedKeys.size(); ++i)
            QCOMPARE(TvChannelNotifier::countryLabel(kShippedKeys[i], locale), labels[i]);
        // Unknown keys and keys in another case get no label.
        QCOMPARE(TvChannelNotifier::countryLabel(QStringLiteral("mars"), locale), QString());
        QCOMPARE(TvChannelNotifier::countryLabel(QStringLiteral("USA"), locale), QString());
    }

    void tablesWithoutALabelAreNotOffered()
    {
        const QString root = _dir.filePath(QStringLiteral("assets_root"));
        const QString folder = root + QStringLiteral("/assets/tv_channels");
        QVERIFY(QDir().mkpath(folder));
        // Three one-row tables in a temporary asset root, written in the order usa, mars, japan;
        // mars has no label.
        for (const char *name : {"usa.csv", "mars.csv", "japan.csv"})
            writeBytes(folder + '/' + QLatin1String(name), "14\t470\t476\r\n");
        // The guard is made after the files are written, and its destructor restores the
        // compiled-in root even if a check fails.
        AssetRootGuard guard(root);

        // The helper lists every table, sorted by key, whatever the order they were written in.
        QCOMPARE(QCoro::waitFor(TvChannelHelper::listCountries()),
                 (QStringList{QStringLiteral("japan"), QStringLiteral("mars"), QStringLiteral("usa")}));

        QmSharedPreferences prefs(freshFolder());
        TvChannelNotifier notifier(&prefs);
        QSignalSpy changed(&notifier, &TvChannelNotifier::changed);
        QCoro::waitFor(notifier.init(QLocale(QLocale::English)));
        QVERIFY(notifier.isInitialized);
        // The notifier keeps only keys that have a label, so mars is dropped.
        QCOMPARE(notifier.countries, (QStringList{QStringLiteral("japan"), QStringLiteral("usa")}));
        QCOMPARE(notifier.countryLabels, (QStringList{QStringLiteral("Japan 日本"), QStringLiteral("United States")}));

        // Works once: the labels keep the language of the first call.
        QCoro::waitFor(notifier.init(QLocale(QLocale::Chinese, QLocale::China)));
        // The second init leaves the English labels and emits nothing.
        QCOMPARE(notifier.countryLabels, (QStringList{QStringLiteral("Japan 日本"), QStringLiteral("United States")}));
        QCOMPARE(changed.count(), 0);

        // Without a localisation nothing gets a label.
        TvChannelNotifier bare(&prefs);
        // Without a locale nothing gets a label, so the list stays empty.
        QCoro::waitFor(bare.init(std::nullopt));
        QVERIFY(bare.countryLabels.isEmpty());
    }

    void shippedTablesAreListedInAStableOrder()
    {
        // The first compiled-in asset path is australia's, matching the alphabetical order of
        // kShippedKeys.
        QCOMPARE(QCoro::waitFor(TvChannelHelper::_listAssets()).first(), QStringLiteral("assets/tv_channels/australia.csv"));
        QmSharedPreferences prefs(freshFolder());
        TvChannelNotifier notifier(&prefs);
        QCoro::waitFor(notifier.init(QLocale(QLocale::Chinese, QLocale::China)));
        QCOMPARE(notifier.countries, kShippedKeys);
        QCOMPARE(notifier.countryLabels.first(), QStringLiteral("Australia 澳洲"));
        // All six shipped tables have a label in simplified Chinese.
        QCOMPARE(notifier.countryLabels.size(), 6);
    }

    void rowRules_data()
    {
        // Input text for parseRows and the expected describe() output. A row ends only at CR LF,
        // needs exactly three fields and must hold positive whole numbers; any other row is
        // dropped.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("ranges");
        auto rule = [](const char *name, const char *text, const char *ranges) {
            QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(ranges);
        };
        rule("header row skipped", "CH\tStart\tEnd\r\n14\t470\t476\r\n15\t476\t482\r\n", "14:470-476 15:476-482");
        rule("no final line break", "14\t470\t476\r\n15\t476\t482", "14:470-476 15:476-482");
        rule("file order kept", "15\t476\t482\r\n14\t470\t476\r\n", "15:476-482 14:470-476");
        rule("quoted fields", "\"14\"\t\"470\"\t\"476\"\r\n", "14:470-476");
        // The quotes make "14<TAB>470" a single field, so the first row has two fields and is
        // dropped.
        rule("TAB inside quotes stays in the field", "\"14\t470\"\t476\r\n15\t476\t482\r\n", "15:476-482");
        // The quoted field "14<CR><LF>15" stays one field of the first row, which is not a number,
        // so only 16 survives.
        rule("CR LF inside quotes stays in the field", "\"14\r\n15\"\t470\t476\r\n16\t482\t488\r\n", "16:482-488");
        // The doubled quote gives the field 1"4, which is not a number.
        rule("doubled quote inside quotes", "\"1\"\"4\"\t470\t476\r\n", "");
        rule("two fields", "14\t470\r\n", "");
        rule("four fields", "14\t470\t476\t1\r\n", "");
        rule("zero or negative", "0\t470\t476\r\n14\t-470\t476\r\n14\t470\t0\r\n", "");
        rule("not whole numbers", "14\t470.5\t476\r\n14\t47O\t476\r\n0x0E\t470\t476\r\n", "");
        rule("empty field", "14\t\t476\r\n", "");
        rule("empty lines", "\r\n\r\n14\t470\t476\r\n\r\n", "14:470-476");
        // With no CR LF the whole text is one row of five fields ("14", "470", "476<LF>15", "476",
        // "482<LF>"), so nothing survives.
        rule("LF alone does not end a row", "14\t470\t476\n15\t476\t482\n", "");
        // 99999999999 is beyond the 32-bit int range of 2147483647.
        rule("number too large", "14\t470\t99999999999\r\n", "");
    }
    void rowRules()
    {
        QFETCH(QString, text);
        QFETCH(QString, ranges);
        QCOMPARE(describe(TvChannelTable(TvChannelTable::parseRows(text))), ranges);
    }

    // Against the table 14:470-476, 15:476-482, 99:470-490, the frequency is rounded to the
    // nearest whole number, halves upward. Starts are inclusive and ends exclusive, and the first
    // matching row wins, so 470 gives 14 even though row 99 also covers it. For example, 475.5
    // rounds to 476, which ends row 14, so the answer is 15. Likewise, 481.5 rounds to 482, which
    // falls outside row 15, so the answer is 99. A result of 0 means no row matched.
    void lookupRoundsAndTakesTheFirstMatch_data()
    {
        QTest::addColumn<double>("frequency");
        QTest::addColumn<int>("channel");
        QTest::newRow("start inclusive") << 470.0 << 14;
        QTest::newRow("inside") << 470.125 << 14;
        QTest::newRow("rounds down") << 475.475 << 14;
        QTest::newRow("half rounds up into the next") << 475.5 << 15;
        QTest::newRow("rounds up onto the start") << 469.5 << 14;
        QTest::newRow("just below") << 469.499 << 0;
        QTest::newRow("end exclusive, later row") << 481.5 << 99;
        QTest::newRow("no row") << 600.0 << 0;
        // -0.5 rounds up to 0, which no row covers.
        QTest::newRow("negative half") << -0.5 << 0;
        QTest::newRow("not a number") << qQNaN() << 0;
    }
    void lookupRoundsAndTakesTheFirstMatch()
    {
        QFETCH(double, frequency);
        QFETCH(int, channel);
        const TvChannelTable table(TvChannelTable::parseRows(QStringLiteral("14\t470\t476\r\n15\t476\t482\r\n99\t470\t490\r\n")));
        QCOMPARE(table.queryChannel(frequency), channel);
    }

    void shippedTablesAtTheirEdges_data()
    {
        QTest::addColumn<QString>("country");
        QTest::addColumn<double>("frequency");
        QTest::addColumn<int>("channel");
        auto row = [](const char *country, double f, int channel) {
            // The row name joins the country and the frequency with three decimals, so every row
            // name is unique.
            QTest::addRow("%s %.3f", country, f) << QString::fromLatin1(country) << f << channel;
        };
        // Rows sit on the first and last channel of each shipped table and on gaps inside it,
        // where 0 means no channel.
        row("japan", 470.0, 13);
        row("japan", 473.0, 13);
        row("japan", 475.5, 14);
        row("japan", 704.0, 52);
        row("japan", 709.499, 52);
        row("japan", 709.5, 0);
        row("usa", 469.499, 0);
        row("usa", 473.0, 14);
        row("usa", 602.0, 36);
        row("usa", 607.499, 36);
        row("usa", 608.0, 0); // channel 37: radio astronomy
        row("usa", 650.0, 0); // the 600 MHz mobile band
        row("europe", 470.0, 21);
        row("europe", 477.5, 22);
        row("europe", 693.499, 48);
        row("europe", 694.0, 0);
        row("australia", 500.0, 0);
        row("australia", 525.5, 28);
        row("australia", 532.5, 29);
        row("australia", 687.0, 51);
        row("australia", 693.499, 51);
        row("australia", 694.0, 0);
        row("china", 470.0, 13);
        row("china", 565.499, 24);
        row("china", 566.0, 0);
        row("china", 580.0, 0);
        row("china", 605.5, 25);
        row("china", 701.499, 36);
        row("china", 702.0, 0);
        row("taiwan", 529.499, 0);
        row("taiwan", 530.0, 24);
        row("taiwan", 545.25, 26);
        row("taiwan", 595.499, 34);
        row("taiwan", 596.0, 0);
    }
    void shippedTablesAtTheirEdges()
    {
        QFETCH(QString, country);
        QFETCH(double, frequency);
        QFETCH(int, channel);
        const std::optional<TvChannelTable> table = QCoro::waitFor(TvChannelHelper::loadTableWithCountry(country));
        // Every shipped country must have a table to load.
        QVERIFY(table.has_value());
        QCOMPARE(table->queryChannel(frequency), channel);
    }

    void missingTableLoadsNothing()
    {
        // A country with no table file gives an empty optional rather than an empty table.
        QVERIFY(!QCoro::waitFor(TvChannelHelper::loadTableWithCountry(QStringLiteral("mars"))).has_value());
    }

    // ---- TV channel state ----------------------------------------------------------------

    void withoutACountryNothingIsLookedUp()
    {
        QmSharedPreferences prefs(freshFolder());
        TvChannelNotifier notifier(&prefs);
        QSignalSpy changed(&notifier, &TvChannelNotifier::changed);

        // With no saved country, the refresh succeeds and leaves the country empty and no table.
        QVERIFY(QCoro::waitFor(notifier.refreshCountrySetting()));
        QCOMPARE(notifier.country, QString());
        QVERIFY(!notifier.table.has_value());
        // The change is not signalled during the call.
        QCOMPARE(changed.count(), 0);
        QVERIFY(changed.wait(1000)); // notified 100 ms later all the same
        QCOMPARE(changed.count(), 1);

        // The frequency starts at 0, so setting 0 changes nothing and emits nothing.
        notifier.setFrequency(0); // unchanged
        QCOMPARE(changed.count(), 1);
        notifier.setFrequency(540.5);
        QCOMPARE(notifier.frequency, 540.5);
        // Without a table, any frequency gives -1.
        QCOMPARE(notifier.tvChannel, -1);
        QCOMPARE(changed.count(), 2);
        // Repeating the same frequency emits nothing.
        notifier.setFrequency(540.5);
        QCOMPARE(changed.count(), 2);
    }

    void chosenCountryIsSavedAndFollowsTheFrequency()
    {
        const QString folder = freshFolder();
        {
            QmSharedPreferences prefs(folder);
            TvChannelNotifier notifier(&prefs);
            QCoro::waitFor(notifier.init(QLocale(QLocale::English)));
            // The frequency is set before any country, so no channel can be looked up yet.
            notifier.setFrequency(473.0);
            QCOMPARE(notifier.tvChannel, -1);
            QSignalSpy changed(&notifier, &TvChannelNotifier::changed);

            // Choosing a country saves the file first, then moves the index and looks up 473 in
            // japan's table, which gives 13, with one signal.
            QVERIFY(QCoro::waitFor(notifier.setCountry(QStringLiteral("japan"))));
            QCOMPARE(readBytes(prefs.outputPath), QByteArray(R"({"TvChCountry":"japan"})"));
            QCOMPARE(notifier.selectedCountryIndex, kShippedKeys.indexOf(QStringLiteral("japan")));
            QCOMPARE(notifier.tvChannel, 13);
            QCOMPARE(changed.count(), 1);

            // Choosing the current country again succeeds without a signal.
            QVERIFY(QCoro::waitFor(notifier.setCountry(QStringLiteral("japan")))); // same: nothing
            QCOMPARE(changed.count(), 1);

            QVERIFY(QCoro::waitFor(notifier.setCountry(QStringLiteral("usa"))));
            // The same 473 looked up in usa's table gives 14.
            QCOMPARE(notifier.tvChannel, 14);
            QCOMPARE(notifier.selectedCountryIndex, kShippedKeys.indexOf(QStringLiteral("usa")));
            notifier.setFrequency(580.0);
            QCOMPARE(notifier.tvChannel, 32);
            // The three signals come from japan, from usa and from the new frequency.
            QCOMPARE(changed.count(), 3);
        }

        // A restart reads the choice back.
        QmSharedPreferences prefs(folder);
        TvChannelNotifier notifier(&prefs);
        QCoro::waitFor(notifier.init(QLocale(QLocale::English)));
        QSignalSpy changed(&notifier, &TvChannelNotifier::changed);
        // After the restart the saved usa is read back, but the frequency is 0 again, so the
        // channel stays -1 until one is set.
        QVERIFY(QCoro::waitFor(notifier.refreshCountrySetting()));
        QCOMPARE(notifier.country, QStringLiteral("usa"));
        QCOMPARE(notifier.selectedCountryIndex, kShippedKeys.indexOf(QStringLiteral("usa")));
        QCOMPARE(notifier.tvChannel, -1); // no frequency yet
        QVERIFY(changed.wait(1000));
        notifier.setFrequency(473.0);
        QCOMPARE(notifier.tvChannel, 14);
    }

    // A failed country change keeps the earlier country, index and channel, and emits nothing.
    void missingTableKeepsTheState()
    {
        QmSharedPreferences prefs(freshFolder());
        TvChannelNotifier notifier(&prefs);
        QCoro::waitFor(notifier.init(QLocale(QLocale::English)));
        QVERIFY(QCoro::waitFor(notifier.setCountry(QStringLiteral("japan"))));
        notifier.setFrequency(473.0);
        QSignalSpy changed(&notifier, &TvChannelNotifier::changed);

        QVERIFY(!QCoro::waitFor(notifier.setCountry(QStringLiteral("mars"))));
        QVERIFY(!QCoro::waitFor(notifier.refreshCountrySetting()));
        QCOMPARE(notifier.tvChannel, 13);
        QCOMPARE(notifier.selectedCountryIndex, kShippedKeys.indexOf(QStringLiteral("japan")));
        // Waits past the delayed notice that refreshCountrySetting sends, so a late signal would
        // still be counted.
        QTest::qWait(150);
        QCOMPARE(changed.count(), 0);
    }

    void unsavedChoiceIsDropped()
    {
        // The settings folder cannot be made: its parent is a file.
        const QString blocker = _dir.filePath(QStringLiteral("blocker"));
        writeBytes(blocker, "x");
        // The settings folder would sit under a regular file, so it can never be made and saving
        // fails.
        QmSharedPreferences prefs(blocker + QStringLiteral("/TORVA/Ombrevo"));
        TvChannelNotifier notifier(&prefs);
        QCoro::waitFor(notifier.init(QLocale(QLocale::English)));
        QSignalSpy changed(&notifier, &TvChannelNotifier::changed);

        // Because the choice cannot be saved, it is not kept at all: no country, no table, no
        // index, nothing in the in-memory values and no signal.
        QVERIFY(!QCoro::waitFor(notifier.setCountry(QStringLiteral("japan"))));
        QCOMPARE(notifier.country, QString());
        QVERIFY(!notifier.table.has_value());
        QCOMPARE(notifier.selectedCountryIndex, -1);
        QVERIFY(!prefs.values.contains(QStringLiteral("TvChCountry")));
        QCOMPARE(changed.count(), 0);
    }

    void disposedStateStaysQuiet()
    {
        QmSharedPreferences prefs(freshFolder());
        TvChannelNotifier notifier(&prefs);
        QSignalSpy changed(&notifier, &TvChannelNotifier::changed);
        // After dispose, neither a new frequency nor a refresh emits anything. The refresh still
        // reports success, and the wait covers the delayed notice.
        notifier.dispose();
        notifier.setFrequency(500.0);
        QVERIFY(QCoro::waitFor(notifier.refreshCountrySetting()));
        QTest::qWait(150);
        QCOMPARE(changed.count(), 0);
    }
};

// Builds a main that runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestTvSettings)
#include "test_tv_settings.moc"
