/*
 * Simulates a bus of receivers that a console drives with carriage-return-terminated frames.
 * receive() splits the bytes into frames, handleFrame() and handleChannelFrame() decode and apply
 * them to a working copy of the rack, and answer() turns each reply into "$", two address digits,
 * data and CR. Each reply gets a due time from the baud rate, processing time, faults and
 * lateness, and waits in a queue sorted by that time until flushDue() emits it through transmit.
 * Level reads add up, in power terms, the noise floor, the TV transmitters, the carriers and the
 * channels' own transmitters. Scripts per channel, a bus failure script of outages and power
 * cycles, stored settings and the infra-red sync change the channels over time. Generation
 * counters make stale timers do nothing, and a random generator seeded from the rack makes every
 * random fault and jitter repeat for the same rack.
 */
#include "sim_bus.h"

#include "sim_deadline_timer.h"
#include "sim_levels.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace OmbrevoSim {

namespace {

constexpr char kCr = '\r';

// There are 40 steps per MHz: 470.5 MHz is 18820 steps, or 0x4984 on the wire, and mhzOf(18820)
// gives 470.5 back.
int stepsOf(double mhz) { return int(std::lround(mhz * 40.0)); } // 25 kHz steps
double mhzOf(int steps) { return steps * 25 / 1000.0; }

// hex2 and hex4 clamp their value first, so they always give exactly two or four upper-case
// digits: hex2(300) is "FF", hex2(-5) is "00" and hex2(10) is "0A". dec2 does not truncate, so
// dec2(123) gives "123".
QByteArray hex2(int v) { return QByteArray::number(std::clamp(v, 0, 255), 16).toUpper().rightJustified(2, '0'); }
QByteArray hex4(int v) { return QByteArray::number(std::clamp(v, 0, 0xFFFF), 16).toUpper().rightJustified(4, '0'); }
QByteArray dec2(int v) { return QByteArray::number(v).rightJustified(2, '0'); }

// Upper-case hexadecimal only, as the console writes it.
bool parseHex(const QByteArray &text, int *out)
{
    if (text.isEmpty())
        return false;
    // Callers pass two or four characters, so the value stays within 0..0xFFFF. "0A" gives 10,
    // while "0a" is rejected.
    int v = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            v = v * 16 + (c - '0');
        else if (c >= 'A' && c <= 'F')
            v = v * 16 + (c - 'A' + 10);
        else
            return false;
    }
    *out = v;
    return true;
}

bool parseDec(const QByteArray &text, int *out)
{
    if (text.isEmpty())
        return false;
    // There is no sign or space, and every caller passes two characters, so the result is 0..99.
    // "07" gives 7.
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

// Only the single characters "0" and "1" are accepted, so "01" and "" are rejected.
bool isOnOff(const QByteArray &data) { return data == "1" || data == "0"; }

double powerSum(const QList<double> &levels)
{
    // Each level is turned into linear power, the powers are added, and the sum is turned back
    // into dB. Two sources at 20 dB give 100 + 100 = 200, which is 23.01 dB. An empty list gives
    // the -200 floor.
    double sum = 0;
    for (double l : levels)
        sum += std::pow(10.0, l / 10.0);
    return sum > 0 ? 10.0 * std::log10(sum) : -200.0;
}

// A fixed unevenness in [-1, 1] that depends on the frequency only, so that repeated sweeps
// show the same floor.
double rippleShape(double mhz)
{
    constexpr double tau = 2.0 * std::numbers::pi;
    return 0.5 * std::sin(tau * mhz / 7.3) + 0.3 * std::sin(tau * mhz / 1.9 + 0.7)
        + 0.2 * std::sin(tau * mhz / 0.37 + 2.1);
}

// A narrow carrier: a rounded top (-3 dB at its half width), then skirts falling 40 dB per width.
double carrierLevel(double level, double centreMhz, double widthKHz, double mhz)
{
    // With a width of 200 kHz the half width is 100 kHz. An offset of 50 kHz gives level - 0.75,
    // 100 kHz gives level - 3, and 300 kHz gives level - 3 - 40*200/200 = level - 43.
    const double offset = std::abs(mhz - centreMhz) * 1000.0;
    const double half = widthKHz / 2.0;
    if (offset <= half)
        return level - 3.0 * (offset / half) * (offset / half);
    return level - 3.0 - 40.0 * (offset - half) / widthKHz;
}

} // namespace

