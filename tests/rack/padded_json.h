#pragma once

// Valid JSON text of an exact size: `json` followed by spaces up to `size` bytes.

#include <QByteArray>

inline QByteArray paddedJson(const QByteArray &json, qint64 size)
{
    QByteArray out = json;
    out.append(QByteArray(qsizetype(size - json.size()), ' '));
    return out;
}
