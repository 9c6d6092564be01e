#pragma once

#include <QSizeF>
#include <QStringList>

#include <optional>

class QWidget;

// Sizing of the main window from the screen it opens on.
class HomeWindowSize
{
public:
    enum class Platform { macos, windows, linux };

    // A screen as Qt reports it: sizes in logical (device-independent) pixels, as
    // QScreen::geometry() gives them, and the scale factor (device pixels per logical pixel).
    struct Screen
    {
        QSizeF frame;        // the whole screen
        QSizeF visibleFrame; // without menu bar, dock or task bar
        qreal scaleFactor = 1.0;
    };

    struct Result
    {
        QSizeF frame;       // window frame, in the platform's window units
        QSizeF minimumSize; // minimum window size
        QStringList lines;  // what is printed to standard output, in order
    };

    // Frame 1000 wide when the screen is narrower than 1400, else 1400; 750 high when it is lower
    // than 830, else 830. On Windows the screen is measured in device pixels (its logical size
    // times the scale factor) and the frame is in device pixels too (times the scale factor);
    // elsewhere both are in the platform's logical units. The printed screen sizes are the
    // measured ones. Without a screen: 1400 x 830.
    // Minimum: what the window's contents still fit in (`fits`, logical pixels, the layouts'
    // own minimum), so that a 1280 x 720 screen at any scale can hold it. The frame is kept
    // within the screen's visible frame and never below the minimum.
    static Result compute(const std::optional<Screen> &screen, Platform platform, QSizeF fits);

    static Platform currentPlatform();

    // Sizes the window from its screen, prints the lines and sets the minimum size to what its
    // contents fit in (their layouts' minimum); the frame is applied in Qt's device-independent
    // pixels. Answers what it computed.
    static Result _initWindowSize(QWidget *window);
    // Centres the window on its screen's available area.
    static void centre(QWidget *window);
};
