#include "torva_common_ui.h"

#include "qm_address_label.h"
#include "qm_color_bg_label.h"
#include "qm_icons.h"
#include "qm_mute_button.h"
#include "qm_theme.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include <memory>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

QmMuteButton *TorvaCommonUI::buildMuteButton(bool muted, bool disabled, qreal size, QmAction onTap, QWidget *parent)
{
    return new QmMuteButton(muted, disabled, size, std::move(onTap), parent);
}

QmColorBgLabel *TorvaCommonUI::buildColorBgLabel(qreal width, const std::optional<QString> &text,
                                                 const QColor &colour, QWidget *parent)
{
    return new QmColorBgLabel(width, text, colour, parent);
}

QmAddressLabel *TorvaCommonUI::buildAddressLabel(const QString &text, qreal width, qreal height,
                                                 const QColor &colour, QWidget *parent)
{
    return new QmAddressLabel(text, width, height, colour, parent);
}

QList<QmPopupMenuItem> TorvaCommonUI::createPopupMenuItems(const QStringList &texts, int first, int selected)
{
    QList<QmPopupMenuItem> items;
    items.reserve(texts.size());
    const QFont font = QmTheme::font(16, QFont::Bold);
    int value = first;
    for (const QString &text : texts) {
        QmPopupMenuItem item;
        item.value = value;
        if (selected == -1)
            item.text = text;
        else
            item.text = (value == selected ? selectedPrefix() : unselectedPrefix()) + text;
        item.font = font;
        items.append(item);
        ++value;
    }
    return items;
}

QMenu *TorvaCommonUI::buildPopupMenu(const QList<QmPopupMenuItem> &items, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("TorvaPopupMenu"));
    if (!items.isEmpty()) {
        menu->setFont(items.first().font);
        menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: %1px; }").arg(items.first().height));
    }
    // Where no installed font has the mark, every entry goes without its prefix and the selected
    // one shows the mark as an icon (the menu keeps the icon column for all, so the texts line up).
    const bool marksAsIcons =
        !items.isEmpty() && !QmTheme::canRender(selectedPrefix() + unselectedPrefix(), items.first().font);
    for (const QmPopupMenuItem &item : items) {
        QAction *action = menu->addAction(item.text);
        if (marksAsIcons && item.text.startsWith(selectedPrefix())) {
            action->setText(item.text.mid(selectedPrefix().size()));
            action->setIcon(QmIcons::selectedMark(Qt::black));
        } else if (marksAsIcons && item.text.startsWith(unselectedPrefix())) {
            action->setText(item.text.mid(unselectedPrefix().size()));
        }
        action->setData(item.value);
        action->setFont(item.font);
        action->setEnabled(item.enabled);
    }
    return menu;
}

QCoro::Task<std::optional<int>> TorvaCommonUI::showPopupMenu(QWidget *context, QPoint globalPosition,
                                                            QList<QmPopupMenuItem> items)
{
    Q_UNUSED(context);
    std::optional<int> chosen;
    // The menu belongs to this task (no parent), so it outlives the wait even if the context goes.
    std::unique_ptr<QMenu> menu(buildPopupMenu(items, nullptr));
    QObject::connect(menu.get(), &QMenu::triggered, menu.get(), [&chosen](QAction *action) {
        chosen = action->data().toInt();
    });
    menu->popup(globalPosition);
    co_await qCoro(menu.get(), &QMenu::aboutToHide);
    // A chosen entry reports triggered() right after the menu hides; let that happen first.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return chosen;
}
