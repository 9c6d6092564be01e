/*
 * Reads a rack description from JSON into a RackDescription. fromFile bounds and reads a regular
 * file; fromJson parses the document and walks it with a Parser that checks each key against an
 * allowed list and each value against its type and range. The Parser keeps only the first failure
 * in the caller's error text. Parsing goes on after a failure, but any failure makes fromJson
 * answer nullopt. Keys given on a receiver serve as defaults for each of its channels, addresses
 * must be unique, and the channels end sorted by address; demo loads a built-in resource and stops
 * the process if it cannot.
 */
#include "sim_rack.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace OmbrevoSim {

namespace {

// Frequencies are kept in MHz; the wire counts 25 kHz steps.
bool onRaster(double mhz)
{
    // There are 40 steps per MHz: 470.125 MHz gives exactly 18805 steps, while 470.13 gives
    // 18805.2 and is off the raster. The 1e-6 tolerance absorbs the binary rounding of decimal
    // MHz.
    const double steps = mhz * 40.0;
    return std::abs(steps - std::round(steps)) < 1e-6;
}

// Rounds to the nearest 25 kHz step, for example 470.13 to 470.125.
double snapToRaster(double mhz) { return std::round(mhz * 40.0) / 40.0; }

// Validates while reading. Every check still runs after a failure, but only the first message
// reaches the caller.
class Parser {
public:
    explicit Parser(QString *error) : _error(error) {}

    bool failed() const { return _failed; }

    void fail(const QString &where, const QString &what)
    {
        // Only the first failure is reported; later calls change nothing.
        if (_failed)
            return;
        _failed = true;
        if (_error)
            *_error = where.isEmpty() ? what : where + QStringLiteral(": ") + what;
    }

