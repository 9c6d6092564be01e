/*
 * Decides when the recorder runs. It keeps the recorder's channels equal to the monitor's
 * selection, starts a recording by itself when a scan ends with channels found after none were,
 * and on each start removes old recordings from the folder. Preferences hold the on/off switch and
 * the retention; without a preferences object recording is on and the retention is its default.
 */
#include "show_recording_policy.h"

#include "recording_file.h"
#include "show_recorder.h"
#include "providers/bus_session.h"
#include "providers/monitor_notifier.h"
#include "utils/qm_shared_preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

ShowRecordingPolicy::ShowRecordingPolicy(BusSession &session, ShowRecorder &recorder, QmSharedPreferences *prefs,
                                         QString folder, QObject *parent)
    : QObject(parent), _session(session), _recorder(recorder), _prefs(prefs), _folder(std::move(folder))
{
    // Both a changed channel list and changed scan progress run _onFound, so the end of a scan is
    // seen whichever signal comes last.
    connect(&_session.chInfoListProvider(), &RxChannelInfoListProvider::changed, this, &ShowRecordingPolicy::_onFound);
    connect(&_session.scanProgressProvider(), &TorvaScanStatusProvider::changed, this, &ShowRecordingPolicy::_onFound);
    connect(&_session.monitor(), &MonitorNotifier::changed, this, &ShowRecordingPolicy::_followMonitor);
    // The recorder takes the monitor's selection at once, not only on its next change.
    _followMonitor();
}

bool ShowRecordingPolicy::recordShows() const
{
    if (!_prefs)
        return true;
    const QJsonValue v = _prefs->value(kRecordSetting);
    // Anything but a stored bool, absent or of another type, means on.
    return v.isBool() ? v.toBool() : true;
}

void ShowRecordingPolicy::setRecordShows(bool on)
{
    if (!_prefs)
        return;
    _prefs->setValue(kRecordSetting, on);
    _prefs->flush();
}

int ShowRecordingPolicy::retentionDays() const
{
    if (!_prefs)
        return kDefaultRetentionDays;
    const QJsonValue v = _prefs->value(kRetentionSetting);
    // A non-number or a value below 1 falls back to the default, so 0 gives 30 days.
    return v.isDouble() && v.toInt() >= 1 ? v.toInt() : kDefaultRetentionDays;
}

void ShowRecordingPolicy::_followMonitor()
{
    _recorder.setAddresses(_session.monitor().selectedAddressList);
}

void ShowRecordingPolicy::_onFound()
{
    // Once a scan has ended with channels: a new rack found is a new show.
    if (_session.isScanning())
        return;
    const int found = _session.foundChannelCount();
    // Only the step from none found to some counts: counts 0 then 12 start a recording, 12 then 14
    // do not, and a drop to 0 arms it again.
    const bool newlyFound = found > 0 && _foundBefore == 0;
    _foundBefore = found;
    if (!newlyFound || _recorder.isRecording() || !recordShows())
        return;
    _stoppedByUser = false;
    startNow();
}

bool ShowRecordingPolicy::startNow(const QString &path)
{
    if (_recorder.isRecording())
        return false;
    QString target = path;
    if (target.isEmpty()) {
        // Without a folder and without a path nothing starts; mkpath also creates missing parents.
        if (_folder.isEmpty() || !QDir().mkpath(_folder))
            return false;
        target = QDir(_folder).filePath(Recording::defaultFileName());
    }
    if (!_folder.isEmpty()) {
        // The cutoff is now minus the retention in days, in UTC; the target is kept, so a
        // continued file is never removed. The folder is pruned even when a path is given.
        removeOlderThan(_folder, QDateTime::currentDateTimeUtc().addDays(-retentionDays()), target);
    }
    _stoppedByUser = false;
    // The channels are refreshed so the new file follows the monitor's current selection.
    _followMonitor();
    return _recorder.start(target);
}

void ShowRecordingPolicy::stopNow()
{
    _stoppedByUser = true;
    _recorder.stop();
}

QStringList ShowRecordingPolicy::removeOlderThan(const QString &folder, const QDateTime &cutoff, const QString &keep)
{
    QStringList removed;
    const QString kept = QFileInfo(keep).absoluteFilePath();
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*") + QString::fromLatin1(Recording::kExtension)},
                                                           QDir::Files);
    for (const QFileInfo &f : files) {
        // Age is judged by the file's last modification time.
        if (f.absoluteFilePath() == kept || f.lastModified() >= cutoff)
            continue;
        // Journal and shared-memory files are removed only after their recording is; their own
        // failures are ignored.
        if (QFile::remove(f.absoluteFilePath())) {
            removed << f.absoluteFilePath();
            QFile::remove(f.absoluteFilePath() + QStringLiteral("-wal"));
            QFile::remove(f.absoluteFilePath() + QStringLiteral("-shm"));
        }
    }
    return removed;
}
