// Gives the pages that large freed structures leave with the allocator back to the system: a share list just
// read or a share view just closed can free hundreds of megabytes that the allocator would otherwise keep for
// the rest of the run. It is an ordinary task of the turn scheduler, whose every unit gives back a bounded
// piece, so no turn holds the window for the whole of it; GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace MemoryTrim
{
// What one unit of a trim gives back at most. The system's cost of giving pages back goes mostly by the
// call, not by the page, so the pieces are as large as the heap's free memory allows: pieces of this size
// first, then, for the free memory between blocks in use, pieces of the least size.
constexpr size_t PieceBytes = size_t(2) << 20;
// Below the allocator's least size for blocks of their own mappings, so such a piece always comes out of the
// heap's free memory.
constexpr size_t LeastPieceBytes = size_t(64) << 10;
// What one step of a trim gives back at most, whatever its deadline: a turn shared with other tasks keeps
// most of its budget for them.
constexpr size_t BytesPerStep = size_t(32) << 20;
} // namespace MemoryTrim

// Asks for a trim, which starts once the event loop has handled what already waits; requests made before a
// trim begins fold into it, and one made while a trim runs has it go
// round once more when it ends, for what was freed meanwhile. Without an event loop it trims at once.
void RequestMemoryTrim();
// Whether a requested trim has not finished yet.
bool MemoryTrimPending();
// Whether a trim's task is among the turn scheduler's tasks now.
bool MemoryTrimRunning();
// How many trims have finished in this process.
int MemoryTrimsRun();
// How many pieces trims have given back in this process, their bytes, and the most bytes one of them gave
// back (for tests and benchmarks: a trim's work goes in bounded pieces).
uint64_t MemoryTrimPiecesGiven();
uint64_t MemoryTrimBytesGiven();
size_t LargestTrimPieceBytes();
// For whoever frees millions of small blocks a slice per turn: makes the allocator merge the blocks freed so
// far now. Left to itself, the GNU C library's allocator merges them all at once at some later request for a
// larger block, holding whichever turn makes it. That request is how this works, so it relies on that
// allocator and does nothing with any other.
void MergeFreedBlocks();
