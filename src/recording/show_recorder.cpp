/*
 * Collects the readings, setting writes, alerts and markers of the followed channels into one
 * batch on the session's thread, and once a second hands that batch to a RecordingWriter living on
 * a thread of its own. start() builds the thread and the writer, queues open() and arms the flush
 * timer. Each _flush swaps the batch out, stamps completeBeforeUtcMs and queues append(). stop()
 * queues a last append, finish() and the thread's quit; the thread's finished signal then deletes
 * the writer and the thread. A writer failure quits the thread without a last append.
 */
#include "show_recorder.h"

#include "providers/alert_engine.h"
#include "providers/bus_session.h"
#include "providers/torva_channel_notifier.h"

#include <QDateTime>
#include <QThread>

const QmLogger &ShowRecorder::logger()
{
    // Made once, on first use, and shared by every recorder.
    static const QmLogger l = QmLog::getLogger(QStringLiteral("ShowRecorder"));
    return l;
}

ShowRecorder::ShowRecorder(BusSession &session, QObject *parent)
    : QObject(parent), _session(session), _follower(session, WatchPurpose::recording, BusSession::kLivePaceMs, kQuietPaceMs)
{
    // Makes the batch type known to Qt's meta-type system, since batches cross from this thread to
    // the writer's.
    qRegisterMetaType<RecordingBatch>();
    // Single shot: _scheduleFlush arms it again after each flush, each time aiming just past the
    // next whole second.
    _flushTimer.setSingleShot(true);
    _flushTimer.setTimerType(Qt::PreciseTimer);
    connect(&_flushTimer, &QTimer::timeout, this, &ShowRecorder::_flush);
    // A changed channel list runs _follow again, which does nothing unless recording.
    connect(&_session.chInfoListProvider(), &RxChannelInfoListProvider::changed, this, &ShowRecorder::_follow);
    connect(&_follower, &ChannelFollower::levelsRead, this, &ShowRecorder::_onReading);
    connect(&_follower, &ChannelFollower::stateChanged, this, &ShowRecorder::_onChanged);
    connect(&_follower, &ChannelFollower::stateConnected, this, &ShowRecorder::_onStateConnected);
}

ShowRecorder::~ShowRecorder()
{
    // Waiting lets the queued append, finish and quit run to the end on the writer's thread. The
    // writer and the thread are then deleted directly, because the queued finished handler would
    // only reach this object after it is gone.
    stop();
    if (_thread) {
        _thread->wait();
        _endWriter();
    }
}

void ShowRecorder::setAddresses(const QList<int> &addresses)
{
    // The list is kept even when not recording; start() takes it up through _follow.
    _addresses = addresses;
    if (!_recording)
        return;
    // Channels dropped from the list give back their lease and lose their watch; _follow then adds
    // any new ones.
    for (auto it = _watches.begin(); it != _watches.end();) {
        if (!_addresses.contains(it->first)) {
            _follower.release(it->first);
            it = _watches.erase(it);
        } else
            ++it;
    }
    _follow();
}

QList<int> ShowRecorder::addresses() const
{
    return _addresses;
}

void ShowRecorder::setAlertEngine(AlertEngine *engine)
{
    // Disconnecting an empty connection does nothing, so the first call is harmless.
    disconnect(_alertConnection);
    _alerts = engine;
    if (engine)
        _alertConnection = connect(engine, &AlertEngine::alertEvent, this, &ShowRecorder::_onAlert);
}

