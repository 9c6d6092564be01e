#pragma once

#include "http_front.h"
#include "login_throttle.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>

class AlertEngine;
class BusSession;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;
class TorvaChannelNotifier;
class ChannelLease;

// The network face of one bus session: a JSON API over HTTP, a WebSocket stream of the channels'
// state, and the live page at "/". It reads only what the session's state objects already hold
// (no request ever waits on the bus) and writes through the same state objects and refusals as
// the window. Nothing is logged of the token; every wrong token and every control request is
// logged with the client's address.
//
// Every connection comes through an HttpFront, which bounds what a client can make the server
// hold before and after it logs in (see http_front.h); the stream's sockets take frames and
// messages of at most kMaxClientMessageBytes, and nothing before the login but the login.
// Wrong tokens are throttled per client address (LoginThrottle).
//
//   GET  /                        the live page (no data in it; it asks for the token)
//   GET  /api/v1/channels         every found channel
//   GET  /api/v1/channels/NN      one channel (01..64)
//   POST /api/v1/channels/NN      mute, squelch, frequency, group and channel, name (allowControl)
//   WS   /api/v1/stream           a snapshot, then each channel's changes, at most 10 a second
//
// While at least one stream client is connected, and for kReadHoldMs after each API read, the
// server holds a remote lease on every found channel, so its levels are read whatever the window
// shows. Fields the receiver has not reported yet are null.
class RemoteServer : public QObject {
    Q_OBJECT
public:
    struct Options {
        QHostAddress host = QHostAddress::LocalHost;
        quint16 port = 8080;   // 0 = any free port
        QByteArray token;      // empty = none (loopback only)
        bool allowControl = false;
    };

    // Limits of what a client may send or make the server hold.
    static constexpr int kMaxWritesPerSecond = 10;
    static constexpr int kMinStreamIntervalMs = 100;      // per channel
    static constexpr int kFlushMs = 40;                   // changes are gathered this long
    static constexpr qint64 kMaxQueuedStreamBytes = 256 * 1024; // a client behind by more is dropped
    static constexpr quint64 kMaxClientMessageBytes = 4 * 1024; // a stream client's frames and messages
    static constexpr qint64 kMaxBytesBeforeLogin = 16 * 1024;   // the login message, and a few pings
    // The channels stay watched this long after an API read, so that a client that polls sees
    // live levels without a stream.
    static constexpr int kReadHoldMs = 10000;

    RemoteServer(BusSession &session, Options options, QObject *parent = nullptr);
    ~RemoteServer() override;

    // What a client may send or make the server hold, and how long a stream client without the
    // header has to send its token (before start(); the defaults otherwise).
    void setLimits(const HttpFront::Limits &limits, int streamLoginTimeoutMs = 5000);
    // Why these options cannot be served (an address other than loopback without a token), or "".
    static QString refusal(const Options &options);
    // Starts listening; false with *error set when the options are refused or the port cannot be bound.
    bool start(QString *error);
    quint16 port() const { return _port; }
    int streamClientCount() const;
    // The client connections open (HTTP and stream alike).
    int connectionCount() const { return _front ? _front->connectionCount() : 0; }

    // The alerts the API shows with each channel ("alerts": the active ones, null while no
    // source is given). The engine must outlive the server or be handed over as null first.
    void setAlertSource(AlertEngine *alerts);

    // The JSON of one channel as the API shows it (alerts: null for no alert source).
    static QJsonObject channelJson(int address, const TorvaChannelNotifier &n, const AlertEngine *alerts = nullptr);
    // a == b without an early exit on the first difference.
    static bool sameSecret(const QByteArray &a, const QByteArray &b);

signals:
    // A channel's change went to the stream clients as message seq; changedAtMs is when the
    // oldest change it carries reached the server (milliseconds of the monotonic clock,
    // QElapsedTimer::msecsSinceReference()), so that a watcher can measure the stream's delay.
    void channelStreamed(quint64 seq, int address, qint64 changedAtMs);

private:
    struct StreamClient {
        QPointer<QWebSocket> socket;
        bool authorized = false;
        QPointer<QTcpSocket> tcp;  // the socket under it, watched for what the client sends
        qint64 receivedBeforeLogin = 0;
        QHostAddress peer;
    };

    void _onRequest(const HttpRequest &request, HttpConnection *connection);
    void _onChannelRequest(const HttpRequest &request, const QString &text, HttpConnection *connection);
    std::optional<HttpResponse> _onUpgrade(const HttpRequest &request);
    // nullopt when the request may go on, else the refusal (403 for a foreign host, 429 for an
    // address that sent too many wrong tokens, 401). A wrong token is counted and logged.
    std::optional<HttpResponse> _admit(const HttpRequest &request);
    // The bearer token of an Authorization header is the token: counted and logged when wrong.
    bool _tokenRight(const QByteArray &token, const QHostAddress &peer, const QString &what);
    std::optional<HttpResponse> _throttled(const QHostAddress &peer);
    bool _hostAllowed(const QByteArray &host) const;
    QJsonObject _channelOrNull(int address) const;
    QList<int> _addresses() const;
    void _onNewWebSocket();
    // An upgrade to the stream may go on: a loopback Host when there is no token, an Origin (if
    // any) of this server, and a right bearer token when the header is there.
    bool _admitStream(const HttpRequest &request);
    void _onStreamBytes(QTcpSocket *tcp);
    void _authorize(QWebSocket *socket);
    void _onStreamText(QWebSocket *socket, const QString &text);
    void _dropClient(QWebSocket *socket);
    void _sendSnapshot(QWebSocket *socket);
    void _broadcast(const QByteArray &message);
    // Follows the found-channel list: listens to the channel state of each address found for the
    // first time (once: the session keeps it), takes the leases, sends the clients a snapshot.
    void _onChannelList();
    void _onChannelChanged(int address);
    void _flushDue();
    void _updateLeases();
    void _holdLeasesAfterRead();
    bool _takeWriteSlot();

    BusSession &_session;
    Options _options;
    HttpFront::Limits _limits;
    int _streamLoginTimeoutMs = 5000;
    std::unique_ptr<HttpFront> _front;
    QWebSocketServer *_webSockets = nullptr;
    QHash<QString, QPointer<QTcpSocket>> _handedOver; // "address port" -> an upgrade's socket
    LoginThrottle _throttle;
    quint16 _port = 0;
    QList<StreamClient> _clients;
    QSet<int> _listened; // addresses whose channel state this server listens to
    std::map<int, ChannelLease> _leases;
    QHash<int, QByteArray> _lastSent;   // the last message sent for each channel
    QHash<int, qint64> _lastSentAt;     // when (ms of _clock)
    QSet<int> _dirty;
    QHash<int, qint64> _dirtySince; // the first change not sent yet (ms, monotonic clock)
    quint64 _seq = 0;               // the stream's channel messages, counted
    QTimer _flushTimer;
    QTimer _leaseTimer;
    QPointer<AlertEngine> _alerts;
    QMetaObject::Connection _alertChannel;
    qint64 _holdUntil = 0;
    QElapsedTimer _clock;
    QList<qint64> _writeTimes; // control writes of the last second
    friend struct RemoteControl;
};
