// The lookup of a download by its key (user, file name, remote folder). It walks only the entries of the key
// that holds the fewest: a user may hold thousands of downloads, and so may a common file name ("cover.jpg"
// in every album), so walking either would make each new download cost more than the one before.
#pragma once

#include "store/ItemPtr.h"

#include <QtGlobal>

// The entry connected to all three keys, the earliest queued when there are several; null when a key is
// null or none is.
ItemPtr FindDownloadEntry(const ItemPtr& i_user, const ItemPtr& i_name, const ItemPtr& i_folder);

// How many entries the lookups have compared with the keys so far: their work, for tests that hold a lookup
// to the size of its smallest key.
quint64 DownloadEntriesCompared();
