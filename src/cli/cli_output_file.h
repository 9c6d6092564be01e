#pragma once

#include <QByteArray>
#include <QString>

// The file of a --csv option. Checked (and, for a device or a pipe, opened) before the run, so a
// target that cannot be written fails before any work is done; written only after a complete
// run.
//
// A regular file (or a new one) is replaced atomically: the content goes to a temporary file
// beside it first, so an existing file is either kept whole or replaced whole. Anything else (a
// FIFO, a character device such as /dev/null, /dev/stdout, a process substitution) is written
// directly: renaming a temporary file over it would replace the device or the pipe itself.
class CliOutputFile {
public:
    CliOutputFile() = default;
    ~CliOutputFile();
    CliOutputFile(const CliOutputFile &) = delete;
    CliOutputFile &operator=(const CliOutputFile &) = delete;

    // Checks that path can be written; on failure answers false with *error saying why.
    bool prepare(const QString &path, QString *error);
    // Writes the whole content; on failure answers false with *error saying why.
    bool write(const QByteArray &bytes, QString *error);

    const QString &path() const { return _path; }
    bool isDirect() const { return _fd >= 0; }

private:
    QString _path;
    int _fd = -1; // the target opened for direct writing, or -1
};