SimBus::SimBus(const RackDescription &rack, QObject *parent)
    : QObject(parent), _rack(rack), _random(rack.seed)
{
    _clock.start();
    _timer = new SimDeadlineTimer(this);
    connect(_timer, &SimDeadlineTimer::timeout, this, &SimBus::flushDue);
    _failureTimer = new QTimer(this);
    _failureTimer->setSingleShot(true);
    _failureTimer->setTimerType(Qt::PreciseTimer);
    connect(_failureTimer, &QTimer::timeout, this, &SimBus::runFailureScript);
    _outageTimer = new QTimer(this);
    _outageTimer->setSingleShot(true);
    _outageTimer->setTimerType(Qt::PreciseTimer);
    connect(_outageTimer, &QTimer::timeout, this, &SimBus::endOutage);
    // _stored, _syncGeneration, _powerGeneration and _scripts are parallel to _rack.channels and
    // are indexed the same way. Storing here makes the description's values the stored ones, so a
    // power cycle before any "#nnN" goes back to them.
    for (int i = 0; i < _rack.channels.size(); ++i) {
        _stored.append(Stored{});
        _syncGeneration.append(0);
        _powerGeneration.append(0);
        _scripts.append(ScriptPlay{-1, 0, 0, _rack.channels[i].transmitter, _rack.channels[i].faults.silent});
        storeSettings(_rack.channels[i].address);
    }
}

SimBus::~SimBus() = default;

// This is a linear search that returns -1 for an address no channel has.
int SimBus::indexOf(int address) const
{
    for (int i = 0; i < _rack.channels.size(); ++i) {
        if (_rack.channels[i].address == address)
            return i;
    }
    return -1;
}

SimChannel *SimBus::channel(int address)
{
    const int i = indexOf(address);
    return i < 0 ? nullptr : &_rack.channels[i];
}

const SimChannel *SimBus::channel(int address) const
{
    const int i = indexOf(address);
    return i < 0 ? nullptr : &_rack.channels[i];
}

QList<int> SimBus::addresses() const
{
    QList<int> out;
    for (const SimChannel &ch : _rack.channels)
        out << ch.address;
    return out;
}

Faults &SimBus::faults(int address)
{
    // Address 0 stands for the whole bus. For an unknown address, a scratch Faults is reset and
    // returned, so anything written to it has no effect and every such call starts from defaults.
    if (address == 0)
        return _rack.busFaults;
    SimChannel *ch = channel(address);
    if (!ch) {
        _nowhere = Faults();
        return _nowhere;
    }
    return ch->faults;
}

// Converts ms to ns and applies the delay scale. At scale 0 every simulated delay is 0, and 2 ms
// at scale 0.5 is 1,000,000 ns.
qint64 SimBus::scaledNs(double ms) const { return qint64(ms * 1e6 * _rack.timing.delayScale); }

double SimBus::jitter()
{
    const double j = _rack.environment.jitter;
    // The jitter is uniform in [-j, j); with a jitter of 0 the random generator is not used.
    return j > 0 ? (_random.generateDouble() * 2.0 - 1.0) * j : 0.0;
}

// ---------------------------------------------------------------------------------------------
// The wire

void SimBus::receive(const QByteArray &bytes)
{
    // Bytes that arrive during an outage are dropped, not kept for when the line comes back.
    if (isOutage())
        return; // no line: nothing arrives
    // One arrival time is shared by every frame in this chunk; their replies are still sent one
    // after another through _wireFreeNs.
    const qint64 arrival = nowNs();
    _input += bytes;
    qsizetype cr;
    // Each CR ends one frame. "#00A1\r%01N" handles "#00A1\r" and keeps "%01N" until its CR
    // arrives.
    while ((cr = _input.indexOf(kCr)) >= 0) {
        const QByteArray frame = _input.left(cr + 1);
        _input.remove(0, cr + 1);
        _frames << frame;
        // The signal is emitted before the frame is handled, so a listener sees every complete
        // frame, including those the rack then ignores.
        emit frameReceived(frame);
        handleFrame(frame, arrival);
        if (isOutage())
            return; // the line went away with this frame
        Faults &bus = _rack.busFaults;
        // The counter drops by one for each frame. When it reaches 0, resetLine() also discards
        // the queued reply to this frame and any later input.
        if (bus.disconnectAfterFrames > 0 && --bus.disconnectAfterFrames == 0) {
            requestDisconnect();
            return;
        }
    }
    // Buffered bytes with no CR are capped at 4096; beyond that they are thrown away.
    if (_input.size() > 4096) // a line that never ends is noise
        _input.clear();
    // Replies that are already due are sent before returning. At delay scale 0 that is every reply
    // to this chunk, so the console sees them during receive().
    flushDue();
}

