// Gives the pages that large freed structures leave with the allocator back to the system, once the event
// loop has nothing else to do, or in a turn of its own while sliced work runs: a share list just read or a
// share view just closed can free hundreds of megabytes that the allocator would otherwise keep for the rest
// of the run. Never trims inside the caller's own work, and folds the requests made before a trim runs into
// that one; GUI thread only.
#pragma once

// Asks for one trim when the event loop is next idle (or in the next turn of sliced work); without an event
// loop it trims at once.
void RequestMemoryTrim();
// Whether a requested trim has not run yet.
bool MemoryTrimPending();
// Runs a requested trim now, if one waits, and says whether one ran. While sliced work runs, the trim waits
// for the work's next turn, which runs it instead of the work: one pass of the event loop never holds both.
bool RunPendingMemoryTrim();
// How many trims have run in this process.
int MemoryTrimsRun();
// For whoever frees millions of small blocks a slice per turn: makes the allocator merge the blocks freed so
// far now. Left to itself, the GNU C library's allocator merges them all at once at some later request for a
// larger block, holding whichever turn makes it. That request is how this works, so it relies on that
// allocator and does nothing with any other.
void MergeFreedBlocks();
