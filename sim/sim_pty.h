#pragma once

// Serves a SimBus on a pseudo-terminal: a console opens slavePath() as a serial port. The pty is
// raw (no echo, no line editing, CR passes unchanged) from the start. Unix only.
//
// During an outage of the bus (SimBus::startOutage) the pty is closed, as an adapter knocked
// out; afterwards a new one is opened (reopened()). The system gives it the lowest free name:
// the same one when the console has closed its side meanwhile and nothing else took it, another
// one otherwise, as an adapter put back may come back under another name.

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace OmbrevoSim {

class SimBus;

class SimPty : public QObject {
    Q_OBJECT
public:
    // The bus is not owned and must outlive the pty.
    explicit SimPty(SimBus *bus, QObject *parent = nullptr);
    ~SimPty() override;

    bool open(QString *error = nullptr);
    QString slavePath() const { return _slavePath; }
    bool isOpen() const { return _master >= 0; }
    // Closes the pty, as an adapter pulled out would (also on bus.requestDisconnect()).
    void close();

signals:
    void closed();
    void reopened(const QString &slavePath);
    // After an outage no pty could be opened again: it stays closed.
    void reopenFailed(const QString &error);

private:
    void onReadable();
    void onTransmit(const QByteArray &bytes);
    void onOutageEnded();

    SimBus *_bus;
    int _master = -1;
    int _slave = -1; // kept open so that the master never sees a hang-up between console opens
    QString _slavePath;
    QSocketNotifier *_notifier = nullptr;
    bool _reopen = false; // open when the outage began
};

} // namespace OmbrevoSim
