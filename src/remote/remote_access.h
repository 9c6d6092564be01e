#pragma once

#include "remote_server.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class AlertEngine;
class BusSession;
class QmSharedPreferences;

// The window's switch for the network server: its settings, kept in the settings file under
// "RemoteAccess", and the server they make. Off unless the user turns it on; a saved "on" starts
// the server again with the window.
//
// Only a file holds the token (the user's own, or one made by makeTokenFile() with owner-only
// permissions): the settings keep its path, never the token itself.
class RemoteAccess : public QObject {
    Q_OBJECT
public:
    struct Settings {
        bool enabled = false;
        bool network = false;   // every address of this computer; false: 127.0.0.1 only
        int port = 8080;
        QString tokenFile;      // "" = none (127.0.0.1 only, no control)
        bool allowControl = false;
        bool operator==(const Settings &) const = default;
    };
    static inline const QString kSettingsKey = QStringLiteral("RemoteAccess");

    // prefs may be null (nothing saved or read).
    RemoteAccess(BusSession &session, QmSharedPreferences *prefs, QObject *parent = nullptr);
    ~RemoteAccess() override;

    // The alerts shown with each channel (null: none). The engine must outlive this object or be
    // handed over as null first.
    void setAlertSource(AlertEngine *alerts);

    Settings settings() const { return _settings; }
    // Saves the settings and serves by them: stops the server, and starts it again when enabled.
    // Answers "" when it serves as asked (or is off), else why not (the server is then off, the
    // settings kept so that the user can mend them).
    QString apply(const Settings &settings);

    bool isServing() const { return _server != nullptr; }
    // "http://127.0.0.1:8080/" while serving, else "".
    QString url() const;
    int streamClientCount() const { return _server ? _server->streamClientCount() : 0; }
    // Why the last start failed ("" when it did not).
    QString lastError() const { return _lastError; }

    static constexpr int kMinTokenBits = 128;

    // A new random token (256 bits, 43 characters) in a new file at path, readable by its owner
    // only; false with *error set when it cannot be written.
    static bool makeTokenFile(const QString &path, QString *error);
    // The token of a token file: its first line, printable characters without spaces, of at
    // least kMinTokenBits by tokenBits(), in a file that only its owner may read or write; empty
    // with *error set otherwise (saying how to make a good one).
    static QByteArray readTokenFile(const QString &path, QString *error);
    // The bits a guesser would need, estimated: the length (a repeat of 3 characters or more
    // counted as one) times the bits per character that both the character classes used and the
    // token's own character frequencies allow.
    static double tokenBits(const QByteArray &token);

signals:
    // Serving started or stopped, or the settings changed.
    void changed();

private:
    QString _start();

    BusSession &_session;
    QmSharedPreferences *_prefs = nullptr;
    QPointer<AlertEngine> _alerts;
    Settings _settings;
    std::unique_ptr<RemoteServer> _server;
    QString _lastError;
};
