#include "filepath_helper.h"

#include <QDir>
#include <QSaveFile>

QString FilePathHelper::addExtensionIfNeeded(const QString &path)
{
    static const QString kExtension = QStringLiteral(".json");
    if (path.endsWith(kExtension, Qt::CaseSensitive))
        return path;
    return path + kExtension;
}

QCoro::Task<bool> FilePathHelper::createPathIfNotExists(QString folder)
{
    QDir dir(folder);
    if (dir.exists())
        co_return true;
    co_return dir.mkpath(QStringLiteral("."));
}

QString FilePathHelper::linuxDataFolder(const QString &xdgDataHome, const QString &home)
{
    static const QString kSub = QStringLiteral("/TORVA/Ombrevo");
    if (!xdgDataHome.isEmpty() && QDir::isAbsolutePath(xdgDataHome))
        return QDir::cleanPath(xdgDataHome) + kSub;
    if (!home.isEmpty() && QDir::isAbsolutePath(home))
        return QDir::cleanPath(home) + QStringLiteral("/.local/share") + kSub;
    return QString();
}

QString FilePathHelper::linuxDataFolder()
{
    return linuxDataFolder(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")), QString::fromLocal8Bit(qgetenv("HOME")));
}

bool FilePathHelper::writeFileAtomically(const QString &path, const QByteArray &bytes, QString *errorString)
{
    auto fail = [errorString](const QString &message) {
        if (errorString)
            *errorString = message;
        return false;
    };

    QSaveFile file(path);
    // Unbuffered, so that every write reports its own failure: a buffered write only fails in
    // the final flush, which QSaveFile::commit does not check, and would replace the old file
    // with a truncated one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(file.errorString());

    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0) {
            const QString message = file.errorString();
            file.cancelWriting();
            return fail(message);
        }
        written += n;
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}
