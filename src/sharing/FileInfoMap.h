// The in-memory form of a share list: folder paths (backslash separators, ordered by bytes) to the ordered
// records of each folder, and the numbered-name table that travels after the folders. The stream's
// container reads and writes carry both; the records bound their own reads.
#pragma once

#include "sharing/FileInfo.h"

#include <QtGlobal>

#include <map>
#include <set>
#include <string>

using FileInfoMap = std::map<std::string, std::set<FileInfo>>;
// Read and passed on with a share list; this client sends it empty and uses no entry.
using AttributeTranslationTable = std::map<qint32, std::string>;
