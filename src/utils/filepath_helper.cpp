/*
 * Adds the settings file extension, creates folders, finds the per-user data and documents
 * folders, and reads or writes whole files within limits. All members are static and share no
 * state. The two file functions report failure through an optional error-string pointer that may
 * be null. readFileBounded guards reads with a size limit, and writeFileAtomically replaces a file
 * only when every byte has been written.
 */
#include "filepath_helper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

QString FilePathHelper::addExtensionIfNeeded(const QString &path)
{
    static const QString kExtension = QStringLiteral(".json");
    // The match is case-sensitive, so "rack.JSON" becomes "rack.JSON.json".
    if (path.endsWith(kExtension, Qt::CaseSensitive))
        return path;
    return path + kExtension;
}

QCoro::Task<bool> FilePathHelper::createPathIfNotExists(QString folder)
{
    QDir dir(folder);
    if (dir.exists())
        co_return true;
    // mkpath(".") creates the folder itself together with any missing parents. Its result is the
    // answer.
    co_return dir.mkpath(QStringLiteral("."));
}

QString FilePathHelper::linuxDataFolder(const QString &xdgDataHome, const QString &home)
{
    static const QString kSub = QStringLiteral("/TORVA/Ombrevo");
    // A relative value is skipped, so XDG_DATA_HOME="data" falls through to HOME. cleanPath drops
    // duplicate and trailing slashes, so "/x//y/" becomes "/x/y" before the subfolder is appended.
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
    // write may accept fewer bytes than offered, so the loop continues from the offset reached
    // until every byte is written.
    while (written < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
        // A zero result is also treated as failure, since it would make no progress. Writing is
        // cancelled first so that commit never runs and the target stays as it was.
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

std::optional<QByteArray> FilePathHelper::readFileBounded(const QString &path, qint64 maxBytes, QString *errorString)
{
    auto refuse = [errorString](const QString &why) -> std::optional<QByteArray> {
        if (errorString)
            *errorString = why;
        return std::nullopt;
    };
    const QString tooLarge = QStringLiteral("the file is larger than %1 bytes").arg(maxBytes);
    const QFileInfo info(path);
    // A missing file skips this check, and the open below then reports the file system's own
    // message.
    if (info.exists() && info.size() > maxBytes)
        return refuse(tooLarge);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(file.errorString());
    // With maxBytes 100, at most 101 bytes are read. Getting 101 means the content exceeded the
    // limit.
    QByteArray bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return refuse(file.errorString());
    if (bytes.size() > maxBytes)
        return refuse(tooLarge);
    return bytes;
}

QString FilePathHelper::documentsFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // writableLocation can answer an empty string when no documents folder is known.
    return folder.isEmpty() ? QDir::homePath() : folder;
}
