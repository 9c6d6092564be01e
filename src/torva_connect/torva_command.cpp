#include "torva_command.h"

QString toString(TorvaCmdStatus status)
{
    switch (status) {
    case TorvaCmdStatus::unknown: return QStringLiteral("TorvaCmdStatus.unknown");
    case TorvaCmdStatus::success: return QStringLiteral("TorvaCmdStatus.success");
    case TorvaCmdStatus::timeout: return QStringLiteral("TorvaCmdStatus.timeout");
    }
    return QStringLiteral("TorvaCmdStatus.unknown");
}

const QmLogger &TorvaCommand::logger()
{
    static const QmLogger log = QmLog::getLogger(QStringLiteral("TorvaCmd"));
    return log;
}

TorvaCommand::TorvaCommand(const QString &command_, int timeout_)
    : command(command_), timeout(timeout_)
{
    _address = command.mid(1, 2);
    isBroadcast = (_address == QStringLiteral("00"));
}

bool TorvaCommand::handleRecvData(const QByteArray &bytes)
{
    // One character per byte: the byte value is the character code.
    QString chunk;
    chunk.reserve(bytes.size());
    for (char c : bytes)
        chunk.append(QChar(uchar(c)));
    response.append(chunk);

    if (isBroadcast) {
        logger().info(QStringLiteral("[%1:received] handleRecvData Broadcast always OK.").arg(sequence));
        return true;
    }

    const qsizetype s = response.indexOf(kStarting);
    const qsizetype e = response.lastIndexOf(kEnding);
    if (s < 0 || e < 0 || e <= s)
        return bounded(false);

    response = response.mid(s, e - s);
    const qsizetype k = response.lastIndexOf(kStarting);
    if (k > 0)
        response = response.mid(k);

    return bounded(response.size() >= 3 && response.mid(1, 2) == _address);
}

bool TorvaCommand::bounded(bool complete)
{
    if (!complete && response.size() > kReplyBufferLimit) {
        response = response.right(kReplyBufferLimit);
        responseCut = true;
    }
    return complete;
}

QString TorvaCommand::toHexString(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size() * 3);
    static const char digits[] = "0123456789abcdef";
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out.append(QLatin1Char(' '));
        const uchar b = uchar(bytes.at(i));
        out.append(QLatin1Char(digits[b >> 4]));
        out.append(QLatin1Char(digits[b & 0x0f]));
    }
    return out;
}
