#pragma once

#include "torva_codec.h"
#include "utils/qm_log.h"
#include "utils/qm_one_shot.h"

#include <QByteArray>
#include <QString>

#include <memory>

// First character of every reply.
inline const QString kStarting = QStringLiteral("$");
// Last character of every command and every reply (carriage return).
inline const QString kEnding = QStringLiteral("\r");
inline const QString kASCII_0x0D = kEnding;

enum class TorvaCmdStatus { unknown, success, timeout };

// "TorvaCmdStatus.success" and so on.
QString toString(TorvaCmdStatus status);

// One command frame and the reply collected for it.
class TorvaCommand {
public:
    // The longest reply of the protocol: "$", two address digits, the eleven characters of the
    // model read, the carriage return.
    static constexpr int kLongestReply = 15;
    // What the link keeps of bytes that have not reached a carriage return.
    static constexpr int kReplyBufferLimit = TorvaFramer::kPartialLimit;

    TorvaCommand(const QString &command, int timeout);

    TorvaCmdStatus status = TorvaCmdStatus::unknown;
    // After a match: the reply from "$" up to, not including, the CR. Otherwise the last frame
    // that reached the command without being its answer (for the log), or empty.
    QString response;
    qint64 sequence = 0;
    bool isBroadcast = false;
    QString _address;
    QString command;
    int timeout = -1;
    // What the reply must look like to be this command's answer.
    TorvaCodec::Shape expected = TorvaCodec::Shape::none;
    // Created just before the wait for the reply begins; completed when the reply matches.
    std::shared_ptr<QmOneShot> replySignal;

    // Offers one whole frame (text up to its CR, without it). When some "$" in it starts a reply
    // of the expected shape from the command's address, that reply becomes response and the
    // answer is true.
    bool acceptFrame(QStringView frame);

    // Each byte as two lower-case hex digits, separated by one space.
    static QString toHexString(const QByteArray &bytes);
};
