/*
 * Parses the ombrevo-cli arguments in two stages. parse splits off the global flags, the command
 * name, the positional arguments and the options, checking each option against the command's entry
 * in commandShapes and the multi-value list; it checks only form and counts. checkBusArgs then
 * checks the values given to the bus commands for range and for required combinations. Every
 * failure throws a UsageError whose message names what is accepted.
 */
#include "cli_args.h"

#include "providers/spectrum_scan_file.h"
#include "utils/qm_text.h"

namespace {

// The shape of one command as parse enforces it: the bounds on positional arguments, the options
// taking one value, the options taking none, and the text shown for the positional part in the
// count error.
struct CommandShape {
    int minPositional;
    int maxPositional; // -1 = any number
    QStringList valueOptions;
    QStringList flagOptions;
    QString positionalText;
};

// Options that take one value or more: every argument after them up to the next option.
QStringList multiValueOptions(const QString &command)
{
    // Only coordinate has such options; for any other command the list is empty and every option
    // goes through the single-value and flag checks.
    if (command == QStringLiteral("coordinate"))
        return {QStringLiteral("--fixed"), QStringLiteral("--exclude"), QStringLiteral("--tv")};
    return {};
}

const QMap<QString, CommandShape> &commandShapes()
{
    // Built once, on the first call, as a function-local static. A command missing here is
    // rejected by parse even if it is listed in kCommands.
    static const QMap<QString, CommandShape> map = {
        {QStringLiteral("ports"), {0, 0, {}, {}, QString()}},
        {QStringLiteral("scan"), {0, 0, {}, {}, QString()}},
        {QStringLiteral("info"), {1, 1, {}, {}, QStringLiteral("ADDR")}},
        {QStringLiteral("set"),
         {1, 1,
          {QStringLiteral("--name"), QStringLiteral("--frequency"), QStringLiteral("--group"), QStringLiteral("--channel"),
           QStringLiteral("--squelch"), QStringLiteral("--eq"), QStringLiteral("--mute"), QStringLiteral("--antenna"),
           QStringLiteral("--encryption")},
          {},
          QStringLiteral("ADDR")}},
        {QStringLiteral("monitor"), {1, -1, {QStringLiteral("--seconds")}, {}, QStringLiteral("ADDR...")}},
        {QStringLiteral("watch"),
         {0, -1,
          {QStringLiteral("--seconds"), QStringLiteral("--rf-low"), QStringLiteral("--battery-low"), QStringLiteral("--confirm-ms")},
          {},
          QStringLiteral("[ADDR...]")}},
        {QStringLiteral("sweep"),
         {1, 1, {QStringLiteral("--step"), QStringLiteral("--csv"), QStringLiteral("--format")}, {}, QStringLiteral("ADDR")}},
        {QStringLiteral("analyze"),
         {1, 1, {QStringLiteral("--group")}, {QStringLiteral("--upload"), QStringLiteral("--imd")}, QStringLiteral("ADDR")}},
        {QStringLiteral("rfmon"), {1, 1, {QStringLiteral("--seconds"), QStringLiteral("--csv")}, {}, QStringLiteral("ADDR")}},
        {QStringLiteral("qir"), {1, 1, {}, {}, QStringLiteral("ADDR")}},
        {QStringLiteral("locate"), {1, 1, {}, {}, QStringLiteral("ADDR")}},
        {QStringLiteral("tv"), {2, 2, {}, {}, QStringLiteral("COUNTRY MHZ")}},
        {QStringLiteral("imd"), {1, -1, {}, {}, QStringLiteral("MHZ...")}},
        {QStringLiteral("coordinate"),
         {2, 2,
          {QStringLiteral("--count"), QStringLiteral("--from-scan"), QStringLiteral("--above"),
           QStringLiteral("--backups"), QStringLiteral("--seconds")},
          {},
          QStringLiteral("FROM TO")}},
        {QStringLiteral("record"), {0, -1, {QStringLiteral("--db"), QStringLiteral("--seconds")}, {}, QStringLiteral("[ADDR...]")}},
        {QStringLiteral("history"),
         {0, -1,
          {QStringLiteral("--db"), QStringLiteral("--from"), QStringLiteral("--to"), QStringLiteral("--csv")},
          {QStringLiteral("--events")},
          QStringLiteral("[ADDR...]")}},
        {QStringLiteral("serve"),
         {0, 0, {QStringLiteral("--listen"), QStringLiteral("--token-file")}, {QStringLiteral("--allow-control")}, QString()}},
        {QStringLiteral("report"),
         {0, 0,
          {QStringLiteral("--rack"), QStringLiteral("--pdf"), QStringLiteral("--html"), QStringLiteral("--scan"), QStringLiteral("--tv")},
          {},
          QString()}},
    };
    return map;
}

QString acceptedOptions(const QString &command, const CommandShape &shape)
{
    // Multi-value options are kept outside the shape, so they are merged in here for the error
    // message, each at most once.
    QStringList all = shape.valueOptions + shape.flagOptions;
    for (const QString &o : multiValueOptions(command))
        if (!all.contains(o))
            all << o;
    return all.isEmpty() ? QStringLiteral("none") : all.join(QStringLiteral(", "));
}

} // namespace

