/*
 * Builds a simulated rack from a list of addresses, scans it into its own bus session and starts
 * two servers on that session, both on loopback ports the system picks: one allows control writes
 * and the other does not. request() sends one HTTP call through the shared network manager and
 * blocks until the reply finishes, returning the status, the raw body and the body read as a JSON
 * object. The destructor drops both servers before the session leaves the bus.
 */
#pragma once

// A bus session on the simulated rack with the network server on it, and a small HTTP client
// (QNetworkAccessManager) that waits for each answer.

#include "harness/sim_rack_fixture.h"
#include "remote/remote_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>

#include <memory>

// A token of 256 random bits, as the server requires (at least 128).
inline const QByteArray kTestToken = "Y_INmDxjfyrFxtTxlFzffmP-O_GKjZTIA6gFaoQ_fHM";

// status stays 0 when no HTTP status came back, such as on a timeout; json is an empty object
// whenever the body is not a JSON object.
struct HttpAnswer {
    int status = 0;
    QJsonObject json;
    QByteArray body;
};

class RemoteRig {
public:
    // server allows control, viewOnly (on the same session) does not.
    explicit RemoteRig(const QList<int> &addresses) : rack(SimRackFixture::rackOf(addresses))
    {
        // The addresses are set before scan(), which runs here at construction; a rack that is not
        // found ends the whole test process through qFatal.
        session.setProbedAddresses(addresses);
        if (!rack.scan(session))
            qFatal("the simulated rack was not found");
        server = start(true);
        viewOnly = start(false);
    }
    ~RemoteRig()
    {
        // Both servers use the session, so they go first; waitFor then blocks until the session
        // has left the bus.
        server.reset();
        viewOnly.reset();
        QCoro::waitFor(session.leave(false));
    }

    std::unique_ptr<RemoteServer> start(bool allowControl)
    {
        // Port 0 lets the system choose a free port, which port() reports and url() builds on.
        auto s = std::make_unique<RemoteServer>(session, RemoteServer::Options{QHostAddress::LocalHost, 0, kTestToken, allowControl});
        QString error;
        if (!s->start(&error))
            qFatal("the server did not start: %s", qPrintable(error));
        return s;
    }

    QUrl url(const QString &path, const QString &scheme = QStringLiteral("http"), const RemoteServer *on = nullptr) const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg((on ? on : server.get())->port()).arg(path));
    }

    // method "GET", "POST"...; token empty = no Authorization header.
    HttpAnswer request(const QByteArray &method, const QString &path, const QByteArray &token = kTestToken,
                       const QByteArray &body = QByteArray(), const RemoteServer *on = nullptr)
    {
        QNetworkRequest req(url(path, QStringLiteral("http"), on));
        // An empty token sends no Authorization header at all, which the 401 rows of the refusals
        // rely on.
        if (!token.isEmpty())
            req.setRawHeader("Authorization", "Bearer " + token);
        if (!body.isEmpty())
            req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = http.sendCustomRequest(req, method, body);
        QSignalSpy done(reply, &QNetworkReply::finished);
        // After a 15 s wait this only warns; the answer is still read, and its status is then 0.
        if (!reply->isFinished() && !done.wait(15000))
            qWarning("no answer to %s %s", method.constData(), qPrintable(path));
        HttpAnswer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->readAll();
        answer.json = QJsonDocument::fromJson(answer.body).object();
        reply->deleteLater();
        return answer;
    }

    SimRackFixture rack;
    BusSession session;
    std::unique_ptr<RemoteServer> server;
    std::unique_ptr<RemoteServer> viewOnly;
    QNetworkAccessManager http;
};
