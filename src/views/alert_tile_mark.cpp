/*
 * Draws one channel's alerts over its tile. It pulls that address's tile state from the alert
 * engine on each channelChanged for the address, shows or hides itself, and repaints only the
 * border ring or the words box that changed. A single-shot precise timer is re-armed to the next
 * 500 ms step of the wall clock. When it fires, it re-reads the state, redraws a blinking border
 * and rechecks the battery age. An event filter on the tile keeps the geometry matched on resize
 * and turns right clicks into the alert menu, which reads and writes arming and thresholds through
 * the engine. paintEvent records what it drew in _litShown and _shownBatteryWords, so later checks
 * can tell whether a repaint is needed.
 */
#include "alert_tile_mark.h"

#include "home_ui_state.h"
#include "my_uikits/qm_theme.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QInputDialog>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

// Being transparent for the mouse lets clicks reach the tile itself. The filter on the tile
// supplies resizes and context menus instead.
AlertTileMark::AlertTileMark(QWidget *tile, int address_, HomeUiState &ui, QRect wordsRect)
    : QWidget(tile), address(address_), _ui(ui), _wordsRect(wordsRect), _timer(new QTimer(this))
{
    setObjectName(QStringLiteral("AlertTileMark"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(tile->rect());
    hide();
    _timer->setSingleShot(true);
    // A precise timer fires close to the half-second step it was aimed at, keeping separate tiles
    // in phase.
    _timer->setTimerType(Qt::PreciseTimer);
    connect(_timer, &QTimer::timeout, this, &AlertTileMark::_onTimer);
    tile->installEventFilter(this);
    connect(&_ui, &HomeUiState::alertsChanged, this, &AlertTileMark::_attach);
    _attach();
}

QColor AlertTileMark::colourOf(AlertKind kind)
{
    switch (kind) {
    case AlertKind::rfLow:
    case AlertKind::channelLost:
        return QmTheme::alertSignal();
    case AlertKind::batteryLow:
        return QmTheme::alertBattery();
    case AlertKind::audioClip:
        return QmTheme::alertClip();
    }
    // Reached only for a value outside the listed cases.
    return QmTheme::alertSignal();
}

void AlertTileMark::_attach()
{
    disconnect(_engineConnection);
    _engine = _ui.alerts();
    if (_engine) {
        // The engine reports changes by address, so only this tile's address triggers a refresh.
        _engineConnection = connect(_engine, &AlertEngine::channelChanged, this, [this](int changed) {
            if (changed == address)
                _refresh();
        });
    }
    _refresh();
}

QString AlertTileMark::words() const
{
    QStringList parts;
    for (AlertKind kind : _state.active)
        parts << alertKindText(kind).toUpper();
    return parts.join(QStringLiteral(" · "));
}

QString AlertTileMark::batteryWords() const
{
    // Only while the transmitter is not heard: otherwise the battery meter shows it live.
    const bool unheard = _state.active.contains(AlertKind::rfLow) || _state.active.contains(AlertKind::channelLost);
    if (!unheard || !_state.lastBattery)
        return QString();
    // For example, 45000 ms gives "45 s", and 750000 ms gives 750 s, shown as "12 min".
    const qint64 seconds = _state.lastBatteryAgeMs / 1000;
    const QString age = seconds < 60 ? QStringLiteral("%1 s").arg(seconds) : QStringLiteral("%1 min").arg(seconds / 60);
    return QStringLiteral("Battery %1/5, %2 ago").arg(*_state.lastBattery).arg(age);
}

QColor AlertTileMark::borderColour() const
{
    // The colour comes from the first kind in the active list.
    return _state.active.isEmpty() ? QColor() : colourOf(_state.active.first());
}

bool AlertTileMark::isBorderLit() const
{
    if (!hasAlert())
        return false;
    if (!isBlinking())
        return true;
    // Uses the same clock for every tile. At 1000 ms and 1250 ms, the value divided by 500 is 2,
    // even, so the border is lit. At 1500 ms it is 3, so the border is dark.
    return (QDateTime::currentMSecsSinceEpoch() / kBlinkMs) % 2 == 0;
}

void AlertTileMark::_refresh()
{
    // Without an engine the state is empty, which hides the mark.
    const AlertTileState now = _engine ? _engine->tileState(address) : AlertTileState{};
    const bool wasShown = hasAlert();
    // Compared before _state is overwritten, so only the parts that differ are repainted.
    const bool wordsChanged = now.active != _state.active;
    const bool blinkChanged = now.unacknowledged != _state.unacknowledged;
    _state = now;
    if (!hasAlert()) {
        _timer->stop();
        if (wasShown)
            hide();
        return;
    }
    if (!wasShown) {
        // Re-fitted to the tile and raised on each show, so it covers the whole tile and stays
        // above sibling widgets.
        setGeometry(parentWidget()->rect());
        raise();
        show();
    } else {
        if (wordsChanged || batteryWords() != _shownBatteryWords)
            update(_wordsRect);
        if (wordsChanged || blinkChanged)
            update(_borderRegion());
    }
    _scheduleTimer();
}

void AlertTileMark::_scheduleTimer()
{
    // To the next half second of the wall clock: the blink changes then, and the age of the
    // battery is looked at.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Aims 1 ms past the next step. With now % 500 = 320 it starts at 181 ms, so isBorderLit's
    // division lands in the new half when the timer fires.
    _timer->start(int(kBlinkMs - now % kBlinkMs) + 1);
}

void AlertTileMark::_onTimer()
{
    // The timer is not re-armed once the alerts are gone. _refresh starts it again when one
    // returns.
    if (!hasAlert())
        return;
    if (_engine)
        _state = _engine->tileState(address);
    // A blinking border is redrawn at each step. A steady one is redrawn only when what was drawn
    // differs from what should be, such as the last blink phase after acknowledgement.
    if (isBlinking() || isBorderLit() != _litShown)
        update(_borderRegion());
    if (batteryWords() != _shownBatteryWords)
        update(_wordsRect);
    _scheduleTimer();
}

QRegion AlertTileMark::_borderRegion() const
{
    const QRect r = rect();
    // The ring kBorderWidth (3 px) wide around the edge, which is all the border drawing touches.
    return QRegion(r).subtracted(QRegion(r.adjusted(kBorderWidth, kBorderWidth, -kBorderWidth, -kBorderWidth)));
}

void AlertTileMark::paintEvent(QPaintEvent *)
{
    if (!hasAlert())
        return;
    QPainter p(this);
    const QColor colour = borderColour();
    _litShown = isBorderLit();
    if (_litShown) {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        // Two nested rectangles under QPainterPath's default odd-even fill leave only the ring
        // between them filled.
        p.drawPath([this] {
            QPainterPath path;
            path.addRect(rect());
            path.addRect(rect().adjusted(kBorderWidth, kBorderWidth, -kBorderWidth, -kBorderWidth));
            return path;
        }());
    }
    // The words over the information box, on the alert's colour.
    const QRect box = _wordsRect.adjusted(kBorderWidth, 0, -kBorderWidth, 0);
    p.fillRect(box, colour);
    p.setPen(QmTheme::background());
    // Recorded here so _refresh and _onTimer can tell whether the battery line on screen is out of
    // date.
    _shownBatteryWords = batteryWords();
    const QString text = words();
    QFont font = QmTheme::font(15, QFont::Bold);
    const QFontMetrics fm(font);
    const int lineHeight = fm.height();
    if (_shownBatteryWords.isEmpty()) {
        p.setFont(font);
        p.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, text);
        return;
    }
    // Two lines centred vertically in the box, with the alert words on top and the battery line
    // below.
    const QRect top(box.left(), box.top() + (box.height() - 2 * lineHeight) / 2, box.width(), lineHeight);
    p.setFont(font);
    p.drawText(top, Qt::AlignCenter, fm.elidedText(text, Qt::ElideRight, top.width() - 4));
    // 13 px, smaller where the battery's age needs it ("Battery 5/5, 12 min ago"): the whole line
    // stays readable rather than cut.
    QFont small = QmTheme::font(13, QFont::DemiBold);
    // Steps down from 13 px until the text fits, stopping at 9 px. For example, if 13 px and 12 px
    // are too wide but 11 px fits, the loop stops with an 11 px font. Text still too wide at 9 px
    // is elided.
    for (int px = 13; px > 9 && QFontMetrics(small).horizontalAdvance(_shownBatteryWords) > top.width() - 4; --px)
        small = QmTheme::font(px - 1, QFont::DemiBold);
    p.setFont(small);
    p.drawText(top.translated(0, lineHeight), Qt::AlignCenter,
               QFontMetrics(small).elidedText(_shownBatteryWords, Qt::ElideRight, top.width() - 4));
}

bool AlertTileMark::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        // Consumed only with an engine. Without one, the tile handles the context menu as usual.
        if (event->type() == QEvent::ContextMenu && _engine) {
            _showMenu(static_cast<QContextMenuEvent *>(event)->globalPos());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AlertTileMark::_showMenu(QPoint globalPosition)
{
    // A QPointer copy is captured by the actions' slots. They run after nested event loops (the
    // menu and the input dialogs) during which the engine may be destroyed.
    QPointer<AlertEngine> engine = _engine;
    // Dereferences engine without a check, relying on eventFilter calling this only while _engine
    // is set.
    const AlertThresholds t = engine->thresholds(address);
    QMenu menu(parentWidget());
    menu.setObjectName(QStringLiteral("AlertTileMenu"));
    auto addArming = [&](const QString &text, AlertArming arming) {
        QAction *a = menu.addAction(text);
        a->setCheckable(true);
        a->setChecked(t.arming == arming);
        connect(a, &QAction::triggered, this, [this, engine, arming] {
            if (engine)
                engine->setArming(address, arming);
        });
    };
    addArming(QStringLiteral("Alerts arm themselves (transmitter on for 2 s)"), AlertArming::automatic);
    addArming(QStringLiteral("Alerts armed"), AlertArming::armed);
    addArming(QStringLiteral("Alerts disarmed (spare)"), AlertArming::disarmed);
    menu.addSeparator();
    const std::optional<double> threshold = engine->rfThreshold(address);
    QAction *rf = menu.addAction(QStringLiteral("RF low below %1 dBuV…")
                                     .arg(threshold ? QString::number(*threshold, 'f', 1) : QStringLiteral("squelch + 6")));
    connect(rf, &QAction::triggered, this, [this, engine] {
        if (!engine)
            return;
        // Thresholds are re-read when the action fires, not taken from t, so the value written
        // back includes any change made since the menu opened.
        AlertThresholds now = engine->thresholds(address);
        bool ok = false;
        const double value = QInputDialog::getDouble(parentWidget(), QStringLiteral("RF low"),
                                                     QStringLiteral("RF low below (dBuV):"),
                                                     engine->rfThreshold(address).value_or(25.6), -20.0, 120.0, 1, &ok);
        if (ok && engine) {
            now.rfLowDbuv = value;
            engine->setThresholds(address, now);
        }
    });
    QAction *battery = menu.addAction(QStringLiteral("Battery low at %1 bars or fewer…").arg(t.batteryLowBars));
    connect(battery, &QAction::triggered, this, [this, engine] {
        if (!engine)
            return;
        AlertThresholds now = engine->thresholds(address);
        bool ok = false;
        const int value = QInputDialog::getInt(parentWidget(), QStringLiteral("Battery low"),
                                               QStringLiteral("Battery low at bars or fewer:"), now.batteryLowBars, 0, 5, 1, &ok);
        if (ok && engine) {
            now.batteryLowBars = value;
            engine->setThresholds(address, now);
        }
    });
    // exec runs the menu in a nested event loop. A chosen action's slot runs while menu and t are
    // still alive.
    menu.exec(globalPosition);
}
