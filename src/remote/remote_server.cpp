/*
 * Serves a local HTTP API and a WebSocket stream of channel state read from the BusSession.
 * HttpFront hands each request to _onRequest, which serves the page, the channel list and single
 * channels; _admit checks the Host header, the per-address throttle and the bearer token first,
 * and a POST runs RemoteControl::run, which answers the connection itself. A stream upgrade is
 * judged by _onUpgrade, the TCP socket is handed over and kept in _handedOver under "address
 * port", and _onNewWebSocket pairs it with its WebSocket in a StreamClient that logs in by header
 * or by first message. Channel changes mark addresses dirty and _flushDue sends them, numbered,
 * kFlushMs later, while _updateLeases keeps session watches open for stream clients and for a
 * short time after each read; setLimits must come before start, which builds the front from
 * _limits.
 */
#include "remote_server.h"

#include "providers/alert_engine.h"
#include "providers/bus_session.h"
#include "providers/channel_lease.h"
#include "providers/frequency_entry.h"
#include "providers/torva_channel_notifier.h"
#include "utils/qm_log.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace {

// One logger, made on first use and shared by every log line of this file.
const QmLogger &logger()
{
    static const QmLogger instance(QStringLiteral("RemoteServer"));
    return instance;
}

// No whitespace: used for the bodies sent and for comparing a channel's body with the last one
// sent in _flushDue.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Wrong tokens and control requests are written in every build (a release build drops the
// logger's lines): the record of who tried what from where.
void audit(const QString &text)
{
    QmLog::printLine(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QStringLiteral(" remote: ") + text);
}

// Every JSON answer carries no-store, so nothing about the channels is kept in a cache.
HttpResponse jsonAnswer(const QJsonObject &body, int status = 200)
{
    return HttpResponse{status, "application/json", compact(body), {{"Cache-Control", "no-store"}}};
}

HttpResponse errorAnswer(int status, const QString &message)
{
    return jsonAnswer(QJsonObject{{QStringLiteral("error"), message}}, status);
}

// Only 401 and 403 have their own text; any other status gets "error".
QString statusText(int status)
{
    switch (status) {
    case 401: return QStringLiteral("missing or wrong bearer token");
    case 403: return QStringLiteral("forbidden");
    default: break;
    }
    return QStringLiteral("error");
}

// "01".."64" (two digits) to the address; 0 when it is not one.
int parseAddress(const QString &text)
{
    // Exactly two digits, so "7", "007" and "+7" give 0; "07" gives 7, while "00" and "65" pass
    // this check and are then refused by the range.
    if (text.size() != 2 || !text.at(0).isDigit() || !text.at(1).isDigit())
        return 0;
    const int address = text.toInt();
    return address >= 1 && address <= 64 ? address : 0;
}

// Zero-padded to two digits: 7 gives "07", the form the API uses for addresses.
QString address2(int address)
{
    return QStringLiteral("%1").arg(address, 2, 10, QLatin1Char('0'));
}

// The control request of a POST body, checked for form; error says what was wrong.
struct ControlRequest {
    // A field is set only when the body named it; parseControl sets group and channel together or
    // leaves both empty, so channel can be dereferenced wherever group is set.
    std::optional<bool> mute;
    std::optional<int> squelch;
    std::optional<double> frequency;
    std::optional<int> group;
    std::optional<int> channel;
    std::optional<QString> name;
};

std::optional<int> wholeNumber(const QJsonValue &value, int low, int high)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || d < low || d > high)
        return std::nullopt;
    return int(d);
}

// The checks run in a fixed order (one object, no repeated key, no unknown key, not empty, then
// each field's type and range), and the first failure writes its text into *error and returns
// nullopt; error must not be null.
std::optional<ControlRequest> parseControl(const QByteArray &body, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = QStringLiteral("the body must be one JSON object");
        return std::nullopt;
    }
    // One meaning per request: where a key comes twice, a reader that keeps the first and one
    // that keeps the last would see two different requests.
    if (jsonHasDuplicateKeys(body)) {
        *error = QStringLiteral("a field is named twice");
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    static const QStringList known = {QStringLiteral("mute"),  QStringLiteral("squelch"), QStringLiteral("frequency"),
                                      QStringLiteral("group"), QStringLiteral("channel"), QStringLiteral("name")};
    for (const QString &key : o.keys()) {
        // An unknown key is named in the error cut to 40 characters, so a long key cannot make the
        // answer long.
        if (!known.contains(key)) {
            *error = QStringLiteral("unknown field \"%1\"").arg(key.left(40));
            return std::nullopt;
        }
    }
    // Only {} gets here, because any key it could hold was checked as known above.
    if (o.isEmpty()) {
        *error = QStringLiteral("nothing to set: give mute, squelch, frequency, group and channel, or name");
        return std::nullopt;
    }
    ControlRequest r;
    if (o.contains(QStringLiteral("mute"))) {
        if (!o.value(QStringLiteral("mute")).isBool()) {
            *error = QStringLiteral("mute must be true or false");
            return std::nullopt;
        }
        r.mute = o.value(QStringLiteral("mute")).toBool();
    }
    if (o.contains(QStringLiteral("squelch"))) {
        r.squelch = wholeNumber(o.value(QStringLiteral("squelch")), 0, 5);
        if (!r.squelch) {
            *error = QStringLiteral("squelch must be a whole number from 0 to 5");
            return std::nullopt;
        }
    }
    if (o.contains(QStringLiteral("frequency"))) {
        const QJsonValue v = o.value(QStringLiteral("frequency"));
        // Only the form is checked here (a finite number above 0 and below 10000); whether the
        // channel can tune to it is decided later in RemoteControl::run against the channel's own
        // range.
        if (!v.isDouble() || !std::isfinite(v.toDouble()) || v.toDouble() <= 0 || v.toDouble() >= 10000) {
            *error = QStringLiteral("frequency must be a number of MHz");
            return std::nullopt;
        }
        r.frequency = v.toDouble();
    }
    // Naming only one of the two is refused; both or neither passes.
    if (o.contains(QStringLiteral("group")) != o.contains(QStringLiteral("channel"))) {
        *error = QStringLiteral("group and channel go together");
        return std::nullopt;
    }
    if (o.contains(QStringLiteral("group"))) {
        r.group = wholeNumber(o.value(QStringLiteral("group")), 1, 99);
        r.channel = wholeNumber(o.value(QStringLiteral("channel")), 1, 99);
        if (!r.group || !r.channel) {
            *error = QStringLiteral("group and channel must be whole numbers from 1 to 99");
            return std::nullopt;
        }
    }
    if (o.contains(QStringLiteral("name"))) {
        const QJsonValue v = o.value(QStringLiteral("name"));
        // toString gives an empty string for a non-string, so isString is tested as well; the name
        // is taken only when nameAsStored returns it unchanged, so what is written is exactly what
        // was asked.
        const QString text = v.toString();
        if (!v.isString() || text.isEmpty() || TorvaChannelNotifier::nameAsStored(text) != text) {
            *error = QStringLiteral("name must be 1 to 6 printable ASCII characters, without \"$\" and trailing spaces");
            return std::nullopt;
        }
        r.name = text;
    }
    return r;
}