void SimBus::resetLine()
{
    // The partial input and the queued replies are discarded. _wireFreeNs is kept, so the next
    // reply still cannot be scheduled before the last one ended.
    _input.clear();
    _pending.clear();
    _timer->stop();
}

void SimBus::requestDisconnect()
{
    resetLine();
    emit disconnectRequested();
}

void SimBus::handleFrame(const QByteArray &frame, qint64 arrivalNs)
{
    // Bytes before the direction character (noise, a stray line feed) are skipped.
    qsizetype start = 0;
    while (start < frame.size() && frame[start] != '%' && frame[start] != '#')
        ++start;
    // Leading noise and the trailing CR are dropped, so "\n%01N\r" becomes "%01N".
    const QByteArray f = frame.mid(start, frame.size() - start - 1);
    // Four characters are the minimum: the direction, two address digits and the letter. A silent
    // bus ignores every frame, including any script.
    if (f.size() < 4 || _rack.busFaults.silent)
        return;
    Faults &bus = _rack.busFaults;
    // The one-shot lateness is reset for each frame. A prefix matches only once, because it is
    // cleared when it does.
    _lateOnceNowMs = 0;
    if (!bus.lateOncePrefix.isEmpty() && f.startsWith(bus.lateOncePrefix)) {
        _lateOnceNowMs = bus.lateOnceMs;
        bus.lateOncePrefix.clear();
    }
    int address = 0;
    // The address must be two decimal digits, so "%A1N" is dropped.
    if (!parseDec(f.mid(1, 2), &address))
        return;
    const char direction = f[0];
    const char letter = f[3];
    const QByteArray data = f.mid(4);
    // The failure script's clock starts only at the first level read of a channel, and only once.
    // If its first event is an outage that is already due, this frame goes unanswered.
    if (_failureStartNs < 0 && !_rack.script.events.isEmpty() && direction == '%' && letter == 'N' && address > 0) {
        _failureStartNs = arrivalNs;
        runFailureScript();
        if (isOutage())
            return;
    }

    if (address == 0) {
        // The only bus-wide command: remote control of every channel.
        if (direction != '#' || letter != 'A' || !isOnOff(data))
            return;
        // Channels that are silent, syncing or powered off keep their remote-control state.
        for (SimChannel &ch : _rack.channels) {
            if (!ch.faults.silent && !ch.syncBusy && !ch.poweredOff)
                ch.remoteControl = data == "1";
        }
        // The reply is "$00\r". The frame's length includes any leading noise, which adds to the
        // incoming wire time.
        answer(0, QByteArray(), arrivalNs, _rack.timing.processingMs, int(frame.size()));
        return;
    }
    SimChannel *ch = channel(address);
    // The script runs before the checks below, so a step that makes the channel silent already
    // applies to this frame.
    if (ch && !ch->script.steps.isEmpty())
        runScript(indexOf(address), direction == '%' && letter == 'N', arrivalNs);
    // A channel that needs remote control ignores everything until "#00A1" has reached it.
    if (!ch || ch->poweredOff || ch->faults.silent || ch->syncBusy || (ch->needsRemote && !ch->remoteControl))
        return;
    // A channel's one-shot lateness adds to the bus one that was set for this frame.
    if (!ch->faults.lateOncePrefix.isEmpty() && f.startsWith(ch->faults.lateOncePrefix)) {
        _lateOnceNowMs += ch->faults.lateOnceMs;
        ch->faults.lateOncePrefix.clear();
    }
    handleChannelFrame(ch, direction, letter, data, arrivalNs, int(frame.size()));
}

