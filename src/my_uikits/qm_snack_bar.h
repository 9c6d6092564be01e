#pragma once

#include <QColor>
#include <QString>

class QWidget;

// Brief messages floating at the bottom of the window. While one shown by this class is on
// screen (a program-wide flag, cleared after its display time), a new message is dropped;
// nothing is queued.
class QmSnackBar
{
public:
    // Grey snack bar for milliseconds.
    static void showMessage(QWidget *context, const QString &text, int milliseconds);
    // Amber snack bar for milliseconds.
    static void showWarning(QWidget *context, const QString &text, int milliseconds);

    // True from a shown message until its display time has passed.
    static bool isShowing();

private:
    static void _showMessage(QWidget *context, const QString &text, int milliseconds, const QColor &colour);
};
