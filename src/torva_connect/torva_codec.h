#pragma once

#include "torva_model.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// The receiver protocol's wire format: command frames out, typed replies in. Pure code: no I/O,
// no QObject, no state.
//
// The bus is half duplex and a reply does not repeat its command letter, so a reply can be told
// apart from another command's only by its shape: "$", the two address digits, then a data field
// whose length and character set depend on the command (table kShapes in the .cpp). A reply
// that fails its command's shape is not that command's answer. The typed decoders go further and
// check the values (group 1 to 30, a frequency within the receiver's range, a squelch level
// within its maximum...): a reply is either stored whole or refused whole.
namespace TorvaCodec {

// What a command's reply carries, by command (see replyShapeOf).
enum class Shape {
    none,            // no reply is awaited (%O)
    ack,             // "$NN" with no data: the writes that answer nothing else
    anyLine,         // the broadcast (#00A): every channel may answer at once, so any whole line
                     // (up to a CR) that comes after the frame counts; a lone byte does not
    model,           // %A: 3 model characters, 4 calibration points (2 hex digits each)
    firmware,        // %B: version digit, 2 version digits, flag byte
    name,            // %C: 6 printable characters
    groupChannel,    // %D: group, channel (2 hex digits each)
    frequency,       // %E, #D: 4 hex digits, 25 kHz steps
    squelch,         // %F: maximum, level, converter value (2 hex digits each)
    eq,              // %G: maximum, level (2 hex digits each)
    maxGroupChannel, // %H: number of groups, channels of the current group (2 hex digits each)
    startFrequency,  // %I: 4 hex digits, 25 kHz steps
    span,            // %J: 4 hex digits, 25 kHz steps
    level,           // %N, #E: audio, RF A, RF B or phase, battery (2 hex digits each)
};

// The reply shape a command frame ("%01F\r", "#01D0203\r") waits for; none for a frame the
// protocol does not know (nothing is awaited for it).
Shape replyShapeOf(QStringView frame);

// Whether reply (from "$" up to, not including, the CR) is a reply of this shape from address:
// "$", the address, and exactly the shape's data in its character set. Values are not checked.
bool fits(Shape shape, QStringView address, QStringView reply);

// --- frames ---
// direction ('%' read, '#' write) + address + letter + data + CR.
QString frame(QChar direction, QStringView address, QChar letter, QStringView data = {});
// MHz as 25 kHz steps in upper-case hexadecimal: kHz rounded half away from zero, then the
// remainder of the division by 25 dropped ("4970" for 470.000 MHz); empty when not finite.
QString frequencyField(double mhz);
// The name as written: "$" and characters outside printable ASCII become "?", then cut or padded
// with spaces to exactly 6 characters.
QString nameField(const QString &name);
// Two upper-case hex digits each.
QString groupChannelField(int group, int channel);
// A count of 25 kHz steps as MHz.
double stepsToMhz(int steps);

// The hexadecimal number in characters start to end - 1 of text (either letter case), or
// nothing when the range lies outside the text, is empty, or holds anything but hex digits.
std::optional<int> hexField(QStringView text, int start, int end);

// --- typed replies ---
// A decoded value, or the reason it was refused.
template <typename T>
struct Decoded {
    std::optional<T> value;
    const char *refusal = nullptr;

    static Decoded refuse(const char *why) { return Decoded{std::nullopt, why}; }
    static Decoded of(T v) { return Decoded{std::move(v), nullptr}; }
    explicit operator bool() const { return value.has_value(); }
    const T &operator*() const { return *value; }
    const T *operator->() const { return &*value; }
};

// The tuning range of a receiver, when known (start and end above 0, end not below start).
struct FrequencyRange {
    double start = 0.0;
    double end = 0.0;
    bool known() const { return start > 0.0 && end >= start; }
    bool contains(double mhz) const { return mhz >= start - 1e-9 && mhz <= end + 1e-9; }
};

// Frequencies a receiver can report at all while its range is unknown.
inline constexpr double kLowestFrequency = 400.0;
inline constexpr double kHighestFrequency = 952.0;
inline constexpr int kMaxGroup = 30;
inline constexpr int kMaxChannel = 60;
inline constexpr int kMaxPresetChannels = 98;

struct ModelReply {
    QString modelText;
    TorvaModel model = TorvaModel::unknown; // from the first character: '8' qir8, '7' qir7
    int vtaLow = 0, vtbLow = 0, vtaHigh = 0, vtbHigh = 0;
    bool calibrated() const { return vtaLow != 0 && vtaHigh != 0 && vtbLow != 0 && vtbHigh != 0; }
};
struct FirmwareReply {
    QString version; // "1.23"
    uint flags = 0;
    bool mute = false, userDefinedFrequency = false;
    bool encryption = false, locked = false; // meaningful on the digital model only
};
struct GroupChannel {
    int group = 0, channel = 0;
};
struct Squelch {
    int max = 0;
    int wireLevel = 0; // as the receiver counts (analog models count the other way)
    int adc = 0;
};
struct Eq {
    int max = 0, level = 0;
};
struct MaxGroupChannel {
    int groups = 0;
    int channels = 0; // channels of the current group; 0 when the receiver reports none
};
struct LevelReply {
    int audio = 0, rfA = 0, rfBOrPhase = 0, battery = 0; // raw values, in reply order
};

Decoded<ModelReply> decodeModel(QStringView address, QStringView reply);
Decoded<FirmwareReply> decodeFirmware(QStringView address, QStringView reply);
Decoded<QString> decodeName(QStringView address, QStringView reply); // trimmed
Decoded<GroupChannel> decodeGroupChannel(QStringView address, QStringView reply);
// %E and #D: MHz within range when range is known, else from kLowestFrequency up.
Decoded<double> decodeFrequency(QStringView address, QStringView reply, FrequencyRange range);
Decoded<Squelch> decodeSquelch(QStringView address, QStringView reply);
Decoded<Eq> decodeEq(QStringView address, QStringView reply);
Decoded<MaxGroupChannel> decodeMaxGroupChannel(QStringView address, QStringView reply);
Decoded<double> decodeStartFrequency(QStringView address, QStringView reply);
// Steps of the span; the end (startMhz + span) must stay within kHighestFrequency.
Decoded<int> decodeSpan(QStringView address, QStringView reply, double startMhz);
Decoded<LevelReply> decodeLevel(QStringView address, QStringView reply);

} // namespace TorvaCodec

// Cuts the bytes of the bus into whole frames (text up to each CR), in arrival order. Bytes that
// never reach a CR are kept up to a bound: a peer that floods without CRs is cut to its tail.
class TorvaFramer {
public:
    // What the framer keeps of an unfinished frame at most (four times the longest reply).
    static constexpr int kPartialLimit = 60;

    // Appends bytes (one character per byte) and answers the frames they complete, without
    // their CR; empty frames (CR CR) are left out.
    QList<QString> feed(const QByteArray &bytes);
    // The unfinished frame so far.
    const QString &partial() const { return _partial; }
    // Forgets the unfinished frame; answers how many characters it held.
    int clear();
    // Set once an unfinished frame had to be cut to kPartialLimit.
    bool wasCut() const { return _cut; }

private:
    QString _partial;
    bool _cut = false;
};
