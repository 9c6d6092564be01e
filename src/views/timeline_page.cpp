/*
 * Builds the Timeline tab and drives its load cycle. User actions, the view's rangeChanged and a
 * one-second live timer all end in _request, which sends one TimelineRequest at a time to a
 * TimelineLoader that runs on its own thread. _onLoaded gets each answer back on the GUI thread,
 * hands it to the TimelineView, and asks again whenever the path, range, width or filter changed
 * in the meantime. _inFlight and _dirty gate the requests, and _fitOnLoad makes the first answer
 * after openFile only set the span and rows before the whole span is asked for. The destructor
 * must close the loader on its own thread before anything is deleted.
 */
#include "timeline_page.h"

#include "timeline_view.h"
#include "my_uikits/qm_icons.h"
#include "my_uikits/qm_theme.h"
#include "recording/show_recorder.h"
#include "recording/show_recording_policy.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QDateTime>
#include <QScrollArea>
#include <QThread>
#include <QVBoxLayout>

TimelinePage::TimelinePage(ShowRecorder *recorder, ShowRecordingPolicy *policy, QWidget *parent)
    : QWidget(parent), _recorder(recorder), _policy(policy)
{
    setObjectName(QStringLiteral("TimelinePage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(6);

    auto *bar = new QHBoxLayout();
    bar->setSpacing(8);
    _recordButton = new QPushButton(this);
    _recordButton->setObjectName(QStringLiteral("TimelineRecordButton"));
    // Recording controls exist only with a recorder; without one the page just shows files.
    _recordButton->setVisible(recorder != nullptr);
    bar->addWidget(_recordButton);
    _fileLabel = new QLabel(this);
    _fileLabel->setObjectName(QStringLiteral("TimelineFileLabel"));
    _fileLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _fileLabel->setMinimumWidth(120);
    // Ignored width: a long file name does not widen the bar, the label takes the room left (at
    // least 120 px), and the full path stays in its tooltip.
    _fileLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(_fileLabel, 1);
    _openButton = new QPushButton(QStringLiteral("Open…"), this);
    _openButton->setObjectName(QStringLiteral("TimelineOpenButton"));
    bar->addWidget(_openButton);
    _liveButton = new QPushButton(QStringLiteral("Live"), this);
    _liveButton->setObjectName(QStringLiteral("TimelineLiveButton"));
    _liveButton->setVisible(recorder != nullptr);
    bar->addWidget(_liveButton);
    _channels = new QLineEdit(this);
    _channels->setObjectName(QStringLiteral("TimelineChannels"));
    _channels->setPlaceholderText(QStringLiteral("Channels: all"));
    _channels->setToolTip(QStringLiteral("The channels shown: addresses such as 1 2 5, or empty for all"));
    _channels->setFixedWidth(130);
    bar->addWidget(_channels);
    _markerText = new QLineEdit(this);
    _markerText->setObjectName(QStringLiteral("TimelineMarkerText"));
    _markerText->setPlaceholderText(QStringLiteral("Marker (M)"));
    _markerText->setMaxLength(80);
    _markerText->setFixedWidth(150);
    bar->addWidget(_markerText);
    _markerButton = new QPushButton(QStringLiteral("Add marker"), this);
    _markerButton->setObjectName(QStringLiteral("TimelineMarkerButton"));
    bar->addWidget(_markerButton);
    column->addLayout(bar);

    _warning = new QLabel(this);
    _warning->setObjectName(QStringLiteral("TimelineWarning"));
    _warning->setWordWrap(true);
    _warning->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; padding: 6px; border-radius: 4px; }")
                                .arg(QmTheme::error().darker(140).name()));
    _warning->hide();
    column->addWidget(_warning);

    // No parent here: setWidget below makes the scroll area own the view.
    _view = new TimelineView();
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("TimelineScroll"));
    // The view is sized to the viewport, so plotColumns follows the visible width; its minimum
    // height from the rows makes the area scroll vertically once they don't fit.
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidget(_view);
    column->addWidget(_scroll, 1);
    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("TimelineStatus"));
    _status->setWordWrap(true);
    _status->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(QmTheme::onSurfaceVariant().name()));
    // What the traces are, in their own colours.
    auto *legend = new QLabel(this);
    legend->setObjectName(QStringLiteral("TimelineLegend"));
    const auto key = [](const QColor &color, const QString &mark, const QString &what) {
        return QStringLiteral("<span style=\"color:%1\">%2</span> %3").arg(color.name(), mark, what);
    };
    legend->setText(QStringList{key(TimelineView::rfAColor(), QStringLiteral("&#9474;"), QStringLiteral("RF A (dBµV)")),
                                key(TimelineView::rfBColor(), QStringLiteral("&#9474;"), QStringLiteral("RF B (dBµV)")),
                                key(TimelineView::audioColor(), QStringLiteral("&#9646;"), QStringLiteral("audio")),
                                key(TimelineView::batteryColor(), QStringLiteral("&#8226;"), QStringLiteral("battery (higher: fuller)")),
                                key(TimelineView::offlineColor(), QStringLiteral("&#9646;"), QStringLiteral("offline"))}
                        .join(QStringLiteral("&nbsp;&nbsp;&nbsp;")));
    // The legend takes the status line's muted colour.
    legend->setStyleSheet(_status->styleSheet());
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(_status, 1);
    bottom->addWidget(legend);
    column->addLayout(bottom);

    // Neither thread nor loader has a parent: moveToThread refuses objects with a parent, and the
    // destructor deletes both itself once the thread has stopped.
    _thread = new QThread();
    _thread->setObjectName(QStringLiteral("timeline-loader"));
    _loader = new TimelineLoader();
    _loader->moveToThread(_thread);
    // Loader and page live on different threads, so this connection is queued and _onLoaded runs
    // on the GUI thread.
    connect(_loader, &TimelineLoader::loaded, this, &TimelinePage::_onLoaded);
    _thread->start();

    // Within 1 s of the span's end counts as at the end: with spanTo 600000, a range ending at
    // 599500 follows and one ending at 500000 does not. Every range change, resizes included, asks
    // for data.
    connect(_view, &TimelineView::rangeChanged, this, [this] {
        // The user moved away from the end: stop following the live end until it is in view again.
        _followEnd = _view->rangeTo() >= _view->spanTo() - 1000;
        _request();
    });
    connect(_openButton, &QPushButton::clicked, this, [this] {
        // The dialog starts in the policy's folder when there is a policy.
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open a recording"),
                                                          _policy ? _policy->folder() : QString(),
                                                          QStringLiteral("Recordings (*.ombrec);;All files (*)"));
        if (!path.isEmpty())
            openFile(path);
    });
    connect(_liveButton, &QPushButton::clicked, this, [this] { openFile(QString()); });
    // The filter is read afresh in _request and _onLoaded, so applying it is only a new request,
    // made on Enter or when the field loses focus.
    connect(_channels, &QLineEdit::editingFinished, this, &TimelinePage::_applyChannelFilter);
    connect(_markerText, &QLineEdit::returnPressed, this, &TimelinePage::addMarkerFromField);
    connect(_markerButton, &QPushButton::clicked, this, &TimelinePage::addMarkerFromField);
    connect(_recordButton, &QPushButton::clicked, this, [this] {
        // Stopping goes through the policy when there is one. Starting goes only through it, so
        // without a policy the button can only stop, and _updateBar disables it otherwise.
        if (!_recorder)
            return;
        if (_recorder->isRecording()) {
            if (_policy)
                _policy->stopNow();
            else
                _recorder->stop();
        } else if (_policy) {
            _policy->startNow();
        }
    });
    if (_recorder) {
        connect(_recorder, &ShowRecorder::recordingChanged, this, [this] {
            // A new recording started: a page showing live switches to its file and fits the whole
            // span again.
            if (_recorder->isRecording()) {
                _warning->hide();
                if (_live) {
                    _fitOnLoad = true;
                    openFile(QString());
                }
            }
            _updateBar();
        });
        connect(_recorder, &ShowRecorder::stoppedOnError, this, [this](const QString &reason) {
            _warning->setText(QStringLiteral("Recording stopped: %1. The console goes on; the file holds everything up to "
                                             "the error.")
                                  .arg(reason));
            _warning->show();
            _updateBar();
        });
    }
    // The timer always runs; _refreshLive itself returns unless the page is live, recording and
    // visible.
    _liveTimer.setInterval(1000);
    connect(&_liveTimer, &QTimer::timeout, this, &TimelinePage::_refreshLive);
    _liveTimer.start();
    // Starts on the live file when a recording runs, else with no path, which _request skips.
    _path = _recorder && _recorder->isRecording() ? _recorder->path() : QString();
    _updateBar();
    _request();
}

