#pragma once

#include "torva_command.h"
#include "torva_connect.h"
#include "torva_model.h"
#include "utils/qm_log.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

// One receiver channel at one two-digit bus address: the command letters, reply layouts and
// value conversions of the receiver protocol, and a cache of the last value read for every
// parameter (a field keeps its value when a read or write fails).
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
    // Whether the receiver answered the last writeGroupAndChannel (which answers true whenever the
    // group was in range): callers that must know the write took look here.
    bool groupWriteAnswered = false;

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
    // Decodes a level reply (%N, #E) by model into the level fields.
    void _parseAdcValue(const QString &reply);
    void _calculateAllRF_dBuV_model7();
    void _calculateAllRF_dBuV_model8();
    // Bar level of a raw distance d above the low calibration point: 0 when span < 1, else
    // floor(d / (span / 5)) + 1, not clamped.
    static int _calculateRfLevel(double d, double span);

    // --- writes ---
    QCoro::Task<bool> writeMute(bool mute);                     // #B, true when the exchange succeeded
    QCoro::Task<bool> writeSquelch(int level);                  // #F, true when level in range
    QCoro::Task<bool> writeEQ(int value);                       // #G, true when in range on a qir8
    QCoro::Task<bool> writeAntenna(TorvaAntenna antenna);       // #R, true once sent
    QCoro::Task<bool> writeEncryption(bool on);                 // #Q, true once sent
    QCoro::Task<bool> writeName(QString name);                  // #C, true once sent
    QCoro::Task<bool> writeToEEPROM();                          // #N, true once sent
    QCoro::Task<bool> writeFrequencyReturnADC(double mhz, int timeout); // #E, true on success
    QCoro::Task<bool> writeGroupAndChannel(int group, int channel);     // #D, true when group in range
    QCoro::Task<bool> qir();                                    // %O, true when written

    // --- frequency-plan backup ---
    void backupFreqSettings();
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
    // Sends one frame ("direction + address + letter + data + CR") through link.
    static QCoro::Task<std::shared_ptr<TorvaCommand>> _send(std::shared_ptr<TorvaConnect> link, QString frame,
                                                            int timeout, int delay = 0);
    QString _frame(QChar direction, QChar letter, const QString &data = QString()) const;
};
