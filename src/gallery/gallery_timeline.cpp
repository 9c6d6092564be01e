/*
 * Renders the Timeline tab into out in two separate windows. The first has a recorder and its
 * policy writing into a temporary folder, but no rack and no recording. The second has neither a
 * recorder nor a policy and shows a generated recording opened from a temporary file. That window
 * is rendered at the gallery sizes, then zoomed to ten minutes with the cursor set. waitShown()
 * holds each picture until the page reports that the requested range is drawn.
 */
#include "gallery_timeline.h"

#include "gallery_sizes.h"
#include "providers/bus_session.h"
#include "recording/recording_generator.h"
#include "recording/show_recorder.h"
#include "recording/show_recording_policy.h"
#include "views/home_page.h"
#include "views/timeline_page.h"
#include "views/timeline_view.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>

namespace {

// Waits until the page has drawn the data of its newest range (or 10 s).
void waitShown(TimelinePage *page)
{
    QEventLoop loop;
    QObject::connect(page, &TimelinePage::dataShown, &loop, &QEventLoop::quit);
    // The timer caps the wait at 10 s, so a page that never emits dataShown still lets the gallery
    // go on.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

void timelineScreens(const QString &out)
{
    // QTemporaryDir deletes itself and its contents when timelineScreens returns, so the
    // Recordings folder and the generated file last only for this run.
    QTemporaryDir dir;
    {
        // As the window starts: a recorder and its policy, no rack found yet, nothing recorded.
        BusSession session;
        ShowRecorder recorder(session);
        ShowRecordingPolicy policy(session, recorder, nullptr, dir.filePath(QStringLiteral("Recordings")));
        HomePage home(session);
        home.setTabPage(HomePage::timeline, new TimelinePage(&recorder, &policy));
        home.resize(1280, 720);
        home.setHomeTabIndex(HomePage::timeline);
        home.show();
        QEventLoop loop;
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        loop.exec();
        gallery::savePicture(home.grab(), QDir(out).filePath(QStringLiteral("timeline_empty_1280x720.png")));
    }
    // The first window, its session and its recorder were destroyed at the end of the block above,
    // so the second window is built on its own.
    const QString path = dir.filePath(QStringLiteral("show.ombrec"));
    QString error;
    // Twelve channels over 2 × 3600 × 1000 = 7,200,000 ms, the two hours; on failure error holds
    // the reason and no further picture is written.
    if (!Recording::generate(path, 12, 2 * 3600 * 1000LL, 1000, &error)) {
        std::fprintf(stderr, "cannot generate a recording: %s\n", qPrintable(error));
        return;
    }
    BusSession session;
    HomePage home(session);
    // With no recorder and no policy, the page only shows what openFile() gives it.
    auto *page = new TimelinePage(nullptr, nullptr);
    home.setTabPage(HomePage::timeline, page);
    home.setWindowTitle(QStringLiteral("TORVA Ombrevo"));
    home.resize(1280, 720);
    home.setHomeTabIndex(HomePage::timeline);
    home.show();
    page->openFile(path);
    waitShown(page);
    // The name has no ".png", so sizedName() appends the size to it as it stands:
    // timeline_1280x720.png and timeline_1920x1080.png.
    gallery::renderAtSizes(&home, out, QStringLiteral("timeline"));
    home.resize(1280, 720);
    TimelineView *view = page->view();
    const qint64 at = 3600 * 1000LL;
    // at is 3,600,000 ms, so the range runs from 3,300,000 to 3,900,000 ms: ten minutes centred on
    // the first hour.
    view->setRange(at - 5 * 60 * 1000, at + 5 * 60 * 1000);
    waitShown(page);
    // The cursor goes to 3,660,000 ms, one minute right of the centre.
    view->setCursorMs(at + 60 * 1000);
    // A fixed 300 ms pause gives the cursor time to be drawn before the grab.
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    gallery::savePicture(home.grab(), QDir(out).filePath(QStringLiteral("timeline_zoom_cursor_1280x720.png")));
}