// The fields of a control request as the log shows them ("mute=true squelch=3").
QString describe(const ControlRequest &r)
{
    QStringList parts;
    if (r.name)
        parts << QStringLiteral("name=\"%1\"").arg(*r.name);
    if (r.frequency)
        parts << QStringLiteral("frequency=%1").arg(*r.frequency, 0, 'f', 3);
    if (r.group)
        parts << QStringLiteral("group=%1 channel=%2").arg(*r.group).arg(*r.channel);
    if (r.squelch)
        parts << QStringLiteral("squelch=%1").arg(*r.squelch);
    if (r.mute)
        parts << QStringLiteral("mute=%1").arg(*r.mute ? QStringLiteral("true") : QStringLiteral("false"));
    return parts.join(QLatin1Char(' '));
}

bool isJson(const QByteArray &contentType)
{
    // Parameters after ';' are ignored and case does not matter, so "Application/JSON;
    // charset=utf-8" passes; a missing header gives one empty part and fails.
    return contentType.split(';').first().trimmed().compare("application/json", Qt::CaseInsensitive) == 0;
}

} // namespace

// The control writes of one POST, run on the channel's state object after the answer's checks.
struct RemoteControl {
    // The request is taken by value so that it outlives each suspension; the notifier is shared so
    // it stays alive across the awaits, while the server and the connection are QPointers because
    // either may be destroyed while a write is pending. The writes run one after another in the
    // order name, frequency, group and channel, squelch, mute, each awaited before the next; any
    // that is not taken turns the answer into 409.
    static QCoro::Task<void> run(QPointer<RemoteServer> server, std::shared_ptr<TorvaChannelNotifier> n, int address,
                                 ControlRequest request, QPointer<HttpConnection> connection, QHostAddress peer)
    {
        // Per field, true when the channel ended up with the value asked for; group and channel
        // share one result.
        QJsonObject taken;
        QJsonObject reasons; // why a value was refused before it reached the receiver
        bool all = true;
        if (request.name) {
            const bool ok = co_await n->rename(*request.name);
            taken.insert(QStringLiteral("name"), ok);
            all = all && ok;
        }
        if (request.frequency) {
            // The range decides, as in the control dialog's editor; it is read first when no
            // set-up has read it yet.
            if (n->isUnread(TorvaKnown::range))
                co_await n->initForSpectrumHome();
            // The frequency goes in as text with three decimals, as typed into the editor.
            // Unchanged counts as taken without a write, accepted writes entry.kHz / 1000.0 in
            // MHz, refused records the range in reasons, and any other kind leaves ok false.
            const FrequencyEntry::Result entry = FrequencyEntry::evaluate(QString::number(*request.frequency, 'f', 3), n->frequency,
                                                                          n->startFrequency, n->endFrequency);
            bool ok = entry.kind == FrequencyEntry::Result::Kind::unchanged;
            if (entry.kind == FrequencyEntry::Result::Kind::accepted)
                ok = co_await n->setFrequency(entry.kHz / 1000.0);
            else if (entry.kind == FrequencyEntry::Result::Kind::refused)
                reasons.insert(QStringLiteral("frequency"), QStringLiteral("outside the channel's range %1-%2 MHz")
                                                                .arg(n->startFrequency, 0, 'f', 3)
                                                                .arg(n->endFrequency, 0, 'f', 3));
            taken.insert(QStringLiteral("frequency"), ok);
            all = all && ok;
        }
        if (request.group) {
            const bool ok = co_await n->setGroupAndChannel(*request.group, *request.channel);
            taken.insert(QStringLiteral("group"), ok);
            taken.insert(QStringLiteral("channel"), ok);
            all = all && ok;
        }
        if (request.squelch) {
            const bool ok = co_await n->setSqLevel(*request.squelch, true);
            taken.insert(QStringLiteral("squelch"), ok);
            all = all && ok;
        }
        if (request.mute) {
            bool ok = true;
            // The toggle is sent only when the state differs, and the state is read again
            // afterwards, so ok reports what the channel shows: asking for true while muted is
            // taken without a write, while a toggle that leaves isMute unchanged gives false.
            if (n->isMute != *request.mute)
                ok = co_await n->toggleMute();
            ok = ok && n->isMute == *request.mute;
            taken.insert(QStringLiteral("mute"), ok);
            all = all && ok;
        }
        // The audit line is written even when nobody is left to answer, e.g. "... -> 409 taken
        // {...} refused {...}".
        audit(QStringLiteral("control from %1 on %2: %3 -> %4 taken %5%6")
                          .arg(peer.toString(), address2(address), describe(request))
                          .arg(all ? 200 : 409)
                          .arg(QString::fromUtf8(compact(taken)),
                               reasons.isEmpty() ? QString() : QStringLiteral(" refused ") + QString::fromUtf8(compact(reasons))));
        if (!server || !connection)
            co_return; // the client or the server went away: the writes are done, nobody to tell
        // The answer carries the channel as it reads after the writes, so the client sees what was
        // actually set.
        QJsonObject body{{QStringLiteral("taken"), taken}, {QStringLiteral("channel"), RemoteServer::channelJson(address, *n)}};
        if (!reasons.isEmpty())
            body.insert(QStringLiteral("refused"), reasons);
        connection->answer(jsonAnswer(body, all ? 200 : 409));
    }
};

