#pragma once

#include "torva_codec.h"
#include "torva_command.h"
#include "torva_connect.h"
#include "torva_model.h"
#include "utils/qm_log.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// One receiver channel at one two-digit bus address: the conversation with the receiver (which
// frames, in which order, what is stored from the typed replies of TorvaCodec) and a cache of
// the last value read for every parameter. A read stores its fields only when the whole reply
// passed; a failed read or write leaves every field as it was. `known` tells which fields hold
// a value the receiver reported; the others hold their initial value and are unknown.
//
// Lifetimes: a channel is always owned by std::shared_ptr (make it with create()). It holds its
// link only weakly; every operation looks at the link once at the start, and when the link is
// gone it sends nothing and answers false (0 for getMaxChannel, nothing for the operations
// without a result). A running operation keeps its channel alive until it finishes, so dropping
// the last outside reference while a read is under way is safe.
//
// Every operation logs under "TorvaChannel"; the lines begin with the channel's address.
class TorvaChannel : public std::enable_shared_from_this<TorvaChannel> {
    struct PrivateTag {};

public:
    // address: two decimal digits with a leading zero ("01" to "64").
    static std::shared_ptr<TorvaChannel> create(const QString &address, std::weak_ptr<TorvaConnect> connect);
    TorvaChannel(PrivateTag, const QString &address, std::weak_ptr<TorvaConnect> connect);

    TorvaChannel(const TorvaChannel &) = delete;
    TorvaChannel &operator=(const TorvaChannel &) = delete;

    // --- record (a new channel: empty texts, false flags, zero numbers, model unknown) ---
    QString address;
    std::weak_ptr<TorvaConnect> weakConnect;
    int rfLevelA = 0;
    int rfLevelB = 0;
    double rfDbuvA = 0.0;
    double rfDbuvB = 0.0;
    TorvaModel model = TorvaModel::unknown;
    int vtaLow = 0;
    int vtaHigh = 0;
    int vtbLow = 0;
    int vtbHigh = 0;
    QString name;
    QString firmwareVersion;
    bool isMute = false;
    bool isUserDefinedFrequency = false;
    bool isEncryption = false;
    bool isLocked = false;
    double frequency = 0.0;      // MHz
    double startFrequency = 0.0; // MHz
    double endFrequency = 0.0;   // MHz
    int maxUserChannel = 0;      // 25 kHz steps from startFrequency to endFrequency
    int group = 0;
    int channel = 0;
    int squelchLevel = 0; // in user terms: 0 to squelchMax on every model
    int squelchMax = 0;
    int squelchAdc = 0;
    int eqMax = 0;
    int eqLevel = 0;
    bool backupIsUserDefined = false;
    double backupFrequency = 0.0;
    int backupGroup = 0;
    int backupChannel = 0;
    int afLevel = 0;
    int rfAdcA = 0;
    int rfAdcB = 0;
    int phaseAdc = 0;
    int batteryLevel = 0;
    int maxGroup = 0;        // number of groups of the frequency plan, 0 = unknown
    QList<int> maxChannels;  // channels per group (index group - 1), 0 = not read yet

    // Groups of fields that hold a value the receiver reported.
    using Known = TorvaKnown;
    unsigned known = 0;
    bool isKnown(Known k) const { return (known & unsigned(k)) != 0; }
    // The tuning range when it was read, else an unknown range.
    TorvaCodec::FrequencyRange frequencyRange() const;

    // address read as a decimal integer.
    int intAddress() const { return address.toInt(); }
    // False once the link behind weakConnect is gone.
    bool hasConnect() const { return !weakConnect.expired(); }

    // --- reads: true when the value was read and stored ---
    QCoro::Task<bool> readModel();                 // %A: model and RF calibration points
    QCoro::Task<bool> readFirmwareVersion();       // %B: version and flag byte
    QCoro::Task<bool> readName();                  // %C
    QCoro::Task<bool> readGroupAndChannel();       // %D
    QCoro::Task<bool> readFrequency();             // %E
    QCoro::Task<bool> readSquelch();               // %F
    QCoro::Task<bool> readEQ();                    // %G, qir8 only
    QCoro::Task<bool> readStartFrequency();        // %I
    QCoro::Task<bool> readMaxUserChannel();        // %J (uses startFrequency as it stands)
    // %H: the completed command, or none when the exchange failed.
    QCoro::Task<std::shared_ptr<TorvaCommand>> _readMaxGroupAndChannel();
    // Number of groups; with readFirstGroup, also the channel count of group 1.
    QCoro::Task<bool> readMaxGroupOnly(bool readFirstGroup);
    // Channel count of group (switches the channel to the group and back when needed).
    QCoro::Task<bool> readMaxChannelWithGroup(int group, bool keepSettings);
    // Channel count of group, read (at most 3 tries) when not known yet; 0 when unknown.
    QCoro::Task<int> getMaxChannel(int group, bool keepSettings);
    // Makes sure startFrequency and endFrequency are known (at most 5 rounds).
    QCoro::Task<void> guaranteedGetFrequencyRange();
    // maxChannels = maxGroup zeros (maxGroup above 30 is reset to 0 instead).
    void _setMaxGroup();

