/*
 * Lays out its items in rows, left to right, starting a new row when the next item would pass the
 * right edge. doLayout serves both measuring for heightForWidth and placing for setGeometry,
 * holding each row back until its tallest item is known so every item can be centred in the row.
 * Hidden widgets are skipped when placing and in the one-line size hint. The layout owns its items
 * and deletes them when destroyed.
 */
#include "qm_flow_layout.h"

#include <QWidget>

QmFlowLayout::QmFlowLayout(QWidget *parent, int spacing) : QLayout(parent)
{
    setSpacing(spacing);
}

QmFlowLayout::~QmFlowLayout()
{
    // takeAt(0) returns null once the list is empty, which ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void QmFlowLayout::addItem(QLayoutItem *item)
{
    _items.append(item);
}

int QmFlowLayout::count() const
{
    return int(_items.size());
}

QLayoutItem *QmFlowLayout::itemAt(int index) const
{
    return index >= 0 && index < _items.size() ? _items.at(index) : nullptr;
}

QLayoutItem *QmFlowLayout::takeAt(int index)
{
    if (index < 0 || index >= _items.size())
        return nullptr;
    QLayoutItem *item = _items.takeAt(index);
    // Invalidating makes the parent lay out again without the item.
    invalidate();
    return item;
}

void QmFlowLayout::moveItem(int from, int to)
{
    if (_items.isEmpty())
        return;
    // Out-of-range indices are clamped: with 3 items, moveItem(5, 0) moves the last item to the
    // front.
    from = qBound(0, from, int(_items.size()) - 1);
    to = qBound(0, to, int(_items.size()) - 1);
    if (from == to)
        return;
    _items.move(from, to);
    invalidate();
}

int QmFlowLayout::heightForWidth(int width) const
{
    // Measures only: testOnly leaves every item's geometry untouched.
    return doLayout(QRect(0, 0, width, 0), true);
}

QSize QmFlowLayout::minimumSize() const
{
    QSize size;
    // Hidden items count here too, so the minimum is the widest and tallest item of all.
    for (const QLayoutItem *item : _items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void QmFlowLayout::setPrefersOneLine(bool oneLine)
{
    _oneLine = oneLine;
    invalidate();
}

QSize QmFlowLayout::sizeHint() const
{
    if (!_oneLine)
        return minimumSize();
    // Example: visible items 50, 60 and 40 wide with spacing 10 give 150 + 2 × 10 = 170, plus
    // margins.
    QSize line;
    int shown = 0;
    for (const QLayoutItem *item : _items) {
        if (item->widget() && item->widget()->isHidden())
            continue;
        const QSize hint = item->sizeHint();
        line.setWidth(line.width() + hint.width());
        line.setHeight(qMax(line.height(), hint.height()));
        ++shown;
    }
    line.rwidth() += spacing() * qMax(0, shown - 1);
    const QMargins m = contentsMargins();
    return line + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void QmFlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, false);
}

int QmFlowLayout::doLayout(const QRect &rect, bool testOnly) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    const int gap = spacing();
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    // The items of the line being filled, placed once its height is known.
    QList<QPair<QLayoutItem *, QRect>> line;
    auto placeLine = [&] {
        // Each item is moved down by half the spare height of its row: in a 40 px row a 20 px item
        // moves down 10.
        if (!testOnly)
            for (const auto &[item, box] : std::as_const(line))
                item->setGeometry(box.translated(0, (lineHeight - box.height()) / 2));
        line.clear();
    };
    for (QLayoutItem *item : _items) {
        if (item->widget() && item->widget()->isHidden())
            continue;
        const QSize hint = item->sizeHint();
        int nextX = x + hint.width() + gap;
        // right() is one less than the right edge, hence the + 1. Example: area 100 wide from x 0,
        // an item 50 wide at x 60 ends at 110 and wraps. lineHeight > 0 keeps at least one item
        // per row, even one wider than the area.
        if (nextX - gap > area.right() + 1 && lineHeight > 0) {
            placeLine();
            x = area.x();
            y += lineHeight + gap;
            nextX = x + hint.width() + gap;
            lineHeight = 0;
        }
        line.append({item, QRect(QPoint(x, y), hint)});
        x = nextX;
        lineHeight = qMax(lineHeight, hint.height());
    }
    // Places the last row, which no wrap has placed.
    placeLine();
    // Height from the rect's top, both margins included; with no items it is just the top and
    // bottom margins.
    return y + lineHeight - rect.y() + m.bottom();
}
