// The one reader of state files, shared by the sequential loader and the general one: checked reads of the
// file's fields from an open file through a small reused block, or from bytes already in memory, the walk
// over the type records, the look-ahead of values, and what both loaders log and reserve. It never touches
// the store's items, and logs only when a loader asks it to.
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

// The head of a type record, checked against the store's own type of that name.
struct TypeRecord
{
    std::string name;
    Type* type = nullptr; // null for a type this program does not declare
    bool isNull = false;
    qint64 itemCount = 0;
};

// The unknown types a file names: the first few by name, the rest as a count. A loader that must not log
// before it knows it will apply the file keeps the names for later.
class UnknownTypes
{
public:
    explicit UnknownTypes(bool i_logAtOnce) : m_logAtOnce(i_logAtOnce) {}

    void Note(const std::string& i_name);
    // The names kept, then how many more there were.
    void Log() const;

private:
    bool m_logAtOnce;
    qint64 m_count = 0;
    std::vector<std::string> m_names; // the first few, in file order
};

// Whether the store relates two types, asked of it once per pair; the pairs it does not relate are kept, each
// once, in the order first met, for the log.
class RelatedTypes
{
public:
    bool AreRelated(Type* ip_first, Type* ip_second);
    void LogUnrelated() const;

private:
    std::pair<Type*, Type*> m_last{nullptr, nullptr};
    bool m_lastRelated = false;
    std::map<std::pair<Type*, Type*>, bool> m_known;
    std::vector<std::pair<Type*, Type*>> m_unrelated;
};

// Each value's hash is taken a few items ahead of its lookup, and its slot asked for then, so that the
// lookups do not wait on memory one after another. A ring holds the hashes in between.
class ValueLookAhead
{
public:
    static constexpr size_t c_ahead = 16;

    // `i_ask(n)` for the first items, then for each item n in turn `i_take(n)` and `i_ask(n + c_ahead)`.
    template <class Ask, class Take>
    static void Run(size_t i_count, Ask i_ask, Take i_take)
    {
        for (size_t l_n = 0; l_n < c_ahead && l_n < i_count; ++l_n)
            i_ask(l_n);
        for (size_t l_n = 0; l_n < i_count; ++l_n)
        {
            i_take(l_n);
            if (l_n + c_ahead < i_count)
                i_ask(l_n + c_ahead);
        }
    }

    // Hashes the value of item n and asks for its slot; the value's bytes must stay until item n is taken.
    void Ask(Type* ip_type, size_t i_n, const char* ip_value, size_t i_length);
    uint64_t Hash(size_t i_n) const { return m_hashes[i_n % c_ahead]; }

private:
    uint64_t m_hashes[c_ahead] = {};
};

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

namespace StateFileFormat
{

// Reads a type record up to its items, and notes a type this program does not declare; a type declared here
// with the other kind of items is damage.
TypeRecord ReadTypeRecord(FileWindow& io_window, UnknownTypes& io_unknown);

// Walks the type records: `i_readItems(record)` reads each record's items, which follow its head.
template <class ReadItems>
void ReadTypeRecords(FileWindow& io_window, UnknownTypes& io_unknown, ReadItems i_readItems)
{
    const qint64 l_typeCount = io_window.ReadCount(c_minimumTypeRecord);
    for (qint64 l_t = 0; l_t < l_typeCount; ++l_t)
    {
        const TypeRecord l_record = ReadTypeRecord(io_window, io_unknown);
        i_readItems(l_record);
    }
}

} // namespace StateFileFormat