    // Each key of o missing from allowed fails. Keys that are absent are not checked here.
    void checkKeys(const QJsonObject &o, const QString &where, const QStringList &allowed)
    {
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!allowed.contains(it.key()))
                fail(where, QStringLiteral("unknown key \"%1\"").arg(it.key()));
        }
    }

    double number(const QJsonObject &o, const QString &key, const QString &where, double fallback,
                  double min, double max)
    {
        // An absent key gives the fallback without a range check, so a fallback may lie outside
        // min..max.
        if (!o.contains(key))
            return fallback;
        const QJsonValue v = o.value(key);
        if (!v.isDouble()) {
            fail(where, QStringLiteral("\"%1\" must be a number").arg(key));
            return fallback;
        }
        const double d = v.toDouble();
        // An out-of-range number is reported but still returned; fromJson then refuses the whole
        // description.
        if (d < min || d > max)
            fail(where, QStringLiteral("\"%1\" must be within %2 to %3").arg(key).arg(min).arg(max));
        return d;
    }

    int integer(const QJsonObject &o, const QString &key, const QString &where, int fallback, int min,
                int max)
    {
        // An absent key passes the fallback through number() unchanged, so it comes back whole.
        const double d = number(o, key, where, fallback, min, max);
        // For example, 2.5 fails here, while 3.0 passes and becomes 3.
        if (d != std::floor(d))
            fail(where, QStringLiteral("\"%1\" must be a whole number").arg(key));
        // A refused value is never converted: beyond int's range the conversion is undefined.
        if (!(d >= min && d <= max) || d != std::floor(d))
            return fallback;
        return int(d);
    }

    bool boolean(const QJsonObject &o, const QString &key, const QString &where, bool fallback)
    {
        if (!o.contains(key))
            return fallback;
        // A value of the wrong type is reported, and toBool then answers the fallback.
        if (!o.value(key).isBool())
            fail(where, QStringLiteral("\"%1\" must be true or false").arg(key));
        return o.value(key).toBool(fallback);
    }

    QString text(const QJsonObject &o, const QString &key, const QString &where, const QString &fallback)
    {
        if (!o.contains(key))
            return fallback;
        if (!o.value(key).isString())
            fail(where, QStringLiteral("\"%1\" must be a string").arg(key));
        // A value of the wrong type is reported, and toString then answers the fallback.
        return o.value(key).toString(fallback);
    }

    // A nested object; absent gives an empty one, any other type is refused.
    QJsonObject object(const QJsonObject &o, const QString &key, const QString &where)
    {
        if (!o.contains(key))
            return QJsonObject();
        const QJsonValue v = o.value(key);
        if (!v.isObject())
            fail(where, QStringLiteral("\"%1\" must be an object").arg(key));
        // A non-object yields an empty object, so key checks on it find nothing more to refuse.
        return v.toObject();
    }

    // A nested array; absent gives an empty one, any other type is refused.
    QJsonArray array(const QJsonObject &o, const QString &key, const QString &where)
    {
        if (!o.contains(key))
            return QJsonArray();
        const QJsonValue v = o.value(key);
        if (!v.isArray())
            fail(where, QStringLiteral("\"%1\" must be an array").arg(key));
        // A non-array yields an empty array, so loops over it do nothing.
        return v.toArray();
    }

    // An element of an array that must be an object.
    QJsonObject element(const QJsonValue &v, const QString &where)
    {
        if (!v.isObject())
            fail(where, QStringLiteral("must be an object"));
        // A non-object element yields an empty object, which then fails any required-key check.
        return v.toObject();
    }

    // A number of a pair as an int, held to int's range so that the range checks that follow
    // refuse what lies beyond it (converting such a value as it is would be undefined).
    static int clampedInt(double d)
    {
        // NaN becomes 0. For example, 1e12 becomes INT_MAX, which every 0..255 check that follows
        // refuses.
        return d != d ? 0 : int(std::clamp(d, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
    }

    // [a, b] of numbers.
    bool pair(const QJsonObject &o, const QString &key, const QString &where, double *a, double *b)
    {
        if (!o.contains(key))
            return false;
        const QJsonArray arr = o.value(key).toArray();
        // Exactly two numbers are accepted. [40] or [40, "x"] fail and leave *a and *b untouched,
        // so the caller's defaults stay.
        if (!o.value(key).isArray() || arr.size() != 2 || !arr[0].isDouble() || !arr[1].isDouble()) {
            fail(where, QStringLiteral("\"%1\" must be an array of two numbers").arg(key));
            return false;
        }
        *a = arr[0].toDouble();
        *b = arr[1].toDouble();
        return true;
    }

    Faults faults(const QJsonObject &o, const QString &where)
    {
        // Defaults here are one chunk with a 5 ms gap, and nothing dropped, delayed or silenced.
        Faults f;
        checkKeys(o, where, {"dropProbability", "dropNext", "noise", "splitChunks", "splitGapMs",
                             "answerAs", "lateMs", "lateOncePrefix", "lateOnceMs", "lateChance", "lateChanceMs", "silent", "disconnectAfterFrames"});
        f.dropProbability = number(o, "dropProbability", where, 0, 0, 1);
        f.dropNext = integer(o, "dropNext", where, 0, 0, 1000000);
        f.noise = text(o, "noise", where, QString()).toLatin1();
        f.splitChunks = integer(o, "splitChunks", where, 1, 1, 64);
        f.splitGapMs = integer(o, "splitGapMs", where, 5, 0, 60000);
        f.answerAs = integer(o, "answerAs", where, 0, 0, 99);
        f.lateMs = integer(o, "lateMs", where, 0, 0, 600000);
        f.lateOncePrefix = text(o, "lateOncePrefix", where, QString()).toLatin1();
        f.lateOnceMs = integer(o, "lateOnceMs", where, 0, 0, 600000);
        f.lateChance = number(o, "lateChance", where, 0, 0, 1);
        f.lateChanceMs = integer(o, "lateChanceMs", where, 0, 0, 600000);
        f.silent = boolean(o, "silent", where, false);
        f.disconnectAfterFrames = integer(o, "disconnectAfterFrames", where, 0, 0, 100000000);
        return f;
    }

    // Steps are read in file order until a failure, then sorted by time. stable_sort keeps steps
    // with the same "at" in their file order.
    Script script(const QJsonObject &o, const QString &where)
    {
        Script out;
        checkKeys(o, where, {"repeat", "steps"});
        // A repeat of 0 switches off the check that each step lies below repeat.
        out.repeatSeconds = number(o, "repeat", where, 0, 0, 86400);
        const QJsonArray steps = array(o, "steps", where);
        for (int i = 0; i < steps.size() && !_failed; ++i) {
            const QString sw = where + QStringLiteral(" step %1").arg(i + 1);
            const QJsonObject so = element(steps[i], sw);
            checkKeys(so, sw, {"at", "on", "rf", "rfA", "rfB", "audio", "battery", "silent"});
            // A missing "at" is reported, and number() then gives 0.
            if (!so.contains("at"))
                fail(sw, QStringLiteral("\"at\" (seconds from the first level reading) is missing"));
            ScriptStep step;
            step.atSeconds = number(so, "at", sw, 0, 0, 86400);
            if (so.contains("on"))
                step.on = boolean(so, "on", sw, true);
            // Only present keys touch the step. "rf" sets both antennas and "rfA"/"rfB" after it
            // override one side, so {rf: 30, rfB: 20} gives A 30 and B 20.
            if (so.contains("rf"))
                step.rfDbuvA = step.rfDbuvB = number(so, "rf", sw, 0, -50, 120);
            if (so.contains("rfA"))
                step.rfDbuvA = number(so, "rfA", sw, 0, -50, 120);
            if (so.contains("rfB"))
                step.rfDbuvB = number(so, "rfB", sw, 0, -50, 120);
            if (so.contains("audio"))
                step.audio = integer(so, "audio", sw, 0, 0, 6);
            if (so.contains("battery"))
                step.battery = integer(so, "battery", sw, 0, 0, 5);
            if (so.contains("silent"))
                step.silent = boolean(so, "silent", sw, false);
            // With repeat 60, a step at 60 fails while one at 59.9 is accepted.
            if (out.repeatSeconds > 0 && step.atSeconds >= out.repeatSeconds)
                fail(sw, QStringLiteral("\"at\" must be below \"repeat\""));
            out.steps << step;
        }
        std::stable_sort(out.steps.begin(), out.steps.end(),
                         [](const ScriptStep &a, const ScriptStep &b) { return a.atSeconds < b.atSeconds; });
        return out;
    }

    // The rack's scripted failures. Addresses are checked against the rack once it is read.
    BusScript busScript(const QJsonObject &o, const QString &where)
    {
        BusScript out;
        checkKeys(o, where, {"repeat", "steps"});
        out.repeatSeconds = number(o, "repeat", where, 0, 0, 86400);
        const QJsonArray steps = array(o, "steps", where);
        // Stops reading steps at the first failure.
        for (int i = 0; i < steps.size() && !_failed; ++i) {
            const QString sw = where + QStringLiteral(" step %1").arg(i + 1);
            const QJsonObject so = element(steps[i], sw);
            checkKeys(so, sw, {"at", "outage", "powerCycle", "off"});
            if (!so.contains("at"))
                fail(sw, QStringLiteral("\"at\" (seconds from the first level reading) is missing"));
            // Exactly one of "outage" and "powerCycle" is allowed: both or neither fails.
            if (so.contains("outage") == so.contains("powerCycle"))
                fail(sw, QStringLiteral("a step holds either \"outage\" or \"powerCycle\""));
            if (so.contains("off") && !so.contains("powerCycle"))
                fail(sw, QStringLiteral("\"off\" belongs to a \"powerCycle\" step"));
            BusEvent event;
            event.atSeconds = number(so, "at", sw, 0, 0, 86400);
            if (so.contains("outage")) {
                // The 0.001 s minimum refuses a zero-length outage.
                event.outageSeconds = number(so, "outage", sw, 0, 0.001, 3600);
            } else {
                // The address is checked against the channels near the end of fromJson, because
                // receivers are read after the script.
                event.powerCycleAddress = integer(so, "powerCycle", sw, 0, 1, 64);
                event.offSeconds = number(so, "off", sw, 0, 0, 3600);
            }
            if (out.repeatSeconds > 0 && event.atSeconds >= out.repeatSeconds)
                fail(sw, QStringLiteral("\"at\" must be below \"repeat\""));
            out.events << event;
        }
        std::stable_sort(out.events.begin(), out.events.end(),
                         [](const BusEvent &a, const BusEvent &b) { return a.atSeconds < b.atSeconds; });
        return out;
    }

    // Takes either an explicit list of MHz or first/spacing/count expanded. For example, {first:
    // 470, spacing: 0.2, count: 3} gives 470, 470.2 and 470.4. The caller checks each result for
    // raster and range.
    QList<double> group(const QJsonValue &v, const QString &where)
    {
        QList<double> out;
        if (v.isArray()) {
            for (const QJsonValue &f : v.toArray()) {
                if (!f.isDouble()) {
                    // Returns the presets read so far, possibly none, which the caller then
                    // refuses as a group size.
                    fail(where, QStringLiteral("a preset frequency must be a number"));
                    return out;
                }
                out << f.toDouble();
            }
        } else if (v.isObject()) {
            const QJsonObject o = v.toObject();
            checkKeys(o, where, {"first", "spacing", "count"});
            const double first = number(o, "first", where, 0, 0, 2000);
            const double spacing = number(o, "spacing", where, 0, 0.025, 1000);
            const int count = integer(o, "count", where, 0, 1, 98);
            // A spacing of 0.2 is 8 steps and passes; 0.03 is 1.2 steps and fails.
            if (!onRaster(spacing))
                fail(where, QStringLiteral("\"spacing\" must be a multiple of 25 kHz"));
            // Snapping removes the sum's floating error and also moves an off-raster first onto
            // the raster: 470.01 is 18800.4 steps, which becomes 470.0.
            for (int i = 0; i < count; ++i)
                out << snapToRaster(first + i * spacing);
        } else {
            fail(where, QStringLiteral("a group must be an array of MHz or {first, spacing, count}"));
        }
        return out;
    }

    // Reads one channel from the merged receiver and channel keys. The model is read first because
    // the modelText and calibration defaults depend on it.
    SimChannel channel(const QJsonObject &o, const QString &where)
    {
        static const QStringList keys = {
            "address", "model", "modelText", "firmware", "vta", "vtb", "range", "plan", "group",
            "channel", "frequency", "name", "mute", "encryption", "locked", "squelch", "eq",
            "antenna", "needsRemote", "transmitter", "faults", "script"};
        checkKeys(o, where, keys);
        SimChannel ch;
        if (!o.contains("address"))
            fail(where, QStringLiteral("\"address\" is missing"));
        // A missing address is reported, and the fallback 0 is kept.
        ch.address = integer(o, "address", where, 0, 1, 64);

        const QString model = text(o, "model", where, QStringLiteral("qir8"));
        if (model == QLatin1String("qir8"))
            ch.model = Model::qir8;
        else if (model == QLatin1String("qir7"))
            ch.model = Model::qir7;
        else
            fail(where, QStringLiteral("\"model\" must be \"qir7\" or \"qir8\""));
        // qir8 defaults to modelText 810 and calibration 40..200 on both antennas; qir7 defaults
        // to 720, A 50..210 and B 40..180.
        const bool digital = ch.model == Model::qir8;

        ch.modelText = text(o, "modelText", where, digital ? QStringLiteral("810") : QStringLiteral("720"));
        if (ch.modelText.size() != 3 || ch.modelText.toLatin1().size() != 3)
            fail(where, QStringLiteral("\"modelText\" must be 3 characters"));
        ch.firmware = text(o, "firmware", where, QStringLiteral("2.05"));
        // Only the length 4 and a dot in second place are checked, so "2.05" passes and "10.5"
        // fails.
        if (ch.firmware.size() != 4 || ch.firmware[1] != QLatin1Char('.'))
            fail(where, QStringLiteral("\"firmware\" must look like \"2.05\""));

        double lo, hi;
        ch.vtaLow = digital ? 40 : 50;
        ch.vtaHigh = digital ? 200 : 210;
        ch.vtbLow = 40;
        ch.vtbHigh = digital ? 200 : 180;
        if (pair(o, "vta", where, &lo, &hi)) {
            ch.vtaLow = clampedInt(lo);
            ch.vtaHigh = clampedInt(hi);
        }
        if (pair(o, "vtb", where, &lo, &hi)) {
            ch.vtbLow = clampedInt(lo);
            ch.vtbHigh = clampedInt(hi);
        }
        // Checked after clampedInt, so a huge value arrives as INT_MAX and is refused here.
        for (int v : {ch.vtaLow, ch.vtaHigh, ch.vtbLow, ch.vtbHigh}) {
            if (v < 0 || v > 255)
                fail(where, QStringLiteral("calibration points must be within 0 to 255"));
        }

        // Without "range", the SimChannel's own start and end stay and still go through the check
        // below.
        if (pair(o, "range", where, &lo, &hi)) {
            ch.startFrequency = lo;
            ch.endFrequency = hi;
        }
        // For example, [470, 470] fails start < end, and an end above 1600 fails too.
        if (!onRaster(ch.startFrequency) || !onRaster(ch.endFrequency) || ch.startFrequency <= 0
            || ch.endFrequency <= ch.startFrequency || ch.endFrequency > 1600)
            fail(where, QStringLiteral("\"range\" must be [start, end] on the 25 kHz raster, start < end"));

        if (o.contains("plan")) {
            const QJsonArray plan = o.value("plan").toArray();
            // A non-array plan, which toArray reads as empty, is refused here, as are more than 16
            // groups.
            if (!o.value("plan").isArray() || plan.size() > 16)
                fail(where, QStringLiteral("\"plan\" must be an array of up to 16 groups"));
            for (int g = 0; g < plan.size(); ++g) {
                const QString gw = where + QStringLiteral(" group %1").arg(g + 1);
                const QList<double> presets = group(plan[g], gw);
                // An empty group, including an explicit list that stopped at a bad element, is
                // refused.
                if (presets.isEmpty() || presets.size() > 98)
                    fail(gw, QStringLiteral("a group holds 1 to 98 presets"));
                for (double f : presets) {
                    // The 1e-9 tolerance lets a preset exactly on a range edge pass despite
                    // rounding.
                    if (!onRaster(f) || f < ch.startFrequency - 1e-9 || f > ch.endFrequency + 1e-9)
                        fail(gw, QStringLiteral("preset %1 MHz is off the raster or outside the range")
                                     .arg(f, 0, 'f', 3));
                }
                ch.groups << presets;
            }
        }

        // Defaults to group 1 channel 1; 0 is accepted for both here.
        ch.group = integer(o, "group", where, 1, 0, 16);
        ch.channel = integer(o, "channel", where, 1, 0, 98);
        // An explicit frequency overrides the preset and marks the channel user defined. Without
        // one, the preset at group/channel must exist, and an answer of 0 or below is refused.
        if (o.contains("frequency")) {
            ch.frequency = number(o, "frequency", where, 0, 0, 2000);
            ch.userDefinedFrequency = true;
            if (!onRaster(ch.frequency) || ch.frequency < ch.startFrequency - 1e-9
                || ch.frequency > ch.endFrequency + 1e-9)
                fail(where, QStringLiteral("\"frequency\" must be on the raster inside the range"));
        } else {
            ch.frequency = ch.presetFrequency(ch.group, ch.channel);
            if (ch.frequency <= 0)
                fail(where, QStringLiteral("group %1 channel %2 is not in the plan").arg(ch.group).arg(ch.channel));
        }

        // The default name pads the address to two digits, so address 5 gives "CH 05".
        ch.name = text(o, "name", where, QStringLiteral("CH %1").arg(ch.address, 2, 10, QLatin1Char('0')));
        if (ch.name.size() > 6 || ch.name.toLatin1().size() != ch.name.size())
            fail(where, QStringLiteral("\"name\" holds up to 6 characters"));
        ch.mute = boolean(o, "mute", where, false);
        ch.encryption = boolean(o, "encryption", where, false);
        ch.locked = boolean(o, "locked", where, false);
        if (pair(o, "squelch", where, &lo, &hi)) {
            ch.squelchLevel = clampedInt(lo);
            ch.squelchMax = clampedInt(hi);
        }
        // For example, [5, 10] passes, and [12, 10] fails because the level exceeds the max.
        if (ch.squelchMax < 1 || ch.squelchMax > 99 || ch.squelchLevel < 0 || ch.squelchLevel > ch.squelchMax)
            fail(where, QStringLiteral("\"squelch\" must be [level, max] with 0 <= level <= max <= 99"));
        if (pair(o, "eq", where, &lo, &hi)) {
            ch.eqLevel = clampedInt(lo);
            ch.eqMax = clampedInt(hi);
        }
        // Like squelch, but the max may be 0 and is at most 29, so [0, 0] passes.
        if (ch.eqMax < 0 || ch.eqMax > 29 || ch.eqLevel < 0 || ch.eqLevel > ch.eqMax)
            fail(where, QStringLiteral("\"eq\" must be [level, max] with 0 <= level <= max <= 29"));
        // The antenna defaults to "phase"; any other text than a, b or phase fails.
        const QString antenna = text(o, "antenna", where, QStringLiteral("phase"));
        if (antenna == QLatin1String("a"))
            ch.antenna = Antenna::a;
        else if (antenna == QLatin1String("b"))
            ch.antenna = Antenna::b;
        else if (antenna == QLatin1String("phase"))
            ch.antenna = Antenna::phase;
        else
            fail(where, QStringLiteral("\"antenna\" must be \"a\", \"b\" or \"phase\""));
        ch.needsRemote = boolean(o, "needsRemote", where, true);

        // An absent transmitter gives all defaults: on, at the channel's frequency, 40 dBµV on
        // both antennas, 200 kHz wide, audio 4 and battery 5.
        const QJsonObject tx = object(o, "transmitter", where);
        const QString tw = where + QStringLiteral(" transmitter");
        checkKeys(tx, tw, {"on", "frequency", "rfA", "rfB", "width", "audio", "battery"});
        ch.transmitter.on = boolean(tx, "on", tw, true);
        // Reads after the channel's frequency so that the default follows it.
        ch.transmitter.frequency = number(tx, "frequency", tw, ch.frequency, 0, 2000);
        ch.transmitter.rfDbuvA = number(tx, "rfA", tw, 40, -50, 120);
        // rfB defaults to the rfA just read, so giving only rfA sets both antennas.
        ch.transmitter.rfDbuvB = number(tx, "rfB", tw, ch.transmitter.rfDbuvA, -50, 120);
        ch.transmitter.widthKHz = number(tx, "width", tw, 200, 25, 10000);
        ch.transmitter.audio = integer(tx, "audio", tw, 4, 0, 6);
        ch.transmitter.battery = integer(tx, "battery", tw, 5, 0, 5);

        // Absent faults or script objects pass through as empty objects and yield their defaults.
        ch.faults = faults(object(o, "faults", where), where + QStringLiteral(" faults"));
        ch.script = script(object(o, "script", where), where + QStringLiteral(" script"));
        return ch;
    }

private:
    // Not owned and may be null; failures are then only remembered in _failed.
    QString *_error;
    bool _failed = false;
};

} // namespace

