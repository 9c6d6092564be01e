#pragma once

#include <QColor>
#include <QIcon>

// Line icons of the kit, drawn as vector paths so that they stay sharp at every size and scale.
// The colour is the one the icon is drawn in (disabled icons are drawn at 38 % of it).
class QmIcons
{
public:
    static QIcon close(const QColor &colour = Qt::white);
    static QIcon info(const QColor &colour = Qt::white);
    static QIcon arrowUp(const QColor &colour = Qt::white);
    static QIcon arrowDown(const QColor &colour = Qt::white);
    static QIcon arrowLeft(const QColor &colour = Qt::white);
    static QIcon arrowRight(const QColor &colour = Qt::white);
    static QIcon checkBox(bool checked, const QColor &colour = Qt::white);
    static QIcon settings(const QColor &colour = Qt::white);
    // A ballot: a sheet with ticked boxes and lines (opens a list to tick from).
    static QIcon ballot(const QColor &colour = Qt::white);
    // The mark of the chosen entry of a list: a dot in a ring.
    static QIcon selectedMark(const QColor &colour = Qt::white);
    // A stopwatch: a dial with its crown and a hand (elapsed run time).
    static QIcon stopwatch(const QColor &colour = Qt::white);
    // Recording controls: a filled dot (record), a filled square (stop).
    static QIcon recordDot(const QColor &colour = Qt::white);
    static QIcon stopSquare(const QColor &colour = Qt::white);
};