// _clock gives the elapsed times used by the throttle, the write slots, the flush spacing and the
// lease hold. Both timers are single-shot; the lease timer's interval is set each time
// _updateLeases starts it.
RemoteServer::RemoteServer(BusSession &session, Options options, QObject *parent)
    : QObject(parent), _session(session), _options(std::move(options))
{
    _clock.start();
    _flushTimer.setSingleShot(true);
    _flushTimer.setInterval(kFlushMs);
    connect(&_flushTimer, &QTimer::timeout, this, &RemoteServer::_flushDue);
    _leaseTimer.setSingleShot(true);
    connect(&_leaseTimer, &QTimer::timeout, this, &RemoteServer::_updateLeases);
    connect(&_session.chInfoListProvider(), &RxChannelInfoListProvider::changed, this, &RemoteServer::_onChannelList);
}

// The list is emptied before the sockets are aborted, and each socket's connections to this object
// are cut first, so no disconnect handler runs back into _dropClient on a server being destroyed.
// The leases are then released, and the front goes last, taking its child WebSocket server with
// it.
RemoteServer::~RemoteServer()
{
    const QList<StreamClient> clients = std::exchange(_clients, {});
    for (const StreamClient &c : clients) {
        if (c.socket) {
            c.socket->disconnect(this);
            c.socket->abort();
        }
    }
    _leases.clear();
    _front.reset();
}

// The previous source's connection is cut first, so two sources never feed this at once; null only
// disconnects. Every channel is then marked changed, so stream clients get the new alerts field on
// the next flush.
void RemoteServer::setAlertSource(AlertEngine *alerts)
{
    disconnect(_alertChannel);
    _alerts = alerts;
    // Raised, cleared and acknowledged alerts each come as a change of their channel.
    if (alerts)
        _alertChannel = connect(alerts, &AlertEngine::channelChanged, this, &RemoteServer::_onChannelChanged);
    for (int address : _addresses())
        _onChannelChanged(address);
}

// start builds the front from _limits, so limits given after start do not reach it.
void RemoteServer::setLimits(const HttpFront::Limits &limits, int streamLoginTimeoutMs)
{
    _limits = limits;
    _streamLoginTimeoutMs = streamLoginTimeoutMs;
}

// An empty string means the options may start; only a loopback host may run without a token.
QString RemoteServer::refusal(const Options &options)
{
    if (!options.host.isLoopback() && options.token.isEmpty())
        return QStringLiteral("listening on %1 needs a token (a token file): only 127.0.0.1 may go without one")
            .arg(options.host.toString());
    return {};
}

bool RemoteServer::start(QString *error)
{
    const QString refused = refusal(_options);
    if (!refused.isEmpty()) {
        *error = refused;
        return false;
    }
    _front = std::make_unique<HttpFront>(_limits);
    // Parented to the front, so destroying _front on failure or in the destructor also destroys
    // the WebSocket server.
    _webSockets = new QWebSocketServer(QStringLiteral("ombrevo"), QWebSocketServer::NonSecureMode, _front.get());
    _webSockets->setHandshakeTimeout(_limits.headTimeoutMs);
    _front->webSockets = _webSockets;
    _front->onRequest = [this](const HttpRequest &request, HttpConnection *connection) { _onRequest(request, connection); };
    _front->onUpgrade = [this](const HttpRequest &request) { return _onUpgrade(request); };
    _front->onHandedOver = [this](QTcpSocket *socket) {
        _handedOver.insert(socket->peerAddress().toString() + QLatin1Char(' ') + QString::number(socket->peerPort()), socket);
        // Connected before the WebSocket's own reader, so that it sees each arrival before the
        // WebSocket takes it in.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { _onStreamBytes(socket); });
    };
    connect(_webSockets, &QWebSocketServer::newConnection, this, &RemoteServer::_onNewWebSocket);
    if (!_front->listen(_options.host, _options.port)) {
        *error = QStringLiteral("cannot listen on %1:%2").arg(_options.host.toString()).arg(_options.port);
        _front.reset();
        _webSockets = nullptr;
        return false;
    }
    // _port is what _hostAllowed compares the Host header with, so it is read back from the front
    // before any request is handled.
    _port = _front->port();
    // Connects the channels found so far, takes their leases and sends nothing yet, since no
    // stream client exists.
    _onChannelList();
    logger().info(QStringLiteral("serving on %1:%2%3").arg(_options.host.toString()).arg(_port)
                      .arg(_options.allowControl ? QStringLiteral(" (control allowed)") : QString()));
    return true;
}