std::optional<RackDescription> RackDescription::fromJson(const QByteArray &json, QString *error)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    // A syntax error reports its byte offset. A valid document that is not an object, such as an
    // array, is refused.
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        if (error)
            *error = pe.error != QJsonParseError::NoError
                ? QStringLiteral("not valid JSON at offset %1: %2").arg(pe.offset).arg(pe.errorString())
                : QStringLiteral("a rack description is a JSON object");
        return std::nullopt;
    }
    const QJsonObject root = doc.object();
    // From here on, every error goes through the parser, which keeps only the first.
    Parser p(error);
    RackDescription rack;
    p.checkKeys(root, QString(), {"name", "seed", "timing", "environment", "faults", "script", "receivers"});
    rack.name = p.text(root, "name", QString(), QStringLiteral("Rack"));
    // Held to the range (a refused seed is reported, not converted).
    rack.seed = quint32(std::clamp(p.number(root, "seed", QString(), 1, 0, 4294967295.0), 0.0, 4294967295.0));

    const QJsonObject t = p.object(root, "timing", QString());
    p.checkKeys(t, "timing", {"processingMs", "frequencyWriteMs", "groupChannelWriteMs", "eepromWriteMs",
                              "syncBusyMs", "baud", "bitsPerByte", "delayScale"});
    // Each timing value defaults to what a default RackDescription already holds.
    rack.timing.processingMs = p.number(t, "processingMs", "timing", rack.timing.processingMs, 0, 10000);
    rack.timing.frequencyWriteMs = p.number(t, "frequencyWriteMs", "timing", rack.timing.frequencyWriteMs, 0, 10000);
    rack.timing.groupChannelWriteMs =
        p.number(t, "groupChannelWriteMs", "timing", rack.timing.groupChannelWriteMs, 0, 10000);
    rack.timing.eepromWriteMs = p.number(t, "eepromWriteMs", "timing", rack.timing.eepromWriteMs, 0, 10000);
    rack.timing.syncBusyMs = p.number(t, "syncBusyMs", "timing", rack.timing.syncBusyMs, 0, 600000);
    rack.timing.baud = p.integer(t, "baud", "timing", rack.timing.baud, 300, 10000000);
    rack.timing.bitsPerByte = p.integer(t, "bitsPerByte", "timing", rack.timing.bitsPerByte, 7, 12);
    // The limit matches the clamp in SimBus::setDelayScale.
    rack.timing.delayScale = p.number(t, "delayScale", "timing", rack.timing.delayScale, 0, kMaxDelayScale);

    const QJsonObject env = p.object(root, "environment", QString());
    p.checkKeys(env, "environment", {"noiseFloor", "ripple", "jitter", "carriers", "tv"});
    // Environment defaults are noise floor 3, ripple 1.5 and jitter 0.
    rack.environment.noiseFloor = p.number(env, "noiseFloor", "environment", 3.0, -100, 120);
    rack.environment.ripple = p.number(env, "ripple", "environment", 1.5, 0, 20);
    rack.environment.jitter = p.number(env, "jitter", "environment", 0.0, 0, 20);
    const QJsonArray carriers = p.array(env, "carriers", "environment");
    for (int i = 0; i < carriers.size(); ++i) {
        const QString w = QStringLiteral("carrier %1").arg(i + 1);
        const QJsonObject c = p.element(carriers[i], w);
        p.checkKeys(c, w, {"frequency", "level", "levelB", "width", "label"});
        Carrier carrier;
        carrier.frequency = p.number(c, "frequency", w, 0, 0, 2000);
        carrier.levelA = p.number(c, "level", w, 30, -50, 120);
        // levelB defaults to level, so one level serves both antennas.
        carrier.levelB = p.number(c, "levelB", w, carrier.levelA, -50, 120);
        carrier.widthKHz = p.number(c, "width", w, 200, 25, 10000);
        carrier.label = p.text(c, "label", w, QString());
        rack.environment.carriers << carrier;
    }
    const QJsonArray tvs = p.array(env, "tv", "environment");
    for (int i = 0; i < tvs.size(); ++i) {
        const QString w = QStringLiteral("tv %1").arg(i + 1);
        const QJsonObject c = p.element(tvs[i], w);
        p.checkKeys(c, w, {"start", "width", "level", "label"});
        TvTransmitter tv;
        tv.start = p.number(c, "start", w, 0, 0, 2000);
        // number() bounds the width to 6..8, and the check below refuses fractions such as 7.5.
        tv.width = p.number(c, "width", w, 8, 6, 8);
        if (tv.width != 6 && tv.width != 7 && tv.width != 8)
            p.fail(w, QStringLiteral("\"width\" must be 6, 7 or 8 MHz"));
        tv.level = p.number(c, "level", w, 35, -50, 120);
        tv.label = p.text(c, "label", w, QString());
        rack.environment.tv << tv;
    }

    // Bus-wide faults use the same format and defaults as a channel's faults.
    rack.busFaults = p.faults(p.object(root, "faults", QString()), "faults");
    // Read before the receivers; its powerCycle addresses are checked after them.
    rack.script = p.busScript(p.object(root, "script", QString()), "script");

    const QJsonArray receivers = p.array(root, "receivers", QString());
    QSet<int> used;
    // Stops at the first failure, including one from an earlier section.
    for (int r = 0; r < receivers.size() && !p.failed(); ++r) {
        const QString rw = QStringLiteral("receiver %1").arg(r + 1);
        const QJsonObject rx = p.element(receivers[r], rw);
        const QJsonArray chans = p.array(rx, "channels", rw);
        if (p.failed())
            break;
        // Only 1, 2 or 4 channels are accepted, so 3 fails.
        if (chans.size() != 1 && chans.size() != 2 && chans.size() != 4) {
            p.fail(rw, QStringLiteral("a receiver has 1, 2 or 4 channels"));
            break;
        }
        // Default names count from 1: the first receiver is "RX-1".
        rack.receiverNames << p.text(rx, "name", rw, QStringLiteral("RX-%1").arg(r + 1));
        // Every receiver key except name and channels is a default for its channels, and a
        // channel's own keys replace it. With {model: qir7, channels: [{address: 1}, {address: 2,
        // model: qir8}]}, channel 1 is qir7 and channel 2 is qir8.
        QJsonObject defaults = rx;
        defaults.remove("name");
        defaults.remove("channels");
        for (int c = 0; c < chans.size(); ++c) {
            QJsonObject merged = defaults;
            const QJsonObject own = p.element(chans[c], rw + QStringLiteral(" channel %1").arg(c + 1));
            for (auto it = own.begin(); it != own.end(); ++it)
                merged.insert(it.key(), it.value());
            SimChannel ch = p.channel(merged, rw + QStringLiteral(" channel %1").arg(c + 1));
            // The receiver's index counts from 0, in file order.
            ch.receiver = r;
            // Only checked while nothing has failed, so a failed channel's fallback address is not
            // compared.
            if (!p.failed() && used.contains(ch.address))
                p.fail(rw, QStringLiteral("address %1 is used twice").arg(ch.address));
            used.insert(ch.address);
            rack.channels << ch;
        }
    }
    // Steps whose address is 0 or below are skipped; the rest must name a channel read above.
    for (int i = 0; i < rack.script.events.size() && !p.failed(); ++i) {
        const int address = rack.script.events[i].powerCycleAddress;
        if (address > 0 && !used.contains(address))
            p.fail(QStringLiteral("script"), QStringLiteral("\"powerCycle\": no channel has address %1").arg(address));
    }
    if (p.failed())
        return std::nullopt;
    // Sorted by address, so channelAt and callers see ascending order whatever the receivers'
    // order.
    std::sort(rack.channels.begin(), rack.channels.end(),
              [](const SimChannel &a, const SimChannel &b) { return a.address < b.address; });
    return rack;
}

