#pragma once

#include <QColor>
#include <QString>

class QLabel;
class QWidget;

// What the control dialog's sections share: their colours, the pictures of the assets folder and
// the meters' titles.
namespace ControlDialogParts {

inline const QColor kFrameGrey{0xFF8A9499};
inline const QColor kOfflineRed{0xFF93000A};
inline const QColor kPhaseGreen{0xFF2FD25A};
inline const QColor kPhaseGrey{0xFF848485};
inline const QColor kLightCyan{0xFF9EEFFC};

// An asset picture scaled to height (or to width when given) at the parent's pixel ratio.
QLabel *picture(const QString &asset, qreal height, QWidget *parent, qreal width = 0);
// The title under a meter ("RF", "SQ", "AF", "BA").
QLabel *barTitle(const QString &title, QWidget *parent);

} // namespace ControlDialogParts
