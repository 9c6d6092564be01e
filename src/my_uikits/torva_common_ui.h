#pragma once

#include "qm_action.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

class QMenu;
class QPoint;
class QWidget;
class QmAddressLabel;
class QmColorBgLabel;
class QmMuteButton;

// One entry of a popup menu: the value the menu answers when the entry is chosen and its text.
struct QmPopupMenuItem
{
    int value = 0;
    QString text;
    QFont font;
    int height = 48;
    bool enabled = true;
};

// Small builders shared by the screens.
class TorvaCommonUI
{
public:
    static QmMuteButton *buildMuteButton(bool muted, bool disabled, qreal size, QmAction onTap,
                                         QWidget *parent = nullptr);
    // A std::nullopt text shows the rolling placeholder.
    static QmColorBgLabel *buildColorBgLabel(qreal width, const std::optional<QString> &text, const QColor &colour,
                                             QWidget *parent = nullptr);
    static QmAddressLabel *buildAddressLabel(const QString &text, qreal width, qreal height,
                                             const QColor &colour = Qt::black, QWidget *parent = nullptr);

    // Entries numbered first, first + 1, ... in list order. With a selection, the selected entry
    // reads "⦿ " + text and every other one an ideographic space + text, so the texts line up.
    static QList<QmPopupMenuItem> createPopupMenuItems(const QStringList &texts, int first, int selected = -1);

    // A styled menu holding the entries; each action carries its entry's value as data(). Where
    // the installed fonts lack the marks, the selected entry shows a drawn mark instead.
    static QMenu *buildPopupMenu(const QList<QmPopupMenuItem> &items, QWidget *parent = nullptr);
    // Opens the entries at a global position; answers the chosen value, or none when dismissed.
    static QCoro::Task<std::optional<int>> showPopupMenu(QWidget *context, QPoint globalPosition,
                                                         QList<QmPopupMenuItem> items);

    // The prefixes of selected and other entries.
    static QString selectedPrefix() { return QStringLiteral("\u29BF "); }
    static QString unselectedPrefix() { return QStringLiteral("\u3000"); }
};