bool ShowRecorder::start(const QString &path)
{
    if (_recording)
        return false;
    if (_thread) {
        // The previous file is still being closed (its last commit): that takes a moment.
        _thread->wait();
        _endWriter();
    }
    _path = path;
    _error.clear();
    // Stays 0 until the writer's opened signal comes back from its thread.
    _startUtcMs = 0;
    _batch = RecordingBatch();
    _thread = new QThread();
    _thread->setObjectName(QStringLiteral("recording-writer"));
    // No parent, so that it can be moved to the thread; _endWriter deletes it.
    _writer = new RecordingWriter(path);
    // The limit is taken here, so a later setSizeLimit does not change this file.
    _writer->setSizeLimit(_sizeLimit);
    _writer->moveToThread(_thread);
    connect(_writer, &RecordingWriter::opened, this, [this](qint64 start) {
        _startUtcMs = start;
        emit opened(start);
    });
    connect(_writer, &RecordingWriter::failed, this, &ShowRecorder::_onWriterFailed);
    connect(_writer, &RecordingWriter::committed, this, [this](qint64 bytes) {
        _fileBytes = bytes;
        emit committed();
    });
    // Finished follows the quit queued by stop() or _onWriterFailed; it reaches this thread
    // queued, and both objects are deleted there.
    connect(_thread, &QThread::finished, this, [this] {
        _endWriter();
        emit stopped();
    });
    _thread->start();
    RecordingWriter *writer = _writer;
    // Open runs on the writer's thread before any append, because queued calls to one object run
    // in the order they were queued.
    QMetaObject::invokeMethod(writer, [writer] { writer->open(); }, Qt::QueuedConnection);
    _recording = true;
    logger().info(QStringLiteral("recording into ") + path);
    _follow();
    // Batches flushed before the file is open wait in the writer's queue behind open().
    _scheduleFlush();
    emit recordingChanged();
    return true;
}

void ShowRecorder::_endWriter()
{
    delete _writer;
    _writer = nullptr;
    delete _thread;
    _thread = nullptr;
}

