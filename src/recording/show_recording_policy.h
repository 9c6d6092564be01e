#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

class BusSession;
class QmSharedPreferences;
class ShowRecorder;

// How the window records shows: the recorder follows the Monitor list (the channels a show
// watches) and starts by itself into a new file of the data folder's "Recordings" folder once a
// scan has found the rack, when the setting "RecordShows" (default on) allows. The user's stop
// holds until the user starts again (or a new scan finds a rack while the setting is on). At
// each start the recordings of that folder older than "RecordingRetentionDays" (default 30) are
// removed, never the one in use.
class ShowRecordingPolicy : public QObject {
    Q_OBJECT
public:
    static inline const QString kRecordSetting = QStringLiteral("RecordShows");
    static inline const QString kRetentionSetting = QStringLiteral("RecordingRetentionDays");
    static constexpr int kDefaultRetentionDays = 30;
    static inline const QString kFolderName = QStringLiteral("Recordings");

    // folder: where the recordings go ("" : nowhere, nothing is recorded by itself).
    ShowRecordingPolicy(BusSession &session, ShowRecorder &recorder, QmSharedPreferences *prefs, QString folder,
                        QObject *parent = nullptr);

    bool recordShows() const;
    void setRecordShows(bool on);
    int retentionDays() const;
    QString folder() const { return _folder; }

    // Starts a new recording now (a new file in the folder, or path when given); answers false
    // when one runs or there is no folder and no path.
    bool startNow(const QString &path = QString());
    // Stops the recording; it does not start again by itself until the next scan.
    void stopNow();

    // Removes the recordings of folder (and their journals) last written before cutoff, except
    // keep; answers the files removed.
    static QStringList removeOlderThan(const QString &folder, const QDateTime &cutoff, const QString &keep);

private:
    void _onFound();
    void _followMonitor();

    BusSession &_session;
    ShowRecorder &_recorder;
    QmSharedPreferences *_prefs;
    QString _folder;
    bool _stoppedByUser = false;
    int _foundBefore = 0;
};
