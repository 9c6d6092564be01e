// The Monitor tab's tiles alone (offscreen, no rack): what making, showing and painting a full bus
// of 64 tiles costs, the part of the Monitor tab's opening that is the window's own.
//
//   bench_tiles [--rounds N]     N rounds (3): make 64 tiles, lay them out and show them, paint
//                                them (the first paint, then the median of 20 more)
//
// The tiles have no state objects behind them (no scan): they show their empty look, which has
// every part a live tile has.

#include "my_uikits/qm_theme.h"
#include "views/home_ui_state.h"
#include "providers/bus_session.h"
#include "views/monitor_channel_widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// The bench's bus session, made on first use and kept until the process ends.
BusSession &testBus()
{
    static BusSession *session = new BusSession;
    return *session;
}
// The UI state of the window under measurement (its home page owns it).
HomeUiState &testUi()
{
    static HomeUiState *ui = new HomeUiState(testBus());
    return *ui;
}
} // namespace


namespace {

constexpr int kTiles = 64;
constexpr int kColumns = 8;

double msSince(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QmTheme::apply(app);
    int rounds = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i)
        if (args.at(i) == QLatin1String("--rounds"))
            rounds = std::max(1, args.at(i + 1).toInt());

    QWidget page;
    const QSize tile = MonitorChannelWidget::sizeFor(160);
    page.resize(kColumns * (tile.width() + 10), (kTiles / kColumns) * (tile.height() + 10));
    auto *grid = new QGridLayout(&page);
    grid->setSpacing(10);
    page.show();
    QApplication::processEvents();

    std::printf("%d tiles of %dx%d on a page of %dx%d\n", kTiles, tile.width(), tile.height(), page.width(), page.height());
    std::printf("%-6s %12s %14s %14s %16s\n", "round", "make ms", "show+lay ms", "first paint", "paint (median)");
    for (int round = 1; round <= rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        QList<QWidget *> tiles;
        for (int i = 0; i < kTiles; ++i)
            tiles << new MonitorChannelWidget(testBus(), testUi(), i + 1, 160, &page);
        const double made = msSince(clock);

        clock.start();
        for (int i = 0; i < kTiles; ++i) {
            grid->addWidget(tiles[i], i / kColumns, i % kColumns);
            tiles[i]->show();
        }
        grid->activate();
        QApplication::processEvents();
        const double shown = msSince(clock);

        clock.start();
        page.grab();
        const double first = msSince(clock);
        std::vector<double> paints;
        for (int k = 0; k < 20; ++k) {
            clock.start();
            page.grab();
            paints.push_back(msSince(clock));
        }
        std::sort(paints.begin(), paints.end());
        std::printf("%-6d %12.1f %14.1f %14.1f %16.1f   per tile: make %.2f, show %.2f, paint %.2f ms\n", round, made, shown,
                    first, paints[paints.size() / 2], made / kTiles, shown / kTiles, paints[paints.size() / 2] / kTiles);
        std::fflush(stdout);
        qDeleteAll(tiles);
        QApplication::processEvents();
    }
    return 0;
}