void SimBus::handleChannelFrame(SimChannel *ch, char direction, char letter, const QByteArray &data,
                                qint64 arrivalNs, int frameBytes)
{
    const bool digital = ch->model == Model::qir8;
    const Timing &t = _rack.timing;
    const int a = ch->address;
    // The reply lambda uses the general processing time unless a write passes its own.
    auto reply = [&](const QByteArray &d, double processingMs = -1) {
        answer(a, d, arrivalNs, processingMs < 0 ? t.processingMs : processingMs, frameBytes);
    };

    if (direction == '%') {
        // A read takes no data, so "%01AX" gets no answer.
        if (!data.isEmpty())
            return;
        switch (letter) {
        case 'A':
            reply(ch->modelText.toLatin1() + hex2(ch->vtaLow) + hex2(ch->vtbLow) + hex2(ch->vtaHigh)
                  + hex2(ch->vtbHigh));
            return;
        case 'B': {
            // Bit 6 is always set, so the flag byte is printable and never a CR.
            int flags = 0x40;
            if (ch->userDefinedFrequency)
                flags |= 0x01;
            if (ch->mute)
                flags |= 0x02;
            if (digital && ch->locked)
                flags |= 0x08;
            if (!(digital && ch->encryption))
                flags |= 0x20; // clear while encryption is on
            const QByteArray fw = ch->firmware.toLatin1();
            // The firmware text drops its second character: "1.23" gives "1" + "23". For example,
            // an analog channel that is muted and not user-defined sends flags 0x40|0x02|0x20 =
            // 0x62, which is 'b'.
            reply(fw.left(1) + fw.mid(2, 2) + char(flags));
            return;
        }
        case 'C':
            // The name is padded or cut to exactly six characters.
            reply(ch->name.toLatin1().leftJustified(6, ' ', true));
            return;
        case 'D':
            reply(hex2(ch->group) + hex2(ch->channel));
            return;
        case 'E':
            reply(hex4(stepsOf(ch->frequency)));
            return;
        case 'F': {
            // For analog models the level is inverted on the wire: with a maximum of 20 and a
            // level of 5, the wire shows 15. The write 'F' inverts it back the same way.
            const int wire = digital ? ch->squelchLevel : ch->squelchMax - ch->squelchLevel;
            reply(hex2(ch->squelchMax) + hex2(wire)
                  + hex2(Levels::rawFromDbuv8(ch->squelchThresholdDbuv(), ch->vtaLow, ch->vtaHigh)));
            return;
        }
        case 'G':
            // Analog models get no answer to an equaliser read.
            if (digital)
                reply(hex2(ch->eqMax) + hex2(ch->eqLevel));
            return;
        case 'H':
            reply(hex2(int(ch->groups.size())) + hex2(ch->presetCount(ch->group)));
            return;
        case 'I':
            reply(hex4(stepsOf(ch->startFrequency)));
            return;
        case 'J':
            // The span is sent in steps: 470 to 542 MHz is 18800 to 21680 steps, so the reply is
            // 2880, or "0B40".
            reply(hex4(stepsOf(ch->endFrequency) - stepsOf(ch->startFrequency)));
            return;
        case 'N':
            reply(levelReplyData(a));
            return;
        case 'O':
            startSync(indexOf(a)); // no answer: the receiver is busy with the transmitter
            return;
        default:
            return;
        }
    }
    if (direction != '#')
        return;
    int v = 0;
    switch (letter) {
    case 'B':
        if (!isOnOff(data))
            return;
        ch->mute = data == "1";
        reply(QByteArray());
        return;
    case 'C':
        // The name must be six printable ASCII characters. Trailing spaces are dropped, so "AB
        // " is stored as "AB" and reads back padded again.
        if (data.size() != 6 || std::any_of(data.begin(), data.end(), [](char c) { return c < 0x20 || c > 0x7E; }))
            return;
        ch->name = QString::fromLatin1(data);
        while (ch->name.endsWith(QLatin1Char(' ')))
            ch->name.chop(1);
        reply(QByteArray());
        return;
    case 'D': {
        int g = 0, c = 0;
        if (data.size() != 4 || !parseHex(data.left(2), &g) || !parseHex(data.mid(2), &c))
            return;
        // A preset that does not exist changes nothing; the answer carries the frequency kept.
        if (ch->presetCount(g) >= c && c >= 1) {
            ch->group = g;
            ch->channel = c;
            ch->frequency = ch->presetFrequency(g, c);
            ch->userDefinedFrequency = false;
        }
        // Whether or not the preset was accepted, the reply carries the frequency in steps and
        // uses the group-channel write time.
        reply(hex4(stepsOf(ch->frequency)), t.groupChannelWriteMs);
        return;
    }
    case 'E':
        if (data.size() != 4 || !parseHex(data, &v))
            return;
        // A frequency outside the tuning range leaves the channel as it was. The reply is the
        // level data, taken at the new frequency if it was accepted.
        if (v >= stepsOf(ch->startFrequency) && v <= stepsOf(ch->endFrequency)) {
            ch->frequency = mhzOf(v);
            ch->userDefinedFrequency = true;
        }
        reply(levelReplyData(a), t.frequencyWriteMs);
        return;
    case 'F':
        if (data.size() != 2 || !parseDec(data, &v))
            return;
        // A value above the maximum changes nothing, but the write is still answered.
        if (v <= ch->squelchMax)
            ch->squelchLevel = digital ? v : ch->squelchMax - v;
        reply(QByteArray());
        return;
    case 'G':
        if (!digital || data.size() != 2 || !parseDec(data, &v))
            return;
        if (v <= ch->eqMax)
            ch->eqLevel = v;
        reply(QByteArray());
        return;
    case 'N':
        if (!data.isEmpty())
            return;
        // Writing stores the current settings, which a later power cycle brings back, and the
        // reply takes the EEPROM write time.
        storeSettings(a);
        reply(QByteArray(), t.eepromWriteMs);
        return;
    case 'Q':
        if (!digital || !isOnOff(data))
            return;
        ch->encryption = data == "1";
        reply(QByteArray());
        return;
    case 'R':
        if (data != "0" && data != "1" && data != "2")
            return;
        // The characters '0', '1' and '2' become the antenna values 0, 1 and 2.
        ch->antenna = Antenna(data[0] - '0');
        reply(QByteArray());
        return;
    default:
        return;
    }
}

