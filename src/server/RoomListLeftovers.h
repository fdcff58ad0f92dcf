// What a room list that has been applied leaves behind, its names and the sets of them, freed a bounded
// number at a time on the turn scheduler: a list of hundreds of thousands of rooms freed in the step that
// ends it would hold that turn for as long as the list is long. It never touches the store.
#pragma once

#include <cstddef>

namespace RoomListLeftovers
{
// Names of ended lists still waiting to be freed.
size_t NamesWaiting();
// The most names freed in one step (or in the slice that ended a short list) since the last reset: for tests
// that check that no step's work grows with the list.
size_t MostNamesFreedInOneStep();
void ResetMostNamesFreed();
} // namespace RoomListLeftovers
