// The lookups of a download by its key (user, file name, remote folder) and of a finished-download record by
// its own (user, folder, file name). Each walks only the partners of the key that holds the fewest: a user
// may hold thousands of downloads and records, and so may a common file name ("cover.jpg" in every album) or
// one large folder, so walking any of them would make each new one cost more than the one before.
#pragma once

#include "store/ItemPtr.h"

#include <QtGlobal>

// The entry connected to all three keys, the earliest queued when there are several; null when a key is
// null or none is.
ItemPtr FindDownloadEntry(const ItemPtr& i_user, const ItemPtr& i_name, const ItemPtr& i_folder);

// How many entries the lookups have compared with the keys so far: their work, for tests that hold a lookup
// to the size of its smallest key.
quint64 DownloadEntriesCompared();

// The finished-download record connected to the user, the folder and the file name; null when a key is null
// or none is.
ItemPtr FindCompleteRecord(const ItemPtr& i_user, const ItemPtr& i_folder, const ItemPtr& i_fileName);

// How many records that lookup has compared with the keys so far.
quint64 CompleteRecordsCompared();