void SimBus::answer(int address, const QByteArray &data, qint64 arrivalNs, double processingMs,
                    int frameBytes)
{
    Faults &bus = _rack.busFaults;
    // There are no own faults for address 0; the bus faults always apply.
    Faults *own = address ? &channel(address)->faults : nullptr;

    // Lost on the way: the receiver has acted on the command all the same.
    for (Faults *f : {own, &bus}) {
        // The channel's counter is checked before the bus one, and only one counter is used up per
        // reply.
        if (f && f->dropNext > 0) {
            --f->dropNext;
            return;
        }
    }
    for (Faults *f : {own, &bus}) {
        if (f && f->dropProbability > 0 && _random.generateDouble() < f->dropProbability)
            return;
    }

    // An answerAs on the channel wins over one on the bus; either makes the reply name another
    // address.
    int as = address;
    if (bus.answerAs > 0)
        as = bus.answerAs;
    if (own && own->answerAs > 0)
        as = own->answerAs;
    const QByteArray reply = '$' + dec2(as) + data + kCr;
    // Noise bytes come before the reply and count toward its wire time and its chunks.
    QByteArray bytes = bus.noise + (own ? own->noise : QByteArray()) + reply;

    const Timing &t = _rack.timing;
    // With 10 bits per byte at 9600 baud, a byte takes about 1.04 ms.
    const double byteMs = 1000.0 * t.bitsPerByte / t.baud;
    const qint64 replyWire = scaledNs(bytes.size() * byteMs);
    // The due time is the incoming frame's wire time plus the processing time plus the reply's
    // wire time. With 5 frame bytes, 8 reply bytes, 1 ms per byte, 5 ms of processing and scale 1,
    // the reply is due 18 ms after arrival.
    qint64 due = arrivalNs + scaledNs(frameBytes * byteMs + processingMs) + replyWire;
    // A reply cannot end sooner than its own wire time after the previous reply ended, so replies
    // never overlap on the wire.
    due = std::max(due, _wireFreeNs + replyWire);
    _wireFreeNs = due;
    // Lateness is added after the wire slot is taken, so it delays this reply without holding back
    // later ones. It is in unscaled ms.
    due += qint64(bus.lateMs + (own ? own->lateMs : 0) + _lateOnceNowMs) * 1000000;
    _lateOnceNowMs = 0;
    for (Faults *f : {own, &bus}) {
        if (f && f->lateChance > 0 && _random.generateDouble() < f->lateChance)
            due += qint64(f->lateChanceMs) * 1000000;
    }

    // The larger of the two split counts is used, clamped to 1..the byte count.
    const int chunks = std::clamp(std::max(bus.splitChunks, own ? own->splitChunks : 1), 1, int(bytes.size()));
    const qint64 gap = qint64(std::max(bus.splitGapMs, own ? own->splitGapMs : 0)) * 1000000;
    if (chunks == 1) {
        queue(due, bytes, true);
        return;
    }
    // The last part takes the remainder, so 9 bytes in 4 chunks are 2, 2, 2 and 3. Each later part
    // is sent one gap later, and only the last counts as a reply.
    const qsizetype size = bytes.size() / chunks;
    for (int i = 0; i < chunks; ++i) {
        const qsizetype from = i * size;
        const QByteArray part = i == chunks - 1 ? bytes.mid(from) : bytes.mid(from, size);
        queue(due + i * gap, part, i == chunks - 1);
    }
}

