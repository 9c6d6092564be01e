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

    // Appends bytes; answers whether the reply is now complete.
    bool handleRecvData(const QByteArray &bytes);

    // Each byte as two lower-case hex digits, separated by one space.
    static QString toHexString(const QByteArray &bytes);

private:
    static const QmLogger &logger();
};
