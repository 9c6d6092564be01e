#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

// Named logger with four levels. In a development build (Debug, RelWithDebInfo) each event is
// one line on standard output: time "HH:mm:ss.zzz", logger name, level, text. A release build
// prints none. In every build an event sink (QmLog::setEventSink) receives each event as well.
class QmLogger {
public:
    enum class Level { debug, info, warning, error };

    explicit QmLogger(QString name = QString());

    void debug(const QString &text) const { log(Level::debug, text); }
    void info(const QString &text) const { log(Level::info, text); }
    void warning(const QString &text) const { log(Level::warning, text); }
    void error(const QString &text) const { log(Level::error, text); }

    const QString &name() const { return _name; }

    // The line a development build writes for one event (exposed for tests).
    static QString formatLine(const QString &name, Level level, const QString &text, const QTime &time);
    static QString levelName(Level level);

private:
    void log(Level level, const QString &text) const;
    QString _name;
};

class QmLog {
public:
    enum class PathStyle { unset, posix, windows };

    // Returns a new logger; the first call decides the log folder.
    static QmLogger getLogger(const QString &name);

    // Per-user log folder, "Logs" inside the data folder; empty when no data folder is known.
    static QString logFolder();
    // The log folder by the rule of a path style: "Logs" inside the per-user data folder that
    // `base` (HOME for posix, that is macOS; LOCALAPPDATA for windows) leads to, or empty when
    // `base` is empty, so that nothing is ever written or swept at a rooted path.
    static QString logFolderFor(PathStyle style, const QByteArray &base);
    static PathStyle pathStyle();

    // Removes dated log files older than 30 days from the log folder. Started, not awaited.
    static QCoro::Task<void> deleteFilesOlderThan();

    // The sweep itself, on any folder and reference time; answers how many files it deleted.
    static int deleteFilesOlderThanIn(const QString &folder, const QDateTime &now);

    // True when logger lines are written (development build).
    static bool isDevelopmentBuild();

    // Receives every logger event, in every build, from whichever thread logs it (calls are
    // serialised; the sink must not log). One sink at a time; an empty function removes it.
    using EventSink = std::function<void(const QString &name, QmLogger::Level level, const QString &text)>;
    static void setEventSink(EventSink sink);

    // True when a logger event goes anywhere: a development build, or a sink is set. Code that
    // builds costly lines (one per frame, per point) asks this first.
    static bool isLogging();

    // The plain diagnostic prints and the logger lines go to standard output, unless a program
    // whose standard output carries results (the command-line console) sends them to standard
    // error instead.
    static void printLine(const QString &line);
    static void setDiagnosticsToStderr(bool toStderr);

private:
    static void _initOutputPath();
};