void SimBus::queue(qint64 dueNs, const QByteArray &bytes, bool countsAsReply)
{
    // upper_bound keeps the queue sorted by due time and puts a new entry after others with the
    // same time, so those go out in the order they were queued.
    auto it = std::upper_bound(_pending.begin(), _pending.end(), dueNs,
                               [](qint64 due, const Pending &p) { return due < p.dueNs; });
    _pending.insert(it, {dueNs, bytes, countsAsReply});
}

void SimBus::flushDue()
{
    // The flag stops a nested call. The outer loop sends anything that came due in the meantime,
    // then restarts or stops the timer for the earliest entry still waiting.
    if (_flushing)
        return; // a slot of transmit() fed us more bytes: the outer loop sends them
    _flushing = true;
    while (!_pending.isEmpty() && _pending.front().dueNs <= nowNs()) {
        const Pending p = _pending.takeFirst();
        if (p.countsAsReply)
            ++_repliesSent;
        emit transmit(p.bytes);
    }
    _flushing = false;
    if (_pending.isEmpty())
        _timer->stop();
    else
        _timer->start(_pending.front().dueNs - nowNs());
}

// ---------------------------------------------------------------------------------------------
// The radio

double SimBus::levelAt(double mhz, char antenna) const
{
    // 'B' or 'b' selects the B antenna levels; any other value selects A.
    const bool b = antenna == 'B' || antenna == 'b';
    const Environment &env = _rack.environment;
    QList<double> sources;
    sources << env.noiseFloor + env.ripple * rippleShape(mhz);
    for (const TvTransmitter &tv : env.tv) {
        const double end = tv.start + tv.width;
        if (mhz >= tv.start && mhz <= end) {
            // Inside a TV band the level is flat with its own ripple. Outside it falls 40 dB per
            // 300 kHz, so 150 kHz outside is 20 dB below.
            sources << tv.level + 0.7 * env.ripple * std::sin(2.0 * std::numbers::pi * (mhz - tv.start) / 1.3);
        } else {
            const double outside = mhz < tv.start ? tv.start - mhz : mhz - end;
            sources << tv.level - 40.0 * outside / 0.3; // steep skirts: -40 dB in 300 kHz
        }
    }
    for (const Carrier &c : env.carriers)
        sources << carrierLevel(b ? c.levelB : c.levelA, c.frequency, c.widthKHz, mhz);
    for (const SimChannel &ch : _rack.channels) {
        const Transmitter &tx = ch.transmitter;
        // A transmitter that is off adds nothing.
        if (tx.on)
            sources << carrierLevel(b ? tx.rfDbuvB : tx.rfDbuvA, tx.frequency, tx.widthKHz, mhz);
    }
    return powerSum(sources);
}

