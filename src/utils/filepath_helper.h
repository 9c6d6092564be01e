#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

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

    // Largest settings or rack configuration file read: far beyond any real one.
    static constexpr qint64 kMaxUserFileBytes = 16 * 1024 * 1024;

    // Where open and save dialogs of user files start: the documents folder, else the home folder.
    static QString documentsFolder();

    // The whole content of the file at `path` when it holds at most `maxBytes`. A larger file is
    // refused before anything of it is read (and a file that grows past the limit while it is
    // read, or a device without a size, once maxBytes + 1 bytes have come); on refusal or a read
    // error answers nothing and puts the reason into `errorString`.
    static std::optional<QByteArray> readFileBounded(const QString &path, qint64 maxBytes, QString *errorString = nullptr);
};
