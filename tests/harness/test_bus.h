#pragma once

// The bus session of a test (header only, no simulator needed):
//
//   testBus()        // made on first use
//   renewTestBus();  // leaves it (waiting until its work has ended) and drops it: the next
//                    // testBus() is a fresh session
//
// Tests make sessions: nothing program-wide is left to reset between cases.

#include "providers/bus_session.h"

#include <QCoreApplication>

#include <qcoro/qcorotask.h>

#include <memory>

// The slot of the test's own bus session (testBus(), renewTestBus()).
inline std::unique_ptr<BusSession> &testBusSlot()
{
    static std::unique_ptr<BusSession> session;
    return session;
}

// The bus session of the test, made on first use.
inline BusSession &testBus()
{
    std::unique_ptr<BusSession> &slot = testBusSlot();
    if (!slot)
        slot = std::make_unique<BusSession>();
    return *slot;
}

// Leaves the test's session (every scan, loop and task of it ended) and drops it; the next
// testBus() makes a fresh one. Deliver (and so drop) whatever events it left on their way.
inline void renewTestBus()
{
    std::unique_ptr<BusSession> &slot = testBusSlot();
    if (slot) {
        QCoro::waitFor(slot->leave(false));
        slot.reset();
    }
    QCoreApplication::processEvents();
}

