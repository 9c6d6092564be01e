#pragma once

#include "timeline_loader.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QThread;
class ShowRecorder;
class ShowRecordingPolicy;
class TimelineView;

// The Timeline tab: a recording, the live one or one opened from a file (no bus needed), as
// rows of channels against time (TimelineView). The bar above it holds the record/stop control
// and the file in use, Open…, Live, the channels shown ("all" or addresses), and the marker
// field: M (or the field) takes a text, Enter or "Add marker" puts it at now on the recording.
// A recording that stops on an error shows a warning until the next start.
//
// The file is read on a loader thread; the page asks for the range shown at the width of the
// plot, one request at a time (the newest range wins), and follows the live recording once a
// second while its end is in view.
class TimelinePage : public QWidget {
    Q_OBJECT
public:
    // recorder and policy may be null: the page then only shows files.
    TimelinePage(ShowRecorder *recorder, ShowRecordingPolicy *policy, QWidget *parent = nullptr);
    ~TimelinePage() override;

    // Shows the recording at path (no bus needed); "" shows the live one again.
    void openFile(const QString &path);
    QString shownPath() const { return _path; }
    TimelineView *view() const { return _view; }
    // The requests sent that were not answered yet (tests wait for 0).
    int pendingLoads() const { return _inFlight ? 1 : 0; }
    // Adds a marker with the text of the marker field at now (when recording); answers whether it did.
    bool addMarkerFromField();

signals:
    // Data for the newest range were drawn.
    void dataShown();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _request();
    void _onLoaded(const TimelineData &data);
    void _updateBar();
    void _refreshLive();
    void _applyChannelFilter();
    QList<int> _chosenAddresses() const;

    QPointer<ShowRecorder> _recorder;
    ShowRecordingPolicy *_policy = nullptr;
    QString _path;
    bool _live = true;
    bool _followEnd = true;
    bool _fitOnLoad = true;
    bool _inFlight = false;
    bool _dirty = false;
    quint64 _generation = 0;
    QThread *_thread = nullptr;
    TimelineLoader *_loader = nullptr;
    QTimer _liveTimer;

    TimelineView *_view = nullptr;
    QScrollArea *_scroll = nullptr;
    QPushButton *_recordButton = nullptr;
    QLabel *_fileLabel = nullptr;
    QPushButton *_openButton = nullptr;
    QPushButton *_liveButton = nullptr;
    QLineEdit *_channels = nullptr;
    QLineEdit *_markerText = nullptr;
    QPushButton *_markerButton = nullptr;
    QLabel *_warning = nullptr;
    QLabel *_status = nullptr;
};
