#pragma once

// Collects what the loggers write to standard output while it is alive, so a test can check the
// exact warning lines. Keep the window small: QtTest's own output is redirected as well.

#include <QFile>
#include <QStringList>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

class LogCapture {
public:
    LogCapture()
    {
        _file.open();
        std::fflush(stdout);
        _saved = ::dup(STDOUT_FILENO);
        ::dup2(_file.handle(), STDOUT_FILENO);
    }
    ~LogCapture() { stop(); }

    // Restores standard output and answers the captured lines.
    QStringList stop()
    {
        if (_saved >= 0) {
            std::fflush(stdout);
            ::dup2(_saved, STDOUT_FILENO);
            ::close(_saved);
            _saved = -1;
            QFile in(_file.fileName());
            in.open(QIODevice::ReadOnly);
            _lines = QString::fromLocal8Bit(in.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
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
    QTemporaryFile _file;
    int _saved = -1;
    QStringList _lines;
};
