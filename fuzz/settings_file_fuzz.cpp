// The settings file: the whole input is the content of the file in the settings folder.
//
// Invariants: reading never fails the program whatever the file holds, and the TV country read
// from it survives a flush and a fresh read unchanged.

#include "fuzz_support.h"

#include "utils/qm_shared_preferences.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::ensureApplication();
    // On a memory file system where there is one: every accepted input is flushed to disk.
    static QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/ombrevo-fuzz-XXXXXX")
                                                                         : QDir::tempPath() + QStringLiteral("/ombrevo-fuzz-XXXXXX"));
    FUZZ_CHECK(folder.isValid());
    const QString path = folder.filePath(QmSharedPreferences::kFileName);
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
    const QString key = QStringLiteral("TvChCountry");
    QmSharedPreferences first(folder.path());
    const QString country = QCoro::waitFor(first.getString(key));
    if (!first.isLoaded) {
        FUZZ_CHECK(country.isEmpty());
        return 0;
    }
    FUZZ_CHECK(first.flush());
    QmSharedPreferences second(folder.path());
    const QString reread = QCoro::waitFor(second.getString(key));
    FUZZ_CHECK(second.isLoaded);
    FUZZ_CHECK(reread == country);
    return 0;
}
