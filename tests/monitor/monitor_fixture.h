#pragma once

// The rack of the screen tests, found by the registry's own scan (harness/sim_rack_fixture.h),
// so that the screens meet the channel state objects exactly as in the running console.

#include "harness/sim_rack_fixture.h"
#include "harness/ui_state_fixture.h"

#include <QString>

// 01, 02: qir8 with two groups; 05: qir7 with antenna A well above antenna B. No jitter, no
// ripple, so a quiet channel reads the same levels every time.
inline const QByteArray kMonitorRack = R"({
  "name": "Monitor", "seed": 3,
  "timing": {"delayScale": 0},
  "environment": {"noiseFloor": 3, "ripple": 0, "jitter": 0},
  "receivers": [
    {"name": "RX-A", "model": "qir8", "modelText": "8D4", "firmware": "2.05", "range": [470.0, 608.0],
     "plan": [[470.250, 480.000, 490.000], [500.000, 510.000]], "squelch": [2, 5], "eq": [5, 10],
     "channels": [
       {"address": 1, "name": "VOX 1", "group": 1, "channel": 1, "transmitter": {"rfA": 44, "rfB": 38, "audio": 4, "battery": 5}},
       {"address": 2, "name": "VOX 2", "group": 2, "channel": 1, "transmitter": {"rfA": 36, "rfB": 41, "audio": 3, "battery": 4}}
     ]},
    {"name": "RX-B", "model": "qir7", "modelText": "7A2", "firmware": "1.12", "range": [470.0, 608.0],
     "vta": [40, 200], "vtb": [40, 200], "plan": [[520.000, 530.000]], "squelch": [2, 5],
     "channels": [
       {"address": 5, "name": "GTR", "group": 1, "channel": 1, "transmitter": {"rfA": 30, "rfB": 12, "audio": 2, "battery": 3}}
     ]}
  ]
})";

// Hex data of a frequency write as the receivers take it: 25 kHz steps in four digits.
inline QString frequencyWrite(const QString &address, int kHz)
{
    return QStringLiteral("#") + address + QStringLiteral("E") + QString::number(kHz / 25, 16).toUpper().rightJustified(4, u'0');
}
