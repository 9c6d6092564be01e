#pragma once

#include <QString>

// Text from a user or a peer, made safe to print in a message.
namespace QmText {

// In single quotes, with every control character (and DEL) written as \xNN, so a message stays
// on one line and a terminal never acts on what it shows.
inline QString quoted(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('\'');
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    out += QLatin1Char('\'');
    return out;
}

} // namespace QmText
