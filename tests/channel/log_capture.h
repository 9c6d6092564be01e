#pragma once

// Collects the logger events while it is alive, as the lines a development build writes, so a
// test can check the exact warning lines. It listens through the loggers' event sink, which every
// build has: the same lines are captured in Debug, RelWithDebInfo and Release.

#include "utils/qm_log.h"

#include <QStringList>
#include <QTime>

class LogCapture {
public:
    LogCapture()
    {
        QmLog::setEventSink([this](const QString &name, QmLogger::Level level, const QString &text) {
            _lines << QmLogger::formatLine(name, level, text, QTime::currentTime());
        });
    }
    ~LogCapture() { stop(); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Stops listening and answers the captured lines.
    QStringList stop()
    {
        if (_listening) {
            QmLog::setEventSink({});
            _listening = false;
        }
        return _lines;
    }

    // Lines of one logger at one level, each reduced to its text (after "NAME LEVEL: ").
    static QStringList texts(const QStringList &lines, const QString &logger, const QString &level)
    {
        QStringList out;
        const QString marker = QLatin1Char(' ') + logger + QLatin1Char(' ') + level + QStringLiteral(": ");
        for (const QString &line : lines) {
            const qsizetype at = line.indexOf(marker);
            if (at >= 0)
                out << line.mid(at + marker.size());
        }
        return out;
    }

private:
    QStringList _lines;
    bool _listening = true;
};
