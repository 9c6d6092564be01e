/*
 * Holds one command frame together with the reply matched to it. The constructor derives the
 * address, the broadcast flag and the expected reply shape from the frame text. acceptFrame then
 * tests each incoming frame against them. Status names and a hex dump serve logging.
 */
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

TorvaCommand::TorvaCommand(const QString &command_, int timeout_)
    : command(command_), timeout(timeout_)
{
    // The address is characters 1 and 2 of the frame; "00" marks a broadcast.
    _address = command.mid(1, 2);
    isBroadcast = (_address == QStringLiteral("00"));
    expected = TorvaCodec::replyShapeOf(command);
}

bool TorvaCommand::acceptFrame(QStringView frame)
{
    if (expected == TorvaCodec::Shape::anyLine) {
        const qsizetype s = frame.indexOf(u'$');
        // A broadcast accepts any frame, starting at its first "$" if it has one, and capped at
        // the buffer limit.
        response = frame.sliced(s < 0 ? 0 : s).left(kReplyBufferLimit).toString();
        return true;
    }
    // Noise may stand before the "$", and a flag byte may itself be a "$": every start is tried.
    for (qsizetype s = frame.indexOf(u'$'); s >= 0; s = frame.indexOf(u'$', s + 1)) {
        const QStringView candidate = frame.sliced(s);
        if (TorvaCodec::fits(expected, _address, candidate)) {
            response = candidate.toString();
            return true;
        }
    }
    // A frame that does not match is kept, capped, only so it can be logged.
    response = frame.left(kReplyBufferLimit).toString();
    return false;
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
        // High nibble first; for example, byte 0x0D gives "0d".
        out.append(QLatin1Char(digits[b >> 4]));
        out.append(QLatin1Char(digits[b & 0x0f]));
    }
    return out;
}
