/*
 * Stores monitoring recordings in an SQLite file and packs their samples compactly. RF levels are
 * quantised to half-dBµV steps in one byte each. Audio, battery and online share one packed byte.
 * Summary tracks extremes over samples and packs into five bytes in the same layout, matching the
 * sum BLOB columns of the sec and agg tables. open builds the schema on a fresh file in one
 * transaction, or checks the application id, schema version and meta start row of an existing one;
 * close tears down the named Qt connection.
 */
#include "recording_file.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace Recording {

QString eventKindName(EventKind kind)
{
    switch (kind) {
    case EventKind::alertRaised:
        return QStringLiteral("alert");
    case EventKind::alertCleared:
        return QStringLiteral("alert-cleared");
    case EventKind::change:
        return QStringLiteral("change");
    case EventKind::marker:
        return QStringLiteral("marker");
    }
    // Reached only for a value outside the listed kinds, which gets "?".
    return QStringLiteral("?");
}

int rfStep(double dbuv)
{
    // NaN and infinities map to step 0.
    if (!std::isfinite(dbuv))
        return 0;
    // Half-dBµV steps, e.g. 37.3 → lround(74.6) = 75; anything below 0 or above 127.5 dBµV is
    // clamped to 0 or 255, so the step fits one unsigned byte.
    return std::clamp(int(std::lround(dbuv * 2.0)), 0, 255);
}

double rfDbuv(int step)
{
    // Inverse of rfStep, e.g. 75 → 37.5, so a round trip can be off by up to 0.25 dBµV.
    return step / 2.0;
}

void Summary::add(const Sample &s)
{
    // RF keeps both extremes, audio only its high, and battery and online only their lows, so onLo
    // becomes 0 once any sample is offline.
    const int a = rfStep(s.rfA), b = rfStep(s.rfB);
    rfaLo = std::min(rfaLo, a);
    rfaHi = std::max(rfaHi, a);
    rfbLo = std::min(rfbLo, b);
    rfbHi = std::max(rfbHi, b);
    afHi = std::max(afHi, s.audio);
    batLo = std::min(batLo, s.battery);
    onLo = std::min(onLo, s.online ? 1 : 0);
    ++n;
}

void Summary::merge(const Summary &o)
{
    // An empty summary contributes nothing, neither extremes nor count.
    if (o.n == 0)
        return;
    rfaLo = std::min(rfaLo, o.rfaLo);
    rfaHi = std::max(rfaHi, o.rfaHi);
    rfbLo = std::min(rfbLo, o.rfbLo);
    rfbHi = std::max(rfbHi, o.rfbHi);
    afHi = std::max(afHi, o.afHi);
    batLo = std::min(batLo, o.batLo);
    onLo = std::min(onLo, o.onLo);
    n += o.n;
}

QByteArray packSummary(const Summary &s)
{
    QByteArray out(5, '\0');
    out[0] = char(s.rfaLo);
    out[1] = char(s.rfaHi);
    out[2] = char(s.rfbLo);
    out[3] = char(s.rfbHi);
    // Same layout as a sample's fifth byte, e.g. audio 9, battery 5, online → 0x90 | 0x0A | 1 =
    // 0x9B.
    out[4] = char((std::clamp(s.afHi, 0, 15) << 4) | (std::clamp(s.batLo, 0, 7) << 1) | (s.onLo ? 1 : 0));
    return out;
}

Summary unpackSummary(const QByteArray &bytes)
{
    Summary s;
    // Fewer than five bytes yield a default Summary.
    if (bytes.size() < 5)
        return s;
    // Read as unsigned so that steps above 127 do not come out negative.
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    s.rfaLo = p[0];
    s.rfaHi = p[1];
    s.rfbLo = p[2];
    s.rfbHi = p[3];
    s.afHi = p[4] >> 4;
    s.batLo = (p[4] >> 1) & 7;
    s.onLo = p[4] & 1;
    // The count is not stored, so a unpacked summary counts as one.
    s.n = 1;
    return s;
}

// Per sample: offset within the second (2 bytes, little endian), RF A and B steps, and one byte
// of audio (4 bits), battery (3 bits) and online (1 bit).
QByteArray pack(const QList<Sample> &samples)
{
    QByteArray out;
    out.resize(samples.size() * Sample::kBytes);
    char *p = out.data();
    for (const Sample &s : samples) {
        // The offset is normalised for negative times, e.g. −250 → (−250 + 1000) % 1000 = 750,
        // always 0–999 and so two bytes.
        const int ms = int(((s.tMs % 1000) + 1000) % 1000);
        p[0] = char(ms & 0xFF);
        p[1] = char(ms >> 8);
        p[2] = char(rfStep(s.rfA));
        p[3] = char(rfStep(s.rfB));
        p[4] = char((std::clamp(s.audio, 0, 15) << 4) | (std::clamp(s.battery, 0, 7) << 1) | (s.online ? 1 : 0));
        p += Sample::kBytes;
    }
    return out;
}

QList<Sample> unpack(const QByteArray &bytes, qint64 secondStartMs)
{
    QList<Sample> out;
    // A trailing partial record is ignored by the integer division.
    const int count = int(bytes.size() / Sample::kBytes);
    out.reserve(count);
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    for (int i = 0; i < count; ++i, p += Sample::kBytes) {
        Sample s;
        // Absolute time is the second's start plus the stored offset, e.g. 60000 + 750 = 60750.
        s.tMs = secondStartMs + (p[0] | (p[1] << 8));
        s.rfA = rfDbuv(p[2]);
        s.rfB = rfDbuv(p[3]);
        s.audio = p[4] >> 4;
        s.battery = (p[4] >> 1) & 7;
        s.online = (p[4] & 1) != 0;
        out << s;
    }
    return out;
}

