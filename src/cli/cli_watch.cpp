// ombrevo-cli: watch, the show-time alerts of the channels on the bus.

#include "cli_commands_common.h"
#include "cli_output.h"
#include "cli_session.h"
#include "providers/alert_engine.h"
#include "providers/bus_session.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

namespace CliCommands {

namespace {

// Returns JSON null when the event has no value. Otherwise it scales by ten, rounds half away from
// zero and scales back, so 47.26 becomes 472.6, then 473, then 47.3.
QJsonValue valueJson(const std::optional<double> &value)
{
    if (!value)
        return QJsonValue(QJsonValue::Null);
    // dBuV to a tenth; bars and segments are whole anyway.
    return std::round(*value * 10.0) / 10.0;
}

// The time is always converted to UTC with milliseconds, so the JSON and the text forms carry the
// same timestamp. JSON mode prints one object per event; text mode prints one space-separated
// line.
void printEvent(const AlertEvent &e, bool json)
{
    const QString time = e.time.toUTC().toString(Qt::ISODateWithMs);
    const QString state = e.raised ? QStringLiteral("raised") : QStringLiteral("cleared");
    if (json) {
        CliOut::json(QJsonObject{{QStringLiteral("time"), time},
                                 {QStringLiteral("address"), CliSession::address2(e.address)},
                                 {QStringLiteral("name"), e.name},
                                 {QStringLiteral("alert"), alertKindKey(e.kind)},
                                 {QStringLiteral("state"), state},
                                 {QStringLiteral("value"), valueJson(e.value)}});
        return;
    }
    // Stays empty for channelLost and for any event without a value, so the text line then ends at
    // the state word.
    QString value;
    if (e.value) {
        switch (e.kind) {
        case AlertKind::rfLow:
            value = QStringLiteral("  %1 dBuV").arg(*e.value, 0, 'f', 1);
            break;
        case AlertKind::batteryLow:
            // The int() conversion truncates rather than rounds: a value of 3.9 prints as "3 of 5
            // bars".
            value = QStringLiteral("  %1 of 5 bars").arg(int(*e.value));
            break;
        case AlertKind::audioClip:
            value = QStringLiteral("  audio %1").arg(int(*e.value));
            break;
        case AlertKind::channelLost:
            break;
        }
    }
    CliOut::out(QStringLiteral("%1  %2  %3  %4 %5%6")
                    .arg(time, CliSession::address2(e.address), e.name.isEmpty() ? QStringLiteral("-") : e.name,
                         alertKindKey(e.kind), state, value));
}

} // namespace

// Returns 0 after a full watch and 1 when the channels could not be entered; once the session is
// stopped, finishStopped() decides the result. leaveBus() runs on both paths.
QCoro::Task<int> watch(CliSession &cli, CliArgs args, QList<int> addresses, double seconds, AlertThresholds thresholds)
{
    const bool ready = co_await cli.enterChannels(addresses);
    if (ready) {
        AlertEngine engine(cli.bus);
        engine.setAddresses(addresses);
        engine.setDefaultThresholds(thresholds);
        // The connection below uses this object as its context. It is declared after the engine,
        // so it is destroyed first and the slot is disconnected before the engine goes away.
        QObject context;
        const bool json = args.json;
        // json is copied into the lambda. Events that arrive after the session reports stopped are
        // dropped rather than printed.
        QObject::connect(&engine, &AlertEngine::alertEvent, &context, [&cli, json](const AlertEvent &e) {
            if (!cli.stopped())
                printEvent(e, json);
        });
        // A positive duration is turned into milliseconds, so 2.5 s becomes 2500. Zero or a
        // negative duration asks for the largest qint64 instead.
        co_await cli.sleep(seconds > 0 ? qint64(seconds * 1000) : std::numeric_limits<qint64>::max());
        // Leaving the bus takes every channel offline: that is no alert.
        engine.stop();
    }
    co_await cli.leaveBus();
    // This is checked after leaving the bus, so a stop during the watch still leaves the bus
    // first.
    if (cli.stopped())
        co_return cli.finishStopped();
    co_return ready ? 0 : 1;
}

} // namespace CliCommands
