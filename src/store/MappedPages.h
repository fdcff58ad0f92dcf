// Memory for a table too big to be cleared or given back in one go. It comes straight from the system, whose
// pages are zero-filled and become resident only as they are first written, so a table twice the size costs
// nothing until its entries fill it; and it goes back a bounded number of pages per step of the leftover
// queue, so a table of millions of entries never returns in one call. GUI thread only.
#pragma once

#include <cstddef>

namespace MappedPages
{
// The system's page: what is mapped and given back, and the unit of the leftover queue's steps.
size_t PageBytes();

// Zero-filled, page-aligned memory of at least `i_bytes`. Throws std::bad_alloc.
void* Map(size_t i_bytes);
// Gives back a block Map returned, of the size it was asked for: its pages go back to the system over later
// steps of the leftover queue, a bounded number per step. Nothing in it may be read from now on.
void Unmap(void* ip_block, size_t i_bytes);

// Gives back every page waiting, in this call: for an owner that goes and must not leave its leftovers to
// turns after it.
void GiveBackAllNow();

// Pages mapped and not yet given back, those waiting to go included (for tests).
size_t PagesHeld();
// Pages waiting to go back.
size_t PagesWaiting();
// The most pages given back to the system in one call since the last reset (for tests).
size_t MostPagesGivenBackAtOnce();
void ResetMostGivenBack();
} // namespace MappedPages
