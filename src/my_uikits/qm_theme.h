#pragma once

#include <QColor>
#include <QFont>

class QApplication;

// The console's dark look: one place for every colour and font the kit and the screens use.
// Sizes of fonts are logical pixels, so layouts keep their proportions on every platform.
class QmTheme
{
public:
    // The accent (filled controls) and the colour drawn on it.
    static QColor accent() { return QColor(0xFF006A77); }
    static QColor onAccent() { return QColor(0xFFA0F0FE); }
    // Bright cyan for indicators, focus lines and links on the dark surfaces.
    static QColor primary() { return QColor(0xFF4FD8EB); }

    // A disabled control: black at 26 % opacity, whatever the control.
    static QColor disabledGrey() { return QColor(0, 0, 0, 66); }

    static QColor background() { return QColor(0xFF0F1316); }
    static QColor surface() { return QColor(0xFF161B1F); }
    static QColor surfaceContainer() { return QColor(0xFF1D2327); }
    static QColor surfaceHigh() { return QColor(0xFF262D32); }
    static QColor onSurface() { return QColor(0xFFE1E4E6); }
    static QColor onSurfaceVariant() { return QColor(0xFFA7B1B5); }
    static QColor outline() { return QColor(0xFF3B454A); }

    static QColor amber() { return QColor(0xFFFFB300); }
    static QColor snackGrey() { return QColor(0xFFB4BABD); }
    static QColor error() { return QColor(0xFFFF5449); }
    // Menus: light surface so that their black entries read well.
    static QColor menuSurface() { return QColor(0xFFE4F4F7); }

    // Alerts: colours that carry meaning (a lost signal or channel, a battery, clipping audio).
    static QColor alertSignal() { return error(); }
    static QColor alertBattery() { return amber(); }
    static QColor alertClip() { return QColor(0xFFD17BFF); }

    // Meters.
    static QColor meterLit() { return QColor(0xFF38DCF9); }
    static QColor meterUnlit() { return QColor(0xFF848485); }

    // Proportional text of the given pixel size and weight.
    static QFont font(qreal pixelSize, QFont::Weight weight = QFont::Normal);
    // Monospaced text (addresses, numbers, frequencies).
    static QFont monoFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);

    // Whether every character of text has a glyph in font or in a font the system falls back to
    // (a character no installed font has is drawn as an empty box).
    static bool canRender(const QString &text, const QFont &font);
    // text when it renders with font, else fallback (written in characters every font has).
    static QString renderableOr(const QString &text, const QString &fallback, const QFont &font);

    // Installs the dark palette, the style and the application-wide style sheet.
    static void apply(QApplication &app);
    // The application-wide style sheet (exposed so that a single window can use it too).
    static QString styleSheet();
};
