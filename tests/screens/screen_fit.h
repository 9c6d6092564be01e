#pragma once

// What a user would see cut on a screen, read from the real widgets after layout:
//
//   cutTexts(root)   every visible label, button, check box and group title under root whose
//                    text does not fit the room it is drawn in (or sticks out of a parent that
//                    clips it), as "Class 'text' (objectName): why"; the Monitor tiles' texts,
//                    which the tile paints itself, as the tile tells where it draws them
//                    and the tiles' painted meters wherever they paint outside their own
//                    rectangle (over the titles, the antenna squares, the neighbouring meters)
//   overlaps(root)   every pair of visible siblings that their parent's layout places over
//                    each other; widgets placed by hand over a page (floating buttons, drawers,
//                    sheets) are not in a layout and are left out
//
// An elided text (it ends in "…") counts as whole only when its tooltip holds the whole text,
// that is the text before the "…" followed by more. A text that merely ends in "…" as part of
// its wording ("Export…") has no such tooltip and must fit like any other.

#include "my_uikits/qm_group_widget.h"
#include "my_uikits/qm_mute_button.h"
#include "views/monitor_channel_widget.h"

#include "my_uikits/qm_painted_meters.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QImage>
#include <QPainter>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>

namespace screenfit {

inline QString describe(const QWidget *w, const QString &text)
{
    QString d = QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(" '") + text + QLatin1Char('\'');
    if (!w->objectName().isEmpty())
        d += QStringLiteral(" (") + w->objectName() + QLatin1Char(')');
    return d;
}

// True when text is shortened with "…" and the tooltip holds the whole of it.
inline bool elidedWithWholeTooltip(const QString &text, const QString &toolTip)
{
    if (!text.endsWith(QChar(0x2026)))
        return false;
    const QString lead = text.left(text.size() - 1);
    return toolTip.size() > lead.size() && toolTip.startsWith(lead);
}

// The widget's own rectangle reaches outside an ancestor that clips it (up to the window, or to
// the viewport of a scroll area, whose contents are meant to be scrolled into view).
inline QString clippedBy(const QWidget *w)
{
    QRect r = w->rect();
    const QWidget *child = w;
    for (const QWidget *p = w->parentWidget(); p && !child->isWindow(); child = p, p = p->parentWidget()) {
        r.translate(child->pos());
        auto *area = qobject_cast<const QAbstractScrollArea *>(p->parentWidget());
        const bool viewport = area && area->viewport() == p;
        // Inside a scroll area only a direction that cannot be scrolled cuts.
        const bool cutsX = !viewport || area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff;
        const bool cutsY = !viewport || area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff;
        const QRect room = p->rect();
        const bool outX = r.left() < room.left() || r.right() > room.right();
        const bool outY = r.top() < room.top() || r.bottom() > room.bottom();
        if ((cutsX && outX) || (cutsY && outY)) {
            const QRect inside = r.intersected(room);
            return QStringLiteral("shown %1 x %2 of %3 x %4 inside %5")
                .arg(inside.width()).arg(inside.height()).arg(r.width()).arg(r.height())
                .arg(p->objectName().isEmpty() ? QString::fromLatin1(p->metaObject()->className()) : p->objectName());
        }
        if (viewport)
            return QString();
    }
    return QString();
}

// Room a line of text needs beside the height of its font: one pixel of a line's leading may go.
constexpr int kHeightSlack = 1;

inline QString labelCut(const QLabel *label)
{
    const QString text = label->text();
    if (text.isEmpty() || !label->pixmap().isNull())
        return QString();
    if (elidedWithWholeTooltip(text, label->toolTip()))
        return QString();
    const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
    const bool rich = label->textFormat() == Qt::RichText
                      || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    QSize need;
    if (label->wordWrap()) {
        // Wrapped: every line must fit the height the label was given at its width, and no
        // single word may be wider than the label.
        QTextDocument doc;
        doc.setDefaultFont(label->font());
        doc.setDocumentMargin(0);
        if (rich)
            doc.setHtml(text);
        else
            doc.setPlainText(text);
        doc.setTextWidth(room.width());
        need = QSize(qCeil(doc.size().width()), qCeil(doc.size().height()));
        const qreal widest = doc.idealWidth();
        if (widest > room.width() + 0.5)
            return QStringLiteral("a word needs %1 px, has %2").arg(qCeil(widest)).arg(room.width());
    } else if (rich) {
        QTextDocument doc;
        doc.setDefaultFont(label->font());
        doc.setDocumentMargin(0);
        doc.setHtml(text);
        need = QSize(qCeil(doc.idealWidth()), qCeil(doc.size().height()));
    } else {
        const QFontMetrics fm(label->font());
        const QStringList lines = text.split(QLatin1Char('\n'));
        int width = 0;
        for (const QString &line : lines)
            width = qMax(width, fm.horizontalAdvance(line));
        need = QSize(width, fm.height() * int(lines.size()));
    }
    if (need.width() > room.width())
        return QStringLiteral("needs %1 px wide, has %2").arg(need.width()).arg(room.width());
    if (need.height() > room.height() + kHeightSlack)
        return QStringLiteral("needs %1 px high, has %2").arg(need.height()).arg(room.height());
    return QString();
}

// The text of a button without its mnemonic marks.
inline QString shownButtonText(const QAbstractButton *b)
{
    QString t = b->text();
    t.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    t.remove(QLatin1Char('&'));
    t.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return t;
}

inline QString buttonCut(const QAbstractButton *b)
{
    const QString text = shownButtonText(b);
    if (text.isEmpty())
        return QString();
    if (elidedWithWholeTooltip(text, b->toolTip()))
        return QString();
    const QFontMetrics fm(b->font());
    int need = fm.horizontalAdvance(text);
    QRect room;
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    if (auto *push = qobject_cast<const QPushButton *>(b)) {
        if (push->isFlat())
            opt.features |= QStyleOptionButton::Flat;
        if (push->menu()) {
            opt.features |= QStyleOptionButton::HasMenu;
            need += b->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, b);
        }
        if (!b->icon().isNull())
            need += b->iconSize().width() + 4;
        room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
    } else if (qobject_cast<const QCheckBox *>(b)) {
        room = b->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, b);
    } else if (qobject_cast<const QRadioButton *>(b)) {
        room = b->style()->subElementRect(QStyle::SE_RadioButtonContents, &opt, b);
    } else {
        room = b->contentsRect();
    }
    if (need > room.width())
        return QStringLiteral("needs %1 px wide, has %2").arg(need).arg(room.width());
    if (fm.height() > room.height() + kHeightSlack + 2)
        return QStringLiteral("needs %1 px high, has %2").arg(fm.height()).arg(room.height());
    return QString();
}

