// What a sliced collection under way learns of the store's changes between its slices: the items made and
// the connections made are folded into it where it stands, so that a store that only grows never makes it
// look again from the start. The store calls it instead of counting such a change; anything else (a removal,
// a disconnection, a new type or relation) is counted and begins the look again, until the collection has
// begun a few times: from then on it carries on past removals and disconnections too. GUI thread only.
#pragma once

class Item;

namespace CollectionWatch
{
// True between two slices of a sliced collection; never inside one, whose own changes belong to it.
inline bool g_watching = false;
inline bool Watching()
{
    return g_watching;
}
// The item was just made (before anyone is told of it).
void NoteMade(Item* ip_item);
// The two items were just connected, at both ends (before anyone is told of it).
void NoteConnected(Item* ip_a, Item* ip_b);
// The two items were just disconnected, at both ends (before anyone is told of it); only a collection that
// carries on past removals takes it in, any other begins again.
void NoteDisconnected(Item* ip_a, Item* ip_b);
} // namespace CollectionWatch
