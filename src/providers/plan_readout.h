#pragma once

#include "channel_readout.h"

#include <QList>

#include <qcoro/qcorotask.h>

// What the plan exports, the frequency-list import and the printable plan know of the found
// channels.
namespace PlanReadout {

// Every found channel in discovery order, as it reported last; with readAgain each is read
// from the receiver first (name, frequency, range, group and channel: what a scan leaves
// unread). A channel whose state is gone is left out.
QCoro::Task<QList<ChannelReadout>> found(bool readAgain);

} // namespace PlanReadout