std::optional<RackDescription> RackDescription::fromFile(const QString &path, QString *error)
{
    auto refuse = [&](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // A device or a FIFO could block the open or never end; only regular files are read.
    const QFileInfo info(path);
    if (!info.exists())
        return refuse(QStringLiteral("cannot read %1: no such file").arg(path));
    if (!info.isFile())
        return refuse(QStringLiteral("cannot read %1: not a regular file").arg(path));
    // kMaxFileBytes >> 20 expresses the limit in MiB for the message.
    if (info.size() > kMaxFileBytes)
        return refuse(QStringLiteral("cannot read %1: larger than %2 MiB").arg(path).arg(kMaxFileBytes >> 20));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
    // The file may have grown since it was looked at.
    const QByteArray bytes = f.read(kMaxFileBytes + 1);
    // Reading one byte beyond the limit distinguishes a grown file from one exactly at the limit.
    if (bytes.size() > kMaxFileBytes)
        return refuse(QStringLiteral("cannot read %1: larger than %2 MiB").arg(path).arg(kMaxFileBytes >> 20));
    QString inner;
    auto rack = fromJson(bytes, &inner);
    // The path is put in front of the JSON error text.
    if (!rack && error)
        *error = path + QStringLiteral(": ") + inner;
    return rack;
}

QByteArray RackDescription::demoJson()
{
    // The path names a Qt resource; without it the process stops with qFatal.
    QFile f(QStringLiteral(":/sim/racks/demo.json"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("the demo rack resource is missing from ombrevo_sim");
    return f.readAll();
}

// Parses the built-in JSON on each call. Because a failure stops the process, callers always get a
// rack.
RackDescription RackDescription::demo()
{
    QString error;
    auto rack = fromJson(demoJson(), &error);
    if (!rack)
        qFatal("the demo rack does not load: %s", qPrintable(error));
    return *rack;
}

// A linear search. The pointer points into channels and stays valid only while that list is
// unchanged; it is nullptr when no channel has the address.
const SimChannel *RackDescription::channelAt(int address) const
{
    for (const SimChannel &ch : channels) {
        if (ch.address == address)
            return &ch;
    }
    return nullptr;
}

} // namespace OmbrevoSim
