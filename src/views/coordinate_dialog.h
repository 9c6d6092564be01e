#pragma once

#include "providers/frequency_coordination.h"

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;

// "Coordinate…" of the spectrum screen: a frequency plan for the receivers ticked in the list,
// each within its own tuning range on the 25 kHz raster, clear of intermodulation with each other
// and with the receivers left unticked (which keep their frequency), and clear of the carriers of
// the instrument's last sweep that stand above its squelch line. The plan shows each frequency
// with the product of the other carriers nearest to it and the margin left over its guard;
// Deploy writes the frequencies through the receivers' channel states. A receiver whose range has
// not been read yet is asked for it when the dialog opens; until it answers it is left out of a
// plan (and kept as a carrier when its frequency is known).
class BusSession;

class CoordinateDialog : public QDialog {
    Q_OBJECT
public:
    // instrumentAddress: the channel whose sweep and squelch line give the exclusions.
    CoordinateDialog(BusSession &session, int instrumentAddress, QWidget *parent = nullptr);

    // The last plan: per planned receiver its address and frequency (kHz), in list order.
    const QList<QPair<int, int>> &plan() const { return _plan; }
    const CoordinationRequest &lastRequest() const { return _request; }

    void propose();
    void deploy();

private:
    BusSession &_session;
    int _instrument = 0;
    QListWidget *_receivers = nullptr;
    QTableWidget *_table = nullptr;
    QLabel *_status = nullptr;
    QPushButton *_proposeButton = nullptr;
    QPushButton *_deployButton = nullptr;
    CoordinationRequest _request;
    QList<QPair<int, int>> _plan;
};
