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

    // Replaces the whole file at `path` with `bytes` in one step and flushes it to disk. The new
    // content goes to a temporary file beside the target first, so a failed write (disk full, no
    // permission, missing folder) leaves the previous file whole. On failure answers false and
    // puts the file system's message into `errorString`.
    static bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *errorString = nullptr);
};
