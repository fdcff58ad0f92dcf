// The records of one folder, as a folder-contents answer carries them: a count, the records in their order
// and a 4-byte trailer. A plain value; its Read never allocates for more records than the stream holds.
#pragma once

#include "sharing/FileInfo.h"
#include "store/Persistent.h"

#include <set>

class SharedFolderInfo : public Persistent
{
public:
    bool Write(OutputStream& io_stream) const override;
    // A record with content marker 0 repeats the one read before it, which the set then ignores. Succeeds
    // only when the trailer is there, whatever its value; the folder changes only then.
    bool Read(InputStream& io_stream) override;

    bool operator==(const SharedFolderInfo& i_other) const;

    std::set<FileInfo> m_files;
};