QByteArray SimBus::levelReplyData(int address)
{
    SimChannel *ch = channel(address);
    if (!ch)
        return QByteArray();
    // The two antennas get independent jitter.
    const double a = levelAt(ch->frequency, 'A') + jitter();
    const double b = levelAt(ch->frequency, 'B') + jitter();
    const Transmitter &tx = ch->transmitter;
    // Being within 12.5 kHz, half a step, of the channel's frequency counts as receiving that
    // transmitter.
    const bool receiving = tx.on && std::abs(tx.frequency - ch->frequency) < 0.0125;
    int audio = 0;
    // A qir8 listens on antenna A, antenna B, or the stronger of the two for the third setting;
    // other models always take the stronger.
    const double heard = ch->model == Model::qir8
        ? (ch->antenna == Antenna::a ? a : ch->antenna == Antenna::b ? b : std::max(a, b))
        : std::max(a, b);
    if (receiving && heard >= ch->squelchThresholdDbuv()) {
        audio = tx.audio;
        // Jitter moves the audio by -1, 0 or +1, kept within 1..6. Silence stays 0.
        if (_rack.environment.jitter > 0 && audio > 0)
            audio = std::clamp(audio + int(_random.bounded(3)) - 1, 1, 6);
    }
    const int battery = receiving ? tx.battery : 0;

    // Both forms are four hex pairs. Digital: audio, level, phase and battery. Analog: audio,
    // level A, level B and battery.
    if (ch->model == Model::qir8) {
        const int digit = int(ch->antenna);
        return hex2(audio) + hex2(Levels::rawFromDbuv8(heard, ch->vtaLow, ch->vtaHigh))
            + hex2(Levels::phaseValue(a, b, digit)) + hex2(battery);
    }
    const Levels::RawPair raw = Levels::rawFromDbuv7(a, b, ch->vtaLow, ch->vtaHigh, ch->vtbLow, ch->vtbHigh);
    return hex2(Levels::analogAudioRaw(audio)) + hex2(raw.a) + hex2(raw.b)
        + hex2(Levels::analogBatteryRaw(battery));
}

// ---------------------------------------------------------------------------------------------
// The scripted show

void SimBus::runScript(int index, bool levelRead, qint64 nowNs)
{
    ScriptPlay &play = _scripts[index];
    SimChannel &ch = _rack.channels[index];
    // A channel's show starts at its first level read; other frames before that do nothing here.
    if (play.startNs < 0) {
        if (!levelRead)
            return;
        play.startNs = nowNs;
    }
    double at = double(nowNs - play.startNs) / 1e9;
    if (ch.script.repeatSeconds > 0) {
        // With a repeat of 10 s, 23.5 s is round 2, at 3.5 s into it.
        const qint64 cycle = qint64(at / ch.script.repeatSeconds);
        at -= double(cycle) * ch.script.repeatSeconds;
        if (cycle != play.cycle) {
            // A new round of the show starts from the description's values.
            play.cycle = cycle;
            play.next = 0;
            const double frequency = ch.transmitter.frequency; // an infra-red sync may have moved it
            ch.transmitter = play.base;
            ch.transmitter.frequency = frequency;
            ch.faults.silent = play.baseSilent;
        }
    }
    // Steps are applied only when a frame for this channel arrives. The loop stops at the first
    // step still in the future, and each step changes only the fields it sets.
    while (play.next < ch.script.steps.size() && ch.script.steps[play.next].atSeconds <= at) {
        const ScriptStep &step = ch.script.steps[play.next++];
        Transmitter &tx = ch.transmitter;
        tx.on = step.on.value_or(tx.on);
        tx.rfDbuvA = step.rfDbuvA.value_or(tx.rfDbuvA);
        tx.rfDbuvB = step.rfDbuvB.value_or(tx.rfDbuvB);
        tx.audio = step.audio.value_or(tx.audio);
        tx.battery = step.battery.value_or(tx.battery);
        ch.faults.silent = step.silent.value_or(ch.faults.silent);
    }
}

double SimBus::scriptSeconds(int address) const
{
    const int i = indexOf(address);
    // The time is -1 until the show starts; it is the total time, not the time within the current
    // round.
    if (i < 0 || _scripts[i].startNs < 0)
        return -1.0;
    return double(nowNs() - _scripts[i].startNs) / 1e9;
}

// ---------------------------------------------------------------------------------------------
// Settings and the infra-red sync

void SimBus::storeSettings(int address)
{
    const int i = indexOf(address);
    if (i < 0)
        return;
    const SimChannel &ch = _rack.channels[i];
    // This snapshot is what powerCycle() brings back. It is taken at construction and on "#nnN".
    _stored[i] = {ch.name, ch.mute, ch.userDefinedFrequency, ch.encryption, ch.frequency,
                  ch.group, ch.channel, ch.squelchLevel, ch.eqLevel, ch.antenna};
}