// Clients still waiting to send their token are not counted, so they neither hold leases nor cause
// channel changes to be queued.
int RemoteServer::streamClientCount() const
{
    int n = 0;
    for (const StreamClient &c : _clients)
        n += c.authorized && c.socket ? 1 : 0;
    return n;
}

bool RemoteServer::sameSecret(const QByteArray &a, const QByteArray &b)
{
    // The length is not secret; the content is compared in full whatever differs first.
    if (a.size() != b.size())
        return false;
    // Every byte's difference is ORed in: "abc" against "abd" leaves 'c' ^ 'd' = 0x07, so diff is
    // not zero and the loop still runs to the end.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return diff == 0;
}

bool RemoteServer::_hostAllowed(const QByteArray &host) const
{
    // Without a token only a name of this server reaches it (a loopback name, or the address it
    // listens on): a page whose own name was made to point at 127.0.0.1 is turned away.
    if (!_options.token.isEmpty())
        return true;
    QList<QByteArray> names = {"127.0.0.1", "localhost", "[::1]"};
    // An IPv6 listen address is bracketed, as it appears in a Host header, so ::1 becomes "[::1]".
    const QByteArray listened = _options.host.protocol() == QAbstractSocket::IPv6Protocol
                                    ? "[" + _options.host.toString().toLatin1() + "]"
                                    : _options.host.toString().toLatin1();
    if (!names.contains(listened))
        names << listened;
    const QByteArray port = ':' + QByteArray::number(_port);
    for (const QByteArray &name : std::as_const(names)) {
        // A client leaves the port out on the default one.
        if (host.compare(name + port, Qt::CaseInsensitive) == 0 || (_port == 80 && host.compare(name, Qt::CaseInsensitive) == 0))
            return true;
    }
    return false;
}

std::optional<HttpResponse> RemoteServer::_throttled(const QHostAddress &peer)
{
    // A wait of 0 means the address is not blocked; otherwise the 429 carries the same number of
    // seconds in Retry-After.
    const int wait = _throttle.retryAfter(peer, _clock.elapsed());
    if (wait == 0)
        return std::nullopt;
    HttpResponse answer = errorAnswer(429, QStringLiteral("too many wrong tokens from this address: try again in %1 s").arg(wait));
    answer.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray::number(wait)));
    return answer;
}

bool RemoteServer::_tokenRight(const QByteArray &token, const QHostAddress &peer, const QString &what)
{
    // Each failure is counted against the peer and written to the audit log; nowBlocked marks the
    // failure that blocks the address, so the log says when the wait begins.
    if (sameSecret(token, _options.token))
        return true;
    const bool nowBlocked = _throttle.fail(peer, _clock.elapsed());
    audit(QStringLiteral("wrong token from %1 (%2)%3")
                         .arg(peer.toString(), what,
                              nowBlocked ? QStringLiteral(": %1 wrong tokens within %2 s, the address waits")
                                               .arg(LoginThrottle::kMaxFailures)
                                               .arg(LoginThrottle::kWindowMs / 1000)
                                         : QString()));
    return false;
}

namespace {

// The token of an "Authorization: Bearer TOKEN" header; empty when the header is not one.
QByteArray bearer(const QByteArray &header)
{
    // The prefix is case-sensitive: "Bearer abc " gives "abc", while "bearer abc" gives an empty
    // token, which fails the comparison and is counted as a wrong token.
    static const QByteArray prefix = "Bearer ";
    return header.startsWith(prefix) ? header.mid(prefix.size()).trimmed() : QByteArray();
}

QString requestLine(const HttpRequest &request)
{
    // The path is cut to 100 characters so a long path cannot make a log line long.
    return QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path.left(100);
}

} // namespace

std::optional<HttpResponse> RemoteServer::_admit(const HttpRequest &request)
{
    // The order matters: the Host check comes first, so a foreign name is refused even when no
    // token is set. The throttle is checked before the header is read, so a blocked address gets
    // 429 even with the right token. A missing header gives 401 without counting as a failure,
    // while a wrong one is counted.
    if (!_hostAllowed(request.value("host")))
        return errorAnswer(403, statusText(403));
    if (_options.token.isEmpty())
        return std::nullopt;
    if (auto refused = _throttled(request.peer))
        return refused;
    const QByteArray header = request.value("authorization");
    if (header.isEmpty()) {
        logger().debug(QStringLiteral("no token from %1 (%2)").arg(request.peer.toString(), requestLine(request)));
        return errorAnswer(401, statusText(401));
    }
    if (!_tokenRight(bearer(header), request.peer, requestLine(request)))
        return errorAnswer(401, statusText(401));
    return std::nullopt;
}

