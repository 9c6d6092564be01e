#pragma once

#include "recording_writer.h"
#include "providers/bus_session.h"
#include "providers/channel_follower.h"
#include "providers/channel_lease.h"
#include "utils/qm_log.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>

class AlertEngine;
class BusSession;
class QThread;
class TorvaChannelNotifier;
struct AlertEvent;

// Records a show: every level reading of the channels it is given (RF A and B in dBµV, audio,
// battery, online), every alert of an alert engine, every setting the console wrote to those
// channels and the user's markers, into a recording file (recording_file.h).
//
// It holds a WatchPurpose::recording lease on each channel at the live pace, so the channels
// are read whatever screen shows; while a sweep or an RF monitor holds a receiver alone (an
// exclusive lease) it asks for kQuietPaceMs instead, so that the instrument gets the bus (at the
// live pace 64 recorded channels fill it: measured, a full sweep ran about ten times slower). On this (the session's) thread it only collects and queues:
// once a second, just after the second turns, it hands what it collected to the writer, which
// runs on a thread of its own with its own connection and commits it in one transaction. A
// crash or a power cut thus loses about the last second.
//
// A write that fails (a full disk, the file gone, a file that is not a recording) stops the
// recording: stoppedOnError(reason) is emitted, the leases are given back and the session goes
// on. Owned next to the session; it must not outlive it.
class ShowRecorder : public QObject {
    Q_OBJECT
public:
    static constexpr int kQuietPaceMs = 1000;

    explicit ShowRecorder(BusSession &session, QObject *parent = nullptr);
    ~ShowRecorder() override; // stops, and waits for the writer to commit what is held

    // The channels recorded (a recording in progress follows the change).
    void setAddresses(const QList<int> &addresses);
    QList<int> addresses() const;
    // Alert events of this engine are recorded (null: none).
    void setAlertEngine(AlertEngine *engine);

    // The file may not grow beyond about this many bytes (0, the default: no limit); a recording
    // that reaches it stops as on a full disk. Taken by the next start().
    void setSizeLimit(qint64 bytes) { _sizeLimit = bytes; }

    // Starts recording into path (created when absent; an existing recording is continued, its
    // time base kept). Answers false when already recording. Right after a stop it first waits
    // for the previous file's last commit.
    bool start(const QString &path);
    // Stops: what was collected is committed; stopped() follows once the file is closed.
    void stop();
    bool isRecording() const { return _recording; }
    QString path() const { return _path; }
    // The start of the file's time base (ms since the epoch, UTC); 0 until the file is open.
    qint64 startUtcMs() const { return _startUtcMs; }
    // The reason of the last stop on an error ("" when none).
    QString lastError() const { return _error; }
    // Committed bytes of the file (database and journal), as the writer last saw them.
    qint64 fileBytes() const { return _fileBytes; }

    // A marker with text at now (address 0: the whole show). Answers false when not recording.
    bool addMarker(const QString &text, int address = 0);

    static const QmLogger &logger();

signals:
    void recordingChanged();
    // The file is open and its time base known.
    void opened(qint64 startUtcMs);
    // A batch was committed.
    void committed();
    // The recording stopped on an error (it is not recording any more).
    void stoppedOnError(const QString &reason);
    // The writer closed the file after stop() or an error.
    void stopped();

private:
    struct Watch {
        bool lastOnline = true;
    };
    void _follow();
    void _onStateConnected(int address, TorvaChannelNotifier *notifier, QObject *context);
    // The state object of a recorded channel while it is in use (null otherwise), and its watch.
    std::shared_ptr<TorvaChannelNotifier> _liveNotifier(int address, Watch **watch);
    void _onReading(int address);
    void _onChanged(int address);
    void _onSetting(int address, const QString &what, const QString &before, const QString &after);
    void _onAlert(const AlertEvent &event);
    void _record(int address, const TorvaChannelNotifier &n, bool online);
    void _flush();
    void _scheduleFlush();
    void _onWriterFailed(const QString &reason);
    void _endWriter();

    BusSession &_session;
    ChannelFollower _follower; // the leases and the state objects of the channels in _watches
    QPointer<AlertEngine> _alerts;
    QMetaObject::Connection _alertConnection;
    QList<int> _addresses;
    std::map<int, Watch> _watches;
    bool _recording = false;
    QString _path;
    QString _error;
    qint64 _startUtcMs = 0;
    qint64 _fileBytes = 0;
    qint64 _sizeLimit = 0;
    RecordingBatch _batch;
    QTimer _flushTimer;
    QThread *_thread = nullptr;
    RecordingWriter *_writer = nullptr;
};
