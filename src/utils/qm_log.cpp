/*
 * Keeps process-wide logging state: the log folder and its path style, the stderr switch, and an
 * optional event sink. getLogger fills the folder on first use through _initOutputPath. Each
 * QmLogger event goes to the sink in every build and is printed only in a development build. The
 * sweep deletes files in a folder whose base names parse as ISO date-times more than 30 days old.
 * Only the sink is guarded by a mutex; the other globals are plain variables.
 */
#include "qm_log.h"

#include "filepath_helper.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QTimeZone>

#include <atomic>
#include <cstdio>

namespace {
// Stays empty until getLogger has run _initOutputPath, and also stays empty when the environment
// gives no base folder.
QString gLogFolder;
// unset means the output path has not been chosen yet; getLogger tests this.
QmLog::PathStyle gPathStyle = QmLog::PathStyle::unset;
// Read by every printLine call without a lock.
bool gDiagnosticsToStderr = false;

// The event sink: the flag keeps the common case (no sink) to one atomic load per event.
std::atomic<bool> gHasSink{false};
// Serialises sink calls and the replacement of gSink.
QMutex gSinkMutex;
QmLog::EventSink gSink;

// Lets the helpers in this namespace print through the same stream choice as QmLog.
void printLine(const QString &line)
{
    QmLog::printLine(line);
}

// ISO 8601 date or date-time, as the sweep accepts for a log file's base name.
bool parseIsoDateTime(const QString &text, QDateTime *out)
{
    const QDate date = QDate::fromString(text, Qt::ISODate);
    // The length check keeps this branch to a bare ten-character date, which becomes the start of
    // that day. Longer text goes on to date-time parsing.
    if (date.isValid() && text.size() == 10) {
        *out = date.startOfDay();
        return true;
    }
    // The millisecond form is tried first, then plain ISO.
    QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(text, Qt::ISODate);
    if (!dt.isValid()) {
        // Date and time separated by a space, as Dart's DateTime.parse accepts.
        QString t = text;
        // Index 10 is the first character after the date part, so a space there is swapped for the
        // ISO "T" and parsed again with milliseconds.
        if (t.size() > 10 && t.at(10) == QLatin1Char(' ')) {
            t[10] = QLatin1Char('T');
            dt = QDateTime::fromString(t, Qt::ISODateWithMs);
        }
    }
    if (!dt.isValid())
        return false;
    *out = dt;
    return true;
}
} // namespace

QmLogger::QmLogger(QString name) : _name(std::move(name)) {}

QString QmLogger::levelName(Level level)
{
    switch (level) {
    case Level::debug: return QStringLiteral("DEBUG");
    case Level::info: return QStringLiteral("INFO");
    case Level::warning: return QStringLiteral("WARNING");
    case Level::error: return QStringLiteral("ERROR");
    }
    // Reached only for a value outside the four enumerators.
    return QString();
}

QString QmLogger::formatLine(const QString &name, Level level, const QString &text, const QTime &time)
{
    // For example, time 09:05:03.007, name "Rack", info and text "x" give "09:05:03.007 Rack INFO:
    // x".
    return time.toString(QStringLiteral("HH:mm:ss.zzz")) + QLatin1Char(' ') + name + QLatin1Char(' ')
           + levelName(level) + QStringLiteral(": ") + text;
}

void QmLogger::log(Level level, const QString &text) const
{
    // The acquire load pairs with the release store in setEventSink. gSink is checked again under
    // the lock because it may have been cleared between the load and the lock.
    if (gHasSink.load(std::memory_order_acquire)) {
        QMutexLocker lock(&gSinkMutex);
        if (gSink)
            gSink(_name, level, text);
    }
    // A release build stops here, after the sink has received the event.
    if (!QmLog::isDevelopmentBuild())
        return;
    printLine(formatLine(_name, level, text, QTime::currentTime()));
}

void QmLog::printLine(const QString &line)
{
    FILE *stream = gDiagnosticsToStderr ? stderr : stdout;
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    // Each line is flushed at once, so diagnostics appear in order even when the process ends
    // abruptly.
    std::fflush(stream);
}

void QmLog::setDiagnosticsToStderr(bool toStderr)
{
    gDiagnosticsToStderr = toStderr;
}