QJsonObject RemoteServer::channelJson(int address, const TorvaChannelNotifier &n, const AlertEngine *alerts)
{
    // What the receiver has not reported yet is null, never a made-up default.
    const std::optional<ChannelReadout> readout = n.readout();
    // Without a readout no bit is set, so every field gated by has() is null; squelch is gated by
    // sqLevel >= 0 instead, and online is always present.
    const unsigned known = readout ? readout->known : 0;
    const auto has = [known](TorvaKnown k) { return (known & unsigned(k)) != 0; };
    const auto orNull = [](bool isKnown, const QJsonValue &value) { return isKnown ? value : QJsonValue(); };
    const auto rf = [](double dbuv, int bars) {
        // Rounded to one decimal: 23.456 dBµV becomes 234.56, then 235, then 23.5.
        return QJsonObject{{QStringLiteral("dbuv"), std::round(dbuv * 10.0) / 10.0}, {QStringLiteral("bars"), bars}};
    };
    const TorvaModel model = readout ? readout->model : TorvaModel::unknown;
    const bool levels = has(TorvaKnown::levels);
    QJsonObject o{
        {QStringLiteral("address"), address2(address)},
        {QStringLiteral("name"), orNull(has(TorvaKnown::name), n.name)},
        {QStringLiteral("model"), orNull(model != TorvaModel::unknown, toString(model).section(QLatin1Char('.'), -1))},
        {QStringLiteral("frequency"), orNull(has(TorvaKnown::frequency), n.frequency)},
        {QStringLiteral("group"), orNull(has(TorvaKnown::groupChannel), n.group)},
        {QStringLiteral("channel"), orNull(has(TorvaKnown::groupChannel), n.channel)},
        {QStringLiteral("squelch"), orNull(n.sqLevel >= 0, n.sqLevel)},
        {QStringLiteral("mute"), orNull(has(TorvaKnown::firmware), n.isMute)},
        {QStringLiteral("online"), !n.isOffline},
        {QStringLiteral("levels"),
         levels ? QJsonValue(QJsonObject{{QStringLiteral("rfA"), rf(n.rfDbuvA, n.rfLevelA)},
                                         {QStringLiteral("rfB"), rf(n.rfDbuvB, n.rfLevelB)},
                                         {QStringLiteral("audio"), n.afLevel},
                                         {QStringLiteral("battery"), n.batteryLevel}})
                : QJsonValue()},
    };
    // The active alerts, the gravest first, each with its raising (UTC) and whether someone
    // has acknowledged it.
    if (alerts) {
        QList<const AlertRecord *> active;
        for (const AlertRecord &r : alerts->records()) {
            if (r.address == address && r.isActive())
                active << &r;
        }
        // A kind's rank is its position in kAlertKinds; a kind not listed there gets the array's
        // size and sorts last, and the stable sort keeps records() order among equal kinds.
        const auto rank = [](AlertKind kind) { return int(std::find(std::begin(kAlertKinds), std::end(kAlertKinds), kind) - std::begin(kAlertKinds)); };
        std::stable_sort(active.begin(), active.end(), [&rank](const AlertRecord *a, const AlertRecord *b) { return rank(a->kind) < rank(b->kind); });
        QJsonArray list;
        for (const AlertRecord *r : std::as_const(active)) {
            list.append(QJsonObject{
                {QStringLiteral("kind"), alertKindKey(r->kind)},
                {QStringLiteral("text"), alertKindText(r->kind)},
                {QStringLiteral("since"), r->raisedAt.toUTC().toString(Qt::ISODateWithMs)},
                {QStringLiteral("acknowledged"), r->acknowledged},
            });
        }
        o.insert(QStringLiteral("alerts"), list);
    } else {
        // Without an alert source the field is null, not an empty list, so a client can tell "no
        // alerts" from "alerts unknown".
        o.insert(QStringLiteral("alerts"), QJsonValue());
    }
    return o;
}

QList<int> RemoteServer::_addresses() const
{
    // Keeps the provider's order and skips null rows, channels the session has not found and
    // repeated addresses.
    QList<int> out;
    for (const auto &row : _session.chInfoListProvider().value()) {
        if (row && _session.hasFoundChannel(row->intAddress()) && !out.contains(row->intAddress()))
            out << row->intAddress();
    }
    return out;
}

QJsonObject RemoteServer::_channelOrNull(int address) const
{
    // An empty object means "no channel here"; every caller tests isEmpty, since a real channel
    // always has fields.
    if (!_session.hasFoundChannel(address))
        return {};
    const auto n = _session.boundChannelState(address);
    return n ? channelJson(address, *n, _alerts.data()) : QJsonObject{};
}

