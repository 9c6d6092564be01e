#include "cli_output_file.h"

#include "utils/filepath_helper.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

#ifndef Q_OS_WIN
// Device and pipe paths (/dev/stdout, /dev/fd/63 of a process substitution, /proc/self/fd/1)
// name an open descriptor or a device, whatever they resolve to: never replace them.
bool isDescriptorPath(const QString &path)
{
    return path.startsWith(QStringLiteral("/dev/")) || path.startsWith(QStringLiteral("/proc/"));
}
#endif

} // namespace

CliOutputFile::~CliOutputFile()
{
#ifndef Q_OS_WIN
    if (_fd >= 0)
        ::close(_fd);
#endif
}

bool CliOutputFile::prepare(const QString &path, QString *error)
{
    _path = path;
    const QFileInfo info(path);
    if (info.isDir()) {
        *error = QStringLiteral("is a folder");
        return false;
    }
#ifndef Q_OS_WIN
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    const bool exists = ::stat(native.constData(), &st) == 0;
    if ((exists && !S_ISREG(st.st_mode)) || isDescriptorPath(path)) {
        // Opened now, without waiting: a FIFO that nobody reads would otherwise block here.
        int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            *error = errno == ENXIO ? QStringLiteral("nothing reads from it") : systemMessage(errno);
            return false;
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        _fd = fd;
        return true;
    }
#endif
    // A regular file: the atomic writer must be able to put its temporary file beside it and
    // replace it.
    QSaveFile probe(path);
    if (!probe.open(QIODevice::WriteOnly)) {
        *error = probe.errorString();
        return false;
    }
    probe.cancelWriting();
    return true;
}

bool CliOutputFile::write(const QByteArray &bytes, QString *error)
{
#ifndef Q_OS_WIN
    if (_fd >= 0) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(_fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                *error = systemMessage(n < 0 ? errno : EIO);
                return false;
            }
            done += n;
        }
        ::close(_fd);
        _fd = -1;
        return true;
    }
#endif
    return FilePathHelper::writeFileAtomically(_path, bytes, error);
}
