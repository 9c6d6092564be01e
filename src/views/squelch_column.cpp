/*
 * Builds the squelch control column and forwards its arrow presses to the channel state of the
 * current address. The address is set separately, and the state is looked up on each press, so a
 * press with no state for that address does nothing. showLevel clamps the level to the bar's five
 * blocks and enables both arrows unless busy.
 */
#include "squelch_column.h"

#include "my_uikits/qm_floating_action_button.h"
#include "my_uikits/qm_icons.h"
#include "my_uikits/qm_theme.h"
#include "my_uikits/qm_vertical_interval_progress_bar.h"
#include "my_uikits/torva_button_factory.h"
#include "providers/torva_channel_notifier.h"
#include "providers/bus_session.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

SquelchColumn::SquelchColumn(BusSession &session, const QString &objectPrefix, QWidget *parent) : QWidget(parent), _session(session)
{
    setObjectName(objectPrefix + QStringLiteral("SquelchColumn"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    _up = TorvaButtonFactory::buildIconFAB(34, QmIcons::arrowUp(), [this] {
        // The lookup happens at press time, so an address set after construction takes effect at
        // once.
        if (auto state = _session.getChannelProvider(_address))
            state->increaseSQ();
    }, this);
    _up->setObjectName(objectPrefix + QStringLiteral("SqUpButton"));
    _down = TorvaButtonFactory::buildIconFAB(34, QmIcons::arrowDown(), [this] {
        if (auto state = _session.getChannelProvider(_address))
            state->reduceSQ();
    }, this);
    _down->setObjectName(objectPrefix + QStringLiteral("SqDownButton"));
    _bar = new QmVerticalIntervalProgressBar(0, 5, 28, this);
    _bar->setObjectName(objectPrefix + QStringLiteral("SqBar"));
    auto *caption = new QLabel(QStringLiteral("SQ"), this);
    caption->setFont(QmTheme::font(16, QFont::Bold));
    caption->setAlignment(Qt::AlignCenter);
    column->addStretch(1);
    column->addWidget(_up, 0, Qt::AlignHCenter);
    column->addWidget(_down, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    column->addWidget(_bar, 0, Qt::AlignHCenter);
    column->addWidget(caption, 0, Qt::AlignHCenter);
    column->addSpacing(30);
}

void SquelchColumn::showLevel(int level, bool busy)
{
    // Levels above 5 fill the bar and negative levels empty it. The bar is set only when the value
    // differs.
    level = std::clamp(level, 0, 5);
    if (_bar->level() != level)
        _bar->setLevel(level);
    // Only the arrows follow busy; the bar keeps showing the level.
    _up->setEnabled(!busy);
    _down->setEnabled(!busy);
}
