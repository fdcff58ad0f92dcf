// The one reader of state files, shared by the sequential loader and the general one: checked reads of the
// file's fields from an open file through a small reused block, or from bytes already in memory, and what
// both loaders log and reserve. It never touches the store's items and never logs on its own.
#pragma once

#include "store/Data.h"

#include <QString>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace StateFileFormat
{

// A file can name any number of unknown types; the log gets the first few.
constexpr qint64 c_unknownTypesLogged = 20;
// Each type record: name (>= 4 bytes), null flag (1), item count (4).
constexpr qint64 c_minimumTypeRecord = 9;

void LogLine(int i_level, const QString& i_message);
QString TypeNameText(const std::string& i_name);
qint32 IntAt(const char* ip_bytes);

// Room for the loaded items of each type, and for as many derived items beside each (derived, loaded)
// pair, made before the first item arrives instead of growing the indexes step by step.
void ReserveForLoad(const std::map<Type*, size_t>& i_loadedCounts,
                    const std::vector<std::pair<Type*, Type*>>& i_reservedAlongside);

} // namespace StateFileFormat

// Reads a state file front to back. Over an open file it goes through one block of memory used again and
// again: a fresh page of memory costs here about as much as reading several pages of a file, so a load
// that read its whole file into fresh memory would pay for the file's size over again. Every read is
// checked against the size the caller saw; any shortfall throws DataLoadFailure.
class FileWindow
{
public:
    // An open file, owned by the caller.
    FileWindow(int i_fd, qint64 i_size);
    // Bytes in memory that outlive the window; a peek there costs no copy.
    FileWindow(const char* ip_bytes, qint64 i_size);
    ~FileWindow();
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;

    void Restart();
    qint64 Remaining() const { return m_size - m_position; }
    qint64 Position() const { return m_position; }

    // The next i_bytes bytes, valid until the next read.
    const char* Peek(qint64 i_bytes);
    void Skip(qint64 i_bytes);
    qint32 ReadInt();
    bool ReadBool();
    // A string's length, checked against the bytes left; the bytes themselves are still to be read.
    qint32 ReadLength();
    // A count of records, each at least i_minimumRecordSize bytes long; a count that the rest of the file
    // cannot hold is damage, found before anything is sized by it.
    qint64 ReadCount(qint64 i_minimumRecordSize);

private:
    void Fill(qint64 i_bytes);

    int m_fd = -1;
    const char* mp_bytes = nullptr; // set when reading from memory
    qint64 m_size;
    qint64 m_position = 0;
    qint64 m_start = 0; // the file offset of the buffer's first byte
    qint64 m_used = 0;
    qint64 m_capacity = 0;
    std::unique_ptr<char[]> m_buffer;
};
