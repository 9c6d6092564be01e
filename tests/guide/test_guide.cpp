// The user guide against the programs it describes. Its sections are docs/guide/NN-name.md; a
// picture is named as images/FILE.png (a file of the gallery's output), a command line is a line
// of a fenced code block that starts with a program's name.

#include "cli_args.h"

#include "torva_connect/torva_connect_serial.h"
#include "views/home_page.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

// One guide file as readGuide finds it: headings are the raw lines outside code fences that begin
// with '#' at any level, pictures are the names captured after images/ anywhere in the text (code
// blocks included), and commands are only the fenced lines whose first word is one of the three
// programs.
struct Section {
    QString file;
    QString text;
    QStringList headings;
    QStringList pictures;
    QList<QStringList> commands; // each a program's name and its arguments
};

// Splits a shell line into words as sh would (quotes, backslashes), up to the first unquoted
// pipe, redirection, separator or comment: what follows is no argument of the program.
QStringList shellWords(const QString &line)
{
    QStringList words;
    QString word;
    bool inWord = false;
    // Null while outside quotes; otherwise it holds the quote character that opened the current
    // quoted run, and that character alone closes it.
    QChar quote;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // Inside single quotes every character is kept as it is; inside double quotes a backslash
        // takes the next character literally.
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else if (c == u'\\' && quote == u'"' && i + 1 < line.size())
                word += line.at(++i);
            else
                word += c;
            // A quote left open at the end of the line still yields its word, because inWord stays
            // true: the line ab"cd gives the word abcd.
            continue;
        }
        // inWord is set on the opening quote so that an empty pair "" still produces one empty
        // word.
        if (c == u'\'' || c == u'"') {
            quote = c;
            inWord = true;
        } else if (c == u'\\' && i + 1 < line.size()) {
            word += line.at(++i);
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else if (QStringLiteral("|&;<>").contains(c) || (c == u'#' && !inWord)) {
            break;
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no space after it, so it is added here.
    if (inWord)
        words << word;
    return words;
}

// Reads the files in OMBREVO_GUIDE_DIR whose names are two digits, a dash and .md, in name order.
// A file that cannot be opened is skipped without a message, which leaves it out of the section
// count checked later.
QList<Section> readGuide()
{
    QList<Section> sections;
    const QDir dir(QStringLiteral(OMBREVO_GUIDE_DIR));
    const QStringList files = dir.entryList({QStringLiteral("[0-9][0-9]-*.md")}, QDir::Files, QDir::Name);
    static const QStringList programs{QStringLiteral("ombrevo"), QStringLiteral("ombrevo-cli"), QStringLiteral("ombrevo-sim")};
    // Matches Markdown image syntax ![alt](images/X) and captures X up to the closing parenthesis,
    // so a name with a subdirectory keeps it.
    static const QRegularExpression picture(QStringLiteral("!\\[[^\\]]*\\]\\(images/([^)]+)\\)"));
    for (const QString &name : files) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        Section s;
        s.file = name;
        s.text = QString::fromUtf8(file.readAll());
        for (auto it = picture.globalMatch(s.text); it.hasNext();)
            s.pictures << it.next().captured(1);
        bool inCode = false;
        QString pending;
        for (const QString &raw : s.text.split(u'\n')) {
            // Any line starting with three backticks, including one with a language tag such as
            // ```sh, toggles between prose and code. The fence line itself is never a command.
            if (raw.startsWith(QStringLiteral("```"))) {
                inCode = !inCode;
                continue;
            }
            if (!inCode) {
                // Only untrimmed lines count as headings, so an indented '#' in prose is not one.
                if (raw.startsWith(u'#'))
                    s.headings << raw;
                continue;
            }
            // A line ending in a backslash is held in pending and joined to the next. For example
            // "ombrevo-cli set 01 \" then "--name X" becomes "ombrevo-cli set 01  --name X";
            // shellWords ignores the doubled space.
            QString line = pending + raw.trimmed();
            if (line.endsWith(u'\\')) {
                line.chop(1);
                pending = line + u' ';
                continue;
            }
            pending.clear();
            // A "$ " prompt before the command is dropped so the program name is the first word.
            if (line.startsWith(QStringLiteral("$ ")))
                line = line.mid(2);
            const QStringList words = shellWords(line);
            // Output lines and commands of other tools are left out, as is a path such as
            // ./ombrevo, because the first word must equal a program name exactly.
            if (!words.isEmpty() && programs.contains(words.first()))
                s.commands << words;
        }
        sections << s;
    }
    return sections;
}