bool CliArgs::has(const QString &name) const
{
    // True if the name was given in any form, including a flag stored with an empty value.
    for (const auto &o : options)
        if (o.first == name)
            return true;
    return false;
}

QStringList CliArgs::values(const QString &name) const
{
    QStringList v;
    // Collects the values in argument order, so coordinate --fixed 500 510 --fixed 520 gives 500,
    // 510, 520.
    for (const auto &o : options)
        if (o.first == name)
            v << o.second;
    return v;
}

QString CliArgs::value(const QString &name) const
{
    QString v;
    // Keeps overwriting, so the last occurrence wins: --seconds 5 --seconds 9 gives 9. An absent
    // option gives an empty string.
    for (const auto &o : options)
        if (o.first == name)
            v = o.second;
    return v;
}

namespace CliParse {

// The command list in this text is written by hand, apart from commandShapes and kCommands.
QString usageText()
{
    return QStringLiteral(
        "usage: ombrevo-cli [--port URL]... [--simulate[=RACKFILE]] [--json] [--link-stats] COMMAND [ARGS]\n"
        "commands:\n"
        "  ports                         the ports in the order a scan tries them\n"
        "  scan                          the channels found on the bus\n"
        "  info ADDR                     everything about one channel\n"
        "  set ADDR [--name TEXT] [--frequency MHZ] [--group G --channel C] [--squelch 0..5]\n"
        "           [--eq N] [--mute on|off] [--antenna a|b|diversity] [--encryption on|off]\n"
        "  monitor ADDR... [--seconds S] live levels\n"
        "  watch [ADDR...] [--seconds S] [--rf-low DBUV] [--battery-low BARS] [--confirm-ms MS]\n"
        "                                show-time alerts of the channels named (all found when\n"
        "                                none), one line per alert raised or cleared\n"
        "  sweep ADDR [--step 25|50|100|125] [--csv FILE [--format csv|semicolon|xml]]\n"
        "                                one spectrum sweep; FILE is a scan file in the layout\n"
        "                                given, else by its extension (.xml, .sdb2: xml; others csv)\n"
        "  analyze ADDR --group G [--imd] [--upload]         free channels of a group; with --imd\n"
        "                                only those clear of intermodulation are handed out\n"
        "  rfmon ADDR --seconds S [--csv FILE]               RF level over time\n"
        "  qir ADDR                      infra-red sync of the transmitter\n"
        "  locate ADDR                   location check (the receiver blinks)\n"
        "  tv COUNTRY MHZ                the TV channel of a frequency\n"
        "  imd MHZ...                    every intermodulation conflict among the frequencies\n"
        "                                (no bus; exit status 1 when there is one)\n"
        "  coordinate FROM TO [--count N] [--fixed MHZ...] [--exclude FROM-TO...]\n"
        "             [--tv COUNTRY:CH,...] [--from-scan FILE --above DBM] [--backups N] [--seconds S]\n"
        "                                the largest intermodulation-free plan in FROM..TO MHz (no bus;\n"
        "                                exit status 1 when fewer than --count were found)\n"
        "  record --db FILE [ADDR...] [--seconds S]\n"
        "                                records every reading, alert and change of the channels\n"
        "                                named (all found when none) into a recording until Ctrl-C\n"
        "  history --db FILE [ADDR...] [--from TIME] [--to TIME] [--csv FILE] [--events]\n"
        "                                the readings of a recording as CSV (time in ISO-8601 UTC),\n"
        "                                or its alerts, changes and markers (no bus); TIME is\n"
        "                                ISO-8601 or seconds from the start of the recording\n"
        "  serve [--listen HOST:PORT] [--token-file FILE] [--allow-control]\n"
        "                                the JSON/WebSocket API and the live page (default\n"
        "                                127.0.0.1:8080; another address needs a token) until Ctrl-C\n"
        "  report --rack FILE [--pdf OUT] [--html OUT] [--scan SCANFILE] [--tv COUNTRY]\n"
        "                                the printable plan of the racks and the channels on the\n"
        "                                bus, with the scan file's picture\n");
}

CliArgs parse(const QStringList &args)
{
    CliArgs out;
    int i = 0;
    // Global options before the command.
    for (; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QStringLiteral("--json")) {
            out.json = true;
        } else if (a == QStringLiteral("--link-stats")) {
            out.linkStats = true;
        } else if (a.startsWith(QStringLiteral("-"))) {
            if (a == QStringLiteral("--help") || a == QStringLiteral("-h"))
                throw UsageError{QStringLiteral("help")};
            throw UsageError{QStringLiteral("unknown option %1: accepted before the command are --port URL, "
                                            "--simulate[=RACKFILE], --json and --link-stats")
                                 .arg(QmText::quoted(a))};
        } else {
            break;
        }
    }
    // An empty list, or one holding only global flags, ends here.
    if (i >= args.size())
        throw UsageError{QStringLiteral("no command given: expected one of %1").arg(kCommands.join(QStringLiteral(", ")))};
    out.command = args.at(i++);
    if (!commandShapes().contains(out.command))
        throw UsageError{QStringLiteral("unknown command %1: expected one of %2")
                             .arg(QmText::quoted(out.command), kCommands.join(QStringLiteral(", ")))};
    const CommandShape &shape = commandShapes()[out.command];

