/*
 * Writes results to standard output and messages and the progress bar to standard error, flushing
 * after each write. The first failed write to standard output, or a report of a closed reader,
 * sets a flag and calls the handler once; later output there is dropped. err first clears a shown
 * progress bar, so a message never lands on the bar's line.
 */
#include "cli_output.h"

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {
bool gProgressShown = false;
bool gStdoutFailed = false;
std::function<void()> gOnStdoutFailed;

// Answers false when the stream refused the bytes (a closed pipe, a full disk).
bool write(FILE *stream, const QByteArray &bytes)
{
    const size_t n = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // Both the flush and the full byte count must succeed; a short write counts as a failure.
    return std::fflush(stream) == 0 && n == size_t(bytes.size());
}

void writeStdout(const QByteArray &bytes)
{
    if (gStdoutFailed)
        return;
    if (!write(stdout, bytes))
        CliOut::reportStdoutFailed();
}
} // namespace

namespace CliOut {

bool stderrIsTerminal()
{
    return isatty(fileno(stderr)) != 0;
}

void setStdoutFailedHandler(std::function<void()> handler)
{
    gOnStdoutFailed = std::move(handler);
}

bool stdoutFailed()
{
    return gStdoutFailed;
}

void reportStdoutFailed()
{
    // Nobody reads the results any more: nothing else goes there, and the command ends.
    if (gStdoutFailed)
        return;
    gStdoutFailed = true;
    if (gOnStdoutFailed)
        gOnStdoutFailed();
}

void out(const QString &text)
{
    writeStdout(text.toUtf8() + '\n');
}

void err(const QString &text)
{
    endProgress();
    write(stderr, text.toUtf8() + '\n');
}

void json(const QJsonObject &object)
{
    writeStdout(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

void progress(double fraction, const QString &label)
{
    if (!stderrIsTerminal())
        return;
    fraction = qBound(0.0, fraction, 1.0);
    const int width = 30;
    // Rounded to the nearest cell: 0.5 fills 15 of 30, and the percentage rounds the same way, to
    // 50.
    const int filled = int(fraction * width + 0.5);
    const QString bar = QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('.'));
    write(stderr, QStringLiteral("\r[%1] %2% %3\x1b[K").arg(bar).arg(int(fraction * 100 + 0.5), 3).arg(label).toUtf8());
    gProgressShown = true;
}

void endProgress()
{
    if (gProgressShown) {
        write(stderr, "\r\x1b[K");
        gProgressShown = false;
    }
}

QString mhz(double frequency)
{
    return QString::number(frequency, 'f', 3);
}

} // namespace CliOut
