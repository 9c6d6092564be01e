/*
 * Draws a rounded frame around one child, with a title set into the frame's top edge. titleRect
 * measures the title in the widget's font, frameRect starts the frame's top line below the title's
 * middle, and applyMargins keeps the child clear of both. setTitle redoes the margins and
 * repaints.
 */
#include "qm_group_widget.h"

#include "qm_theme.h"

#include <QPainter>
#include <QVBoxLayout>
#include <QtMath>

namespace {
constexpr qreal titleInset = 12;
constexpr qreal titleRaise = 4;
constexpr qreal titlePad = 4;
} // namespace

QmGroupWidget::QmGroupWidget(const QString &title, QWidget *child, const QColor &colour,
                             const QColor &titleBackground, qreal radius, qreal padding, QWidget *parent)
    : QWidget(parent), _title(title), _child(child), _colour(colour), _titleBackground(titleBackground),
      _radius(radius), _padding(padding)
{
    setFont(QmTheme::font(14, QFont::Medium));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    // A null child leaves an empty frame.
    if (child)
        layout->addWidget(child);
    applyMargins();
}

void QmGroupWidget::setTitle(const QString &title)
{
    _title = title;
    applyMargins();
    update();
}

QRectF QmGroupWidget::titleRect() const
{
    const QFontMetricsF fm(font());
    return QRectF(titleInset, 0, fm.horizontalAdvance(_title) + 2 * titlePad, fm.height());
}

QRectF QmGroupWidget::frameRect() const
{
    // The title's middle stands titleRaise pixels above the line.
    const qreal lineY = titleRect().height() / 2 + titleRaise;
    // Half-pixel offsets put the 1-pixel line on pixel centres, so it is drawn crisp.
    return QRectF(0.5, lineY + 0.5, width() - 1.0, height() - lineY - 1.0);
}

void QmGroupWidget::applyMargins()
{
    // Example: a title 18 high and padding 10 give margins of left 13, top ceil(18 + 11) = 29,
    // right 11 and bottom 10.
    const qreal top = titleRect().bottom();
    // The frame line is 1 pixel wide; content stays inside it even with no padding.
    layout()->setContentsMargins(13, qCeil(top + _padding * 1.1), qCeil(_padding) + 1, qCeil(_padding * 0.9) + 1);
}

void QmGroupWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(_colour, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frameRect(), _radius, _radius);
    // With no title only the frame is drawn, with no gap in its line.
    if (_title.isEmpty())
        return;
    const QRectF t = titleRect();
    // The title background covers the frame line behind the title, leaving a gap for the text.
    p.fillRect(t, _titleBackground);
    p.setFont(font());
    p.setPen(_colour);
    p.drawText(t, Qt::AlignCenter, _title);
}
