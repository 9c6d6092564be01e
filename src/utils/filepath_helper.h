#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

// Path utilities shared by the settings file and the rack configuration file.
class FilePathHelper {
public:
    // Returns `path` unchanged when it ends with ".json" (case-sensitive), else `path` + ".json".
    static QString addExtensionIfNeeded(const QString &path);

    // Creates `folder` and any missing parents when it does not exist yet. Answers whether the
    // folder exists afterwards.
    static QCoro::Task<bool> createPathIfNotExists(QString folder);

    // The per-user data folder on Linux: $XDG_DATA_HOME/TORVA/Ombrevo, or
    // $HOME/.local/share/TORVA/Ombrevo when XDG_DATA_HOME is unset, empty or not absolute (the
    // base-directory convention ignores relative values); "" when neither gives a folder.
    static QString linuxDataFolder(const QString &xdgDataHome, const QString &home);
    // The same, read from the environment.
    static QString linuxDataFolder();

    // Replaces the whole file at `path` with `bytes` in one step and flushes it to disk. The new
    // content goes to a temporary file beside the target first, so a failed write (disk full, no
    // permission, missing folder) leaves the previous file whole. On failure answers false and
    // puts the file system's message into `errorString`.
    static bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *errorString = nullptr);
};
