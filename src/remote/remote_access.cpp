#include "remote_access.h"

#include "providers/alert_engine.h"
#include "providers/bus_session.h"
#include "utils/qm_shared_preferences.h"
#include "utils/qm_text.h"

#include <QFile>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSaveFile>

#include <QHash>

#include <algorithm>
#include <cmath>

namespace {

RemoteAccess::Settings settingsFrom(const QJsonObject &o)
{
    RemoteAccess::Settings s;
    s.enabled = o.value(QStringLiteral("enabled")).toBool(false);
    s.network = o.value(QStringLiteral("network")).toBool(false);
    s.port = std::clamp(o.value(QStringLiteral("port")).toInt(s.port), 1, 65535);
    s.tokenFile = o.value(QStringLiteral("tokenFile")).toString();
    s.allowControl = o.value(QStringLiteral("allowControl")).toBool(false);
    return s;
}

QJsonObject toJson(const RemoteAccess::Settings &s)
{
    return QJsonObject{{QStringLiteral("enabled"), s.enabled},
                       {QStringLiteral("network"), s.network},
                       {QStringLiteral("port"), s.port},
                       {QStringLiteral("tokenFile"), s.tokenFile},
                       {QStringLiteral("allowControl"), s.allowControl}};
}

} // namespace

RemoteAccess::RemoteAccess(BusSession &session, QmSharedPreferences *prefs, QObject *parent)
    : QObject(parent), _session(session), _prefs(prefs)
{
    if (_prefs)
        _settings = settingsFrom(_prefs->value(kSettingsKey).toObject());
    if (_settings.enabled)
        _lastError = _start();
}

RemoteAccess::~RemoteAccess() = default;

void RemoteAccess::setAlertSource(AlertEngine *alerts)
{
    _alerts = alerts;
    if (_server)
        _server->setAlertSource(alerts);
}

QString RemoteAccess::apply(const Settings &settings)
{
    _settings = settings;
    QString saveError;
    if (_prefs) {
        _prefs->setValue(kSettingsKey, toJson(settings));
        if (!_prefs->flush(&saveError))
            saveError = QStringLiteral("the settings could not be saved: %1").arg(saveError);
    }
    _server.reset();
    _lastError = settings.enabled ? _start() : QString();
    if (_lastError.isEmpty())
        _lastError = saveError;
    emit changed();
    return _lastError;
}

QString RemoteAccess::_start()
{
    RemoteServer::Options options;
    options.host = _settings.network ? QHostAddress(QHostAddress::Any) : QHostAddress(QHostAddress::LocalHost);
    options.port = quint16(std::clamp(_settings.port, 1, 65535));
    options.allowControl = _settings.allowControl;
    if (!_settings.tokenFile.isEmpty()) {
        QString error;
        options.token = readTokenFile(_settings.tokenFile, &error);
        if (options.token.isEmpty())
            return error;
    }
    if (options.allowControl && options.token.isEmpty())
        return QStringLiteral("control needs a token file");
    auto server = std::make_unique<RemoteServer>(_session, options);
    server->setAlertSource(_alerts.data());
    QString error;
    if (!server->start(&error))
        return error;
    _server = std::move(server);
    return {};
}

QString RemoteAccess::url() const
{
    if (!_server)
        return {};
    // On every address the page is reached by this computer's own name; 127.0.0.1 is the one
    // address certain to answer here.
    return QStringLiteral("http://127.0.0.1:%1/").arg(_server->port());
}

bool RemoteAccess::makeTokenFile(const QString &path, QString *error)
{
    // 32 random bytes (256 bits), 43 characters of base64url.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    const QByteArray token = bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // The file is made owner-only before the token goes in: the saved copy keeps those rights.
    QFile file(path);
    if (!file.exists() && !file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = QStringLiteral("cannot make %1: %2").arg(QmText::quoted(path), file.errorString());
        return false;
    }
    file.close();
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = QStringLiteral("cannot make %1 private: %2").arg(QmText::quoted(path), file.errorString());
        return false;
    }
    QSaveFile save(path);
    if (!save.open(QIODevice::WriteOnly) || save.write(token + '\n') != token.size() + 1 || !save.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(QmText::quoted(path), save.errorString());
        return false;
    }
    return true;
}

double RemoteAccess::tokenBits(const QByteArray &token)
{
    // Bits per character: what the character classes the token uses allow (digits 10, lower and
    // upper case letters 26 each, other printable characters 32), but no more than the token's
    // own character frequencies show (Shannon), so that a run of one letter counts for little.
    bool digit = false, lower = false, upper = false, other = false;
    QHash<char, int> counts;
    for (char c : token) {
        digit = digit || (c >= '0' && c <= '9');
        lower = lower || (c >= 'a' && c <= 'z');
        upper = upper || (c >= 'A' && c <= 'Z');
        other = other || !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
        ++counts[c];
    }
    if (token.isEmpty())
        return 0;
    // Repeats count once: the length is that of the token with every repeat (3 characters or
    // more of what came before, overlapping allowed) taken as one character, so that a word
    // said eight times counts about as much as the word.
    qsizetype length = 0;
    for (qsizetype i = 0; i < token.size(); ++length) {
        qsizetype longest = 0;
        for (qsizetype from = 0; from < i; ++from) {
            qsizetype n = 0;
            while (i + n < token.size() && token[from + n] == token[i + n])
                ++n;
            longest = std::max(longest, n);
        }
        i += longest >= 3 ? longest : 1;
    }
    const int alphabet = (digit ? 10 : 0) + (lower ? 26 : 0) + (upper ? 26 : 0) + (other ? 32 : 0);
    double shannon = 0;
    for (int count : std::as_const(counts)) {
        const double p = double(count) / double(token.size());
        shannon -= p * std::log2(p);
    }
    return double(length) * std::min(std::log2(double(alphabet)), shannon);
}

QByteArray RemoteAccess::readTokenFile(const QString &path, QString *error)
{
    const QString how = QStringLiteral("make one with: head -c 32 /dev/urandom | base64 > %1 && chmod 600 %1").arg(QmText::quoted(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the token file %1: %2").arg(QmText::quoted(path), file.errorString());
        return {};
    }
    // As ssh refuses a private key that others may read: a token that others can read is no
    // secret (a pipe or a descriptor path has the rights of its owner only).
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    if (file.permissions() & others) {
        *error = QStringLiteral("the token file %1 may be read or written by others than its owner: chmod 600 %1").arg(QmText::quoted(path));
        return {};
    }
    const QByteArray token = file.readLine(4096).trimmed();
    bool printable = !token.isEmpty();
    for (char c : token)
        printable = printable && c > ' ' && c < 127;
    if (!printable) {
        *error = QStringLiteral("the token in %1 must be printable characters without spaces; %2").arg(QmText::quoted(path), how);
        return {};
    }
    if (tokenBits(token) < kMinTokenBits) {
        *error = QStringLiteral("the token in %1 is too easy to guess (about %2 bits, at least %3 are needed); %4")
                     .arg(QmText::quoted(path))
                     .arg(int(tokenBits(token)))
                     .arg(kMinTokenBits)
                     .arg(how);
        return {};
    }
    return token;
}
