/*
 * Keeps settings as one JSON object in memory, backed by a file in the per-user data folder. The
 * path is fixed at construction. value, setValue and getString load the file on first use.
 * setString only inserts. Changes reach disk only when flush writes the whole object atomically. A
 * failed load leaves isLoaded false, so every later access tries the file again.
 */
#include "qm_shared_preferences.h"

#include "qm_log.h"

#include "filepath_helper.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cstdio>

namespace {
void printLine(const QString &line)
{
    QmLog::printLine(line);
}

const QString kTag = QStringLiteral("[QmSharedPreferences] ");
} // namespace

QmSharedPreferences &QmSharedPreferences::shared()
{
    // A function-local static, built on the first call. C++ guarantees that initialisation runs
    // only once even across threads.
    static QmSharedPreferences instance;
    return instance;
}

QmSharedPreferences::QmSharedPreferences()
{
    QString folder;
#if defined(Q_OS_MACOS)
    const QByteArray home = qgetenv("HOME");
    if (!home.isNull())
        folder = QString::fromLocal8Bit(home) + QStringLiteral("/Library/Application Support/TORVA/Ombrevo");
    printLine(kTag + QStringLiteral("macOS output folder = ") + folder);
    if (!folder.isEmpty())
        outputPath = folder + QLatin1Char('/') + kFileName;
#elif defined(Q_OS_WIN)
    const QByteArray localAppData = qgetenv("LOCALAPPDATA");
    // An unset or empty LOCALAPPDATA leaves the folder and outputPath empty.
    if (!localAppData.isEmpty())
        folder = QString::fromLocal8Bit(localAppData) + QStringLiteral("\\TORVA\\Ombrevo");
    printLine(kTag + QStringLiteral("windows output folder = ") + folder);
    if (!folder.isEmpty())
        outputPath = folder + QLatin1Char('\\') + kFileName;
#else
    folder = FilePathHelper::linuxDataFolder();
    printLine(kTag + QStringLiteral("linux output folder = ") + folder);
    if (!folder.isEmpty())
        outputPath = folder + QLatin1Char('/') + kFileName;
#endif
    _initOuputPath(folder);
}

// Uses '/' as the separator on every platform. An empty folder leaves outputPath empty, so loads
// fail and flush writes nothing.
QmSharedPreferences::QmSharedPreferences(const QString &folder)
{
    if (!folder.isEmpty())
        outputPath = folder + QLatin1Char('/') + kFileName;
    _initOuputPath(folder);
}

void QmSharedPreferences::_initOuputPath(const QString &folder)
{
    if (!outputPath.isEmpty())
        FilePathHelper::createPathIfNotExists(folder); // started, not awaited
    printLine(kTag + QStringLiteral("Output Path = ") + outputPath);
}

bool QmSharedPreferences::_loadFromFile()
{
    // On failure the message is printed and the in-memory values are left unchanged.
    auto fail = [](const QString &error) {
        printLine(kTag + QStringLiteral("Error loading from JSON file: ") + error);
        return false;
    };

    if (outputPath.isEmpty())
        return fail(QStringLiteral("no settings folder"));
    QString readError;
    const std::optional<QByteArray> content =
        FilePathHelper::readFileBounded(outputPath, FilePathHelper::kMaxUserFileBytes, &readError);
    // A missing file also fails here, so a first run starts from an empty object.
    if (!content)
        return fail(readError + QStringLiteral(", path = '") + outputPath + QLatin1Char('\''));
    const QByteArray &bytes = *content;

    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(parseError.errorString() + QStringLiteral(" at offset ") + QString::number(parseError.offset));
    // Valid JSON whose top level is, for example, an array is rejected here.
    if (!doc.isObject())
        return fail(QStringLiteral("the file does not hold a JSON object"));

    // Replaces the whole in-memory object with the file's content.
    values = doc.object();
    printLine(kTag + QStringLiteral("loadFromFile > ")
              + QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact)));
    return true;
}

QJsonValue QmSharedPreferences::value(const QString &key)
{
    if (!isLoaded)
        isLoaded = _loadFromFile();
    // A missing key answers an undefined QJsonValue.
    return values.value(key);
}

void QmSharedPreferences::setValue(const QString &key, const QJsonValue &value)
{
    // The other keys of the file stay: it is read before the first change.
    if (!isLoaded)
        isLoaded = _loadFromFile();
    // Only an undefined value removes the key. A default-constructed QJsonValue is null and is
    // stored as null.
    if (value.isUndefined())
        values.remove(key);
    else
        values.insert(key, value);
}

QCoro::Task<QString> QmSharedPreferences::getString(QString key)
{
    if (!isLoaded)
        isLoaded = _loadFromFile();
    // toString answers an empty string for a missing key or a value that is not a string.
    co_return values.value(key).toString();
}

void QmSharedPreferences::setString(const QString &key, const QString &value)
{
    // Unlike setValue, this inserts without loading the file first.
    values.insert(key, value);
}

bool QmSharedPreferences::flush(QString *errorString)
{
    const QByteArray text = QJsonDocument(values).toJson(QJsonDocument::Compact);
    // With no known path, success is reported without writing anything.
    if (outputPath.isEmpty() || text.isEmpty())
        return true;
    return FilePathHelper::writeFileAtomically(outputPath, text, errorString);
}
