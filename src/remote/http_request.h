#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

// One HTTP/1.x request as the server's front reads it: the head parsed and checked before a byte
// of the body is read, so that a request is refused on what it announces. Pure code, no I/O.
struct HttpRequest {
    QByteArray method;  // "GET", "POST"...
    QByteArray target;  // as sent ("/api/v1/channels/03?x")
    QString path;       // the target's path, percent-decoded
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case, values trimmed, in order
    qint64 contentLength = 0;
    bool keepAlive = true;
    QByteArray body;
    QHostAddress peer;

    // The value of the header (name in lower case), empty when it is not there.
    QByteArray value(QByteArrayView name) const;
    bool has(QByteArrayView name) const;
    // Asks for an upgrade to a WebSocket ("Upgrade: websocket").
    bool isWebSocketUpgrade() const;
};

// The result of reading a head from the bytes a connection has received so far.
struct HttpHead {
    enum class State { incomplete, complete, refused };
    State state = State::incomplete;
    int status = 0;          // refused: the status to answer (400, 411, 431)
    QString error;           // refused: why, for the answer's "error"
    qsizetype headBytes = 0; // complete: the bytes of the head, blank line included
    HttpRequest request;     // complete: everything but the body and the peer
};

// Reads the head at the start of data. Limits: the head (request line, headers and the blank
// line ending it) at most maxBytes, at most maxHeaders header lines (431 beyond either). One
// meaning per request: a Content-Length that is not a plain number, two different ones, a
// Transfer-Encoding beside one (400), a Transfer-Encoding alone (411: bodies go by
// Content-Length, never chunked), a second Host, Authorization, Content-Type, Origin or Upgrade
// (400), a header folded over two lines, a line not ended by CR LF, or an HTTP/1.1 request without
// Host (400). Empty lines before the request line are skipped.
HttpHead parseHttpHead(QByteArrayView data, qsizetype maxBytes, int maxHeaders);

// The status line's text of the statuses the server answers ("Not Found").
QByteArray httpReason(int status);

// True when the JSON text has an object that names a key twice (after the escapes are read: "a"
// and "\u0061" are one key). The text must already be valid JSON.
bool jsonHasDuplicateKeys(QByteArrayView json);