void SimBus::powerCycle(int address, int offMs)
{
    const int i = indexOf(address);
    if (i < 0)
        return;
    // Whatever the channel had not stored is gone the moment its power is: the settings are the
    // stored ones from now on, though it answers only once it is on again.
    SimChannel &ch = _rack.channels[i];
    const Stored &s = _stored[i];
    ch.name = s.name;
    ch.mute = s.mute;
    ch.userDefinedFrequency = s.userDefinedFrequency;
    ch.encryption = s.encryption;
    ch.frequency = s.frequency;
    ch.group = s.group;
    ch.channel = s.channel;
    ch.squelchLevel = s.squelchLevel;
    ch.eqLevel = s.eqLevel;
    ch.antenna = s.antenna;
    ch.remoteControl = false;
    ch.syncBusy = false;
    // Raising the sync generation makes a pending sync finish do nothing.
    ++_syncGeneration[i];
    // The power generation lets only the latest cycle's timer switch the channel back on.
    const quint64 generation = ++_powerGeneration[i];
    // With offMs 0 the settings are still restored, but the channel stays on. The off time is not
    // scaled by the delay scale.
    ch.poweredOff = offMs > 0;
    if (offMs > 0) {
        QTimer::singleShot(offMs, Qt::PreciseTimer, this, [this, i, generation]() {
            if (_powerGeneration[i] == generation) // a later power cycle decides
                _rack.channels[i].poweredOff = false;
        });
    }
}

// ---------------------------------------------------------------------------------------------
// Failures of the bus

void SimBus::startOutage(int downMs)
{
    // A negative time counts as 0.
    const qint64 end = nowNs() + qint64(std::max(downMs, 0)) * 1000000;
    // During an outage, only a later end extends it; a shorter one is ignored.
    if (isOutage()) {
        if (end > _outageEndNs) {
            _outageEndNs = end;
            _outageTimer->start(std::max(downMs, 0));
        }
        return;
    }
    _outageEndNs = end;
    // Buffered input and queued replies are lost with the line.
    resetLine();
    // The receivers lost the console with the line: remote control has to be entered again.
    for (SimChannel &ch : _rack.channels)
        ch.remoteControl = false;
    _outageTimer->start(std::max(downMs, 0));
    emit outageStarted();
}

void SimBus::endOutage()
{
    if (!isOutage())
        return;
    _outageEndNs = -1;
    // The reset runs again so the line starts empty after the outage.
    resetLine();
    emit outageEnded();
}

void SimBus::runFailureScript()
{
    const BusScript &script = _rack.script;
    if (_failureStartNs < 0 || script.events.isEmpty())
        return;
    // Every event that is already due runs in this one call. The loop then waits for the next
    // event, or returns after the last one when the script does not repeat.
    for (;;) {
        if (_failureNext >= script.events.size()) {
            if (script.repeatSeconds <= 0)
                return;
            ++_failureCycle;
            _failureNext = 0;
        }
        const BusEvent &event = script.events[_failureNext];
        // With a repeat of 60 s, an event at 5 s in round 2 is due 125 s after the start. These
        // times are not scaled.
        const double at = double(_failureCycle) * script.repeatSeconds + event.atSeconds;
        const qint64 dueNs = _failureStartNs + qint64(at * 1e9);
        const qint64 now = nowNs();
        if (dueNs > now) {
            // The wait is rounded up to whole ms, so the timer never fires before the event is
            // due.
            _failureTimer->start(int((dueNs - now + 999999) / 1000000));
            return;
        }
        ++_failureNext;
        if (event.outageSeconds > 0)
            startOutage(int(std::lround(event.outageSeconds * 1000.0)));
        else
            powerCycle(event.powerCycleAddress, int(std::lround(event.offSeconds * 1000.0)));
    }
}

double SimBus::failureScriptSeconds() const
{
    return _failureStartNs < 0 ? -1.0 : double(nowNs() - _failureStartNs) / 1e9;
}

void SimBus::startSync(int index)
{
    // While busy the channel answers nothing. At delay scale 0 the sync finishes at once, so the
    // busy state is never seen.
    const quint64 generation = ++_syncGeneration[index];
    _rack.channels[index].syncBusy = true;
    auto finish = [this, index, generation]() {
        if (_syncGeneration[index] != generation)
            return; // abandoned by a power cycle
        SimChannel &ch = _rack.channels[index];
        ch.syncBusy = false;
        ++ch.syncCount;
        // The sync counts only if no power cycle came in between.
        ch.transmitter.frequency = ch.frequency; // the transmitter now follows its receiver
    };
    const qint64 busyNs = scaledNs(_rack.timing.syncBusyMs);
    if (busyNs <= 0)
        finish();
    else
        QTimer::singleShot(int((busyNs + 999999) / 1000000), Qt::PreciseTimer, this, finish);
}

} // namespace OmbrevoSim