// Removes the port options the window and the command-line console share, checking their form
// as the programs do (a rack file named by --simulate=FILE is not opened).
QString takePortOptions(QStringList *args)
{
    // On success, args is replaced by the words that remain once --port, its value and --simulate
    // are removed. On the first bad port the function returns early and args is left unchanged.
    QStringList rest;
    for (qsizetype i = 0; i < args->size(); ++i) {
        const QString &a = args->at(i);
        if (a == QStringLiteral("--port") || a.startsWith(QStringLiteral("--port="))) {
            // Seven is the length of "--port=". A bare --port takes the following word as its URL,
            // or an empty URL if there is none.
            const QString url = a.startsWith(QStringLiteral("--port=")) ? a.mid(7) : (i + 1 < args->size() ? args->at(++i) : QString());
            // Filled by isAcceptablePortName with its reason; only the reason "does not exist" for
            // a /dev/ path is excused.
            QString why;
            // A device the guide names need not be plugged into the machine the test runs on:
            // of a local device path only the form counts here.
            if (!TorvaConnectSerial::isAcceptablePortName(url, &why)
                && !(url.startsWith(QStringLiteral("/dev/")) && why == QStringLiteral("does not exist")))
                return QStringLiteral("--port ") + url + QStringLiteral(": ") + why;
        } else if (a != QStringLiteral("--simulate") && !a.startsWith(QStringLiteral("--simulate="))) {
            // Only the forms --simulate and --simulate=FILE are removed; a separate word after
            // --simulate stays among the arguments.
            rest << a;
        }
    }
    *args = rest;
    return QString();
}

// Why a command line would be refused, or empty when it is accepted.
QString refusal(const QStringList &words)
{
    // words must not be empty. Both callers pass lines that begin with a program name.
    const QString program = words.first();
    QStringList args = words.mid(1);
    if (program == QStringLiteral("ombrevo-sim")) {
        // The simulator parses every option before it answers --help: a refused one exits 2.
        QProcess sim;
        // --help goes last so that every option the guide shows is parsed first; the simulator
        // binary is run for real from OMBREVO_SIM_PATH.
        sim.start(QStringLiteral(OMBREVO_SIM_PATH), args << QStringLiteral("--help"));
        // A run that times out after 30 seconds, crashes or exits with a nonzero code is refused,
        // with its standard error as the reason.
        if (!sim.waitForFinished(30000) || sim.exitStatus() != QProcess::NormalExit || sim.exitCode() != 0)
            return QString::fromLocal8Bit(sim.readAllStandardError()).trimmed();
        return QString();
    }
    const QString portError = takePortOptions(&args);
    if (!portError.isEmpty())
        return portError;
    // Once the port options are removed, a lone --version or --help is accepted for both the
    // window and the console without further parsing.
    if (args == QStringList{QStringLiteral("--version")} || args == QStringList{QStringLiteral("--help")})
        return QString();
    if (program == QStringLiteral("ombrevo"))
        return args.isEmpty() ? QString() : QStringLiteral("the window takes only --port and --simulate: ") + args.join(u' ');
    try {
        // Parse errors arrive as a UsageError, whose message becomes the reason, e.g. for the test
        // row "scna".
        const CliArgs parsed = CliParse::parse(args);
        // The commands that work on the bus check their arguments' form before it is touched (as
        // CliCommands::run does); the others check theirs as they run.
        static const QStringList withoutBusCheck{QStringLiteral("ports"), QStringLiteral("tv"),      QStringLiteral("imd"),
                                                 QStringLiteral("coordinate"), QStringLiteral("serve"), QStringLiteral("history")};
        if (!withoutBusCheck.contains(parsed.command))
            CliParse::checkBusArgs(parsed);
    } catch (const UsageError &e) {
        return e.message;
    }
    return QString();
}

} // namespace

// Checks the guide on three fronts: its sections have a title and some content, every picture is
// in the gallery's output, and every command line is accepted. A final test checks that each tab
// and each console command appears.
class TestGuide : public QObject
{
    Q_OBJECT
private slots:
    void shellWordsSplitAsShDoes_data();
    void shellWordsSplitAsShDoes();
    void refusalCatchesABadCommand_data();
    void refusalCatchesABadCommand();
    void everySectionShowsSomething();
    void picturesAreTheGallerys();
    void commandsParse();
    void coversEveryTabAndCommand();

private:
    // Read once when the test object is built, before any slot runs; every guide test shares this
    // copy.
    QList<Section> _guide = readGuide();
};

void TestGuide::shellWordsSplitAsShDoes_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("plain") << "ombrevo-cli scan" << QStringList{"ombrevo-cli", "scan"};
    QTest::newRow("quotes") << R"(ombrevo-cli set 03 --name "LEAD VOX" --eq 'a b')"
                            << QStringList{"ombrevo-cli", "set", "03", "--name", "LEAD VOX", "--eq", "a b"};
    QTest::newRow("pipe") << "ombrevo-cli --json scan | head -2" << QStringList{"ombrevo-cli", "--json", "scan"};
    QTest::newRow("redirect") << "ombrevo-sim --print-demo-rack > my-rack.json" << QStringList{"ombrevo-sim", "--print-demo-rack"};
    QTest::newRow("comment") << "ombrevo --simulate   # the demo rack" << QStringList{"ombrevo", "--simulate"};
    QTest::newRow("hash inside a word") << "ombrevo-cli set 01 --name A#1" << QStringList{"ombrevo-cli", "set", "01", "--name", "A#1"};
}

