/*
 * Works out the main window's first frame and minimum size from its screen, then applies them.
 * compute has no side effects. Per axis it picks 1400 x 830, or 1000 and 750 on a smaller screen,
 * clamps the result to the visible area, raises it to the content minimum and records the log
 * lines. _initWindowSize gathers the screen, measures the layouts' minimum, prints the lines,
 * converts Windows device pixels back to logical ones and resizes the window at the origin. centre
 * can then move it to the middle of the available area.
 */
#include "home_window_size.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

#include <cstdio>

namespace {

QString oneDecimal(qreal v)
{
    return QString::number(v, 'f', 1);
}

void printLine(const QString &line)
{
    const QByteArray bytes = line.toLocal8Bit();
    // Written with fwrite in the local 8-bit encoding and flushed at once, so each line reaches
    // standard output immediately.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

HomeWindowSize::Result HomeWindowSize::compute(const std::optional<Screen> &screen, Platform platform, QSizeF fits)
{
    Result r;
    qreal width = 1400;
    qreal height = 830;
    // The minimum stays in logical pixels on every platform, while the frame is in measured units.
    r.minimumSize = fits;
    if (screen) {
        // Windows works in device pixels: a 1920 x 1080 screen at 1.5 is 1280 x 720 to Qt.
        const qreal toMeasured = platform == Platform::windows ? screen->scaleFactor : 1.0;
        const QSizeF frame = screen->frame * toMeasured;
        const QSizeF visible = screen->visibleFrame * toMeasured;
        r.lines << QStringLiteral("screen visibleFrame: %1, %2, scaleFactor: %3")
                       .arg(oneDecimal(visible.width()), oneDecimal(visible.height()),
                            QString::number(screen->scaleFactor));
        // The threshold uses the measured full frame. On Windows a 1280 x 720 logical screen at
        // 1.5 measures 1920 x 1080, so it gets 1400 x 830 before scaling.
        width = frame.width() < 1400 ? 1000 : 1400;
        height = frame.height() < 830 ? 750 : 830;
        if (platform == Platform::windows) {
            // This puts the chosen size in device pixels: 1400 x 830 at 1.5 becomes 2100 x 1245
            // before the clamp below.
            width *= screen->scaleFactor;
            height *= screen->scaleFactor;
        }
        // Within the visible frame (a window taller than the screen hides its bottom), and
        // never below what the contents fit in.
        const QSizeF least = fits * toMeasured;
        // When the visible frame and the minimum conflict, the minimum wins. A visible width of
        // 900 with a least width of 1000 gives 1000.
        width = qMax(qMin(width, visible.width()), least.width());
        height = qMax(qMin(height, visible.height()), least.height());
    }
    r.frame = QSizeF(width, height);
    r.lines << QStringLiteral("setWindowMinSize: %1, %2").arg(oneDecimal(r.minimumSize.width()), oneDecimal(r.minimumSize.height()));
    r.lines << QStringLiteral("setWindowFrame: %1, %2").arg(oneDecimal(width), oneDecimal(height));
    return r;
}

HomeWindowSize::Platform HomeWindowSize::currentPlatform()
{
#if defined(Q_OS_MACOS)
    return Platform::macos;
#elif defined(Q_OS_WIN)
    return Platform::windows;
#else
    return Platform::linux;
#endif
}

HomeWindowSize::Result HomeWindowSize::_initWindowSize(QWidget *window)
{
    // Falls back to the primary screen when the window has none yet. With no screen at all,
    // compute uses its 1400 x 830 default.
    QScreen *qscreen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    std::optional<Screen> screen;
    if (qscreen)
        screen = Screen{QSizeF(qscreen->geometry().size()), QSizeF(qscreen->availableGeometry().size()),
                        qscreen->devicePixelRatio()};
    const Platform platform = currentPlatform();
    // The layouts' own minimum: every tab page's, as the page stack takes the largest.
    window->setMinimumSize(0, 0);
    if (window->layout())
        window->layout()->activate();
    Result r = compute(screen, platform, QSizeF(window->minimumSizeHint()));
    for (const QString &line : std::as_const(r.lines))
        printLine(line);

    // Windows sizes are worked out in device pixels; Qt places windows in device-independent ones.
    QSizeF frame = r.frame;
    // Converts back to logical pixels for Qt: 1920 x 1020 at 1.5 becomes 1280 x 680. The scale
    // check avoids dividing by zero.
    if (platform == Platform::windows && screen && screen->scaleFactor > 0)
        frame /= screen->scaleFactor;
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    window->setMinimumSize(r.minimumSize.toSize());
    // The window is placed at the origin; centre can move it once its frame geometry is known.
    window->move(0, 0);
    window->resize(frame.toSize());
    return r;
}

void HomeWindowSize::centre(QWidget *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // frameGeometry includes the window decorations, so the whole framed window is centred on the
    // available area.
    QRect frame = window->frameGeometry();
    frame.moveCenter(area.center());
    window->move(frame.topLeft());
}
