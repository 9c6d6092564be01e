#pragma once

#include "torva_port_reader.h"

#include <QTcpSocket>

#include <qcoro/qcorotask.h>

// A raw TCP serial server (serial device server, ser2net in raw mode): the same bytes as the
// serial line, no telnet negotiation. Port names look like "tcp://HOST:PORT".
class TorvaTcpPortReader : public TorvaPortReader {
    Q_OBJECT
public:
    static bool isTcpPortName(const QString &portName);
    // Splits "tcp://HOST:PORT"; false when the name is not of that form.
    static bool parse(const QString &portName, QString *host, quint16 *port);

    // Connects within timeoutMs; answers null and sets *error on refusal or time-out.
    static QCoro::Task<std::unique_ptr<TorvaPortReader>> connectTo(QString portName, int timeoutMs, QString *error);

    explicit TorvaTcpPortReader(QString name);
    ~TorvaTcpPortReader() override;

    QString name() const override { return _name; }
    bool write(const QByteArray &bytes, QString *error) override;
    void close() override;

private:
    QString _name;
    QTcpSocket *_socket;
    bool _closed = false;
    bool _errorSent = false;
    void reportError(const QString &message);
};