void TestGuide::shellWordsSplitAsShDoes()
{
    QFETCH(QString, line);
    QFETCH(QStringList, words);
    QCOMPARE(shellWords(line), words);
}

void TestGuide::refusalCatchesABadCommand_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("accepted");
    // accepted is true when refusal returns an empty reason; here --simulate is removed and
    // "--json scan" is parsed.
    QTest::newRow("scan") << "ombrevo-cli --simulate --json scan" << true;
    QTest::newRow("unknown command") << "ombrevo-cli --simulate scna" << false;
    QTest::newRow("unknown option") << "ombrevo-cli sweep 01 --stepp 25" << false;
    QTest::newRow("bad address") << "ombrevo-cli info 99" << false;
    QTest::newRow("set without a setting") << "ombrevo-cli set 01" << false;
    QTest::newRow("bad port") << "ombrevo-cli --port tcp://host:0 scan" << false;
    QTest::newRow("window with a cli option") << "ombrevo --json" << false;
    QTest::newRow("window on a server") << "ombrevo --port tcp://192.168.1.50:4001" << true;
    // These two rows start the simulator process, so this test depends on the built binary.
    QTest::newRow("simulator") << "ombrevo-sim --listen 127.0.0.1:4001" << true;
    QTest::newRow("simulator, unknown option") << "ombrevo-sim --listne 127.0.0.1:4001" << false;
}

void TestGuide::refusalCatchesABadCommand()
{
    QFETCH(QString, line);
    QFETCH(bool, accepted);
    const QString why = refusal(shellWords(line));
    QVERIFY2(why.isEmpty() == accepted, qPrintable(line + QStringLiteral(": ") + why));
}

void TestGuide::everySectionShowsSomething()
{
    // A lower bound, so that a wrong directory or a failed glob cannot pass with no sections.
    QVERIFY2(_guide.size() >= 8, qPrintable(QStringLiteral("%1 sections in " OMBREVO_GUIDE_DIR).arg(_guide.size())));
    for (const Section &s : _guide) {
        QVERIFY2(!s.headings.isEmpty() && s.headings.first().startsWith(QStringLiteral("# ")),
                 qPrintable(s.file + QStringLiteral(" does not start with a '# ' heading")));
        // Any code fence counts as an example, whether or not it holds a command.
        QVERIFY2(!s.pictures.isEmpty() || s.text.contains(QStringLiteral("```")),
                 qPrintable(s.file + QStringLiteral(" has neither a picture nor an example")));
    }
}

void TestGuide::picturesAreTheGallerys()
{
    const QDir gallery(QStringLiteral(OMBREVO_GALLERY_DIR));
    // Without this, an empty gallery would fail every picture one by one instead of naming the
    // cause.
    QVERIFY2(!gallery.entryList({QStringLiteral("*.png")}).isEmpty(), "the gallery rendered nothing");
    int named = 0;
    for (const Section &s : _guide) {
        for (const QString &picture : s.pictures) {
            QVERIFY2(gallery.exists(picture), qPrintable(s.file + QStringLiteral(": images/") + picture
                                                          + QStringLiteral(" is not in the gallery's output")));
            ++named;
        }
    }
    // Guards against a picture pattern that matches nothing, which would let the loop pass
    // vacuously.
    QVERIFY(named > 0);
}

void TestGuide::commandsParse()
{
    int checked = 0;
    for (const Section &s : _guide) {
        for (const QStringList &words : s.commands) {
            const QString why = refusal(words);
            QVERIFY2(why.isEmpty(), qPrintable(s.file + QStringLiteral(": ") + words.join(u' ') + QStringLiteral(": ") + why));
            ++checked;
        }
    }
    // Guards against a guide in which no command line was recognised.
    QVERIFY(checked > 0);
}

void TestGuide::coversEveryTabAndCommand()
{
    QStringList headings;
    QSet<QString> shown;
    for (const Section &s : _guide) {
        headings << s.headings;
        for (const QStringList &words : s.commands) {
            if (words.first() != QStringLiteral("ombrevo-cli"))
                continue;
            QStringList args = words.mid(1);
            // A port error is ignored here; commandsParse already reports it.
            takePortOptions(&args);
            try {
                // Lines that fail to parse are skipped, because commandsParse reports those as
                // well.
                shown << CliParse::parse(args).command;
            } catch (const UsageError &) {
            }
        }
    }
    for (const QString &tab : HomePage::tabTitles()) {
        // Case-sensitive substring match against whole heading lines of any level, so "## The
        // Mixer tab" names the tab "Mixer".
        QVERIFY2(!headings.filter(tab).isEmpty(), qPrintable(QStringLiteral("no heading names the tab ") + tab));
    }
    for (const QString &command : CliParse::kCommands) {
        QVERIFY2(shown.contains(command), qPrintable(QStringLiteral("no example of ombrevo-cli ") + command));
    }
}

QTEST_GUILESS_MAIN(TestGuide)
#include "test_guide.moc"