void RemoteServer::_onRequest(const HttpRequest &request, HttpConnection *connection)
{
    const auto answer = [connection](const HttpResponse &a) { connection->answer(a); };
    static const QString channelsPrefix = QStringLiteral("/api/v1/channels/");
    // The page checks only the Host header and no token, so it can load before the user has given
    // one; the API it calls goes through _admit.
    if (request.path == QStringLiteral("/")) {
        if (!_hostAllowed(request.value("host")))
            return answer(errorAnswer(403, statusText(403)));
        if (request.method != "GET")
            return answer(errorAnswer(405, QStringLiteral("only GET")));
        QFile page(QStringLiteral(":/remote/live.html"));
        if (!page.open(QIODevice::ReadOnly))
            return answer(errorAnswer(500, QStringLiteral("the page is missing")));
        // The page runs only its own inline script and talks only to this server.
        return answer(HttpResponse{200, "text/html; charset=utf-8", page.readAll(),
                                 {{"Content-Security-Policy", "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                                                              "connect-src 'self'; frame-ancestors 'none'"},
                                  {"X-Content-Type-Options", "nosniff"},
                                  {"Cache-Control", "no-store"}}});
    }
    // A plain request to the stream path reaches this only because it was not an upgrade.
    if (request.path == QStringLiteral("/api/v1/stream"))
        return answer(errorAnswer(400, QStringLiteral("the stream is a WebSocket")));
    if (request.path == QStringLiteral("/api/v1/channels")) {
        if (auto refused = _admit(request))
            return answer(*refused);
        if (request.method != "GET")
            return answer(errorAnswer(405, QStringLiteral("only GET")));
        // A read keeps the leases open for kReadHoldMs, so polling clients see live values without
        // a stream.
        _holdLeasesAfterRead();
        QJsonArray channels;
        for (int address : _addresses()) {
            const QJsonObject o = _channelOrNull(address);
            if (!o.isEmpty())
                channels.append(o);
        }
        return answer(jsonAnswer(QJsonObject{{QStringLiteral("channels"), channels}}));
    }
    // Exactly one path segment after the prefix: "/api/v1/channels/07" goes on, while
    // "/api/v1/channels/07/x" falls through to 404; an empty segment is refused later by
    // parseAddress.
    if (request.path.startsWith(channelsPrefix) && !request.path.mid(channelsPrefix.size()).contains(QLatin1Char('/')))
        return _onChannelRequest(request, request.path.mid(channelsPrefix.size()), connection);
    answer(errorAnswer(404, QStringLiteral("no such route")));
}

void RemoteServer::_onChannelRequest(const HttpRequest &request, const QString &text, HttpConnection *connection)
{
    const auto answer = [connection](const HttpResponse &a) { connection->answer(a); };
    // The checks run in order (admission, method, address, whether control is on, whether the
    // channel exists), so an unauthorized client learns nothing about addresses or channels.
    if (auto refused = _admit(request))
        return answer(*refused);
    const bool post = request.method == "POST";
    if (request.method != "GET" && !post)
        return answer(errorAnswer(405, QStringLiteral("only GET and POST")));
    const int address = parseAddress(text);
    if (address == 0)
        return answer(errorAnswer(400, QStringLiteral("the address must be 01 to 64")));
    if (post && (!_options.allowControl || _options.token.isEmpty()))
        return answer(errorAnswer(403, QStringLiteral("control is off (it needs --allow-control and a token)")));
    const QJsonObject channel = _channelOrNull(address);
    if (channel.isEmpty())
        return answer(errorAnswer(404, QStringLiteral("no channel found at %1").arg(address2(address))));
    if (!post) {
        _holdLeasesAfterRead();
        return answer(jsonAnswer(channel));
    }
    // A control request is refused before anything is written unless it means one thing: JSON
    // said so, one object, each field once (the refusals only in the development log: a client
    // could fill any other with them).
    const auto refuse = [&](int status, const QString &error) {
        logger().info(QStringLiteral("control from %1 on %2 refused: %3 %4").arg(request.peer.toString(), address2(address)).arg(status).arg(error));
        answer(errorAnswer(status, error));
    };
    if (!isJson(request.value("content-type")))
        return refuse(415, QStringLiteral("the body must be sent as application/json"));
    QString error;
    const std::optional<ControlRequest> control = parseControl(request.body, &error);
    if (!control)
        return refuse(400, error);
    // The slot is taken only after the body has passed every check, so malformed requests do not
    // use up the write quota.
    if (!_takeWriteSlot())
        return refuse(429, QStringLiteral("at most 10 control writes a second"));
    // _channelOrNull may have read a channel, yet the provider can still come back null, which is
    // answered like a missing channel.
    auto n = _session.getChannelProvider(address);
    if (!n)
        return answer(errorAnswer(404, QStringLiteral("no channel found at %1").arg(address2(address))));
    // The coroutine answers the connection itself once its writes are done; this function returns
    // without answering.
    RemoteControl::run(QPointer<RemoteServer>(this), n, address, *control, QPointer<HttpConnection>(connection), request.peer);
}

std::optional<HttpResponse> RemoteServer::_onUpgrade(const HttpRequest &request)
{
    // A refused upgrade never becomes a WebSocket: 404 as for a route that is not there, or
    // 429 for an address that sent too many wrong tokens.
    if (request.path != QStringLiteral("/api/v1/stream"))
        return errorAnswer(404, QStringLiteral("no such route"));
    // The throttle applies only when a token is set, matching _admit.
    if (!_options.token.isEmpty()) {
        if (auto refused = _throttled(request.peer))
            return refused;
    }
    // A refused Origin, Host or token also gives 404, so a refused client cannot tell a bad token
    // from a missing route.
    if (!_admitStream(request))
        return errorAnswer(404, QStringLiteral("no such route"));
    return std::nullopt;
}

bool RemoteServer::_takeWriteSlot()
{
    // A one-second sliding window: with a quota of 10 and writes at 0, 100, ... 900 ms, a write at
    // 999 ms is refused, while at 1000 ms the oldest time is dropped and the write is taken.
    const qint64 now = _clock.elapsed();
    while (!_writeTimes.isEmpty() && now - _writeTimes.first() >= 1000)
        _writeTimes.removeFirst();
    if (_writeTimes.size() >= kMaxWritesPerSecond)
        return false;
    _writeTimes.append(now);
    return true;
}

// --- the stream ---

void RemoteServer::_onNewWebSocket()
{
    while (_webSockets && _webSockets->hasPendingConnections()) {
        QWebSocket *socket = _webSockets->nextPendingConnection();
        // Parented to the server, so the destructor and _dropClient own its lifetime rather than
        // the WebSocket server.
        socket->setParent(this);
        // Before any frame of it is read: what a client may send the stream is small.
        socket->setMaxAllowedIncomingFrameSize(kMaxClientMessageBytes);
        socket->setMaxAllowedIncomingMessageSize(kMaxClientMessageBytes);
        socket->setReadBufferSize(_limits.maxHeadBytes);
        const QString key = socket->peerAddress().toString() + QLatin1Char(' ') + QString::number(socket->peerPort());
        // The client starts unauthorized, with its handed-over TCP socket when one matches the
        // key, no bytes counted and the peer filled in below; take also removes the match from the
        // map.
        StreamClient client{socket, false, _handedOver.take(key), 0, QHostAddress()};
        // _handedOver holds only sockets between the hand-over and this moment.
        for (auto it = _handedOver.begin(); it != _handedOver.end();)
            it = it.value() ? std::next(it) : _handedOver.erase(it);
        if (client.tcp) {
            // The front's address for the TCP socket is the one the throttle and the logs use for
            // this client.
            client.peer = HttpFront::clientAddress(*client.tcp);
            client.tcp->setProperty(HttpFront::kClaimed, true);
            // The TCP socket now goes with its WebSocket, so _dropClient's deleteLater frees both.
            client.tcp->setParent(socket); // it lives as long as the WebSocket on it
        } else {
            client.peer = socket->peerAddress();
        }
        const QByteArray authorization = socket->request().rawHeader("Authorization");
        _clients.append(client);
        connect(socket, &QWebSocket::disconnected, this, [this, socket]() { _dropClient(socket); });
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &text) { _onStreamText(socket, text); });
        // The stream takes no binary messages: any one drops the client.
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket]() { _dropClient(socket); });
        if (_options.token.isEmpty() || !authorization.isEmpty()) {
            _authorize(socket); // the upgrade's header was checked before the hand-over
            continue;
        }
        // A browser cannot set the header: its first message carries the token, and nothing is
        // sent before it does.
        QTimer::singleShot(_streamLoginTimeoutMs, socket, [this, socket]() {
            bool waiting = false;
            for (const StreamClient &c : std::as_const(_clients))
                waiting = waiting || (c.socket == socket && !c.authorized);
            if (waiting)
                _dropClient(socket);
        });
    }
}