namespace {

bool exec(QSqlDatabase &db, const QString &sql, QString *error)
{
    QSqlQuery q(db);
    if (!q.exec(sql)) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    return true;
}

std::optional<int> pragmaInt(QSqlDatabase &db, const QString &name, QString *error)
{
    QSqlQuery q(db);
    // Fails when the query fails or returns no row; both cases answer nullopt.
    if (!q.exec(QStringLiteral("PRAGMA ") + name) || !q.next()) {
        if (error)
            *error = q.lastError().text();
        return std::nullopt;
    }
    return q.value(0).toInt();
}

bool createTables(QSqlDatabase &db, QString *error)
{
    const QStringList statements = {
        QStringLiteral("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID"),
        QStringLiteral("CREATE TABLE channel(address INTEGER PRIMARY KEY, name TEXT)"),
        QStringLiteral("CREATE TABLE sec(address INTEGER, t INTEGER, sum BLOB, samples BLOB, PRIMARY KEY(address, t)) WITHOUT ROWID"),
        QStringLiteral("CREATE TABLE agg(step INTEGER, address INTEGER, t INTEGER, sum BLOB, PRIMARY KEY(step, address, t)) WITHOUT ROWID"),
        QStringLiteral("CREATE TABLE event(id INTEGER PRIMARY KEY, t INTEGER, address INTEGER, kind INTEGER, what TEXT, old TEXT, new TEXT)"),
        QStringLiteral("CREATE INDEX event_t ON event(t)"),
        QStringLiteral("INSERT INTO meta VALUES('start_utc_ms', '%1')").arg(QDateTime::currentMSecsSinceEpoch()),
        QStringLiteral("INSERT INTO meta VALUES('created_by', 'ombrevo')"),
        QStringLiteral("PRAGMA application_id = %1").arg(kApplicationId),
        QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion),
    };
    // Every statement runs in one transaction, so a failure leaves no half-built schema.
    if (!db.transaction()) {
        if (error)
            *error = db.lastError().text();
        return false;
    }
    for (const QString &s : statements) {
        if (!exec(db, s, error)) {
            // The error text has already been filled in by exec.
            db.rollback();
            return false;
        }
    }
    return db.commit();
}

} // namespace

std::optional<QSqlDatabase> open(const QString &path, const QString &connectionName, bool forWriting, QString *error)
{
    const QFileInfo info(path);
    // A missing file and a zero-byte file both count as fresh.
    const bool fresh = !info.exists() || info.size() == 0;
    // Readers never create a file.
    if (!forWriting && fresh) {
        if (error)
            *error = info.exists() ? QStringLiteral("%1 is empty, not a recording").arg(path)
                                   : QStringLiteral("%1 does not exist").arg(path);
        return std::nullopt;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(path);
    // Readers open read-write as well: a file left by a crash gets its journal recovered by the
    // first connection, which a read-only one cannot do. Nothing but the writer changes a row.
    auto refuse = [&](const QString &why) -> std::optional<QSqlDatabase> {
        if (error)
            *error = why;
        // The local handle is closed and cleared before removeDatabase, since Qt keeps a
        // connection in use while a QSqlDatabase copy of it exists.
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
        return std::nullopt;
    };
    if (!db.isValid())
        return refuse(QStringLiteral("the SQLite driver of Qt is not installed (libqt6sql6-sqlite)"));
    if (!db.open())
        return refuse(QStringLiteral("%1 cannot be opened: %2").arg(path, db.lastError().text()));
    QString why;
    if (fresh) {
        // WAL is switched on before the schema is written.
        if (!exec(db, QStringLiteral("PRAGMA journal_mode=WAL"), &why) || !createTables(db, &why))
            return refuse(QStringLiteral("%1 cannot be created: %2").arg(path, why));
    } else {
        // Reading the header is the first thing that fails on a file that is no database.
        const std::optional<int> appId = pragmaInt(db, QStringLiteral("application_id"), &why);
        if (!appId)
            return refuse(QStringLiteral("%1 is not a recording (damaged, or not a database): %2").arg(path, why));
        if (*appId != kApplicationId)
            return refuse(QStringLiteral("%1 is not a recording of this console").arg(path));
        const std::optional<int> version = pragmaInt(db, QStringLiteral("user_version"), &why);
        // Only versions 1 through kSchemaVersion are accepted.
        if (!version || *version < 1 || *version > kSchemaVersion)
            return refuse(QStringLiteral("%1 is a recording of a newer version (%2)").arg(path).arg(version.value_or(-1)));
        QSqlQuery q(db);
        // The start row written at creation must be present.
        if (!q.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'start_utc_ms'")) || !q.next())
            return refuse(QStringLiteral("%1 is damaged: %2").arg(path, q.lastError().text()));
        // Only a writer switches an existing file to WAL; readers leave the journal mode as it is.
        if (forWriting && !exec(db, QStringLiteral("PRAGMA journal_mode=WAL"), &why))
            return refuse(QStringLiteral("%1 cannot be written: %2").arg(path, why));
    }
    if (forWriting && !exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"), &why))
        return refuse(QStringLiteral("%1 cannot be written: %2").arg(path, why));
    return db;
}

void close(const QString &connectionName)
{
    {
        // The inner scope destroys this handle before removeDatabase; passing false means a closed
        // connection is not reopened.
        QSqlDatabase db = QSqlDatabase::database(connectionName, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
}

QString defaultFileName()
{
    // The name carries local time to the second, so two files made within one second get the same
    // name.
    return QStringLiteral("show-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"))
        + QString::fromLatin1(kExtension);
}

} // namespace Recording
