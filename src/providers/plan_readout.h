#pragma once

#include "channel_readout.h"
#include "plan_sheet.h"

#include <QList>

class BusSession;

#include <qcoro/qcorotask.h>

// What the plan exports, the frequency-list import and the printable plan know of the found
// channels.
namespace PlanReadout {

// Every found channel in discovery order, as it reported last; with readAgain each is read
// from the receiver first (name, frequency, range, group and channel: what a scan leaves
// unread). A channel whose state is gone is left out; a session that goes away ends the
// reading with what was read so far.
QCoro::Task<QList<ChannelReadout>> found(BusSession &session, bool readAgain);

// Retunes each proposed channel whose frequency changes (a direct frequency write through its
// channel state, as the upload writes through the channel states), one after another in list
// order; proposals without a channel or without a change are passed over. Answers the
// addresses whose write failed (or whose state is gone).
QCoro::Task<QList<int>> deploy(BusSession &session, QList<PlanChange> changes);

} // namespace PlanReadout
