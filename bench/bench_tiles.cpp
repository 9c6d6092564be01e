// The Monitor tab's tiles alone (offscreen, no rack): what making, showing and painting a full bus
// of 64 tiles costs, the part of the Monitor tab's opening that is the window's own.
//
//   bench_tiles [--rounds N]     N rounds (3): make 64 tiles, lay them out and show them, paint
//                                them (the first paint, then the median of 20 more)
//   bench_tiles --smoke          one round
//
// The tiles have no state objects behind them (no scan): they show their empty look, which has
// every part a live tile has.
//
// Exits 1 when a round is not a measurement (see bench_check.h): fewer than 64 tiles visible on
// the page, or a paint that gave no picture of the page.

#include "bench_check.h"

#include "my_uikits/qm_theme.h"
#include "views/home_ui_state.h"
#include "providers/bus_session.h"
#include "views/monitor_channel_widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QPixmap>

#include <algorithm>
#include <cstdio>
#include <vector>

using BenchCheck::expect;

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
    if (args.contains(QStringLiteral("--smoke")))
        rounds = 1;
    // The tiles' session (no rack, nothing found) and the UI state the home page would own.
    BusSession session;
    HomeUiState ui(session);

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
            tiles << new MonitorChannelWidget(session, ui, i + 1, 160, &page);
        const double made = msSince(clock);

        clock.start();
        for (int i = 0; i < kTiles; ++i) {
            grid->addWidget(tiles[i], i / kColumns, i % kColumns);
            tiles[i]->show();
        }
        grid->activate();
        QApplication::processEvents();
        const double shown = msSince(clock);
        const auto visible = std::count_if(tiles.cbegin(), tiles.cend(), [](const QWidget *t) { return t->isVisible(); });
        expect(visible == kTiles, "round %d: %lld of %d tiles visible", round, (long long)visible, kTiles);

        clock.start();
        const QPixmap picture = page.grab();
        const double first = msSince(clock);
        expect(!picture.isNull() && picture.deviceIndependentSize().toSize() == page.size(),
               "round %d: the paint gave no picture of the page", round);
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
    return BenchCheck::exitCode();
}