bool QmLog::isDevelopmentBuild()
{
#ifdef OMBREVO_DEV_BUILD
    return true;
#else
    return false;
#endif
}

void QmLog::setEventSink(EventSink sink)
{
    QMutexLocker lock(&gSinkMutex);
    gSink = std::move(sink);
    // An empty function converts to false, so removing the sink brings logging back to a single
    // atomic load per event.
    gHasSink.store(bool(gSink), std::memory_order_release);
}

bool QmLog::isLogging()
{
    return isDevelopmentBuild() || gHasSink.load(std::memory_order_acquire);
}

QmLogger QmLog::getLogger(const QString &name)
{
    if (gPathStyle == PathStyle::unset)
        _initOutputPath();
    // Printed on every call, not only the first.
    printLine(QStringLiteral("getLogger - NO Output File"));
    return QmLogger(name);
}

void QmLog::_initOutputPath()
{
#if defined(Q_OS_MACOS)
    gPathStyle = PathStyle::posix;
    gLogFolder = logFolderFor(gPathStyle, qgetenv("HOME"));
    printLine(QStringLiteral("macOS output path = ") + gLogFolder);
#elif defined(Q_OS_WIN)
    gPathStyle = PathStyle::windows;
    gLogFolder = logFolderFor(gPathStyle, qgetenv("LOCALAPPDATA"));
    printLine(QStringLiteral("windows output path = ") + gLogFolder);
#else
    gPathStyle = PathStyle::posix;
    // On other platforms the folder comes from the XDG rules rather than logFolderFor, and remains
    // empty when those give nothing.
    const QString folder = FilePathHelper::linuxDataFolder();
    if (!folder.isEmpty())
        gLogFolder = folder + QStringLiteral("/Logs");
    printLine(QStringLiteral("linux output path = ") + gLogFolder);
#endif
}

QString QmLog::logFolderFor(PathStyle style, const QByteArray &base)
{
    if (base.isEmpty())
        return QString();
    switch (style) {
    case PathStyle::posix:
        return QString::fromLocal8Bit(base) + QStringLiteral("/Library/Application Support/TORVA/Ombrevo/Logs");
    case PathStyle::windows:
        return QString::fromLocal8Bit(base) + QStringLiteral("\\TORVA\\Ombrevo\\Logs");
    case PathStyle::unset:
        break;
    }
    return QString();
}

QString QmLog::logFolder()
{
    return gLogFolder;
}

QmLog::PathStyle QmLog::pathStyle()
{
    return gPathStyle;
}

QCoro::Task<void> QmLog::deleteFilesOlderThan()
{
    // Runs synchronously inside the task. If no logger has been requested yet, gLogFolder is empty
    // and nothing is deleted.
    deleteFilesOlderThanIn(gLogFolder, QDateTime::currentDateTime());
    co_return;
}

int QmLog::deleteFilesOlderThanIn(const QString &folder, const QDateTime &now)
{
    if (folder.isEmpty())
        return 0;
    QDir dir(folder);
    if (!dir.exists())
        return 0;
    // 30 days are 2,592,000,000 ms, which is beyond the 32-bit int range, hence the qint64 cast
    // before multiplying.
    const QDateTime cutOff = now.addMSecs(-qint64(30) * 24 * 3600 * 1000);
    int deleted = 0;
    // Hidden and system files are included, so every dated file is considered. Name order fixes
    // the order of the printed lines.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                                                    QDir::Name);
    for (const QFileInfo &info : entries) {
        if (!info.isFile())
            continue;
        // Base name without the (last) extension.
        const QString base = info.completeBaseName();
        QDateTime stamp;
        // A name that does not parse is reported and left in place.
        if (!parseIsoDateTime(base, &stamp)) {
            printLine(QStringLiteral("FormatException: ") + base);
            continue;
        }
        // The comparison is strict, so a file stamped exactly 30 days before now is kept.
        if (stamp < cutOff) {
            QFile file(info.absoluteFilePath());
            if (file.remove()) {
                printLine(QStringLiteral("Deleted file: ") + base);
                ++deleted;
            } else {
                printLine(QStringLiteral("Something really unknown: ") + file.errorString());
            }
        }
    }
    return deleted;
}
