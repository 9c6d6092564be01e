#pragma once

// The window sizes every screen is rendered at besides its own: the smallest laptop screen and
// the most common one. renderAtSizes() writes "<name>_1280x720.png" and "<name>_1920x1080.png"
// from "<name>.png", then gives the window its size back. withDialog() draws a dialog of its own
// window (the control dialog) over the window's picture where it opens, centred on the window.

#include <QDir>
#include <QEventLoop>
#include <QPainter>
#include <QPixmap>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace gallery {

inline const QList<QSize> &sizes()
{
    static const QList<QSize> list{QSize(1280, 720), QSize(1920, 1080)};
    return list;
}

inline QString sizedName(const QString &name, QSize size)
{
    QString base = name;
    if (base.endsWith(QStringLiteral(".png")))
        base.chop(4);
    return QStringLiteral("%1_%2x%3.png").arg(base).arg(size.width()).arg(size.height());
}

inline QPixmap withDialog(QWidget *window, QWidget *dialog)
{
    QPixmap picture = window->grab();
    if (dialog) {
        QPainter p(&picture);
        const QPixmap over = dialog->grab();
        const QSize shown = over.deviceIndependentSize().toSize();
        p.drawPixmap(QPoint((window->width() - shown.width()) / 2, (window->height() - shown.height()) / 2), over);
    }
    return picture;
}

inline void savePicture(const QPixmap &picture, const QString &path)
{
    if (!picture.save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

inline void renderAtSizes(QWidget *window, const QString &out, const QString &name)
{
    const QSize own = window->size();
    for (const QSize &size : sizes()) {
        window->resize(size);
        QEventLoop loop;
        QTimer::singleShot(500, &loop, &QEventLoop::quit);
        loop.exec();
        savePicture(window->grab(), QDir(out).filePath(sizedName(name, size)));
    }
    window->resize(own);
}

} // namespace gallery