// Order matters. The timer stops and the loader is disconnected so no late answer reaches a
// half-destroyed page. The queued lambda runs on the loader's thread after any load already queued
// there, closes the loader and quits that thread's event loop. wait() blocks until it has, and
// only then are loader and thread deleted.
TimelinePage::~TimelinePage()
{
    _liveTimer.stop();
    disconnect(_loader, nullptr, this, nullptr);
    TimelineLoader *loader = _loader;
    QMetaObject::invokeMethod(
        loader,
        [loader] {
            loader->close();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    _thread->wait();
    delete _loader;
    delete _thread;
}

void TimelinePage::openFile(const QString &path)
{
    // An empty path means live: the recorder's current file, or none without a recorder.
    _live = path.isEmpty();
    _path = _live ? (_recorder ? _recorder->path() : QString()) : path;
    _fitOnLoad = true;
    _followEnd = true;
    // Clears the old file's data so they are not drawn on the new file's time axis.
    _view->setData(TimelineData());
    _updateBar();
    _request();
}

void TimelinePage::_updateBar()
{
    const bool recording = _recorder && _recorder->isRecording();
    // The record dot in the colour every recorder gives it; the stop square in the text's.
    _recordButton->setText(recording ? QStringLiteral("Stop recording") : QStringLiteral("Record"));
    _recordButton->setIcon(recording ? QmIcons::stopSquare(QmTheme::onSurface()) : QmIcons::recordDot(QmTheme::error()));
    // Enabled to stop a running recording, or to start one when a policy can.
    _recordButton->setEnabled(recording || _policy);
    // liveShown: the page already follows the recorder's current file. Live is then disabled, as
    // it is when nothing records.
    const bool liveShown = _live && _recorder && _path == _recorder->path();
    _liveButton->setEnabled(!liveShown && recording);
    // Markers go onto the running recording, so they need one.
    _markerText->setEnabled(recording);
    _markerButton->setEnabled(recording);
    QString file = _path.isEmpty() ? QStringLiteral("No recording") : QFileInfo(_path).fileName();
    if (liveShown && recording)
        file = QStringLiteral("Recording to ") + file;
    _fileLabel->setText(file);
    _fileLabel->setToolTip(_path);
}

// Numbers split by spaces or commas are kept when in 1..64, without duplicates, in order of first
// appearance; anything else is dropped silently. "1, 2 5,2 x 70" gives [1, 2, 5]; an empty list
// means all channels.
QList<int> TimelinePage::_chosenAddresses() const
{
    QList<int> out;
    for (const QString &part : _channels->text().split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int a = part.toInt(&ok);
        if (ok && a >= 1 && a <= 64 && !out.contains(a))
            out << a;
    }
    return out;
}

void TimelinePage::_applyChannelFilter()
{
    _request();
}

void TimelinePage::_request()
{
    if (_path.isEmpty())
        return;
    // One request at a time: a later one only marks _dirty, and _onLoaded asks again with the
    // state at that moment, so the newest range wins and nothing queues up.
    if (_inFlight) {
        _dirty = true;
        return;
    }
    TimelineRequest r;
    r.generation = ++_generation;
    r.path = _path;
    r.fromMs = _view->rangeFrom();
    r.toMs = _view->rangeTo();
    // While fitting no columns are asked for, since that answer is used only for the span and
    // rows.
    r.columns = _fitOnLoad ? 0 : _view->plotColumns();
    r.addresses = _chosenAddresses();
    _inFlight = true;
    _dirty = false;
    TimelineLoader *loader = _loader;
    // r is captured by value, so the loader's thread gets its own copy; the queued call runs
    // there.
    QMetaObject::invokeMethod(loader, [loader, r] { loader->load(r); }, Qt::QueuedConnection);
}

void TimelinePage::_onLoaded(const TimelineData &data)
{
    // Cleared first so the _request calls below can send.
    _inFlight = false;
    // An answer for a file no longer shown is dropped and the current file is asked for.
    if (data.path != _path) {
        _request();
        return;
    }
    if (!data.error.isEmpty()) {
        _status->setText(QStringLiteral("Cannot show %1: %2").arg(QFileInfo(data.path).fileName(), data.error));
        _view->setData(TimelineData());
        return;
    }
    _view->setStartUtcMs(data.startUtcMs);
    _view->setSpan(data.spanFromMs, data.spanToMs);
    const QList<int> chosen = _chosenAddresses();
    QList<TimelineView::Row> rows;
    for (const auto &c : data.channels) {
        if (chosen.isEmpty() || chosen.contains(c.address))
            rows << TimelineView::Row{c.address, c.name};
    }
    // Rows are replaced only when addresses or names differ, since setRows resizes the view and
    // repaints.
    if (rows.size() != _view->rows().size() || !std::equal(rows.begin(), rows.end(), _view->rows().begin(),
                                                            [](const auto &a, const auto &b) {
                                                                return a.address == b.address && a.name == b.name;
                                                            }))
        _view->setRows(rows);
    if (_fitOnLoad) {
        // The first answer only names the span: the whole show is asked for next.
        _fitOnLoad = false;
        const qint64 from = _view->rangeFrom(), to = _view->rangeTo();
        // showWholeSpan emits rangeChanged when the range moves, and the page's handler then sends
        // the request. When the range already was the whole span no signal comes, so the request
        // is sent here.
        _view->showWholeSpan();
        if (from == _view->rangeFrom() && to == _view->rangeTo())
            _request();
        return;
    }
    _view->setData(data);
    // Minutes with one decimal: a span of 450000 ms shows 7.5 min.
    const QString spanText = QStringLiteral("%1 channel(s), %2 min recorded")
                                 .arg(data.channels.size())
                                 .arg((data.spanToMs - data.spanFromMs) / 60000.0, 0, 'f', 1);
    _status->setText(spanText);
    // Data for an older state (a request was skipped, or the range or plot width changed since
    // sending) are drawn but asked for again. dataShown only comes for data that match what is
    // shown now.
    if (_dirty || data.fromMs != _view->rangeFrom() || data.toMs != _view->rangeTo() || data.columns != _view->plotColumns()) {
        _request();
        return;
    }
    emit dataShown();
}

void TimelinePage::_refreshLive()
{
    if (!_live || !_recorder || !_recorder->isRecording() || !isVisible())
        return;
    // The recorder moved on to another file: switch to it.
    if (_path != _recorder->path()) {
        openFile(QString());
        return;
    }
    // A load is still running: the next tick tries again.
    if (_inFlight)
        return;
    // Moves with the live end while it is in view; the span grows by itself.
    const qint64 w = _view->rangeTo() - _view->rangeFrom();
    // The live end in the recording's time: ms since its start.
    const qint64 end = QDateTime::currentMSecsSinceEpoch() - _recorder->startUtcMs();
    _view->setSpan(_view->spanFrom(), std::max(_view->spanTo(), end));
    // Following keeps the width, but at least 5 min, ending now and not before the span's start: w
    // 60000 with end 900000 gives 600000..900000. If setRange moves the range, rangeChanged has
    // already sent a request, and the call below only marks _dirty.
    if (_followEnd)
        _view->setRange(std::max(_view->spanFrom(), end - std::max(w, qint64(5 * 60 * 1000))), end);
    _request();
}

bool TimelinePage::addMarkerFromField()
{
    // Blank text, no recording or a failed addMarker leave the field as it is and answer false.
    const QString text = _markerText->text().trimmed();
    if (!_recorder || !_recorder->isRecording() || text.isEmpty())
        return false;
    if (!_recorder->addMarker(text))
        return false;
    _markerText->clear();
    _status->setText(QStringLiteral("Marker \"%1\" added").arg(text));
    return true;
}

void TimelinePage::keyPressEvent(QKeyEvent *event)
{
    // M moves the focus to the marker field only while it is enabled, that is while recording;
    // otherwise the key is handled as usual.
    if (event->key() == Qt::Key_M && _markerText->isEnabled()) {
        _markerText->setFocus();
        return;
    }
    QWidget::keyPressEvent(event);
}
