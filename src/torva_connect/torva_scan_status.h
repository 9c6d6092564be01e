#pragma once

#include <QMetaType>
#include <QString>

// Progress of an address scan. portName: the port being scanned, empty for the final event.
// progress: above 0 and below 1 while the scan runs; exactly 1.0 in the final event.
struct TorvaScanStatus {
    QString portName;
    double progress = 0.0;

    bool operator==(const TorvaScanStatus &other) const = default;
};

Q_DECLARE_METATYPE(TorvaScanStatus)
