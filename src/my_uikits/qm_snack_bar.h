#pragma once

#include <QColor>
#include <QString>

class QWidget;

// Brief messages floating at the bottom of the window. While one shown on a window is within its
// display time (closing it early does not shorten that), a new message for the same window is
// dropped; nothing is queued. Each window keeps its own time: a second window's messages are not
// held back by the first's.
class QmSnackBar
{
public:
    // Grey snack bar for milliseconds.
    static void showMessage(QWidget *context, const QString &text, int milliseconds);
    // Amber snack bar for milliseconds.
    static void showWarning(QWidget *context, const QString &text, int milliseconds);

    // True from a message shown on context's window until its display time has passed.
    static bool isShowing(const QWidget *context);

private:
    static void _showMessage(QWidget *context, const QString &text, int milliseconds, const QColor &colour);
};
