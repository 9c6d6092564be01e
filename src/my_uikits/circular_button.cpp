/*
 * A round icon button. The constructor fixes its size, hover tracking and icon and connects clicks
 * to the stored action. hitButton limits clicks to the circle, and paintEvent draws the hover disc
 * and the icon.
 */
#include "circular_button.h"

#include "qm_icons.h"
#include "qm_theme.h"

#include <QPainter>

CircularButton::CircularButton(QmAction onPressed, QWidget *parent) : QAbstractButton(parent), _action(std::move(onPressed))
{
    setObjectName(QStringLiteral("CircularButton"));
    setFixedSize(34, 34);
    setCursor(Qt::PointingHandCursor);
    // Hover tracking makes the widget repaint when the pointer enters or leaves, which paintEvent
    // needs for its underMouse() check.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setIcon(QmIcons::close(Qt::white));
    connect(this, &QAbstractButton::clicked, this, [this] {
        // An empty action is checked here, so a click with no action does nothing.
        if (_action)
            _action();
    });
}

bool CircularButton::hitButton(const QPoint &pos) const
{
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    // Only points within radius 17 of the centre count, so the square's corners ignore presses.
    return d.x() * d.x() + d.y() * d.y() <= 17.0 * 17.0;
}

void CircularButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
        p.setPen(Qt::NoPen);
        // While pressed, the disc is drawn 20% lighter than the accent colour.
        p.setBrush(isDown() ? QmTheme::accent().lighter(120) : QmTheme::accent());
        p.drawEllipse(QRectF(0, 0, 34, 34));
    }
    icon().paint(&p, QRect(2, 2, 30, 30));
}