inline QString groupTitleCut(const QmGroupWidget *g)
{
    if (g->title().isEmpty())
        return QString();
    const QRectF title = g->titleRect();
    // The title sits on the frame's top line, clear of its rounded corner.
    if (title.right() > g->width() - 6)
        return QStringLiteral("title needs %1 px, has %2").arg(qCeil(title.right() + 6)).arg(g->width());
    return QString();
}

// The pixels a part of a tile paints outside its rectangle: the part is painted alone where the
// tile paints it, on a transparent picture of the whole tile at the tile's pixel ratio; one
// device pixel around the rectangle is left to antialiasing.
template <typename Paint>
int paintedOutside(const MonitorChannelWidget *tile, const QRect &box, Paint paint)
{
    const qreal dpr = tile->devicePixelRatioF();
    QImage image(qCeil(tile->width() * dpr), qCeil(tile->height() * dpr), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        paint(p, dpr);
    }
    const QRect inside(QPoint(qFloor(box.left() * dpr) - 1, qFloor(box.top() * dpr) - 1),
                       QPoint(qCeil((box.right() + 1) * dpr), qCeil((box.bottom() + 1) * dpr)));
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 0 && !inside.contains(x, y))
                ++count;
    }
    return count;
}

// Each meter a tile paints, painted as it is now, stays inside its rectangle whatever it shows.
inline QStringList meterSpills(const MonitorChannelWidget *tile)
{
    QStringList out;
    auto check = [&](const QString &name, const QRect &box, auto paint) {
        if (box.isEmpty())
            return;
        if (const int n = paintedOutside(tile, box, paint))
            out << describe(tile, name) + QStringLiteral(": painted %1 device pixels outside itself").arg(n);
    };
    for (int i = 0; i < 2; ++i) {
        const QmSmoothMeter *meter = tile->rfMeter(i);
        const QRect box = tile->rfMeterRect(i);
        if (meter)
            check(i == 0 ? QStringLiteral("RF meter A") : QStringLiteral("RF meter B"), box,
                  [&](QPainter &p, qreal dpr) { meter->paint(p, box.topLeft(), dpr); });
    }
    check(QStringLiteral("AF meter"), tile->afMeterRect(), [&](QPainter &p, qreal) { tile->afMeter()->paint(p, tile->afMeterRect().topLeft()); });
    check(QStringLiteral("battery"), tile->batteryRect(),
          [&](QPainter &p, qreal) { tile->batteryLook().paint(p, tile->batteryRect().topLeft(), tile->batteryLevel()); });
    return out;
}