void ShowRecorder::stop()
{
    if (!_recording)
        return;
    _recording = false;
    _flushTimer.stop();
    _follower.releaseAll();
    _watches.clear();
    if (_writer) {
        // What was collected since the last flush goes with finish and quit in one queued call, so
        // nothing is lost and the thread ends only after the file is closed.
        RecordingBatch last = std::exchange(_batch, RecordingBatch());
        RecordingWriter *writer = _writer;
        QMetaObject::invokeMethod(
            writer,
            [writer, last] {
                writer->append(last);
                writer->finish();
                // Ends the thread's event loop; its finished signal then deletes the writer and
                // the thread.
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
    }
    logger().info(QStringLiteral("recording stopped: ") + _path);
    emit recordingChanged();
}

void ShowRecorder::_onWriterFailed(const QString &reason)
{
    _error = reason;
    logger().error(QStringLiteral("recording stopped on an error: ") + reason);
    // After a stop() the thread is already ending; the error is then only kept and reported.
    if (_recording) {
        _recording = false;
        _flushTimer.stop();
        _follower.releaseAll();
        _watches.clear();
        if (_writer) {
            RecordingWriter *writer = _writer;
            // No last append and no finish: only the writer thread's loop is ended.
            QMetaObject::invokeMethod(writer, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
        }
        emit recordingChanged();
    }
    emit stoppedOnError(reason);
}

void ShowRecorder::_follow()
{
    if (!_recording)
        return;
    for (int address : _addresses) {
        _watches.try_emplace(address);
        _follower.hold(address);
    }
}

void ShowRecorder::_onStateConnected(int address, TorvaChannelNotifier *notifier, QObject *context)
{
    auto it = _watches.find(address);
    if (it == _watches.end())
        return;
    // Seeds the state that _onChanged compares against, so its first change is judged from the
    // real state.
    it->second.lastOnline = !notifier->isOffline;
    // The connection lasts only as long as context does.
    connect(notifier, &TorvaChannelNotifier::settingWritten, context,
            [this, address](const QString &what, const QString &before, const QString &after) {
                _onSetting(address, what, before, after);
            });
}

void ShowRecorder::_record(int address, const TorvaChannelNotifier &n, bool online)
{
    RecordingBatch::Reading r;
    r.address = address;
    // Stamped with the wall clock at arrival.
    r.sample.tMs = QDateTime::currentMSecsSinceEpoch();
    r.sample.online = online;
    // An offline sample carries only online false; the levels keep their defaults.
    if (online) {
        r.sample.rfA = n.rfDbuvA;
        r.sample.rfB = n.rfDbuvB;
        r.sample.audio = n.afLevel;
        r.sample.battery = n.batteryLevel;
    }
    _batch.readings << r;
    // The latest non-empty name of each address wins within the batch.
    if (!n.name.isEmpty())
        _batch.names.insert(address, n.name);
}

std::shared_ptr<TorvaChannelNotifier> ShowRecorder::_liveNotifier(int address, Watch **watch)
{
    // Watch is set only when a notifier is found, so callers test the notifier before using it.
    auto it = _watches.find(address);
    if (it == _watches.end())
        return nullptr;
    auto notifier = _follower.notifier(address);
    if (notifier)
        *watch = &it->second;
    return notifier;
}

void ShowRecorder::_onReading(int address)
{
    Watch *watch = nullptr;
    const auto notifier = _liveNotifier(address, &watch);
    if (!notifier)
        return;
    watch->lastOnline = !notifier->isOffline;
    _record(address, *notifier, !notifier->isOffline);
}

void ShowRecorder::_onChanged(int address)
{
    // A channel that goes offline sends no more readings: the change itself is recorded.
    Watch *watch = nullptr;
    const auto notifier = _liveNotifier(address, &watch);
    if (!notifier)
        return;
    const bool online = !notifier->isOffline;
    // Only transitions count. Online to offline records one offline sample; offline to online is
    // just noted, since the readings that follow record it.
    if (online == watch->lastOnline)
        return;
    watch->lastOnline = online;
    if (!online)
        _record(address, *notifier, false);
}

void ShowRecorder::_onSetting(int address, const QString &what, const QString &before, const QString &after)
{
    if (!_recording)
        return;
    _batch.events << RecordingBatch::Event{QDateTime::currentMSecsSinceEpoch(), address, Recording::EventKind::change, what, before, after};
}

void ShowRecorder::_onAlert(const AlertEvent &event)
{
    // An empty address list records the alerts of every channel.
    if (!_recording || (!_addresses.isEmpty() && !_addresses.contains(event.address)))
        return;
    QString value;
    // One decimal, so 12.34 becomes "12.3".
    if (event.value)
        value = QString::number(*event.value, 'f', 1);
    // Stamped with the alert's own time, not now; the alert kind's key goes in what and the value
    // in after.
    _batch.events << RecordingBatch::Event{event.time.toMSecsSinceEpoch(), event.address,
                                           event.raised ? Recording::EventKind::alertRaised : Recording::EventKind::alertCleared,
                                           alertKindKey(event.kind), QString(), value};
}

bool ShowRecorder::addMarker(const QString &text, int address)
{
    if (!_recording)
        return false;
    _batch.events << RecordingBatch::Event{QDateTime::currentMSecsSinceEpoch(), address, Recording::EventKind::marker,
                                           text, QString(), QString()};
    return true;
}

void ShowRecorder::_scheduleFlush()
{
    // Just after the next whole second, so that a committed batch holds every complete second.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // At now % 1000 = 730 this arms 270 + 20 = 290 ms, firing 20 ms past the next second; at
    // exactly 0 it arms 1020 ms.
    _flushTimer.start(int(1000 - now % 1000) + 20);
}

void ShowRecorder::_flush()
{
    if (!_recording || !_writer)
        return;
    RecordingBatch batch = std::exchange(_batch, RecordingBatch());
    // The flush moment lies just past the turned second, so every second before it is complete.
    batch.completeBeforeUtcMs = QDateTime::currentMSecsSinceEpoch();
    RecordingWriter *writer = _writer;
    // The batch is moved into the queued call rather than copied; the timer is armed again at
    // once.
    QMetaObject::invokeMethod(writer, [writer, batch = std::move(batch)] { writer->append(batch); }, Qt::QueuedConnection);
    _scheduleFlush();
}
