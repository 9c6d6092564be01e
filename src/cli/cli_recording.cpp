// ombrevo-cli: record (a show recording, headless) and history (its readings and events).

#include "cli_commands_common.h"
#include "cli_output.h"
#include "cli_output_file.h"
#include "cli_session.h"
#include "providers/alert_engine.h"
#include "providers/bus_session.h"
#include "recording/recording_reader.h"
#include "recording/show_recorder.h"
#include "utils/qm_text.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QSaveFile>
#include <QTimeZone>

#include <limits>

namespace CliCommands {

namespace {

// Milliseconds since the epoch as UTC text with milliseconds, such as "1970-01-01T00:00:00.000Z"
// for 0.
QString isoUtc(qint64 utcMs)
{
    return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC).toString(Qt::ISODateWithMs);
}

// Quotes only when needed: a field holding a comma, a quote or a line break is wrapped in quotes
// with each quote doubled, so a"b,c becomes "a""b,c".
QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

std::optional<qint64> parseRecordingTime(const QString &text, qint64 startUtcMs)
{
    // Seconds from the start of the recording ("90", "+90"), or an ISO-8601 date and time (UTC
    // when it names no zone).
    bool ok = false;
    // A number is tried first: "90" and "+90" both give start + 90000 ms, and "1.5" gives start +
    // 1500 ms. A non-finite number falls through to the date forms.
    const double seconds = text.toDouble(&ok);
    if (ok && std::isfinite(seconds))
        return startUtcMs + qint64(seconds * 1000.0);
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODate);
    if (!t.isValid())
        return std::nullopt;
    // A time that names no zone keeps its clock reading but is taken as UTC, not converted from
    // local time.
    if (t.timeSpec() == Qt::LocalTime)
        t.setTimeSpec(Qt::UTC);
    return t.toMSecsSinceEpoch();
}

// Records the channels into the --db file until the time runs out, the command is stopped or the
// recorder ends by itself; the exit code is 1 when entering fails or the recorder ended on its
// own.
QCoro::Task<int> record(CliSession &cli, CliArgs args, QList<int> addresses, double seconds)
{
    // An existing non-empty file must open as a recording; a missing or empty one is taken as new.
    const QString path = args.value(QStringLiteral("--db"));
    // The file first: a file that is not a recording is refused before the bus is touched.
    if (QFileInfo(path).exists() && QFileInfo(path).size() > 0) {
        QString error;
        if (!RecordingReader::open(path, &error)) {
            CliOut::err(QStringLiteral("cannot record into %1: %2").arg(QmText::quoted(path), error));
            co_return 1;
        }
    }
    const bool ready = co_await cli.enterChannels(addresses);
    int code = ready ? 0 : 1;
    if (ready) {
        // When no addresses are given, every address the bus found is recorded.
        const QList<int> recorded = addresses.isEmpty() ? cli.bus.foundAddressList() : addresses;
        AlertEngine alerts(cli.bus);
        alerts.setAddresses(recorded);
        ShowRecorder recorder(cli.bus);
        recorder.setAlertEngine(&alerts);
        recorder.setAddresses(recorded);
        recorder.start(path);
        CliOut::err(QStringLiteral("recording %1 channel(s) into %2").arg(recorded.size()).arg(path));
        QElapsedTimer clock;
        clock.start();
        // Zero or fewer seconds records with no time limit.
        const qint64 totalMs = seconds > 0 ? qint64(seconds * 1000) : std::numeric_limits<qint64>::max();
        while (!cli.stopped() && recorder.isRecording() && clock.elapsed() < totalMs)
            co_await cli.sleep(std::min<qint64>(200, totalMs - clock.elapsed()));
        // Read before stop(): a recorder that is no longer recording here ended by itself, and
        // lastError says why.
        const bool failed = !recorder.isRecording();
        recorder.stop();
        alerts.stop();
        if (failed) {
            CliOut::err(QStringLiteral("recording stopped: ") + recorder.lastError());
            code = 1;
        }
        // The recorder commits what it holds and closes the file when it goes.
    }
    co_await cli.leaveBus();
    if (cli.stopped())
        co_return cli.finishStopped();
    co_return code;
}

