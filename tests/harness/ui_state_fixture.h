#pragma once

// The screens' own state for screen tests: a HomeUiState bound to the test's session
// (testBus()), as the home page would hand it to its pages.
//
//   testUi()        // made on first use
//   renewTestUi();  // drops the UI state and renews the session (renewTestBus()); the next
//                   // testUi() is fresh, with a fresh rack plan and no tab, selection or dialog

#include "test_bus.h"
#include "views/home_ui_state.h"

inline std::unique_ptr<HomeUiState> &testUiSlot()
{
    static std::unique_ptr<HomeUiState> ui;
    return ui;
}

inline HomeUiState &testUi()
{
    std::unique_ptr<HomeUiState> &slot = testUiSlot();
    if (!slot)
        slot = std::make_unique<HomeUiState>(testBus());
    return *slot;
}

inline void renewTestUi()
{
    // The Monitor tab goes first: no monitoring follows the list's emptying.
    if (testUiSlot())
        testUiSlot()->homeTab.set(0);
    testUiSlot().reset();
    renewTestBus();
}
