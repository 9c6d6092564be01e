#pragma once

// Shared pieces of the Device Arrangement tests: a small simulated rack served on a loopback
// port that the scan tries first, and helpers to read what the user sees.

#include "discovery/discovery_fixture.h"
#include "harness/ui_state_fixture.h"
#include "my_uikits/qm_snack_bar.h"

#include <QLabel>
#include <QTest>
#include <QWidget>

namespace arrange {

// What the floating snack bar over `window` says now ("" when none shows; a window that is not
// shown yet still holds its bar).
inline QString snackText(QWidget *window)
{
    const auto labels = window->window()->findChildren<QLabel *>(QStringLiteral("QmSnackBarText"));
    for (QLabel *label : labels) {
        if (!label->isHidden())
            return label->text();
    }
    return QString();
}

// Waits until no snack message is on context's window, so that the next one is not dropped.
inline bool waitSnackGone(const QWidget *context, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (QmSnackBar::isShowing(context) && t.elapsed() < ms)
        QTest::qWait(20);
    return !QmSnackBar::isShowing(context);
}

} // namespace arrange
