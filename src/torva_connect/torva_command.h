#pragma once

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

// One command frame and the reply text collected for it.
class TorvaCommand {
public:
    // The longest reply of the protocol: "$", two address digits, the eleven characters of the
    // model read, the carriage return.
    static constexpr int kLongestReply = 15;
    // What a command keeps of bytes that have not completed its reply. A reply that can still
    // complete starts within its last kLongestReply characters, so anything older is noise; the
    // margin keeps a reply split across chunks behind a little noise.
    static constexpr int kReplyBufferLimit = 4 * kLongestReply;

    TorvaCommand(const QString &command, int timeout);

    TorvaCmdStatus status = TorvaCmdStatus::unknown;
    // Reply text; after a match it holds the reply from "$" up to, not including, the CR.
    QString response;
    qint64 sequence = 0;
    bool isBroadcast = false;
    QString _address;
    QString command;
    int timeout = -1;
    // Created just before the wait for the reply begins; completed when the reply matches.
    std::shared_ptr<QmOneShot> replySignal;

    // Set once response had to be cut to kReplyBufferLimit (a peer sending without carriage
    // returns).
    bool responseCut = false;

    // Appends bytes; answers whether the reply is now complete. While incomplete, response holds
    // at most kReplyBufferLimit characters.
    bool handleRecvData(const QByteArray &bytes);

    // Each byte as two lower-case hex digits, separated by one space.
    static QString toHexString(const QByteArray &bytes);

private:
    // Cuts an incomplete reply to its last kReplyBufferLimit characters; passes complete through.
    bool bounded(bool complete);
    static const QmLogger &logger();
};