    // --- level readings ---
    QCoro::Task<bool> readAdcValue(); // %N
    // Decodes a level reply (%N, #E) by model into the level fields; false (and nothing stored)
    // when reply is not a level reply of this channel.
    bool _parseAdcValue(const QString &reply);
    void _calculateAllRF_dBuV_model7();
    void _calculateAllRF_dBuV_model8();
    // Bar level of a raw distance d above the low calibration point: 0 when span < 1, else
    // floor(d / (span / 5)) + 1, not clamped.
    static int _calculateRfLevel(double d, double span);

    // --- writes: true when the receiver answered the frame (nothing is stored otherwise) ---
    QCoro::Task<bool> writeMute(bool mute);                     // #B
    // #F; refused unsent when the level is out of range, or when the model (or, on the analog
    // models, which count the other way, the squelch maximum) was never read.
    QCoro::Task<bool> writeSquelch(int level);
    QCoro::Task<bool> writeEQ(int value);                       // #G, qir8 only, 0 to 29
    QCoro::Task<bool> writeAntenna(TorvaAntenna antenna);       // #R
    QCoro::Task<bool> writeEncryption(bool on);                 // #Q
    QCoro::Task<bool> writeName(QString name);                  // #C
    QCoro::Task<bool> writeToEEPROM();                          // #N
    QCoro::Task<bool> writeFrequencyReturnADC(double mhz, int timeout); // #E, answered with a level reply
    // #D, group 1 to 16; answered with the new frequency (within the range, when known).
    QCoro::Task<bool> writeGroupAndChannel(int group, int channel);
    QCoro::Task<bool> qir();                                    // %O, true when written

    // --- frequency-plan backup ---
    // Saves the current group and channel, or the user-defined frequency; false (and an empty
    // backup) when the value to save was never read.
    bool backupFreqSettings();
    // Writes the backup back; true when the receiver answered that write.
    QCoro::Task<bool> restoreFreqSettings();

    // --- wire helpers ---
    // The hexadecimal number in characters start to end - 1 of text (either letter case), or 0
    // when the range lies outside the text or the characters are not a hexadecimal number.
    static int _intFromHexString(const QString &text, int start, int end);
    // MHz as 25 kHz steps in upper-case hexadecimal: kHz rounded half away from zero, then the
    // remainder of the division by 25 dropped ("4970" for 470.000 MHz).
    static QString _hexStringFromFrequency(double mhz);
    // The name as sent by writeName: "$" and characters outside printable ASCII become "?", then cut
    // or padded with spaces to exactly 6 characters.
    static QString _nameField(const QString &name);

    static const QmLogger &logger();

private:
    void _known(Known k) { known |= unsigned(k); }
    void _forget(Known k) { known &= ~unsigned(k); }
    // Logs a reply whose values were refused and counts it on the link.
    void _refused(const std::shared_ptr<TorvaCommand> &cmd, const char *what, const char *why) const;
    QString _frame(QChar direction, QChar letter, const QString &data = QString()) const;
    // Stores a level reply (decoded by TorvaCodec) by model into the level fields.
    void _storeLevels(const TorvaCodec::LevelReply &reply);

    // One exchange of a frame with its reply. The link checks the reply against the frame's
    // reply shape (TorvaCodec's table); the decoder of _decode then reads the values.
    struct Exchange {
        const char *what = "";         // the operation, as a refused reply's log line names it
        QString frame;
        int timeout = 0;
        int delay = 0;
        // Logged once the exchange has ended, as address + label + status + " " + reply (in a
        // development build, when not empty): info, or debug.
        QString label;
        bool labelAsDebug = false;
        // Logged as a warning just before the refusal, when the decoder refused the reply.
        QString (*refusalNote)(const TorvaChannel &, const TorvaCommand &) = nullptr;
    };
    // What an exchange with a decoder came to.
    template <typename T>
    struct Answer {
        std::shared_ptr<TorvaCommand> cmd; // none: nothing was sent (the link is gone)
        std::optional<T> value;            // the reply's value, when it came and passed the decoder
        bool unanswered() const { return cmd && cmd->status != TorvaCmdStatus::success; }
        explicit operator bool() const { return value.has_value(); }
        const T &operator*() const { return *value; }
        const T *operator->() const { return &*value; }
    };
    // A reply read with what the channel holds when the reply has come.
    template <typename T>
    using Decoder = TorvaCodec::Decoded<T> (*)(const TorvaChannel &, QStringView reply);

    Exchange _read(QChar letter, const char *what, QString label = QString()) const;
    Exchange _write(QChar letter, const QString &data, QString label) const;
    // Sends the frame on the link when it is still there; answers the completed command (its
    // status says whether it was answered), or none when nothing was sent.
    QCoro::Task<std::shared_ptr<TorvaCommand>> _exchange(Exchange how);
    // _exchange, then the reply decoded; a refused reply is logged (with the note first) and
    // counted on the link, and answers no value.
    template <typename T>
    QCoro::Task<Answer<T>> _decode(Exchange how, Decoder<T> decode);
};