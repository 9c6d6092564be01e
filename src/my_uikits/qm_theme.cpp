/*
 * Builds the kit's fonts, checks whether text can be drawn without missing-glyph boxes, and
 * installs the dark look on an application. apply sets the Fusion style, a palette built from the
 * QmTheme colours, a 14-pixel base font and then the style sheet. styleSheet fills %NAME%
 * placeholders in a fixed template with rgba() strings. font starts from the application font, so
 * its family follows whatever font is in place when it is called.
 */
#include "qm_theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QGlyphRun>
#include <QHash>
#include <QStyleFactory>
#include <QTextLayout>

namespace {

// Components go in unscaled, alpha included, on the 0 to 255 scale: disabledGrey becomes rgba(0,
// 0, 0, 66).
QString rgba(const QColor &c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

} // namespace

QFont QmTheme::font(qreal pixelSize, QFont::Weight weight)
{
    QFont f = QApplication::font();
    // Sizes round to the nearest whole pixel and never go below 1: 0.4 becomes 1, 13.6 becomes 14.
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setWeight(weight);
    return f;
}

QFont QmTheme::monoFont(qreal pixelSize, QFont::Weight weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Families are tried in order; the system fixed font's own family comes last, so it is used
    // when none of the named fonts is installed.
    f.setFamilies({QStringLiteral("JetBrains Mono"), QStringLiteral("Menlo"), QStringLiteral("SF Mono"),
                   QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"), f.family()});
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setWeight(weight);
    return f;
}

bool QmTheme::canRender(const QString &text, const QFont &font)
{
    // Laid out the way a label draws it: a character that neither the font nor any fallback has
    // comes out as glyph 0 (the empty box). Answers are kept: fonts do not change while we run.
    static QHash<QString, bool> known;
    // Joining the font's key and the text means the same text is checked once per distinct font.
    // The hash is never cleared.
    const QString key = font.key() + QLatin1Char('\n') + text;
    if (auto it = known.constFind(key); it != known.cend())
        return *it;
    QTextLayout layout(text, font);
    layout.beginLayout();
    // With no line width set, the single line is laid out to take the whole text, so every
    // character is shaped, fallback fonts included.
    layout.createLine();
    layout.endLayout();
    bool ok = true;
    for (const QGlyphRun &run : layout.glyphRuns()) {
        // Glyph index 0 is the missing-glyph box; one anywhere marks the whole text as not
        // renderable. Empty text has no runs and counts as renderable.
        if (run.glyphIndexes().contains(0)) {
            ok = false;
            break;
        }
    }
    known.insert(key, ok);
    return ok;
}

QString QmTheme::renderableOr(const QString &text, const QString &fallback, const QFont &font)
{
    return canRender(text, font) ? text : fallback;
}

QString QmTheme::styleSheet()
{
    const QString sheet = QStringLiteral(R"(
QToolTip { color: %ON_SURFACE%; background: %SURFACE_HIGH%; border: 1px solid %OUTLINE%; padding: 4px 6px; border-radius: 4px; }
QDialog { background: %SURFACE%; }
QLineEdit { background: %CONTAINER%; color: %ON_SURFACE%; border: none; border-bottom: 1px solid %ON_SURFACE_VARIANT%;
            border-top-left-radius: 4px; border-top-right-radius: 4px; padding: 8px 10px; selection-background-color: %ACCENT%;
            selection-color: %ON_ACCENT%; }
QLineEdit:focus { border-bottom: 2px solid %PRIMARY%; }
QLineEdit:disabled { color: %ON_SURFACE_VARIANT%; background: %DISABLED%; }
QTabBar { qproperty-drawBase: 0; }
QTabBar::tab { background: transparent; color: %ON_SURFACE_VARIANT%; padding: 12px 24px; border: none;
               border-bottom: 3px solid transparent; font-weight: 600; }
QTabBar::tab:hover { color: %ON_SURFACE%; background: rgba(255, 255, 255, 10); }
QTabBar::tab:selected { color: %PRIMARY%; border-bottom: 3px solid %PRIMARY%; }
QMenu { background: %MENU%; border: 1px solid %OUTLINE%; border-radius: 6px; padding: 6px 0px; }
QMenu::item { color: black; padding: 0px 24px 0px 16px; min-height: 48px; }
QMenu::item:selected { background: %ACCENT_TINT%; }
QMenu::item:disabled { color: rgba(0, 0, 0, 97); }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }
QScrollBar::handle { background: %OUTLINE%; border-radius: 3px; min-height: 24px; min-width: 24px; }
QScrollBar::handle:hover { background: %ON_SURFACE_VARIANT%; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QTextBrowser, QPlainTextEdit { background: %CONTAINER%; color: %ON_SURFACE%; border: 1px solid %OUTLINE%; border-radius: 6px; }
QListWidget { background: %CONTAINER%; color: %ON_SURFACE%; border: 1px solid %OUTLINE%; border-radius: 6px; outline: none; }
QListWidget::item { padding: 8px 10px; border-radius: 4px; }
QListWidget::item:selected { background: %ACCENT%; color: %ON_ACCENT%; }
QListWidget::item:hover:!selected { background: rgba(255, 255, 255, 12); }
)");
    QString s = sheet;
    // The whole %NAME% token is matched, so %ON_SURFACE% does not catch the front of
    // %ON_SURFACE_VARIANT%, where an underscore follows the name.
    s.replace(QStringLiteral("%ON_SURFACE_VARIANT%"), rgba(onSurfaceVariant()));
    s.replace(QStringLiteral("%ON_SURFACE%"), rgba(onSurface()));
    s.replace(QStringLiteral("%SURFACE_HIGH%"), rgba(surfaceHigh()));
    s.replace(QStringLiteral("%SURFACE%"), rgba(surface()));
    s.replace(QStringLiteral("%CONTAINER%"), rgba(surfaceContainer()));
    s.replace(QStringLiteral("%OUTLINE%"), rgba(outline()));
    // Selected menu entries get the accent at alpha 48 of 255, a faint tint over the light menu
    // surface.
    QColor tint = accent();
    tint.setAlpha(48);
    s.replace(QStringLiteral("%ACCENT_TINT%"), rgba(tint));
    s.replace(QStringLiteral("%ON_ACCENT%"), rgba(onAccent()));
    s.replace(QStringLiteral("%ACCENT%"), rgba(accent()));
    s.replace(QStringLiteral("%PRIMARY%"), rgba(primary()));
    s.replace(QStringLiteral("%MENU%"), rgba(menuSurface()));
    s.replace(QStringLiteral("%DISABLED%"), rgba(disabledGrey()));
    return s;
}

void QmTheme::apply(QApplication &app)
{
    // The style is set first, then the palette it draws with, then the font, with the style sheet
    // last.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QPalette p;
    p.setColor(QPalette::Window, background());
    p.setColor(QPalette::WindowText, onSurface());
    p.setColor(QPalette::Base, surfaceContainer());
    p.setColor(QPalette::AlternateBase, surfaceHigh());
    p.setColor(QPalette::Text, onSurface());
    p.setColor(QPalette::PlaceholderText, onSurfaceVariant());
    p.setColor(QPalette::Button, surfaceHigh());
    p.setColor(QPalette::ButtonText, onSurface());
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, accent());
    p.setColor(QPalette::HighlightedText, onAccent());
    p.setColor(QPalette::Link, primary());
    p.setColor(QPalette::ToolTipBase, surfaceHigh());
    p.setColor(QPalette::ToolTipText, onSurface());
    // Light, Midlight, Mid, Dark and Shadow feed the style's bevels and frames; Light is
    // surfaceHigh with its value raised by 30 %.
    p.setColor(QPalette::Light, surfaceHigh().lighter(130));
    p.setColor(QPalette::Midlight, surfaceHigh());
    p.setColor(QPalette::Mid, outline());
    p.setColor(QPalette::Dark, surface());
    p.setColor(QPalette::Shadow, Qt::black);
    // Disabled text in all three roles is onSurface with its value divided by 2.2.
    const QColor dimmed = onSurface().darker(220);
    p.setColor(QPalette::Disabled, QPalette::WindowText, dimmed);
    p.setColor(QPalette::Disabled, QPalette::Text, dimmed);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, dimmed);
    p.setColor(QPalette::Disabled, QPalette::Button, disabledGrey());
    p.setColor(QPalette::Disabled, QPalette::Highlight, outline());
    app.setPalette(p);

    QFont base = QApplication::font();
    // 14 logical pixels for every widget that sets no font of its own.
    base.setPixelSize(14);
    app.setFont(base);

    // Applied after the palette; for the widgets it names, its rules take precedence over the
    // palette colours.
    app.setStyleSheet(styleSheet());
}
