// Turns one file of the share index into the record that share lists and search answers send: its size,
// and for a file named as MP3 the extension and whatever the analysis found. Reads the store and never
// changes it; GUI thread only, like the store itself.
#pragma once

#include "sharing/FileInfo.h"
#include "store/ItemPtr.h"

#include <string>

// `i_name` is the record's name as the message wants it (the bare name or the backslash path). The size is
// the file's `shared_file_size` (0 when absent). When the text after the last '.' of the name, lower-cased,
// is "mp3": extension "mp3", then (0, `bitrate`) when the file has one, then (2, 1 for a `bitrate_mode` of
// exactly "vbr", else 0) when it has one. Any other file: no extension, no attributes.
FileInfo MakeSharedFileInfo(const ItemPtr& i_file, const std::string& i_name);
