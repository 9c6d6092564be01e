#include "qm_vertical_interval_progress_bar.h"

#include "qm_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QtMath>

QmVerticalIntervalProgressBar::QmVerticalIntervalProgressBar(int level, int blocks, qreal width, QWidget *parent)
    : QWidget(parent), _level(level), _blocks(qMax(0, blocks)), _width(width)
{
    reCalculateSize();
}

void QmVerticalIntervalProgressBar::reCalculateSize()
{
    _blockHeight = _width * 0.605;
    _gap = _width * 0.09;
    setFixedSize(sizeHint());
}

QSize QmVerticalIntervalProgressBar::sizeHint() const
{
    return QSize(qCeil(_width), qCeil(_blocks * (_gap + _blockHeight)));
}

QRectF QmVerticalIntervalProgressBar::blockRect(int index) const
{
    // Stacked top to bottom from the highest index; each block has its gap above it.
    const int fromTop = _blocks - 1 - index;
    return QRectF(0, fromTop * (_gap + _blockHeight) + _gap, _width, _blockHeight);
}

bool QmVerticalIntervalProgressBar::isStepping() const
{
    return _timer && _timer->isActive();
}

void QmVerticalIntervalProgressBar::setLevel(int level)
{
    _stopUpdateTimer();
    reCalculateSize();
    const int previous = _level;
    _level = level;
    setShownLevel(previous);
    if (level == previous) {
        setShownLevel(level);
        return;
    }
    _step = level < previous ? -1 : 1;
    if (isVisible())
        _startUpdateTimer();
}

void QmVerticalIntervalProgressBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_everShown) {
        _everShown = true;
        setShownLevel(0);
        _step = 1;
        if (_level > 0)
            _startUpdateTimer();
        return;
    }
    // Back on screen: carry on towards the wanted level.
    if (_shownLevel != _level) {
        _step = _level < _shownLevel ? -1 : 1;
        _startUpdateTimer();
    }
}

void QmVerticalIntervalProgressBar::hideEvent(QHideEvent *event)
{
    _stopUpdateTimer();
    QWidget::hideEvent(event);
}

void QmVerticalIntervalProgressBar::_startUpdateTimer()
{
    if (!_timer) {
        _timer = new QTimer(this);
        _timer->setTimerType(Qt::PreciseTimer);
        _timer->setInterval(stepMs);
        connect(_timer, &QTimer::timeout, this, &QmVerticalIntervalProgressBar::_tick);
    }
    _timer->start();
}

void QmVerticalIntervalProgressBar::_stopUpdateTimer()
{
    if (_timer) {
        _timer->stop();
        _timer->deleteLater();
        _timer = nullptr;
    }
}

void QmVerticalIntervalProgressBar::_tick()
{
    if ((_step > 0 && _shownLevel < _level) || (_step < 0 && _shownLevel > _level))
        setShownLevel(_shownLevel + _step);
    else
        _stopUpdateTimer();
}

void QmVerticalIntervalProgressBar::setShownLevel(int level)
{
    if (level == _shownLevel)
        return;
    _shownLevel = level;
    update();
    emit shownLevelChanged(level);
}

void QmVerticalIntervalProgressBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal radius = _gap;
    for (int i = 0; i < _blocks; ++i) {
        p.setBrush(i < _shownLevel ? QmTheme::meterLit() : QmTheme::meterUnlit());
        p.drawRoundedRect(blockRect(i), radius, radius);
    }
}
