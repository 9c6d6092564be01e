#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <qcoro/qcorotask.h>

// The console's few persistent user settings: one small JSON object in the per-user data
// folder, loaded lazily on the first read and rewritten whole by flush().
//
// Folder by platform (decided once, when the instance is made):
//   macOS    $HOME/Library/Application Support/TORVA/Ombrevo  ("" when HOME is not set)
//   Windows  %LOCALAPPDATA%\TORVA\Ombrevo
//   Linux    $XDG_DATA_HOME/TORVA/Ombrevo, else $HOME/.local/share/TORVA/Ombrevo
//            ("" when neither is set)
//
// Keys in use: "TvChCountry", the country key of the TV channel table ("" = none chosen);
// "Alerts", the alert thresholds and arming of each channel (see AlertEngine); "RecordShows"
// (default true) and "RecordingRetentionDays" (default 30), see ShowRecordingPolicy.
class QmSharedPreferences {
public:
    static inline const QString kFileName = QStringLiteral("qm_shared_pref.json");

    // The program-wide instance, made on the first call.
    static QmSharedPreferences &shared();

    // An instance that keeps its file in `folder` whatever the platform (tests, tools). An empty
    // folder behaves like a platform without a data folder.
    explicit QmSharedPreferences(const QString &folder);

    QmSharedPreferences(const QmSharedPreferences &) = delete;
    QmSharedPreferences &operator=(const QmSharedPreferences &) = delete;

    // Full path of the settings file; "" when no folder is known.
    QString outputPath;
    // The file has been read successfully once.
    bool isLoaded = false;
    // The settings.
    QJsonObject values;

    // Loads the file first while it has not been read successfully yet, then answers the text
    // stored under `key`, or "" when the key is absent or holds no text.
    QCoro::Task<QString> getString(QString key);

    // Changes the value in memory only; flush() writes it.
    void setString(const QString &key, const QString &value);

    // Loads the file first while it has not been read successfully yet, then answers the value
    // stored under `key` (undefined when absent). Synchronous: the file is small.
    QJsonValue value(const QString &key);
    // Changes the value in memory only (an undefined one removes the key); flush() writes it.
    void setValue(const QString &key, const QJsonValue &value);

    // Writes the whole map to the file, replacing it in one step and flushing it to disk. Does
    // nothing (and succeeds) without an output path. A failed write keeps the previous file and
    // answers false with the file system's message in `errorString`.
    bool flush(QString *errorString = nullptr);

private:
    QmSharedPreferences();

    void _initOuputPath(const QString &folder);
    bool _loadFromFile();
};