void RemoteServer::_onStreamBytes(QTcpSocket *tcp)
{
    // Runs before the WebSocket reads what came: a client that sends more than its login before
    // it is let in, or keeps sending pings while it does not read the pongs, is dropped.
    for (StreamClient &c : _clients) {
        // Only the first client on this TCP socket is looked at, and the loop returns after it.
        if (c.tcp != tcp)
            continue;
        // Bytes are counted at each readyRead before the WebSocket reads them, and only until
        // login; the queued-output check goes on after login too.
        if (!c.authorized)
            c.receivedBeforeLogin += tcp->bytesAvailable();
        if (c.receivedBeforeLogin > kMaxBytesBeforeLogin || tcp->bytesToWrite() > kMaxQueuedStreamBytes) {
            logger().info(QStringLiteral("stream client %1 dropped: it sent more than it may").arg(c.peer.toString()));
            QWebSocket *socket = c.socket;
            return _dropClient(socket);
        }
        return;
    }
}

bool RemoteServer::_admitStream(const HttpRequest &request)
{
    // No CORS protects a WebSocket: a page of another site may open one here, so its Origin must
    // be this server. A client that sends no Origin is no browser.
    const QByteArray host = request.value("host");
    const QByteArray origin = request.value("origin");
    if (!_hostAllowed(host) || (!origin.isEmpty() && origin != "http://" + host))
        return false;
    const QByteArray authorization = request.value("authorization");
    if (_options.token.isEmpty() || authorization.isEmpty())
        return true; // without a header the first message must carry the token
    // A wrong header counts as a failure against the peer, like a wrong HTTP token.
    return _tokenRight(bearer(authorization), request.peer, QStringLiteral("stream upgrade"));
}

void RemoteServer::_onStreamText(QWebSocket *socket, const QString &text)
{
    for (StreamClient &c : _clients) {
        if (c.socket != socket)
            continue;
        // An authorized client may send nothing, and a text over 1024 characters drops the client
        // before it is parsed or counted as a wrong token.
        if (c.authorized || text.size() > 1024)
            return _dropClient(socket); // the stream takes nothing after the token
        const QHostAddress peer = c.peer;
        // A blocked address is closed with a policy code, without its token being compared or
        // counted.
        if (_throttled(peer)) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("too many wrong tokens"));
            return _dropClient(socket);
        }
        const QByteArray utf8 = text.toUtf8();
        // A text that is not a JSON object gives an empty object, whose size of 0 makes it
        // malformed.
        const QJsonObject o = QJsonDocument::fromJson(utf8).object();
        const QByteArray token = o.value(QStringLiteral("token")).toString().toUtf8();
        // Anything but {"token": TOKEN} counts as a wrong token.
        const bool wellFormed = o.size() == 1 && !jsonHasDuplicateKeys(utf8);
        if (_tokenRight(wellFormed ? token : QByteArray(), peer, QStringLiteral("stream login")))
            return _authorize(socket);
        return _dropClient(socket);
    }
}

// Every entry for the socket is marked; the leases are updated before the snapshot because this
// client now counts in streamClientCount.
void RemoteServer::_authorize(QWebSocket *socket)
{
    for (StreamClient &c : _clients) {
        if (c.socket == socket)
            c.authorized = true;
    }
    _updateLeases();
    _sendSnapshot(socket);
}

void RemoteServer::_dropClient(QWebSocket *socket)
{
    // Only the first entry for the socket is removed; a socket no longer in the list is still
    // aborted, and the leases are still updated.
    for (qsizetype i = 0; i < _clients.size(); ++i) {
        if (_clients.at(i).socket == socket) {
            _clients.removeAt(i);
            break;
        }
    }
    if (socket) {
        socket->disconnect(this);
        socket->abort();
        // deleteLater, since this is often reached from the socket's own signal, where deleting it
        // at once would leave it freed while it is still in use.
        socket->deleteLater();
    }
    _updateLeases();
}

