// The Timeline tab on a long show: an 8-hour recording of 64 channels (written by the recorder's
// own writer, a reading every --every ms per channel, 100 by default: the live pace) opened from
// its file in the real Timeline tab (offscreen, 1440 x 900) and drawn, then panned and zoomed.
//
//   bench_timeline [--every MS] [--hours H] [--channels N] [--keep FILE] [--smoke]
//
// --smoke: a 1-hour recording of 8 channels (the same steps, a few seconds).
//
// Prints: the time to write the recording and its bytes per channel-hour; the time from
// openFile() to the whole show drawn (the loader's two reads and one paint of the visible
// rows); per zoom (whole show, 1 h, 10 min, 10 s) the paint of one pan step of 40 px (data of the
// previous range, as drawn while the new one is read) and the time until the new range's data
// are drawn (median and max of 20 steps; the whole show cannot pan: its repaint alone).
//
// Exits 1 when a figure is not a measurement (see bench_check.h): the tab did not show the
// recording, shows another number of rows than it has channels, or a pan's new data were never
// drawn.

#include "bench_check.h"

#include "recording/recording_generator.h"
#include "views/timeline_page.h"
#include "views/timeline_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using BenchCheck::expect;

namespace {

bool waitShown(TimelinePage *page, int timeoutMs = 20000)
{
    QEventLoop loop;
    bool shown = false;
    QObject::connect(page, &TimelinePage::dataShown, &loop, [&] {
        shown = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return shown;
}

// One paint of what the scroll area shows of the view, as the window paints its backing store.
double paintMs(QWidget *viewport, TimelineView *view, QPixmap &into)
{
    QElapsedTimer t;
    t.start();
    const QRect visible = view->visibleRegion().boundingRect();
    view->render(&into, QPoint(), QRegion(visible.isEmpty() ? view->rect() : visible));
    Q_UNUSED(viewport);
    return double(t.nsecsElapsed()) / 1e6;
}

void stats(std::vector<double> v, double *median, double *max)
{
    std::sort(v.begin(), v.end());
    *median = v.empty() ? 0 : v[v.size() / 2];
    *max = v.empty() ? 0 : v.back();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int every = 100, channels = 64;
    double hours = 8;
    QString keep;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--every"))
            every = std::max(10, args[++i].toInt());
        else if (args[i] == QLatin1String("--hours"))
            hours = std::max(0.01, args[++i].toDouble());
        else if (args[i] == QLatin1String("--channels"))
            channels = std::clamp(args[++i].toInt(), 1, 64);
        else if (args[i] == QLatin1String("--keep"))
            keep = args[++i];
    }
    if (args.contains(QStringLiteral("--smoke")))
        hours = 1, channels = 8;
#ifdef OMBREVO_DEV_BUILD
    std::printf("NOTE: a development build (logger output on); figures are meant for a Release build\n");
#endif
    QTemporaryDir dir;
    const QString path = keep.isEmpty() ? dir.filePath(QStringLiteral("show.ombrec")) : keep;
    const qint64 durationMs = qint64(hours * 3600 * 1000);
    QElapsedTimer t;
    t.start();
    const bool generated = !QFileInfo::exists(path);
    if (generated) {
        QString error;
        if (!Recording::generate(path, channels, durationMs, every, &error)) {
            std::fprintf(stderr, "cannot write the recording: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("wrote %d channels x %.1f h, a reading every %d ms, in %.1f s\n", channels, hours, every, t.elapsed() / 1000.0);
    }
    const qint64 bytes = QFileInfo(path).size();
    std::printf("file: %lld bytes, %.0f bytes per channel-hour\n", (long long)bytes, bytes / (channels * hours));

    TimelinePage page(nullptr, nullptr);
    page.resize(1440, 900);
    page.show();
    QApplication::processEvents();
    TimelineView *view = page.view();
    QPixmap picture(view->size() * view->devicePixelRatioF());
    picture.setDevicePixelRatio(view->devicePixelRatioF());

    t.start();
    page.openFile(path);
    if (!expect(waitShown(&page), "the timeline did not show the recording"))
        return BenchCheck::exitCode();
    const double readMs = double(t.nsecsElapsed()) / 1e6;
    const double firstPaint = paintMs(nullptr, view, picture);
    std::printf("open and draw the whole show: %.1f ms (reads %.1f ms, first paint %.1f ms); %d rows, %d columns\n",
                readMs + firstPaint, readMs, firstPaint, int(view->rows().size()), view->plotColumns());
    // (A kept file has the channels it was written with.)
    expect(!generated || view->rows().size() == channels, "the timeline shows %d rows for %d channels", int(view->rows().size()), channels);

    struct Zoom {
        const char *name;
        qint64 width;
    };
    const Zoom zooms[] = {{"whole show", durationMs}, {"1 h", 3600 * 1000}, {"10 min", 600 * 1000}, {"10 s", 10 * 1000}};
    std::printf("\n%-12s %12s %12s %14s %14s\n", "zoom", "paint p50", "paint max", "new data p50", "new data max");
    for (const Zoom &z : zooms) {
        const qint64 w = std::min(z.width, durationMs);
        const qint64 from = view->rangeFrom(), to = view->rangeTo();
        view->setRange(durationMs / 3, durationMs / 3 + w);
        if (view->rangeFrom() != from || view->rangeTo() != to)
            waitShown(&page);
        std::vector<double> paints, loads;
        if (w >= durationMs) {
            // The whole show cannot pan: its repaint alone.
            for (int k = 0; k < 20; ++k)
                paints.push_back(paintMs(nullptr, view, picture));
        }
        for (int k = 0; k < 20 && w < durationMs; ++k) {
            const qint64 step = qint64(40.0 * w / view->plotColumns());
            QElapsedTimer load;
            load.start();
            view->setRange(view->rangeFrom() + step, view->rangeTo() + step);
            paints.push_back(paintMs(nullptr, view, picture));
            if (waitShown(&page))
                loads.push_back(double(load.nsecsElapsed()) / 1e6);
        }
        double p50, pmax, l50, lmax;
        stats(paints, &p50, &pmax);
        stats(loads, &l50, &lmax);
        std::printf("%-12s %9.2f ms %9.2f ms %11.1f ms %11.1f ms\n", z.name, p50, pmax, l50, lmax);
        expect(paints.size() == 20, "zoom %s: %zu paints of 20", z.name, paints.size());
        expect(w >= durationMs || loads.size() == 20, "zoom %s: the new data of %zu pans of 20 drawn", z.name, loads.size());
    }
    return BenchCheck::exitCode();
}
