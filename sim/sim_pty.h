#pragma once

// Serves a SimBus on a pseudo-terminal: a console opens slavePath() as a serial port. The pty is
// raw (no echo, no line editing, CR passes unchanged) from the start. Unix only.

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

private:
    void onReadable();
    void onTransmit(const QByteArray &bytes);

    SimBus *_bus;
    int _master = -1;
    int _slave = -1; // kept open so that the master never sees a hang-up between console opens
    QString _slavePath;
    QSocketNotifier *_notifier = nullptr;
};

} // namespace OmbrevoSim
