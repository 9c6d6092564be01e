#pragma once

// The rack of the channel-state tests (served by the shared SimRackFixture) and the frames
// they look for.

#include "harness/sim_rack_fixture.h"

// 01, 02: qir8 with two groups; 03: qir7 with equal calibration on both antennas and equal
// levels; 04 and 05: tiny tuning ranges for sweep tests, with one carrier at 470.050 MHz. No
// jitter, so a quiet channel reads the same levels every time.
inline const QByteArray kTestRack = R"({
  "name": "Test", "seed": 3,
  "timing": {"delayScale": 0},
  "environment": {"noiseFloor": 3, "ripple": 0, "jitter": 0,
                  "carriers": [{"frequency": 470.050, "level": 30, "levelB": 33, "width": 25}]},
  "receivers": [
    {"name": "RX-A", "model": "qir8", "modelText": "8D4", "firmware": "2.05", "range": [470.0, 608.0],
     "plan": [[470.250, 480.000, 490.000], [500.000, 510.000]], "squelch": [2, 5], "eq": [5, 10],
     "needsRemote": false,
     "channels": [
       {"address": 1, "name": "VOX 1", "group": 1, "channel": 1, "transmitter": {"rfA": 44, "rfB": 38}},
       {"address": 2, "name": "VOX 2", "group": 2, "channel": 1, "transmitter": {"rfA": 36, "rfB": 41}}
     ]},
    {"name": "RX-B", "model": "qir7", "modelText": "7A2", "firmware": "1.12", "range": [470.0, 608.0],
     "vta": [40, 200], "vtb": [40, 200], "plan": [[520.000, 530.000]], "squelch": [3, 5],
     "needsRemote": false,
     "channels": [
       {"address": 3, "name": "GTR", "group": 1, "channel": 1, "transmitter": {"rfA": 30, "rfB": 30}}
     ]},
    {"name": "RX-C", "model": "qir8", "modelText": "8D4", "firmware": "2.05", "needsRemote": false,
     "channels": [
       {"address": 4, "range": [470.0, 470.1], "plan": [[470.050]], "transmitter": {"on": false}},
       {"address": 5, "range": [470.0, 470.3], "plan": [[470.100]], "transmitter": {"on": false}}
     ]}
  ]
})";

// Hex data of a frequency write, as the receivers take it: 25 kHz steps in four digits.
inline QString frequencyWrite(const QString &address, int kHz)
{
    return QStringLiteral("#") + address + QStringLiteral("E") + QString::number(kHz / 25, 16).toUpper().rightJustified(4, u'0');
}
