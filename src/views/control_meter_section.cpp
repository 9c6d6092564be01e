/*
 * Builds the control dialog's meter row and defines the shared picture and bar-title helpers of
 * ControlDialogParts. The constructor lays out four bottom-aligned columns (RF with its antenna
 * marks and scale, squelch with arrows, audio with the mute button, battery) between equal
 * stretches, and the build steps fill the member pointers that show() and setBusy() later use.
 * show() redraws only the values that differ from its previous call. The buttons call state() at
 * each press and do nothing when it answers null. setBusy() swaps each arrow's stored action for
 * an empty one and back.
 */
#include "control_meter_section.h"

#include "control_dialog_parts.h"
#include "my_uikits/qm_floating_action_button.h"
#include "my_uikits/qm_icons.h"
#include "my_uikits/qm_mute_button.h"
#include "my_uikits/qm_theme.h"
#include "my_uikits/qm_vertical_battery_level_bar.h"
#include "my_uikits/qm_vertical_interval_progress_bar.h"
#include "my_uikits/torva_button_factory.h"
#include "my_uikits/torva_common_ui.h"
#include "providers/torva_channel_notifier.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

using namespace ControlDialogParts;

namespace ControlDialogParts {

// Scales the picture so that only one side decides its size: the other side of the target is
// 10000, so KeepAspectRatio is bound by the given side alone; a width above zero wins over the
// height. For example, height 36 at pixel ratio 2 with a 100×200 source gives a target of
// 10000×72, a 36×72 pixmap and 18×36 logical pixels on screen. A null parent counts as ratio 1.
QLabel *picture(const QString &asset, qreal height, QWidget *parent, qreal width)
{
    auto *label = new QLabel(parent);
    QPixmap source(QStringLiteral(":/assets/images/") + asset);
    // A missing asset still yields a label, just an empty one, so callers never get null back.
    if (!source.isNull()) {
        const qreal dpr = parent ? parent->devicePixelRatioF() : 1.0;
        const QSize target = width > 0 ? QSize(qRound(width * dpr), 10000) : QSize(10000, qRound(height * dpr));
        QPixmap scaled = source.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // Without this the pixmap, scaled in device pixels, would be drawn at twice its size on a
        // ratio-2 screen.
        scaled.setDevicePixelRatio(dpr);
        label->setPixmap(scaled);
    }
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel *barTitle(const QString &title, QWidget *parent)
{
    auto *label = new QLabel(title, parent);
    label->setFont(QmTheme::font(20, QFont::Bold));
    label->setStyleSheet(QStringLiteral("color: white;"));
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumWidth(30);
    return label;
}

} // namespace ControlDialogParts

// The build calls fill _rfMeters, _phaseMarks and the other meter pointers that show()
// dereferences. Only _rfMeters[1] may stay null, which happens with singleRf. Each column is
// aligned to the bottom so that the bars and titles line up, and the five equal stretches share
// any spare width.
ControlMeterSection::ControlMeterSection(bool singleRf, std::function<std::shared_ptr<TorvaChannelNotifier>()> state,
                                         QWidget *parent)
    : QWidget(parent), _state(std::move(state))
{
    setObjectName(QStringLiteral("ControlMeterRow"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    row->addWidget(_buildRfColumn(singleRf ? 1 : 2), 0, Qt::AlignBottom);
    row->addStretch(1);
    row->addWidget(_buildSqBar(), 0, Qt::AlignBottom);
    row->addStretch(1);
    row->addWidget(_buildAfBar(), 0, Qt::AlignBottom);
    row->addStretch(1);
    row->addWidget(_buildBaBar(), 0, Qt::AlignBottom);
    row->addStretch(1);
}

// The action is kept beside its button so that setBusy(false) can hand it back after a busy spell
// has emptied it.
QmFloatingActionButton *ControlMeterSection::_arrow(bool up, const QString &name, std::function<void()> action, QWidget *parent)
{
    auto *button = TorvaButtonFactory::buildIconFAB(27, up ? QmIcons::arrowUp() : QmIcons::arrowDown(), action, parent);
    button->setObjectName(name);
    _arrows.append({button, std::move(action)});
    return button;
}

// Index 0 is the "A" mark and index 1 the "B" mark, the same indexes that show() compares against
// the phase value. Both marks start grey, meaning unlit.
QWidget *ControlMeterSection::_buildRfPhase(int indent)
{
    auto *marks = new QWidget(this);
    auto *row = new QHBoxLayout(marks);
    row->setContentsMargins(indent, 0, 0, 0);
    row->setSpacing(6);
    for (int i = 0; i < 2; ++i) {
        auto *mark = new QLabel(i == 0 ? QStringLiteral("A") : QStringLiteral("B"), marks);
        mark->setObjectName(i == 0 ? QStringLiteral("ControlPhaseA") : QStringLiteral("ControlPhaseB"));
        mark->setFixedSize(30, 30);
        mark->setAlignment(Qt::AlignCenter);
        mark->setFont(QmTheme::font(16, QFont::Bold));
        mark->setStyleSheet(QStringLiteral("color: black; background: %1; border-radius: 5px;").arg(kPhaseGrey.name()));
        _phaseMarks[i] = mark;
        row->addWidget(mark);
    }
    row->addStretch(1);
    return marks;
}

QWidget *ControlMeterSection::_buildRfColumn(int meters)
{
    auto *column = new QWidget(this);
    auto *col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(3);
#ifdef Q_OS_WIN
    const int indent = meters == 1 ? 0 : 35;
#else
    const int indent = meters == 1 ? 5 : 41;
#endif
    col->addWidget(_buildRfPhase(indent));
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    auto *scale = new QVBoxLayout;
    scale->setSpacing(0);
    const QStringList marks = {QStringLiteral("1000"), QStringLiteral("100"), QStringLiteral("10"), QStringLiteral("1")};
    for (int i = 0; i < marks.size(); ++i) {
        auto *t = new QLabel(marks[i], column);
        t->setFont(QmTheme::monoFont(11));
        t->setStyleSheet(QStringLiteral("color: %1;").arg(kFrameGrey.name()));
        t->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        t->setFixedWidth(35);
        scale->addWidget(t);
        // Stretches go only between the labels, so "1000" sits at the top of the meters and "1" at
        // their bottom.
        if (i + 1 < marks.size())
            scale->addStretch(1);
    }
    row->addLayout(scale);
    for (int i = 0; i < meters; ++i) {
        // The bar's 0 to 6 range is the same bound show() clamps the RF levels to.
        _rfMeters[i] = new QmVerticalIntervalProgressBar(0, 6, 30, column);
        _rfMeters[i]->setObjectName(i == 0 ? QStringLiteral("ControlRfMeterA") : QStringLiteral("ControlRfMeterB"));
        row->addWidget(_rfMeters[i], 0, Qt::AlignBottom);
    }
    row->addStretch(1);
    col->addLayout(row);
    auto *unit = new QLabel(QStringLiteral("(uV)"), column);
    unit->setFont(QmTheme::monoFont(12));
    unit->setStyleSheet(QStringLiteral("color: %1;").arg(kFrameGrey.name()));
    unit->setAlignment(Qt::AlignLeft);
    unit->setContentsMargins(meters == 1 ? 0 : 6, 0, 0, 0);
    col->addWidget(unit);
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(41, 0, 0, 0);
    auto *title = barTitle(QStringLiteral("RF"), this);
    titleRow->addWidget(title, 0, Qt::AlignLeft);
    titleRow->addStretch(1);
    // With two meters the "RF" title is widened so that it spans both bars.
    if (meters == 2)
        title->setFixedWidth(66);
    col->addLayout(titleRow);
    return column;
}

QWidget *ControlMeterSection::_buildSqBar()
{
    auto *column = new QWidget(this);
    auto *col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(3);
    // The state is fetched again at every press, so a channel that is gone makes the arrow do
    // nothing.
    auto *up = _arrow(true, QStringLiteral("ControlSqUp"), [this] {
        if (const auto s = _state())
            s->increaseSQ();
    }, column);
    auto *down = _arrow(false, QStringLiteral("ControlSqDown"), [this] {
        if (const auto s = _state())
            s->reduceSQ();
    }, column);
    col->addStretch(1);
    col->addWidget(up, 0, Qt::AlignHCenter);
    col->addWidget(down, 0, Qt::AlignHCenter);
    _sqMeter = new QmVerticalIntervalProgressBar(0, 5, 30, column);
    _sqMeter->setObjectName(QStringLiteral("ControlSqMeter"));
    col->addWidget(_sqMeter, 0, Qt::AlignHCenter);
    col->addWidget(barTitle(QStringLiteral("SQ"), this), 0, Qt::AlignHCenter);
    return column;
}

QWidget *ControlMeterSection::_buildAfBar()
{
    auto *column = new QWidget(this);
    auto *col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(3);
    // The click only asks the state to toggle. The button's muted look changes when show() passes
    // the new mute value back.
    _muteButton = TorvaCommonUI::buildMuteButton(false, false, 36, [this] {
        if (const auto s = _state())
            s->toggleMute();
    }, column);
    _muteButton->setObjectName(QStringLiteral("ControlMuteButton"));
    col->addStretch(1);
    col->addWidget(_muteButton, 0, Qt::AlignHCenter);
    _afMeter = new QmVerticalIntervalProgressBar(0, 6, 30, column);
    _afMeter->setObjectName(QStringLiteral("ControlAfMeter"));
    col->addWidget(_afMeter, 0, Qt::AlignHCenter);
    col->addWidget(barTitle(QStringLiteral("AF"), this), 0, Qt::AlignHCenter);
    return column;
}

QWidget *ControlMeterSection::_buildBaBar()
{
    auto *column = new QWidget(this);
    auto *col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(3);
    col->addStretch(1);
    col->addWidget(picture(QStringLiteral("microphone.png"), 0, column, 30), 0, Qt::AlignHCenter);
    // The battery level is passed on by show() without clamping, unlike the other meters.
    _batteryMeter = new QmVerticalBatteryLevelBar(0, 22, 19.36, column);
    _batteryMeter->setObjectName(QStringLiteral("ControlBatteryMeter"));
    col->addWidget(_batteryMeter, 0, Qt::AlignHCenter);
    col->addWidget(barTitle(QStringLiteral("BA"), this), 0, Qt::AlignHCenter);
    return column;
}

// Compares each value with the previous call (_shown) and redraws only the widgets whose value
// changed. The first call draws everything, since the default _shown could equal the real values.
// Levels are clamped to each bar's range: an rfA of 9 draws as 6 and -1 as 0.
void ControlMeterSection::show(const Levels &now)
{
    const Levels was = _shown;
    const bool all = !_drawn;
    if (all || now.rfA != was.rfA)
        _rfMeters[0]->setLevel(qBound(0, now.rfA, 6));
    // The B meter exists only in the two-meter layout, so it is skipped when singleRf left it
    // null.
    if (_rfMeters[1] && (all || now.rfB != was.rfB))
        _rfMeters[1]->setLevel(qBound(0, now.rfB, 6));
    if (all || now.phase != was.phase) {
        for (int i = 0; i < 2; ++i) {
            // A phase of 2, or any value other than 0 and 1, leaves both marks grey.
            const bool lit = now.phase == i; // TorvaAntenna::a = 0, b = 1
            _phaseMarks[i]->setStyleSheet(QStringLiteral("color: black; background: %1; border-radius: 5px;")
                                              .arg((lit ? kPhaseGreen : kPhaseGrey).name()));
            // The "lit" property exposes the state to tests and style sheets, which cannot read
            // the colour from the style text.
            _phaseMarks[i]->setProperty("lit", lit);
        }
    }
    if (all || now.sq != was.sq)
        _sqMeter->setLevel(qBound(0, now.sq, 5));
    if (all || now.af != was.af)
        _afMeter->setLevel(qBound(0, now.af, 6));
    if (all || now.mute != was.mute)
        _muteButton->setMuted(now.mute);
    if (all || now.battery != was.battery)
        _batteryMeter->setLevel(now.battery);
    // The levels are stored only after drawing, so the next call compares against what is actually
    // on screen.
    _shown = now;
    _drawn = true;
}

void ControlMeterSection::setBusy(bool busy)
{
    // An empty QmAction makes a press do nothing while busy; afterwards the action recorded by
    // _arrow is restored.
    for (const auto &[button, action] : std::as_const(_arrows))
        button->setOnPressed(busy ? QmAction() : action);
    _muteButton->setMuteDisabled(busy);
}
