/*
 * Converts between the receiver protocol's text and typed values, with no I/O of its own.
 * replyShapeOf maps a command frame to the reply shape it awaits. fits checks a reply against that
 * shape's row in kShapes: a data length and a character set for each position. Only a reply that
 * fits is handed to a typed decoder, which reads its hex fields and refuses the whole reply if any
 * value is out of range. TorvaFramer sits before all of this, cutting the incoming bytes into
 * CR-ended frames and holding any unfinished one, up to a bound, between feed calls.
 */
#include "torva_codec.h"

#include <cmath>
#include <limits>

namespace TorvaCodec {

namespace {

// Character sets of the data fields.
enum class Chars {
    hex,       // 0-9, a-f, A-F
    printable, // 0x20 to 0x7E
    any,       // anything but the CR that ends the frame
};

struct ShapeRow {
    Shape shape;
    int length;
    // Character set of each data character; the last entry repeats for longer fields.
    Chars chars[4];
    // Must be at least 1: dataFits reads chars[charsCount - 1] for every position beyond the
    // listed entries.
    int charsCount;
};

// The reply shapes of the protocol. Lengths count the data after "$" and the address.
constexpr ShapeRow kShapes[] = {
    {Shape::none, 0, {Chars::any}, 1},
    {Shape::ack, 0, {Chars::any}, 1},
    {Shape::anyLine, 0, {Chars::any}, 1},
    // Model text (printable), then the calibration points in hex.
    {Shape::model, 11, {Chars::printable, Chars::printable, Chars::printable, Chars::hex}, 4},
    // Version digit, two version digits (printable), flag byte (any value but CR).
    {Shape::firmware, 4, {Chars::printable, Chars::printable, Chars::printable, Chars::any}, 4},
    {Shape::name, 6, {Chars::printable}, 1},
    {Shape::groupChannel, 4, {Chars::hex}, 1},
    {Shape::frequency, 4, {Chars::hex}, 1},
    {Shape::squelch, 6, {Chars::hex}, 1},
    {Shape::eq, 4, {Chars::hex}, 1},
    {Shape::maxGroupChannel, 4, {Chars::hex}, 1},
    {Shape::startFrequency, 4, {Chars::hex}, 1},
    {Shape::span, 4, {Chars::hex}, 1},
    {Shape::level, 8, {Chars::hex}, 1},
};

// Linear search over the table; a shape with no row falls back to kShapes[0], whose length 0 lets
// only an empty data field fit.
const ShapeRow &row(Shape shape)
{
    for (const ShapeRow &r : kShapes) {
        if (r.shape == shape)
            return r;
    }
    return kShapes[0];
}

// Limited to ASCII on purpose; QChar::isDigit would also accept digits from other scripts.
bool isHex(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

bool inSet(Chars set, QChar c)
{
    switch (set) {
    case Chars::hex: return isHex(c);
    case Chars::printable: return c.unicode() >= 0x20 && c.unicode() <= 0x7E;
    case Chars::any: return c.unicode() != u'\r';
    }
    // Reached only for a value outside the enum's three members.
    return false;
}

// Example for model: data must be exactly 11 characters. Positions 0 to 2 are printable, and
// positions 3 to 10 all reuse the last entry, hex. So "7AB" followed by eight hex digits fits,
// while a 'G' at position 5 does not.
bool dataFits(const ShapeRow &r, QStringView data)
{
    if (data.size() != r.length)
        return false;
    for (int i = 0; i < data.size(); ++i) {
        // Clamp the index so the last listed set covers every later position.
        const Chars set = r.chars[i < r.charsCount ? i : r.charsCount - 1];
        if (!inSet(set, data[i]))
            return false;
    }
    return true;
}

bool isTwoDigits(QStringView text)
{
    // isDigit also accepts non-ASCII digits; the < 0x80 test narrows it to '0' to '9'.
    return text.size() == 2 && text[0].isDigit() && text[1].isDigit() && text[0].unicode() < 0x80
        && text[1].unicode() < 0x80;
}

// The decoders call this only after fits has checked the field's length and hex characters. The 0
// fallback can therefore only come from a range that lies outside the reply.
int hex(QStringView reply, int start, int end)
{
    return hexField(reply, start, end).value_or(0);
}

} // namespace

Shape replyShapeOf(QStringView f)
{
    // A frame needs direction, two address characters and the letter; anything shorter awaits
    // nothing.
    if (f.size() < 4)
        return Shape::none;
    const QChar direction = f[0];
    const char16_t letter = f[3].unicode();
    if (direction == u'%') {
        switch (letter) {
        case u'A': return Shape::model;
        case u'B': return Shape::firmware;
        case u'C': return Shape::name;
        case u'D': return Shape::groupChannel;
        case u'E': return Shape::frequency;
        case u'F': return Shape::squelch;
        case u'G': return Shape::eq;
        case u'H': return Shape::maxGroupChannel;
        case u'I': return Shape::startFrequency;
        case u'J': return Shape::span;
        case u'N': return Shape::level;
        default: return Shape::none;
        }
    }
    if (direction == u'#') {
        // Only the write "A" addressed to "00" is a broadcast; "#05A" to one address is a plain
        // ack.
        if (letter == u'A' && f.mid(1, 2) == u"00")
            return Shape::anyLine;
        switch (letter) {
        case u'A':
        case u'B':
        case u'C':
        case u'F':
        case u'G':
        case u'N':
        case u'Q':
        case u'R': return Shape::ack;
        case u'D': return Shape::frequency;
        case u'E': return Shape::level;
        default: return Shape::none;
        }
    }
    return Shape::none;
}

bool fits(Shape shape, QStringView address, QStringView reply)
{
    // A broadcast reply is not tied to one address, so any non-empty line counts.
    if (shape == Shape::anyLine)
        return !reply.isEmpty();
    // The size test comes first so that reply[0] and mid(1, 2) never read past the end. An address
    // that is not two ASCII digits can never match.
    if (reply.size() < 3 || reply[0] != u'$' || reply.mid(1, 2) != address || !isTwoDigits(address))
        return false;
    return dataFits(row(shape), reply.mid(3));
}

// ---------------------------------------------------------------------------------------------
// Frames

QString frame(QChar direction, QStringView address, QChar letter, QStringView data)
{
    QString out;
    // 5 = direction, two address characters, letter and CR.
    out.reserve(5 + data.size());
    out += direction;
    out += address;
    out += letter;
    out += data;
    out += QLatin1Char('\r');
    return out;
}

QString frequencyField(double mhz)
{
    // Example: 470.010 MHz gives 470010 kHz. 470010 / 25 truncates to 18800 steps, which is
    // "4970", so the 10 kHz remainder is dropped.
    const double kHz = std::round(mhz * 1000.0);
    // The bound keeps the cast to qint64 within range; NaN and infinities yield an empty field.
    if (!std::isfinite(kHz) || std::fabs(kHz) > 9.0e15)
        return QString();
    const qint64 steps = static_cast<qint64>(kHz) / 25;
    return QString::number(steps, 16).toUpper();
}

QString nameField(const QString &name)
{
    QString printable;
    // toUcs4 makes a surrogate pair a single code point, so it becomes one '?' rather than two.
    for (const char32_t code : name.toUcs4())
        // "$" starts a reply: a name holding one would be cut when read back.
        printable += (code >= 0x20 && code <= 0x7E && code != '$') ? QChar(static_cast<char16_t>(code)) : QLatin1Char('?');
    // Example: "Stage 1A" becomes "Stage " (cut); "Mic" becomes "Mic   " (padded).
    return printable.left(6).leftJustified(6, QLatin1Char(' '));
}

QString groupChannelField(int group, int channel)
{
    // Example: group 3, channel 12 gives "030C". rightJustified does not cut, so a value above
    // 0xFF yields more than two digits.
    return QString::number(group, 16).toUpper().rightJustified(2, u'0')
        + QString::number(channel, 16).toUpper().rightJustified(2, u'0');
}

double stepsToMhz(int steps)
{
    // Example: 0x4970 = 18800 steps gives 470.0 MHz. A 4-digit field is at most 65535 steps, so
    // steps * 25 stays well inside int.
    return steps * 25 / 1000.0;
}

std::optional<int> hexField(QStringView text, int start, int end)
{
    if (start < 0 || end > text.size() || start >= end)
        return std::nullopt;
    // Accumulated in 64 bits and checked after each digit, so the int limit is caught before
    // anything overflows: "7FFFFFFF" passes, "80000000" gives nothing.
    qint64 value = 0;
    for (const QChar c : text.sliced(start, end - start)) {
        const char16_t u = c.unicode();
        int digit;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + digit;
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    return static_cast<int>(value);
}

// ---------------------------------------------------------------------------------------------
// Typed replies

Decoded<ModelReply> decodeModel(QStringView address, QStringView reply)
{
    if (!fits(Shape::model, address, reply))
        return Decoded<ModelReply>::refuse("not a model reply");
    ModelReply m;
    m.modelText = reply.mid(3, 3).toString();
    // Any other first character leaves model at its default.
    if (m.modelText.startsWith(QLatin1Char('8')))
        m.model = TorvaModel::qir8;
    else if (m.modelText.startsWith(QLatin1Char('7')))
        m.model = TorvaModel::qir7;
    // Hex pairs at reply positions 6 to 13, after the three model characters at 3 to 5.
    m.vtaLow = hex(reply, 6, 8);
    m.vtbLow = hex(reply, 8, 10);
    m.vtaHigh = hex(reply, 10, 12);
    m.vtbHigh = hex(reply, 12, 14);
    return Decoded<ModelReply>::of(m);
}

Decoded<FirmwareReply> decodeFirmware(QStringView address, QStringView reply)
{
    if (!fits(Shape::firmware, address, reply))
        return Decoded<FirmwareReply>::refuse("not a firmware reply");
    FirmwareReply f;
    // Example: data "123" followed by the flag byte gives "1.23".
    f.version = reply.mid(3, 1).toString() + QLatin1Char('.') + reply.mid(4, 2).toString();
    // The flag byte may be any character but CR. The framer decodes Latin-1, so its code is the
    // raw byte value, 0 to 255.
    f.flags = reply[6].unicode();
    f.mute = (f.flags & 0x02) != 0;
    f.userDefinedFrequency = (f.flags & 0x01) != 0;
    f.encryption = (f.flags & 0x20) == 0; // the bit is clear while encryption is on
    f.locked = (f.flags & 0x08) != 0;
    return Decoded<FirmwareReply>::of(f);
}

Decoded<QString> decodeName(QStringView address, QStringView reply)
{
    if (!fits(Shape::name, address, reply))
        return Decoded<QString>::refuse("not a name reply");
    // Trimming removes the padding spaces, so a name of only spaces decodes as empty.
    return Decoded<QString>::of(reply.mid(3, 6).toString().trimmed());
}

Decoded<GroupChannel> decodeGroupChannel(QStringView address, QStringView reply)
{
    if (!fits(Shape::groupChannel, address, reply))
        return Decoded<GroupChannel>::refuse("not a group-and-channel reply");
    const GroupChannel gc{hex(reply, 3, 5), hex(reply, 5, 7)};
    // The group must be at least 1, but channel 0 passes; only its upper bound is checked.
    if (gc.group < 1 || gc.group > kMaxGroup)
        return Decoded<GroupChannel>::refuse("group outside 1 to 30");
    if (gc.channel > kMaxChannel)
        return Decoded<GroupChannel>::refuse("channel above 60");
    return Decoded<GroupChannel>::of(gc);
}

Decoded<double> decodeFrequency(QStringView address, QStringView reply, FrequencyRange range)
{
    if (!fits(Shape::frequency, address, reply))
        return Decoded<double>::refuse("not a frequency reply");
    const double mhz = stepsToMhz(hex(reply, 3, 7));
    // With a known range, both bounds apply with a 1e-9 tolerance. Otherwise only the floor
    // applies: 0x3E80 = 16000 steps = 400.0 MHz passes, while 0x3E7F (399.975) is refused.
    if (range.known()) {
        if (!range.contains(mhz))
            return Decoded<double>::refuse("frequency outside the receiver's range");
    } else if (mhz < kLowestFrequency) {
        return Decoded<double>::refuse("frequency below 400 MHz");
    }
    return Decoded<double>::of(mhz);
}

Decoded<Squelch> decodeSquelch(QStringView address, QStringView reply)
{
    if (!fits(Shape::squelch, address, reply))
        return Decoded<Squelch>::refuse("not a squelch reply");
    const Squelch s{hex(reply, 3, 5), hex(reply, 5, 7), hex(reply, 7, 9)};
    // The maximum is checked first, so a level is only ever compared against a maximum of at least
    // 1; adc is not checked.
    if (s.max < 1)
        return Decoded<Squelch>::refuse("squelch maximum 0");
    if (s.wireLevel > s.max)
        return Decoded<Squelch>::refuse("squelch level above its maximum");
    return Decoded<Squelch>::of(s);
}

Decoded<Eq> decodeEq(QStringView address, QStringView reply)
{
    if (!fits(Shape::eq, address, reply))
        return Decoded<Eq>::refuse("not an EQ reply");
    const Eq e{hex(reply, 3, 5), hex(reply, 5, 7)};
    if (e.max < 1)
        return Decoded<Eq>::refuse("EQ maximum 0");
    if (e.level > e.max)
        return Decoded<Eq>::refuse("EQ level above its maximum");
    return Decoded<Eq>::of(e);
}

Decoded<MaxGroupChannel> decodeMaxGroupChannel(QStringView address, QStringView reply)
{
    if (!fits(Shape::maxGroupChannel, address, reply))
        return Decoded<MaxGroupChannel>::refuse("not a group-count reply");
    const MaxGroupChannel m{hex(reply, 3, 5), hex(reply, 5, 7)};
    // Zero passes for both counts; only the upper limits are checked.
    if (m.groups > kMaxGroup)
        return Decoded<MaxGroupChannel>::refuse("more than 30 groups");
    if (m.channels > kMaxPresetChannels)
        return Decoded<MaxGroupChannel>::refuse("more than 98 channels in a group");
    return Decoded<MaxGroupChannel>::of(m);
}

Decoded<double> decodeStartFrequency(QStringView address, QStringView reply)
{
    if (!fits(Shape::startFrequency, address, reply))
        return Decoded<double>::refuse("not a start-frequency reply");
    const double mhz = stepsToMhz(hex(reply, 3, 7));
    // No tolerance here, but the step grid hits 952.0 exactly: 0x94C0 = 38080 steps passes.
    if (mhz < kLowestFrequency || mhz > kHighestFrequency)
        return Decoded<double>::refuse("start frequency outside 400 to 952 MHz");
    return Decoded<double>::of(mhz);
}

Decoded<int> decodeSpan(QStringView address, QStringView reply, double startMhz)
{
    if (!fits(Shape::span, address, reply))
        return Decoded<int>::refuse("not a span reply");
    const int steps = hex(reply, 3, 7);
    if (steps < 1)
        return Decoded<int>::refuse("span of 0 steps");
    // A startMhz of 0 or below skips the end check. Example: a start of 900 with 2080 steps (52
    // MHz) ends at 952 and passes; 2081 steps is refused.
    if (startMhz > 0.0 && startMhz + stepsToMhz(steps) > kHighestFrequency + 1e-9)
        return Decoded<int>::refuse("range end above 952 MHz");
    return Decoded<int>::of(steps);
}

Decoded<LevelReply> decodeLevel(QStringView address, QStringView reply)
{
    if (!fits(Shape::level, address, reply))
        return Decoded<LevelReply>::refuse("not a level reply");
    // The shape check is the only check; all four values are passed through raw.
    return Decoded<LevelReply>::of(LevelReply{hex(reply, 3, 5), hex(reply, 5, 7), hex(reply, 7, 9), hex(reply, 9, 11)});
}

} // namespace TorvaCodec

// ---------------------------------------------------------------------------------------------
// Framer

QList<QString> TorvaFramer::feed(const QByteArray &bytes)
{
    QList<QString> frames;
    qsizetype from = 0;
    while (from < bytes.size()) {
        const qsizetype cr = bytes.indexOf('\r', from);
        // Without a CR, the rest of the bytes is appended and stays in _partial for the next feed.
        const qsizetype end = cr < 0 ? bytes.size() : cr;
        // One character per byte: the byte value is the character code.
        _partial += QString::fromLatin1(bytes.constData() + from, end - from);
        // Keeps the last kPartialLimit characters. _cut stays set afterwards, because neither feed
        // nor clear resets it.
        if (_partial.size() > kPartialLimit) {
            _partial.remove(0, _partial.size() - kPartialLimit);
            _cut = true;
        }
        if (cr < 0)
            break;
        // A cut frame is still emitted as its tail when its CR arrives; CR CR yields nothing.
        if (!_partial.isEmpty())
            frames << _partial;
        _partial.clear();
        from = cr + 1;
    }
    return frames;
}

int TorvaFramer::clear()
{
    // Counted before clearing, so the caller learns how much unfinished text was dropped.
    const int n = int(_partial.size());
    _partial.clear();
    return n;
}