    for (; i < args.size(); ++i) {
        const QString &a = args.at(i);
        // The global flags are also accepted after the command, anywhere among its arguments.
        if (a == QStringLiteral("--json")) {
            out.json = true;
            continue;
        }
        if (a == QStringLiteral("--link-stats")) {
            out.linkStats = true;
            continue;
        }
        // Only a double dash marks an option here, so an argument such as -5 after the command is
        // positional.
        if (a.startsWith(QStringLiteral("--"))) {
            QString name = a;
            QString value;
            bool inlineValue = false;
            const qsizetype eq = a.indexOf(QLatin1Char('='));
            // eq > 0 splits --seconds=5 into the name --seconds and the value 5. The value may be
            // empty, as in --name=.
            if (eq > 0) {
                name = a.left(eq);
                value = a.mid(eq + 1);
                inlineValue = true;
            }
            // Multi-value options are checked before the shape, so for coordinate --tv is always
            // taken as multi-value.
            if (multiValueOptions(out.command).contains(name)) {
                if (inlineValue) {
                    out.options.append({name, value});
                } else {
                    if (i + 1 >= args.size() || args.at(i + 1).startsWith(QStringLiteral("--")))
                        throw UsageError{QStringLiteral("%1 needs a value").arg(name)};
                    // Takes every argument up to the next one starting with --. So coordinate
                    // --fixed 500 470 608 swallows all three as --fixed values and then fails the
                    // positional count; positionals must come before such an option.
                    while (i + 1 < args.size() && !args.at(i + 1).startsWith(QStringLiteral("--")))
                        out.options.append({name, args.at(++i)});
                }
            } else if (shape.valueOptions.contains(name)) {
                if (!inlineValue) {
                    if (i + 1 >= args.size())
                        throw UsageError{QStringLiteral("%1 needs a value").arg(name)};
                    // The separate value is taken whatever it starts with, so --rf-low -5 works,
                    // and even --name --json takes --json as the name.
                    value = args.at(++i);
                }
                out.options.append({name, value});
            } else if (shape.flagOptions.contains(name) && !inlineValue) {
                out.options.append({name, QString()});
            } else {
                throw UsageError{QStringLiteral("unknown option %1 for '%2': accepted %3")
                                     .arg(QmText::quoted(name), out.command, acceptedOptions(out.command, shape))};
            }
            continue;
        }
        out.positional << a;
    }
    // A maxPositional of -1 skips the upper bound. For example, tv US 500 has two positionals and
    // passes, while tv US fails with "'tv' takes COUNTRY MHZ; got 1 argument(s)".
    if (out.positional.size() < shape.minPositional
        || (shape.maxPositional >= 0 && out.positional.size() > shape.maxPositional)) {
        throw UsageError{QStringLiteral("'%1' takes %2; got %3 argument(s)")
                             .arg(out.command, shape.positionalText.isEmpty() ? QStringLiteral("no arguments")
                                                                               : shape.positionalText)
                             .arg(out.positional.size())};
    }
    return out;
}