// The texts a Monitor tile paints: each inside its rectangle, the rectangle inside the tile.
inline QStringList tileCuts(const MonitorChannelWidget *tile)
{
    QStringList out;
    for (const MonitorChannelWidget::PaintedText &t : tile->paintedTexts()) {
        if (t.text.isEmpty())
            continue;
        const QFontMetrics fm(t.font);
        const int width = fm.horizontalAdvance(t.text);
        QString why;
        if (width > t.rect.width())
            why = QStringLiteral("needs %1 px wide, has %2").arg(width).arg(t.rect.width());
        else if (fm.height() > t.rect.height() + kHeightSlack)
            why = QStringLiteral("needs %1 px high, has %2").arg(fm.height()).arg(t.rect.height());
        else if (!tile->rect().contains(t.rect))
            why = QStringLiteral("drawn outside the tile");
        if (!why.isEmpty())
            out << describe(tile, t.text) + QStringLiteral(": ") + why;
    }
    // The painted meters: inside the tile, clear of each other, of the texts and of the buttons.
    QList<std::pair<QString, QRect>> parts = {{QStringLiteral("RF meter A"), tile->rfMeterRect(0)},
                                              {QStringLiteral("RF meter B"), tile->rfMeterRect(1)},
                                              {QStringLiteral("AF meter"), tile->afMeterRect()},
                                              {QStringLiteral("battery"), tile->batteryRect()}};
    for (const MonitorChannelWidget::PaintedText &t : tile->paintedTexts())
        if (!t.text.isEmpty())
            parts.append({t.text, t.rect});
    parts.append({QStringLiteral("mute button"), tile->muteButton()->geometry()});
    parts.append({QStringLiteral("More button"), tile->moreButton()->geometry()});
    // The first four are the meters, the last two the buttons.
    const qsizetype buttons = parts.size() - 2;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const auto &[name, box] = parts.at(i);
        if (box.isEmpty())
            continue;
        if (i < 4 && !tile->rect().contains(box))
            out << describe(tile, name) + QStringLiteral(": drawn outside the tile");
        for (qsizetype j = i + 1; j < parts.size(); ++j) {
            const bool checked = i < 4 || (i < buttons && j >= buttons);
            if (checked && box.intersects(parts.at(j).second))
                out << describe(tile, name) + QStringLiteral(": overlaps ") + parts.at(j).first;
        }
    }
    return out;
}

inline QStringList cutTexts(QWidget *root)
{
    QStringList out;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *w : std::as_const(widgets)) {
        if (!w->isVisible() || w->width() <= 0)
            continue;
        QString text;
        QString why;
        if (auto *label = qobject_cast<QLabel *>(w)) {
            text = label->text();
            why = labelCut(label);
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            text = shownButtonText(button);
            why = buttonCut(button);
        } else if (auto *group = qobject_cast<QmGroupWidget *>(w)) {
            text = group->title();
            why = groupTitleCut(group);
        } else if (auto *tile = qobject_cast<MonitorChannelWidget *>(w)) {
            out << tileCuts(tile) << meterSpills(tile);
            continue;
        } else {
            continue;
        }
        if (text.isEmpty())
            continue;
        if (why.isEmpty())
            why = clippedBy(w);
        if (!why.isEmpty())
            out << describe(w, text) + QStringLiteral(": ") + why;
    }
    return out;
}

// The widgets a layout places, through its nested layouts.
inline void managedWidgets(QLayout *layout, QList<QWidget *> *out)
{
    if (!layout)
        return;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *w = item->widget())
            out->append(w);
        else if (QLayout *inner = item->layout())
            managedWidgets(inner, out);
    }
}

inline QString name(const QWidget *w)
{
    QString n = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    if (auto *label = qobject_cast<const QLabel *>(w); label && !label->text().isEmpty())
        n += QStringLiteral(" '") + label->text() + QLatin1Char('\'');
    else if (auto *button = qobject_cast<const QAbstractButton *>(w); button && !button->text().isEmpty())
        n += QStringLiteral(" '") + button->text() + QLatin1Char('\'');
    return n;
}

inline QStringList overlaps(QWidget *root)
{
    QStringList out;
    QList<QWidget *> parents = root->findChildren<QWidget *>();
    parents.prepend(root);
    for (QWidget *p : std::as_const(parents)) {
        if (!p->isVisible() || !p->layout())
            continue;
        QList<QWidget *> placed;
        managedWidgets(p->layout(), &placed);
        QList<QWidget *> shown;
        for (QWidget *w : std::as_const(placed))
            if (w->isVisible() && !w->isWindow() && w->width() > 0 && w->height() > 0)
                shown << w;
        for (qsizetype i = 0; i < shown.size(); ++i)
            for (qsizetype j = i + 1; j < shown.size(); ++j) {
                const QRect common = shown[i]->geometry().intersected(shown[j]->geometry());
                if (!common.isEmpty())
                    out << QStringLiteral("%1 and %2 share %3 x %4 px in %5")
                               .arg(name(shown[i]), name(shown[j]))
                               .arg(common.width()).arg(common.height()).arg(name(p));
            }
    }
    return out;
}

} // namespace screenfit