void RemoteServer::_sendSnapshot(QWebSocket *socket)
{
    QJsonArray channels;
    for (int address : _addresses()) {
        const QJsonObject o = _channelOrNull(address);
        if (!o.isEmpty())
            channels.append(o);
    }
    // {"channels":[...],"type":"snapshot"}, with the channels in _addresses() order and channels
    // that read empty left out.
    socket->sendTextMessage(QString::fromUtf8(compact(QJsonObject{{QStringLiteral("type"), QStringLiteral("snapshot")},
                                                                  {QStringLiteral("channels"), channels}})));
}

void RemoteServer::_broadcast(const QByteArray &message)
{
    // Converted once for every client; a client whose output queue is over kMaxQueuedStreamBytes
    // gets no message and is dropped.
    const QString text = QString::fromUtf8(message);
    QList<QWebSocket *> slow;
    for (const StreamClient &c : std::as_const(_clients)) {
        if (!c.authorized || !c.socket)
            continue;
        if (c.socket->bytesToWrite() > kMaxQueuedStreamBytes)
            slow << c.socket;
        else
            c.socket->sendTextMessage(text);
    }
    // Dropped after the loop, because _dropClient removes entries from _clients, which the loop is
    // still walking.
    for (QWebSocket *socket : slow) {
        logger().info(QStringLiteral("stream client %1 dropped: it does not keep up").arg(socket->peerAddress().toString()));
        _dropClient(socket);
    }
}

void RemoteServer::_onChannelList()
{
    for (int address : _addresses()) {
        auto n = _session.getChannelProvider(address);
        if (!n)
            continue;
        if (!n->isInitForScanList)
            n->initForScanList();
        // _listened keeps one connection per address, so a list that changes again does not
        // connect the same channel twice.
        if (!_listened.contains(address)) {
            _listened.insert(address);
            connect(n.get(), &TorvaChannelNotifier::changed, this, [this, address]() { _onChannelChanged(address); });
        }
    }
    // Clearing the last bodies makes the next flush send every changed channel even when its body
    // is unchanged; each authorized client also gets a fresh snapshot.
    _lastSent.clear();
    _updateLeases();
    for (const StreamClient &c : std::as_const(_clients)) {
        if (c.authorized && c.socket)
            _sendSnapshot(c.socket);
    }
}

void RemoteServer::_onChannelChanged(int address)
{
    // Changes are not queued while no authorized client watches, so nothing stale builds up before
    // the first login.
    if (streamClientCount() == 0)
        return;
    if (!_dirty.contains(address))
        _dirtySince.insert(address, _clock.msecsSinceReference() + _clock.elapsed());
    _dirty.insert(address);
    // The changes of the next kFlushMs go out together: each client's socket then takes them in
    // one write, where a message at a time cost a system call per client per reading.
    if (!_flushTimer.isActive())
        _flushTimer.start();
}

void RemoteServer::_flushDue()
{
    const qint64 now = _clock.elapsed();
    // Copied first, because the loop removes addresses from _dirty.
    const QList<int> dirty(_dirty.begin(), _dirty.end());
    for (int address : dirty) {
        // A channel sent less than kMinStreamIntervalMs ago stays dirty and the timer is restarted
        // below, so its change goes out on a later flush rather than being lost.
        if (_lastSentAt.contains(address) && now - _lastSentAt.value(address) < kMinStreamIntervalMs)
            continue;
        _dirty.remove(address);
        const QJsonObject channel = _channelOrNull(address);
        // A channel that is gone leaves _dirty without any message.
        if (channel.isEmpty())
            continue;
        const QByteArray body = compact(channel);
        // An unchanged body is not sent and uses no sequence number, so seq counts only messages
        // actually sent.
        if (_lastSent.value(address) == body)
            continue;
        _lastSent.insert(address, body);
        _lastSentAt.insert(address, now);
        const quint64 seq = ++_seq;
        // The envelope around the body already serialised (keys in QJsonObject's order).
        _broadcast("{\"channel\":" + body + ",\"seq\":" + QByteArray::number(seq) + ",\"type\":\"channel\"}");
        emit channelStreamed(seq, address, _dirtySince.value(address));
    }
    if (!_dirty.isEmpty() && !_flushTimer.isActive())
        _flushTimer.start();
}

void RemoteServer::_holdLeasesAfterRead()
{
    // Each read pushes the hold end forward, so steady polling keeps the leases open without a
    // gap.
    _holdUntil = _clock.elapsed() + kReadHoldMs;
    _updateLeases();
}

void RemoteServer::_updateLeases()
{
    const qint64 holdLeft = _holdUntil - _clock.elapsed();
    // With no authorized client and the hold over, every lease is released.
    if (streamClientCount() == 0 && holdLeft <= 0) {
        _leases.clear();
        return;
    }
    if (streamClientCount() == 0)
        _leaseTimer.start(int(holdLeft));
    const QList<int> addresses = _addresses();
    // Leases of addresses no longer listed are released; new addresses get a watch, and an
    // existing lease is kept, not opened again.
    for (auto it = _leases.begin(); it != _leases.end();) {
        if (!addresses.contains(it->first))
            it = _leases.erase(it);
        else
            ++it;
    }
    for (int address : addresses) {
        if (!_leases.count(address))
            _leases.emplace(address, _session.watch(address, WatchPurpose::remote));
    }
}
