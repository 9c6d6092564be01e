#include "remote_access.h"

#include "providers/alert_engine.h"
#include "providers/bus_session.h"
#include "utils/qm_shared_preferences.h"
#include "utils/qm_text.h"

#include <QFile>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSaveFile>

#include <algorithm>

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
    // 24 random bytes, 32 characters of base64url.
    QByteArray bytes(24, Qt::Uninitialized);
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

QByteArray RemoteAccess::readTokenFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the token file %1: %2").arg(QmText::quoted(path), file.errorString());
        return {};
    }
    const QByteArray token = file.readLine(4096).trimmed();
    bool printable = token.size() >= 16;
    for (char c : token)
        printable = printable && c > ' ' && c < 127;
    if (!printable) {
        *error = QStringLiteral("the token in %1 must be at least 16 printable characters without spaces").arg(QmText::quoted(path));
        return {};
    }
    return token;
}
