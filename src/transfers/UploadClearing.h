// Which uploads are over or idle, and their removal with the start of the queued uploads that the freed slots
// allow. The Transfers page decides when to clear (its toolbar and its half-minute option); this never
// decides that, and never touches a widget.
#pragma once

#include "store/ItemPtr.h"
#include "store/Limits.h"

#include <QDateTime>

class TransferQueueManager;

// Neither queued nor running: "complete", "aborted", "denied", "local error".
bool IsFinishedUpload(const ItemPtr& i_entry);
// Not queued, and neither its last status change nor its last data sent is younger than `i_idleMs` at
// `i_now`. An upload whose status time does not read back and that has no receipt time is never idle.
bool IsIdleUpload(const ItemPtr& i_entry, const QDateTime& i_now, qint64 i_idleMs = Limits::uploadIdleMs);

// Each removes its uploads in queue order, then recomputes the speed limit and starts queued uploads in the
// slots it freed (an idle upload may still hold one). Both return how many uploads went.
int ClearFinishedUploads(TransferQueueManager& io_queue);
int ClearIdleUploads(TransferQueueManager& io_queue, const QDateTime& i_now);