// Reads a recording without the bus and writes its readings, or with --events its events, as CSV
// to standard output or the --csv target. Usage mistakes exit with 2; read or write failures exit
// with 1.
QCoro::Task<int> history(CliArgs args)
{
    if (!args.has(QStringLiteral("--db"))) {
        CliOut::err(QStringLiteral("ombrevo-cli: history needs --db FILE (a recording)"));
        co_return 2;
    }
    QList<int> addresses;
    try {
        // Positional arguments are addresses; a bad one exits with 2.
        for (const QString &a : args.positional)
            addresses << CliParse::parseAddress(a);
    } catch (const UsageError &e) {
        CliOut::err(QStringLiteral("ombrevo-cli: ") + e.message);
        co_return 2;
    }
    CliOutputFile csvFile;
    if (!prepareOutput(args, QStringLiteral("--csv"), &csvFile))
        co_return 1;
    QString error;
    std::unique_ptr<RecordingReader> reader = RecordingReader::open(args.value(QStringLiteral("--db")), &error);
    if (!reader) {
        CliOut::err(QStringLiteral("cannot read the recording: ") + error);
        co_return 1;
    }
    const qint64 start = reader->startUtcMs();
    // The default bounds are half the range of qint64, so sums such as t + 3600000 below cannot
    // overflow.
    qint64 from = std::numeric_limits<qint64>::min() / 2, to = std::numeric_limits<qint64>::max() / 2;
    for (const QString &option : {QStringLiteral("--from"), QStringLiteral("--to")}) {
        if (!args.has(option))
            continue;
        // Both forms are stored relative to the start: "--from 90" gives start + 90000, and
        // subtracting start leaves 90000 ms.
        const std::optional<qint64> t = parseRecordingTime(args.value(option), start);
        if (!t) {
            CliOut::err(QStringLiteral("ombrevo-cli: %1: %2 is not accepted: accepted an ISO-8601 date and time "
                                       "(2026-05-01T21:14:00Z) or seconds from the start of the recording")
                            .arg(option, QmText::quoted(args.value(option))));
            co_return 2;
        }
        (option == QStringLiteral("--from") ? from : to) = *t - start;
    }
    const bool events = args.has(QStringLiteral("--events"));
    QMap<int, QString> names;
    QList<int> chosen;
    // Names are kept for every channel; chosen holds the addresses asked for, or every channel's
    // when none were given.
    for (const RecordingReader::Channel &c : reader->channels()) {
        names.insert(c.address, c.name);
        if (addresses.isEmpty() || addresses.contains(c.address))
            chosen << c.address;
    }
    // A regular file is written as it goes through QSaveFile (a long show does not sit in
    // memory) and replaces the target whole at the end; a pipe or a device takes it at the end.
    const bool toFile = args.has(QStringLiteral("--csv"));
    QSaveFile save(csvFile.path());
    // Streaming is used only for a --csv target that is a regular file; a device or pipe opened by
    // prepare gets all the text at the end.
    const bool streamed = toFile && !csvFile.isDirect();
    if (streamed && !save.open(QIODevice::WriteOnly)) {
        CliOut::err(QStringLiteral("cannot write %1: %2").arg(QmText::quoted(csvFile.path()), save.errorString()));
        co_return 1;
    }
    QByteArray text;
    // Without --csv each line goes straight to standard output; otherwise it collects in text.
    auto line = [&](const QString &l) {
        if (!toFile) {
            CliOut::out(l);
            return;
        }
        text += l.toUtf8() + '\n';
        // Past 1 MiB (1048576 bytes), the collected text goes to the QSaveFile and is cleared.
        if (streamed && text.size() > (1 << 20)) {
            save.write(text);
            text.clear();
        }
    };
    if (events) {
        line(QStringLiteral("time,address,name,kind,what,old,new"));
        for (const RecordingReader::Event &e : reader->events(from, to, addresses)) {
            // An event with address 0 leaves the address field empty.
            line(QStringLiteral("%1,%2,%3,%4,%5,%6,%7")
                     .arg(isoUtc(start + e.tMs), e.address ? CliSession::address2(e.address) : QString(),
                          csvField(names.value(e.address)), Recording::eventKindName(e.kind), csvField(e.what),
                          csvField(e.before), csvField(e.after)));
        }
    } else {
        line(QStringLiteral("time,address,name,rf_a_dbuv,rf_b_dbuv,audio,battery,online"));
        // Channel by channel, an hour at a time, so that a long show never sits in memory whole.
        const auto [first, last] = reader->span();
        // Clamped to the recording's span; last + 1 keeps a reading at the last moment inside the
        // half-open windows. With from = 90000 and a span of 0 to 7200000, the windows run 90000
        // to 3690000, then 3690000 to 7200001.
        const qint64 lo = std::max(from, first), hi = std::min(to, last + 1);
        for (int address : chosen) {
            for (qint64 t = lo; t < hi; t += 3600 * 1000) {
                for (const Recording::Sample &s : reader->readings(address, t, std::min(hi, t + 3600 * 1000))) {
                    line(QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8")
                             .arg(isoUtc(start + s.tMs), CliSession::address2(address), csvField(names.value(address)))
                             .arg(s.rfA, 0, 'f', 1)
                             .arg(s.rfB, 0, 'f', 1)
                             .arg(s.audio)
                             .arg(s.battery)
                             .arg(s.online ? 1 : 0));
                }
            }
        }
    }
    // A read error fails the command after everything: QSaveFile is never committed and a direct
    // target is never written, so the --csv target stays as it was, though lines already on
    // standard output remain.
    if (!reader->lastError().isEmpty()) {
        CliOut::err(QStringLiteral("the recording could not be read whole: ") + reader->lastError());
        co_return 1;
    }
    // Writes the rest of the text, then commit puts the whole file in place of the target.
    if (streamed) {
        save.write(text);
        if (!save.commit()) {
            CliOut::err(QStringLiteral("cannot write %1: %2").arg(QmText::quoted(csvFile.path()), save.errorString()));
            co_return 1;
        }
    } else if (toFile && !csvFile.write(text, &error)) {
        CliOut::err(QStringLiteral("cannot write %1: %2").arg(QmText::quoted(csvFile.path()), error));
        co_return 1;
    }
    co_return 0;
}

} // namespace CliCommands