int parseAddress(const QString &text)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    // The size check caps the text at two characters, so 7 and 07 both give 7, while 007 is
    // rejected even though toInt reads it.
    if (!ok || v < 1 || v > 64 || text.size() > 2)
        throw UsageError{QStringLiteral("%1 is not a channel address: accepted 01 to 64").arg(QmText::quoted(text))};
    return v;
}

double parseMhz(const QString &option, const QString &text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    // Rejects text that is not a number, NaN, infinity, zero and negatives, and anything above
    // kMaxMhz.
    if (!ok || !std::isfinite(v) || v <= 0 || v > kMaxMhz)
        throw UsageError{QStringLiteral("%1: %2 is not a frequency: accepted a number of MHz such as 470.125, below %3")
                             .arg(option, QmText::quoted(text))
                             .arg(kMaxMhz)};
    return v;
}

int parseIntInRange(const QString &option, const QString &text, int low, int high)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < low || v > high)
        throw UsageError{QStringLiteral("%1: %2 is not accepted: accepted a whole number from %3 to %4")
                             .arg(option, QmText::quoted(text))
                             .arg(low)
                             .arg(high)};
    return v;
}

double parseSeconds(const QString &option, const QString &text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    // The upper bound is 24 * 3600 = 86400 seconds, inclusive; 0.5 passes, 0 does not.
    if (!ok || !std::isfinite(v) || v <= 0 || v > 24 * 3600)
        throw UsageError{QStringLiteral("%1: %2 is not accepted: accepted a number of seconds above 0, up to a day")
                             .arg(option, QmText::quoted(text))};
    return v;
}

bool parseOnOff(const QString &option, const QString &text)
{
    // An exact, case-sensitive match, so On or 1 is rejected.
    if (text == QStringLiteral("on"))
        return true;
    if (text == QStringLiteral("off"))
        return false;
    throw UsageError{QStringLiteral("%1: %2 is not accepted: accepted on or off").arg(option, QmText::quoted(text))};
}

SetRequest parseSetRequest(const CliArgs &args)
{
    SetRequest r;
    if (args.has(QStringLiteral("--name")))
        r.name = args.value(QStringLiteral("--name"));
    if (args.has(QStringLiteral("--frequency")))
        r.frequency = parseMhz(QStringLiteral("--frequency"), args.value(QStringLiteral("--frequency")));
    // Comparing the two presences rejects one without the other: --group 3 alone throws, while
    // both or neither passes.
    if (args.has(QStringLiteral("--group")) != args.has(QStringLiteral("--channel")))
        throw UsageError{QStringLiteral("--group and --channel go together: give both")};
    if (args.has(QStringLiteral("--group"))) {
        r.group = parseIntInRange(QStringLiteral("--group"), args.value(QStringLiteral("--group")), 1, 99);
        r.channel = parseIntInRange(QStringLiteral("--channel"), args.value(QStringLiteral("--channel")), 1, 99);
    }
    if (args.has(QStringLiteral("--squelch")))
        r.squelch = parseIntInRange(QStringLiteral("--squelch"), args.value(QStringLiteral("--squelch")), 0, 5);
    if (args.has(QStringLiteral("--eq")))
        r.eq = parseIntInRange(QStringLiteral("--eq"), args.value(QStringLiteral("--eq")), 0, 99);
    if (args.has(QStringLiteral("--mute")))
        r.mute = parseOnOff(QStringLiteral("--mute"), args.value(QStringLiteral("--mute")));
    if (args.has(QStringLiteral("--antenna"))) {
        const QString a = args.value(QStringLiteral("--antenna"));
        if (a == QStringLiteral("a"))
            r.antenna = TorvaAntenna::a;
        else if (a == QStringLiteral("b"))
            r.antenna = TorvaAntenna::b;
        else if (a == QStringLiteral("diversity"))
            r.antenna = TorvaAntenna::phase;
        else
            throw UsageError{QStringLiteral("--antenna: %1 is not accepted: accepted a, b or diversity").arg(QmText::quoted(a))};
    }
    if (args.has(QStringLiteral("--encryption")))
        r.encryption = parseOnOff(QStringLiteral("--encryption"), args.value(QStringLiteral("--encryption")));
    // An option given with an empty value, such as --name=, still engages its optional and counts
    // here.
    if (!r.name && !r.frequency && !r.group && !r.squelch && !r.eq && !r.mute && !r.antenna && !r.encryption)
        throw UsageError{QStringLiteral("set needs at least one of --name, --frequency, --group/--channel, --squelch, "
                                        "--eq, --mute, --antenna, --encryption")};
    return r;
}

