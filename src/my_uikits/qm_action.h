#pragma once

#include <functional>

// What a kit control runs when the user presses it. An empty action means "none": the control
// is drawn disabled and presses do nothing.
using QmAction = std::function<void()>;