BusArgs checkBusArgs(const CliArgs &args)
{
    BusArgs out;
    for (const QString &a : args.positional)
        out.addresses << parseAddress(a);
    if (args.command == QStringLiteral("watch")) {
        if (args.has(QStringLiteral("--rf-low"))) {
            bool ok = false;
            const double v = args.value(QStringLiteral("--rf-low")).toDouble(&ok);
            // A fractional threshold such as -2.5 dBuV is accepted. Both bounds, -20 and 120, are
            // inclusive.
            if (!ok || !std::isfinite(v) || v < -20 || v > 120)
                throw UsageError{QStringLiteral("--rf-low: %1 is not accepted: accepted a number of dBuV from -20 to 120")
                                     .arg(QmText::quoted(args.value(QStringLiteral("--rf-low"))))};
            out.alerts.rfLowDbuv = v;
        }
        if (args.has(QStringLiteral("--battery-low")))
            out.alerts.batteryLowBars = parseIntInRange(QStringLiteral("--battery-low"), args.value(QStringLiteral("--battery-low")), 0, 5);
        if (args.has(QStringLiteral("--confirm-ms")))
            out.alerts.confirmMs = parseIntInRange(QStringLiteral("--confirm-ms"), args.value(QStringLiteral("--confirm-ms")), 0, 60000);
    }
    if (args.command == QStringLiteral("record") && !args.has(QStringLiteral("--db")))
        throw UsageError{QStringLiteral("record needs --db FILE (the recording to write or continue)")};
    // For these three commands --seconds is optional; without it, seconds stays 0.
    if ((args.command == QStringLiteral("monitor") || args.command == QStringLiteral("watch")
         || args.command == QStringLiteral("record"))
        && args.has(QStringLiteral("--seconds")))
        out.seconds = parseSeconds(QStringLiteral("--seconds"), args.value(QStringLiteral("--seconds")));
    if (args.command == QStringLiteral("set"))
        parseSetRequest(args);
    if (args.command == QStringLiteral("sweep") && args.has(QStringLiteral("--step"))) {
        const QString step = args.value(QStringLiteral("--step"));
        // Compared as text, so 25.0 or 025 is rejected.
        if (!QStringList{QStringLiteral("25"), QStringLiteral("50"), QStringLiteral("100"), QStringLiteral("125")}.contains(step))
            throw UsageError{QStringLiteral("--step: %1 is not accepted: accepted 25, 50, 100 or 125 (kHz)").arg(QmText::quoted(step))};
    }
    if (args.command == QStringLiteral("sweep") && args.has(QStringLiteral("--format"))) {
        const QString format = args.value(QStringLiteral("--format"));
        // Checked before --csv is looked for, so a bad format name is reported even when --csv is
        // also missing.
        if (!SpectrumScanFile::formatFromName(format))
            throw UsageError{QStringLiteral("--format: %1 is not accepted: accepted csv, semicolon or xml").arg(QmText::quoted(format))};
        if (!args.has(QStringLiteral("--csv")))
            throw UsageError{QStringLiteral("--format goes with --csv FILE (the scan file it lays out)")};
    }
    if (args.command == QStringLiteral("analyze")) {
        if (!args.has(QStringLiteral("--group")))
            throw UsageError{QStringLiteral("analyze needs --group G (a group of the channel's frequency plan)")};
        // The channel's own group count is checked once the bus is seen.
        parseIntInRange(QStringLiteral("--group"), args.value(QStringLiteral("--group")), 1, 255);
    }
    if (args.command == QStringLiteral("report")) {
        if (!args.has(QStringLiteral("--rack")))
            throw UsageError{QStringLiteral("report needs --rack FILE (a rack configuration)")};
        if (!args.has(QStringLiteral("--pdf")) && !args.has(QStringLiteral("--html")))
            throw UsageError{QStringLiteral("report needs --pdf OUT or --html OUT (or both)")};
    }
    if (args.command == QStringLiteral("rfmon")) {
        if (!args.has(QStringLiteral("--seconds")))
            throw UsageError{QStringLiteral("rfmon needs --seconds S (a number of seconds above 0)")};
        // rfmon is not among the commands above, so this is the only place its seconds are read,
        // and here they are required.
        out.seconds = parseSeconds(QStringLiteral("--seconds"), args.value(QStringLiteral("--seconds")));
    }
    return out;
}

} // namespace CliParse
