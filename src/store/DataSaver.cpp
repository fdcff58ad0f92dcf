#include "store/DataSaver.h"

#include "store/DataMoment.h"
#include "store/GeneralFunctions.h"
#include "store/LeftoverQueue.h"
#include "store/Limits.h"
#include "store/MappedPages.h"
#include "store/SequentialStateFile.h"
#include "store/SlicedSort.h"
#include "store/StateFileReading.h"
#include "store/StoreArena.h"
#include "store/TurnScheduler.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

DataSaver* dataSaver = nullptr;

namespace
{
DataSaver::FileSync g_fileSync = &::fsync;
}

namespace
{

QString ErrorText(int i_error)
{
    return QString::fromLocal8Bit(std::strerror(i_error));
}

// ---- reading ------------------------------------------------------------------------------------------

using StateFileFormat::LogLine;

struct LoadedItem
{
    Type* type;
    qsizetype valueOffset;
    qsizetype valueLength;
    ItemPtr item;
};

struct IndexEntry
{
    qint32 index;
    quint32 item; // position in the list of loaded items
};

// Everything a state file asks of the store, checked and resolved, so that applying it cannot fail.
struct ParsedStateFile
{
    std::vector<LoadedItem> items;
    std::vector<IndexEntry> indexes;                      // sorted by index, one entry per index
    std::vector<std::pair<quint32, quint32>> connections; // item positions, in the order to connect them
};

class StateFileParser
{
public:
    StateFileParser(const char* ip_data, qsizetype i_size) : m_reader(ip_data, i_size) {}

    void Parse(ParsedStateFile& o_file)
    {
        ReadTypes(o_file);
        m_unknownTypes.Log();
        SortIndexes(o_file);
        ReadConnections(o_file);
    }

private:
    StateFileFormat::UnknownTypes m_unknownTypes{true};

    // A string stays where it is in the bytes; the caller gets its place. Every byte counts, NULs included.
    std::pair<qsizetype, qsizetype> ReadString()
    {
        const qint32 l_length = m_reader.ReadLength();
        const qsizetype l_offset = m_reader.Position();
        m_reader.Skip(l_length);
        return {l_offset, l_length};
    }

    void ReadTypes(ParsedStateFile& o_file)
    {
        StateFileFormat::ReadTypeRecords(
            m_reader, m_unknownTypes,
            [&](const StateFileFormat::TypeRecord& i_record)
            {
                if (i_record.type)
                {
                    o_file.items.reserve(o_file.items.size() + size_t(i_record.itemCount));
                    o_file.indexes.reserve(o_file.indexes.size() + size_t(i_record.itemCount));
                }
                for (qint64 l_i = 0; l_i < i_record.itemCount; ++l_i)
                {
                    const qint32 l_index = m_reader.ReadInt();
                    std::pair<qsizetype, qsizetype> l_value{0, 0};
                    if (!i_record.isNull)
                        l_value = ReadString();
                    if (!i_record.type)
                        continue;
                    if (o_file.items.size() >= std::numeric_limits<quint32>::max())
                        throw DataLoadFailure();
                    o_file.indexes.push_back({l_index, quint32(o_file.items.size())});
                    o_file.items.push_back({i_record.type, l_value.first, l_value.second, ItemPtr()});
                }
            });
    }

    // A repeated index names the item read last under it.
    void SortIndexes(ParsedStateFile& io_file)
    {
        auto& l_indexes = io_file.indexes;
        const auto l_byIndex = [](const IndexEntry& a, const IndexEntry& b) { return a.index < b.index; };
        if (!std::is_sorted(l_indexes.begin(), l_indexes.end(), l_byIndex))
            std::stable_sort(l_indexes.begin(), l_indexes.end(), l_byIndex);
        size_t l_kept = 0;
        for (size_t l_i = 0; l_i < l_indexes.size(); ++l_i)
        {
            if (l_kept > 0 && l_indexes[l_kept - 1].index == l_indexes[l_i].index)
                l_indexes[l_kept - 1] = l_indexes[l_i];
            else
                l_indexes[l_kept++] = l_indexes[l_i];
        }
        l_indexes.resize(l_kept);
        m_dense = true;
        for (size_t l_i = 0; l_i < l_indexes.size() && m_dense; ++l_i)
            m_dense = l_indexes[l_i].index == qint32(l_i + 1);
    }

    // The position of the item of that index, or -1 when the file keeps no item under it.
    qint64 Find(const ParsedStateFile& i_file, qint32 i_index) const
    {
        const auto& l_indexes = i_file.indexes;
        if (m_dense)
            return i_index >= 1 && size_t(i_index) <= l_indexes.size()
                       ? qint64(l_indexes[size_t(i_index) - 1].item)
                       : -1;
        const auto l_found =
            std::lower_bound(l_indexes.begin(), l_indexes.end(), i_index,
                             [](const IndexEntry& a, qint32 i_value) { return a.index < i_value; });
        return l_found != l_indexes.end() && l_found->index == i_index ? qint64(l_found->item) : -1;
    }

    void ReadConnections(ParsedStateFile& io_file)
    {
        const qsizetype l_pairCount = m_reader.ReadCount(8);
        // The count is bounded by the bytes left, so every pair below lies inside the bytes.
        const char* lp_start = m_reader.Peek(8 * l_pairCount);
        const auto l_pairAt = [&](qsizetype i_p)
        {
            return std::make_pair(StateFileFormat::IntAt(lp_start + 8 * i_p),
                                  StateFileFormat::IntAt(lp_start + 8 * i_p + 4));
        };
        // Anything after the last pair is ignored.

        // Each item connects to its partners in increasing index order, items in increasing index order.
        // A file this program wrote lists its pairs that way already, each once: they are then taken
        // where they lie instead of being copied and sorted.
        bool l_ordered = true;
        for (qsizetype l_p = 1; l_p < l_pairCount && l_ordered; ++l_p)
            l_ordered = l_pairAt(l_p - 1) < l_pairAt(l_p);
        if (l_ordered)
        {
            io_file.connections.reserve(size_t(l_pairCount));
            for (qsizetype l_p = 0; l_p < l_pairCount; ++l_p)
                Resolve(io_file, l_pairAt(l_p));
            m_relatedTypes.LogUnrelated();
            return;
        }

        std::vector<std::pair<qint32, qint32>> l_pairs;
        l_pairs.reserve(size_t(l_pairCount));
        for (qsizetype l_p = 0; l_p < l_pairCount; ++l_p)
            l_pairs.push_back(l_pairAt(l_p));
        std::sort(l_pairs.begin(), l_pairs.end());
        l_pairs.erase(std::unique(l_pairs.begin(), l_pairs.end()), l_pairs.end());
        io_file.connections.reserve(l_pairs.size());
        for (const auto& l_pair : l_pairs)
            Resolve(io_file, l_pair);
        m_relatedTypes.LogUnrelated();
    }

    void Resolve(ParsedStateFile& io_file, std::pair<qint32, qint32> i_pair)
    {
        const qint64 l_first = Find(io_file, i_pair.first);
        const qint64 l_second = Find(io_file, i_pair.second);
        if (l_first < 0 || l_second < 0)
            return; // an item of an unknown type, or an index the file never gave
        if (!m_relatedTypes.AreRelated(io_file.items[size_t(l_first)].type, io_file.items[size_t(l_second)].type))
            return;
        io_file.connections.emplace_back(quint32(l_first), quint32(l_second));
    }

    FileWindow m_reader;
    bool m_dense = true;
    StateFileFormat::RelatedTypes m_relatedTypes;
};

void ApplyStateFile(ParsedStateFile& io_file, const char* ip_data,
                    const std::vector<std::pair<Type*, Type*>>& i_reservedAlongside)
{
    // Handlers that run while items arrive may remove some of them; the open walk keeps those in memory as
    // dead ends until the last connection has been made, so no handle held here dangles.
    StoreWalk l_walk;
    std::map<Type*, size_t> l_counts;
    // The records of one type come one after another in the file.
    for (size_t l_n = 0, l_run = 0; l_n < io_file.items.size(); l_n += l_run)
    {
        Type* lp_type = io_file.items[l_n].type;
        for (l_run = 1; l_n + l_run < io_file.items.size() && io_file.items[l_n + l_run].type == lp_type;)
            ++l_run;
        l_counts[lp_type] += l_run;
    }
    StateFileFormat::ReserveForLoad(l_counts, i_reservedAlongside);
    StateFileFormat::ValueLookAhead l_lookAhead;
    std::string l_value;
    StateFileFormat::ValueLookAhead::Run(
        io_file.indexes.size(),
        [&](size_t i_n)
        {
            const LoadedItem& l_item = io_file.items[io_file.indexes[i_n].item];
            if (!l_item.type->IsNull())
                l_lookAhead.Ask(l_item.type, i_n, ip_data + l_item.valueOffset, size_t(l_item.valueLength));
        },
        [&](size_t i_n)
        {
            LoadedItem& l_item = io_file.items[io_file.indexes[i_n].item];
            if (l_item.type->IsNull())
                l_item.item = l_item.type->NewItem();
            else
            {
                l_value.assign(ip_data + l_item.valueOffset, size_t(l_item.valueLength));
                l_item.item = l_item.type->NewItemHashed(l_value, l_lookAhead.Hash(i_n));
            }
        });
    for (const auto& l_connection : io_file.connections)
    {
        ItemPtr l_first = io_file.items[l_connection.first].item;
        ItemPtr l_second = io_file.items[l_connection.second].item;
        // Two stored items may have become one (equal values); an item is never its own partner.
        if (l_first.IsNull() || l_second.IsNull() || l_first == l_second)
            continue;
        l_first += l_second;
    }
}

// A file's bytes in a buffer that is never zero-filled first: every byte the reader looks at was read.
struct FileBytes
{
    std::unique_ptr<char[]> data;
    size_t size = 0;
};

// Reads the whole file into memory. Returns 0, or the errno of the failure.
int ReadWholeFile(const QByteArray& i_path, FileBytes& o_contents)
{
    const int l_fd = ::open(i_path.constData(), O_RDONLY | O_CLOEXEC);
    if (l_fd < 0)
        return errno;
    struct stat l_status;
    if (::fstat(l_fd, &l_status) != 0)
    {
        const int l_error = errno;
        ::close(l_fd);
        return l_error;
    }
    if (!S_ISREG(l_status.st_mode))
    {
        ::close(l_fd);
        return EISDIR;
    }
    // One byte more than the file's size, so that a file that grew meanwhile is noticed and read whole.
    size_t l_capacity = size_t(l_status.st_size) + 1;
    std::unique_ptr<char[]> l_buffer(new char[l_capacity]);
    size_t l_used = 0;
    for (;;)
    {
        if (l_used == l_capacity)
        {
            const size_t l_larger = l_capacity * 2 + 4096;
            std::unique_ptr<char[]> l_grown(new char[l_larger]);
            std::memcpy(l_grown.get(), l_buffer.get(), l_used);
            l_buffer = std::move(l_grown);
            l_capacity = l_larger;
        }
        const ssize_t l_read = ::read(l_fd, l_buffer.get() + l_used, l_capacity - l_used);
        if (l_read < 0)
        {
            if (errno == EINTR)
                continue;
            const int l_error = errno;
            ::close(l_fd);
            return l_error;
        }
        if (l_read == 0)
            break;
        l_used += size_t(l_read);
    }
    ::close(l_fd);
    o_contents.data = std::move(l_buffer);
    o_contents.size = l_used;
    return 0;
}

enum class SequentialResult
{
    NotTaken, // missing, unreadable or not such a file: the general loader reads it and decides
    Loaded,
    Changed // changed or failed while it was applied; the store is as it was
};

// The common case, a file as this program writes it, read without a copy of it in memory.
SequentialResult LoadSequentialFile(const QByteArray& i_path,
                                    const std::vector<std::pair<Type*, Type*>>& i_reservedAlongside)
{
    const int l_fd = ::open(i_path.constData(), O_RDONLY | O_CLOEXEC);
    if (l_fd < 0)
        return SequentialResult::NotTaken;
    struct stat l_status;
    SequentialResult l_result = SequentialResult::NotTaken;
    if (::fstat(l_fd, &l_status) == 0 && S_ISREG(l_status.st_mode))
    {
        SequentialStateFile l_file(l_fd, qint64(l_status.st_size));
        if (l_file.Check())
            l_result = l_file.Apply(i_reservedAlongside) ? SequentialResult::Loaded : SequentialResult::Changed;
    }
    ::close(l_fd);
    return l_result;
}

// Moves a damaged file to a name that nothing else writes, never over an existing file.
bool MoveAside(const QString& i_path, QString& o_newPath, int& o_error)
{
    const QByteArray l_path = QFile::encodeName(i_path);
    for (int l_number = 0; l_number < 100000; ++l_number)
    {
        o_newPath = DataSaver::DamagedFileName(i_path, l_number);
        const QByteArray l_target = QFile::encodeName(o_newPath);
        if (::renameat2(AT_FDCWD, l_path.constData(), AT_FDCWD, l_target.constData(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
        {
            o_error = errno;
            return false;
        }
        // A file system without no-replace renames: a hard link never replaces either.
        if (::link(l_path.constData(), l_target.constData()) == 0)
        {
            ::unlink(l_path.constData());
            return true;
        }
        if (errno == EEXIST)
            continue;
        o_error = errno;
        return false;
    }
    o_error = EEXIST;
    return false;
}

// ---- writing ------------------------------------------------------------------------------------------

// Buffers the file's fields and writes them out to an open file in blocks of a fixed size, so that what a
// save holds in memory does not grow with the store; any short write throws DataSaveFailure and leaves the
// cause in Error().
class StateFileWriter
{
public:
    explicit StateFileWriter(int i_fd) : m_fd(i_fd), m_buffer(new char[s_blockSize]) {}

    void WriteInt(qint32 i_value)
    {
        const quint32 l_value = quint32(i_value);
        const char l_bytes[4] = {char(l_value & 0xff), char((l_value >> 8) & 0xff),
                                 char((l_value >> 16) & 0xff), char((l_value >> 24) & 0xff)};
        Append(l_bytes, 4);
    }

    void WriteBool(bool i_value)
    {
        const char l_byte = i_value ? 1 : 0;
        Append(&l_byte, 1);
    }

    void WriteString(const std::string& i_bytes) { WriteBytes(i_bytes.data(), i_bytes.size()); }

    void WriteBytes(const char* ip_bytes, size_t i_size)
    {
        if (i_size > size_t(std::numeric_limits<qint32>::max()))
        {
            m_error = EFBIG;
            throw DataSaveFailure();
        }
        WriteInt(qint32(i_size));
        Append(ip_bytes, i_size);
    }

    void Flush()
    {
        WriteOut(m_buffer.get(), m_used);
        m_flushed += m_used;
        m_used = 0;
    }

    // Where the next field goes, counted from the file's start.
    size_t Offset() const { return m_flushed + m_used; }

    // Writes a number over the four bytes at that offset, which an earlier WriteInt filled.
    void OverwriteInt(size_t i_offset, qint32 i_value)
    {
        const quint32 l_value = quint32(i_value);
        const char l_bytes[4] = {char(l_value & 0xff), char((l_value >> 8) & 0xff),
                                 char((l_value >> 16) & 0xff), char((l_value >> 24) & 0xff)};
        if (i_offset >= m_flushed)
        {
            std::memcpy(m_buffer.get() + (i_offset - m_flushed), l_bytes, 4);
            return;
        }
        for (;;)
        {
            const ssize_t l_written = ::pwrite(m_fd, l_bytes, 4, off_t(i_offset));
            if (l_written < 0 && errno == EINTR)
                continue;
            if (l_written != 4)
            {
                m_error = l_written < 0 ? errno : ENOSPC;
                throw DataSaveFailure();
            }
            return;
        }
    }

    int Error() const { return m_error; }
    // The file's bytes made but not yet handed to the file.
    size_t BufferedBytes() const { return m_used; }

private:
    static constexpr size_t s_blockSize = 1 << 20;

    void WriteOut(const char* ip_bytes, size_t i_length)
    {
        const char* lp_next = ip_bytes;
        size_t l_left = i_length;
        while (l_left > 0)
        {
            const ssize_t l_written = ::write(m_fd, lp_next, l_left);
            if (l_written < 0 && errno == EINTR)
                continue;
            if (l_written <= 0)
            {
                m_error = l_written < 0 ? errno : ENOSPC;
                throw DataSaveFailure();
            }
            lp_next += l_written;
            l_left -= size_t(l_written);
        }
    }

    // Millions of four-byte fields pass through here: a plain copy into a fixed block, no container growth.
    void Append(const char* ip_bytes, size_t i_length)
    {
        if (m_used + i_length > s_blockSize)
            Flush();
        if (i_length >= s_blockSize)
        {
            WriteOut(ip_bytes, i_length);
            m_flushed += i_length;
            return;
        }
        std::memcpy(m_buffer.get() + m_used, ip_bytes, i_length);
        m_used += i_length;
    }

    int m_fd;
    int m_error = 0;
    std::unique_ptr<char[]> m_buffer;
    size_t m_used = 0;
    size_t m_flushed = 0;
};

} // namespace

// The saver's numbers for the items it writes, in one table beside the arena instead of a map from item to
// number or a field in every item: distinct items lie at least one record apart, so an item's offset in the
// arena divided by the record size is a slot of its own. An item made after the table was sized has none.
//
// The table is as large as the store, so it is never filled with zeros when the walk begins: it is mapped
// from the system, whose pages are zero until first written, and the save's first slice costs what any
// other does.
class ItemNumbers
{
public:
    ItemNumbers() : m_size(StoreArena::UsedBytes() / sizeof(Item) + 1), mp_numbers(Zeroed(m_size)) {}
    ~ItemNumbers() { Unmap(mp_numbers, m_size); }
    ItemNumbers(const ItemNumbers&) = delete;
    ItemNumbers& operator=(const ItemNumbers&) = delete;

    uint32_t Get(const Item* ip_item) const
    {
        const size_t l_slot = Slot(ip_item);
        return l_slot < m_size ? mp_numbers[l_slot] : 0;
    }
    void Set(const Item* ip_item, uint32_t i_number)
    {
        const size_t l_slot = Slot(ip_item);
        if (l_slot >= m_size)
        {
            // Every item a walk numbers was there when its table was sized; a slot past the end is still never
            // written out of bounds.
            const size_t l_size = std::max(l_slot + 1, 2 * m_size);
            uint32_t* lp_grown = Zeroed(l_size);
            std::memcpy(lp_grown, mp_numbers, m_size * sizeof(uint32_t));
            Unmap(mp_numbers, m_size);
            mp_numbers = lp_grown;
            m_size = l_size;
        }
        mp_numbers[l_slot] = i_number;
    }

private:
    static uint32_t* Zeroed(size_t i_size)
    {
        void* lp_numbers =
            ::mmap(nullptr, i_size * sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (lp_numbers == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<uint32_t*>(lp_numbers);
    }
    static void Unmap(uint32_t* ip_numbers, size_t i_size) { ::munmap(ip_numbers, i_size * sizeof(uint32_t)); }
    static size_t Slot(const Item* ip_item)
    {
        return size_t(reinterpret_cast<const char*>(ip_item) - StoreArena::Base()) / sizeof(Item);
    }
    size_t m_size;
    uint32_t* mp_numbers;
};

namespace
{

typedef std::set<Type*> TypeSet;

bool KeptByConnection(const Item* ip_item, const TypeSet& i_byTypes)
{
    for (const auto& l_group : ip_item->Connections())
        if (i_byTypes.count(l_group.PartnerType()))
            return true;
    return false;
}

// Writes every saved item, numbered 1, 2, 3 ... in write order, then every connection between two of them,
// in one go or a slice at a time. Between slices the store may change; the walk then writes the store as it
// stood at the moment it began, through that moment's record of what changed behind it: an item made since is
// left out, an item removed since is written as it was, with the connections it had. Each walk resumes where
// the last slice stopped; removed items' places are kept by the moment, so no number ever names two items.
class StoreFileWalk
{
public:
    // Without a moment the store must not change until the walk is through.
    StoreFileWalk(StateFileWriter& io_writer, const TypeSet& i_savedTypes,
                  const std::map<Type*, TypeSet>& i_savedByConnectionTypes, const DataMoment* ip_moment = nullptr)
        : m_writer(io_writer), m_savedTypes(i_savedTypes), m_savedByConnectionTypes(i_savedByConnectionTypes),
          mp_moment(ip_moment)
    {
        std::map<std::string, Type*> l_types;
        d.GetTypes(l_types);
        for (const auto& l_type : l_types)
            if (m_savedTypes.count(l_type.second) || m_savedByConnectionTypes.count(l_type.second))
                m_written.push_back(l_type.second);
        for (size_t l_t = 0; l_t < m_written.size(); ++l_t)
            m_writeOrder[m_written[l_t]] = l_t;
        m_writer.WriteInt(qint32(m_written.size()));
    }

    // Writes until i_enough says so (asked every few hundred items or partners; null: to the end). True while
    // more is left to write, false once the whole file is written; DataSaveFailure passes.
    bool Step(const std::function<bool()>& i_enough)
    {
        if (m_item.item && !GoOnWithItem(i_enough))
            return true;
        for (;;)
        {
            if (m_type == m_written.size())
            {
                if (m_pairs)
                {
                    m_writer.OverwriteInt(m_pairCountOffset, qint32(m_pairCount));
                    return false;
                }
                // Each connection once, from its lower-numbered end, in increasing order of both numbers;
                // the count goes in front of them afterwards, into the four bytes kept for it.
                m_pairs = true;
                m_type = 0;
                m_cursor = ItemSlabs::Cursor();
                m_pairCountOffset = m_writer.Offset();
                m_writer.WriteInt(0);
                continue;
            }
            if (!m_pairs && !m_started)
                BeginType();
            if (!WalkType(i_enough))
                return true;
            if (!m_pairs)
                m_writer.OverwriteInt(m_countOffset, qint32(m_count));
            ++m_type;
            m_cursor = ItemSlabs::Cursor();
            m_started = false;
        }
    }

private:
    void BeginType()
    {
        Type* lp_type = m_written[m_type];
        m_writer.WriteString(lp_type->Name());
        m_writer.WriteBool(lp_type->IsNull());
        m_countOffset = m_writer.Offset();
        m_writer.WriteInt(0);
        m_count = 0;
        m_started = true;
    }

    // One type's items (or their connections) from behind the cursor on; false when i_enough stopped it.
    bool WalkType(const std::function<bool()>& i_enough)
    {
        Type* lp_type = m_written[m_type];
        const bool l_wholly = m_savedTypes.count(lp_type) > 0;
        const auto l_byTypes = m_savedByConnectionTypes.find(lp_type);
        const TypeSet* lp_byTypes = l_byTypes == m_savedByConnectionTypes.end() ? nullptr : &l_byTypes->second;
        return lp_type->WalkItemsFrom(
            m_cursor,
            [&](Item* ip_item, bool i_listed)
            {
                if (mp_moment ? !mp_moment->Existed(ip_item, i_listed) : !i_listed)
                    return true;
                if (mp_moment && (m_pairs || (!l_wholly && lp_byTypes)))
                {
                    m_item = ItemInProgress();
                    m_item.item = ip_item;
                    if (!GoOnWithItem(i_enough))
                        return false;
                }
                else if (m_pairs)
                    WritePairs(ip_item);
                else if (l_wholly || !lp_byTypes || KeptByConnection(ip_item, *lp_byTypes))
                    WriteItem(lp_type, ip_item);
                return !Enough(i_enough, 1);
            });
    }

    // Counts the units of work done and asks i_enough once every few hundred of them. An item counts one
    // unit, with the partners it is written with or kept by; an item with more partners than that counts
    // for each few hundred of them, so that no unit is the size of the store.
    bool Enough(const std::function<bool()>& i_enough, size_t i_units)
    {
        m_sinceAsked += i_units;
        if (!i_enough || m_sinceAsked < c_unitsPerAsk)
            return false;
        m_sinceAsked = 0;
        return i_enough();
    }

    // Goes on with the item whose partners at the moment are being looked at (whether it is kept by a
    // connection, or its pairs); false when i_enough stopped it first. Its partners are looked at a bounded
    // number between two questions, so an item with a million of them takes many slices.
    bool GoOnWithItem(const std::function<bool()>& i_enough)
    {
        ItemInProgress& l_item = m_item;
        if (!m_pairs)
        {
            Type* lp_type = m_written[m_type];
            const TypeSet& l_byTypes = m_savedByConnectionTypes.at(lp_type);
            for (;;)
            {
                m_momentPartners.clear();
                const bool l_more =
                    mp_moment->SomePartners(l_item.item, l_item.partners, c_unitsPerAsk, m_momentPartners);
                const bool l_kept = std::any_of(m_momentPartners.begin(), m_momentPartners.end(),
                                                [&](Item* ip_partner)
                                                { return l_byTypes.count(ip_partner->GetType()) > 0; });
                if (l_kept || !l_more)
                {
                    if (l_kept)
                        WriteItem(lp_type, l_item.item);
                    m_item = ItemInProgress();
                    return true;
                }
                if (Enough(i_enough, c_unitsPerAsk))
                    return false;
            }
        }
        const qint32 l_number = qint32(m_numbers.Get(l_item.item));
        if (l_number == 0)
        {
            m_item = ItemInProgress();
            return true;
        }
        while (l_item.stage == ItemInProgress::Gathering)
        {
            m_momentPartners.clear();
            const bool l_more = mp_moment->SomePartners(l_item.item, l_item.partners, c_unitsPerAsk, m_momentPartners);
            for (Item* lp_partner : m_momentPartners)
            {
                const qint32 l_other = qint32(m_numbers.Get(lp_partner));
                if (l_other > l_number)
                    m_partners.push_back(l_other);
            }
            if (!l_more)
            {
                l_item.stage = ItemInProgress::Sorting;
                if (m_partners.size() > c_unitsPerAsk)
                    l_item.sort.emplace(std::move(m_partners), std::less<qint32>());
            }
            else if (Enough(i_enough, c_unitsPerAsk))
                return false;
        }
        if (l_item.stage == ItemInProgress::Sorting)
        {
            if (l_item.sort)
            {
                while (l_item.sort->Step(c_sortWorkPerAsk))
                    if (Enough(i_enough, c_unitsPerAsk))
                        return false;
                m_partners = std::move(l_item.sort->Sorted());
                l_item.sort.reset();
            }
            else
                std::sort(m_partners.begin(), m_partners.end());
            // A pair that changed while the partners were looked at over several slices may have given its
            // partner twice.
            m_partners.erase(std::unique(m_partners.begin(), m_partners.end()), m_partners.end());
            m_pairCount += m_partners.size();
            if (m_pairCount > uint64_t(std::numeric_limits<qint32>::max()))
                throw DataSaveFailure();
            l_item.stage = ItemInProgress::Writing;
            l_item.written = 0;
        }
        while (l_item.written < m_partners.size())
        {
            const size_t l_end = std::min(m_partners.size(), l_item.written + c_unitsPerAsk);
            for (; l_item.written < l_end; ++l_item.written)
            {
                m_writer.WriteInt(l_number);
                m_writer.WriteInt(m_partners[l_item.written]);
            }
            if (l_item.written < m_partners.size() && Enough(i_enough, c_unitsPerAsk))
                return false;
        }
        m_partners.clear();
        m_item = ItemInProgress();
        return true;
    }

    void WriteItem(Type* ip_type, Item* ip_item)
    {
        if (m_next > uint64_t(std::numeric_limits<qint32>::max()))
            throw DataSaveFailure();
        const qint32 l_number = qint32(m_next++);
        ++m_count;
        m_numbers.Set(ip_item, uint32_t(l_number));
        m_writer.WriteInt(l_number);
        if (!ip_type->IsNull())
            m_writer.WriteBytes(ip_item->ValueData(), ip_item->ValueSize());
    }

    // The one-go walk's pairs, where the store cannot change: types are numbered one after another, so
    // partners of a type written earlier are skipped unseen.
    void WritePairs(Item* ip_item)
    {
        const qint32 l_number = qint32(m_numbers.Get(ip_item));
        if (l_number == 0)
            return;
        m_partners.clear();
        for (const auto& l_group : ip_item->Connections())
        {
            const auto l_order = m_writeOrder.find(l_group.PartnerType());
            if (l_order == m_writeOrder.end() || l_order->second < m_type)
                continue;
            for (const ItemPtr& l_partner : l_group.Partners())
            {
                const qint32 l_other = qint32(m_numbers.Get(l_partner.Get()));
                if (l_other > l_number)
                    m_partners.push_back(l_other);
            }
        }
        m_pairCount += m_partners.size();
        if (m_pairCount > uint64_t(std::numeric_limits<qint32>::max()))
            throw DataSaveFailure();
        std::sort(m_partners.begin(), m_partners.end());
        for (qint32 l_partner : m_partners)
        {
            m_writer.WriteInt(l_number);
            m_writer.WriteInt(l_partner);
        }
    }

    // Units of work between two questions of whether the slice has had enough.
    static constexpr size_t c_unitsPerAsk = 256;
    // Comparisons of a long partner list's sort between two such questions: far cheaper than a unit.
    static constexpr size_t c_sortWorkPerAsk = 16 * c_unitsPerAsk;

    // The item of the moment whose partners are looked at over one or more slices, and where that stands.
    // The moment keeps the item readable until the walk is through, even should it be removed meanwhile.
    struct ItemInProgress
    {
        Item* item = nullptr;
        DataMoment::PartnerWalk partners;
        enum Stage
        {
            Gathering,
            Sorting,
            Writing
        } stage = Gathering;
        std::optional<SlicedSort<qint32, std::less<qint32>>> sort;
        size_t written = 0;
    };

    StateFileWriter& m_writer;
    const TypeSet& m_savedTypes;
    const std::map<Type*, TypeSet>& m_savedByConnectionTypes;
    std::vector<Type*> m_written;
    std::map<Type*, size_t> m_writeOrder;
    ItemNumbers m_numbers;
    std::vector<qint32> m_partners;
    size_t m_type = 0;
    bool m_pairs = false;
    bool m_started = false;
    const DataMoment* mp_moment;
    std::vector<Item*> m_momentPartners;
    ItemInProgress m_item;
    size_t m_sinceAsked = 0;
    ItemSlabs::Cursor m_cursor;
    size_t m_countOffset = 0;
    uint64_t m_count = 0;
    uint64_t m_next = 1;
    size_t m_pairCountOffset = 0;
    uint64_t m_pairCount = 0;
};

void WriteStore(StateFileWriter& io_writer, const TypeSet& i_savedTypes,
                const std::map<Type*, TypeSet>& i_savedByConnectionTypes)
{
    StoreFileWalk l_walk(io_writer, i_savedTypes, i_savedByConnectionTypes);
    l_walk.Step(nullptr);
}

// Creates the first "<path>.<n>" that does not exist yet; existing ones belong to someone else.
int CreateTemporaryFile(const QString& i_path, QByteArray& o_temporaryPath, int& o_error)
{
    for (int l_number = 1; l_number > 0; ++l_number)
    {
        const QByteArray l_name = QFile::encodeName(QStringLiteral("%1.%2").arg(i_path).arg(l_number));
        const int l_fd = ::open(l_name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (l_fd >= 0)
        {
            o_temporaryPath = l_name;
            return l_fd;
        }
        if (errno != EEXIST)
        {
            o_error = errno;
            return -1;
        }
    }
    o_error = EEXIST;
    return -1;
}

// A rename is durable only once the folder that holds it is synced.
void SyncFolderOf(const QByteArray& i_path)
{
    const int l_slash = i_path.lastIndexOf('/');
    const QByteArray l_folder = l_slash < 0    ? QByteArray(".")
                                : l_slash == 0 ? QByteArray("/")
                                               : i_path.left(l_slash);
    const int l_fd = ::open(l_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (l_fd < 0)
        return;
    g_fileSync(l_fd);
    ::close(l_fd);
}

} // namespace

DataSaver::DataSaver()
{
    dataSaver = this;
}

DataSaver::~DataSaver()
{
    WaitForSave();
    // Whatever ended saves still hold goes now, not at some later turn after the saver.
    if (mp_leftovers)
        mp_leftovers->FreeAllNow();
    mp_leftovers.reset();
    // The moments' tables, emptied, wait to give their pages back.
    MappedPages::GiveBackAllNow();
    if (dataSaver == this)
        dataSaver = nullptr;
}

void DataSaver::SetFileSync(FileSync ip_sync)
{
    g_fileSync = ip_sync ? ip_sync : &::fsync;
}

void DataSaver::AddSavedType(const char* i_typeName)
{
    m_savedTypes.insert(d.GetType(i_typeName));
}

void DataSaver::AddSavedByConnectionType(const char* i_typeName, const char* i_byTypeName)
{
    Type* lp_byType = d.GetType(i_byTypeName);
    Type* lp_type = d.GetType(i_typeName);
    m_savedByConnectionTypes[lp_type].insert(lp_byType);
}

void DataSaver::AddReservedAlongside(const char* i_derivedTypeName, const char* i_loadedTypeName)
{
    m_reservedAlongside.emplace_back(d.GetType(i_derivedTypeName), d.GetType(i_loadedTypeName));
}

void DataSaver::AddDataLoadedEventHandler(DataLoadedEventHandler* ip_listener)
{
    if (std::find(m_dataLoadedEventHandlers.begin(), m_dataLoadedEventHandlers.end(), ip_listener) ==
        m_dataLoadedEventHandlers.end())
        m_dataLoadedEventHandlers.push_back(ip_listener);
}

void DataSaver::EmitDataLoaded()
{
    // A listener that registers another one while being called does not disturb this round; and the order
    // is the components' order of construction, never where the heap happened to put them.
    const std::vector<DataLoadedEventHandler*> l_listeners = m_dataLoadedEventHandlers;
    for (DataLoadedEventHandler* lp_listener : l_listeners)
        lp_listener->DataLoaded();
}

QString DataSaver::DamagedFileName(const QString& i_path, int i_number)
{
    if (i_number == 0)
        return i_path + QStringLiteral(".damaged");
    return QStringLiteral("%1.damaged.%2").arg(i_path).arg(i_number);
}

void DataSaver::Load(const QString& i_path)
{
    const QByteArray l_path = QFile::encodeName(i_path);
    m_lastLoad = LoadPath::None;
    const SequentialResult l_sequential = LoadSequentialFile(l_path, m_reservedAlongside);
    if (l_sequential == SequentialResult::Loaded)
    {
        m_lastLoad = LoadPath::Sequential;
        EmitDataLoaded();
        return;
    }

    FileBytes l_contents;
    int l_readError = 0;
    if (l_sequential == SequentialResult::NotTaken)
    {
        l_readError = ReadWholeFile(l_path, l_contents);
        if (l_readError == ENOENT)
        {
            EmitDataLoaded();
            return;
        }
    }

    ParsedStateFile l_file;
    bool l_parsed = false;
    if (l_sequential == SequentialResult::NotTaken && l_readError == 0)
    {
        try
        {
            StateFileParser l_parser(l_contents.data.get(), qsizetype(l_contents.size));
            l_parser.Parse(l_file);
            l_parsed = true;
        }
        catch (DataLoadFailure&)
        {
        }
    }

    if (l_parsed)
    {
        ApplyStateFile(l_file, l_contents.data.get(), m_reservedAlongside);
        m_lastLoad = LoadPath::General;
        EmitDataLoaded();
        return;
    }

    // The store still holds the declared defaults; the user's file is kept where no save will reach it.
    m_lastLoad = LoadPath::Damaged;
    QString l_keptAs;
    int l_moveError = 0;
    const QString l_cause = l_sequential == SequentialResult::Changed ? QStringLiteral("changed while it was read")
                            : l_readError                             ? ErrorText(l_readError)
                                                                      : QStringLiteral("damaged");
    if (MoveAside(i_path, l_keptAs, l_moveError))
        LogLine(1, QStringLiteral("Configuration data in %1 could not be read (%2); kept it as %3")
                       .arg(i_path, l_cause, l_keptAs));
    else
        LogLine(1, QStringLiteral("Configuration data in %1 could not be read (%2) nor kept aside: %3")
                       .arg(i_path, l_cause, ErrorText(l_moveError)));
    l_file = ParsedStateFile();
    l_contents = FileBytes();
    EmitDataLoaded();
    throw DataLoadFailure();
}

namespace
{

// A temporary file that was not completed goes, so that none stays behind.
void DiscardTemporaryFile(int i_fd, const QByteArray& i_temporaryPath)
{
    ::close(i_fd);
    ::unlink(i_temporaryPath.constData());
}

// Makes a completely written temporary file durable and renames it over the path: the old file stays whole
// until the new one is. Returns 0, or the errno of the failure, when the temporary file is deleted.
int ReplaceWithTemporaryFile(int i_fd, const QByteArray& i_temporaryPath, const QString& i_path)
{
    const QByteArray l_path = QFile::encodeName(i_path);
    if (g_fileSync(i_fd) != 0)
    {
        const int l_error = errno;
        DiscardTemporaryFile(i_fd, i_temporaryPath);
        return l_error;
    }
    if (::close(i_fd) != 0 || ::rename(i_temporaryPath.constData(), l_path.constData()) != 0)
    {
        const int l_error = errno;
        ::unlink(i_temporaryPath.constData());
        return l_error;
    }
    SyncFolderOf(l_path);
    return 0;
}

// Writes a file through the first free "<path>.<n>", synced, then renamed over the path. i_write fills the
// open temporary file and throws DataSaveFailure with the cause in o_error. Returns 0, or the errno of the
// failure; the temporary file never stays behind.
int WriteThroughTemporaryFile(const QString& i_path, const std::function<void(int, int&)>& i_write)
{
    QByteArray l_temporaryPath;
    int l_error = 0;
    const int l_fd = CreateTemporaryFile(i_path, l_temporaryPath, l_error);
    if (l_fd < 0)
        return l_error;
    try
    {
        i_write(l_fd, l_error);
    }
    catch (DataSaveFailure&)
    {
        DiscardTemporaryFile(l_fd, l_temporaryPath);
        return l_error != 0 ? l_error : EFBIG; // more items or pairs than the format can count
    }
    return ReplaceWithTemporaryFile(l_fd, l_temporaryPath, i_path);
}

QString SaveFailureText(const QString& i_path, int i_error)
{
    return QStringLiteral("Failure to save configuration data to %1: %2").arg(i_path, ErrorText(i_error));
}

} // namespace

bool DataSaver::Save(const QString& i_path)
{
    // Two writers would race for the temporary names and for which file is renamed last.
    WaitForSave();
    SetupSaveBegins(i_path);
    const int l_error = WriteThroughTemporaryFile(
        i_path,
        [this](int i_fd, int& o_error)
        {
            StateFileWriter l_writer(i_fd);
            try
            {
                WriteStore(l_writer, m_savedTypes, m_savedByConnectionTypes);
                l_writer.Flush();
            }
            catch (DataSaveFailure&)
            {
                o_error = l_writer.Error();
                throw;
            }
        });
    if (l_error != 0)
    {
        LogLine(1, SaveFailureText(i_path, l_error));
        return false;
    }
    return true;
}

// The periodic save in progress: the temporary file that its bytes go to as they are made, where the walk
// stands, and the moment whose store the file holds. The moment keeps the places of items removed meanwhile
// from being handed out again until the walk is through; it is made before the walk looks at the first type.
// A save that is dropped unfinished takes its temporary file with it.
struct DataSaver::SlicedSave
{
    SlicedSave(const QString& i_path, int i_fd, const QByteArray& i_temporaryPath, const TypeSet& i_savedTypes,
               const std::map<Type*, TypeSet>& i_savedByConnectionTypes)
        : path(i_path), fd(i_fd), temporaryPath(i_temporaryPath), writer(i_fd),
          files(writer, i_savedTypes, i_savedByConnectionTypes, &moment)
    {
    }
    ~SlicedSave()
    {
        if (fd >= 0)
            DiscardTemporaryFile(fd, temporaryPath);
    }
    QString path;
    int fd;
    QByteArray temporaryPath;
    DataMoment moment;
    StateFileWriter writer;
    StoreFileWalk files;
    SlicedTask task;
};

bool DataSaver::SaveInBackground(const QString& i_path)
{
    WaitForSave();
    // The moment is taken here: the changes made until now are in this save.
    SetupSaveBegins(i_path);
    QByteArray l_temporaryPath;
    int l_error = 0;
    const int l_fd = CreateTemporaryFile(i_path, l_temporaryPath, l_error);
    if (l_fd < 0)
    {
        LogLine(1, SaveFailureText(i_path, l_error));
        return false;
    }
    try
    {
        mp_sliced.reset(new SlicedSave(i_path, l_fd, l_temporaryPath, m_savedTypes, m_savedByConnectionTypes));
    }
    catch (DataSaveFailure&)
    {
        DiscardTemporaryFile(l_fd, l_temporaryPath);
        LogLine(1, SaveFailureText(i_path, EFBIG));
        return false;
    }
    mp_sliced->task = TurnScheduler::Instance().Start(
        [this](const QDeadlineTimer& i_deadline)
        { return StepSave([&i_deadline](size_t) { return i_deadline.hasExpired(); }); });
    return true;
}

// The five-minute step's collection in progress; its save begins once the collection is through.
struct DataSaver::SlicedCollect
{
    explicit SlicedCollect(const QString& i_path) : path(i_path) {}
    QString path;
    SlicedTask task;
};

void DataSaver::CollectAndSaveInBackground(const QString& i_path)
{
    WaitForSave();
    mp_collecting.reset(new SlicedCollect(i_path));
    d.BeginCollection();
    mp_collecting->task = TurnScheduler::Instance().Start(
        [this](const QDeadlineTimer& i_deadline)
        {
            // The clock is read every few hundred items: an item costs far less than a read.
            if (StepCollecting([&i_deadline](size_t i_asked)
                               { return i_asked % 256 == 0 && i_deadline.hasExpired(); }))
                return true;
            FinishCollecting();
            return false;
        });
}

bool DataSaver::StepCollecting(const std::function<bool(size_t)>& i_enough)
{
    try
    {
        return d.StepCollection(i_enough);
    }
    catch (...)
    {
        // The store has let the collection go; the save does not wait for it: what it would have removed is
        // saved this time and collected by the next one.
        LogLine(1, QStringLiteral("The collection before saving configuration data failed (%1); saving without it")
                       .arg(TurnScheduler::DescribeThrown()));
        return false;
    }
}

bool DataSaver::FinishCollecting()
{
    if (!mp_collecting)
        return false;
    while (StepCollecting(nullptr))
    {
    }
    const QString l_path = mp_collecting->path;
    mp_collecting.reset();
    SaveInBackground(l_path);
    return true;
}

bool DataSaver::StepSave(const std::function<bool(size_t)>& i_enough)
{
    if (!mp_sliced)
        return false;
    SlicedSave& l_save = *mp_sliced;
    size_t l_asked = 0;
    bool l_more = true;
    try
    {
        l_more = l_save.files.Step(i_enough ? std::function<bool()>([&] { return i_enough(++l_asked); })
                                            : std::function<bool()>());
        if (!l_more)
            l_save.writer.Flush();
    }
    catch (DataSaveFailure&)
    {
        LogLine(1, SaveFailureText(l_save.path, l_save.writer.Error() ? l_save.writer.Error() : EFBIG));
        EndSlicedSave();
        return false;
    }
    catch (...)
    {
        // Whatever else stopped the walk may have left a record half written: the save is dropped with its
        // temporary file, the old file stays, and the next save begins afresh.
        LogLine(1, QStringLiteral("Failure to save configuration data to %1: %2")
                       .arg(l_save.path, TurnScheduler::DescribeThrown()));
        EndSlicedSave();
        return false;
    }
    if (l_more)
        return true;
    const QString l_path = l_save.path;
    const int l_fd = l_save.fd;
    const QByteArray l_temporaryPath = l_save.temporaryPath;
    l_save.fd = -1;
    EndSlicedSave();
    ReplaceInBackground(l_path, l_fd, l_temporaryPath);
    return false;
}

void DataSaver::EndSlicedSave()
{
    if (!mp_leftovers)
        mp_leftovers = std::make_unique<MomentLeftovers>();
    mp_sliced->moment.CloseInto(*mp_leftovers);
    mp_sliced.reset();
    // A save that begins meanwhile has a moment of its own; what this one left joins what the last left.
    LeftoverQueue::Instance().Add(*mp_leftovers);
}

size_t DataSaver::SaveLeftoverCount() const
{
    return mp_leftovers ? mp_leftovers->Count() : 0;
}

size_t DataSaver::SaveBytesInMemory() const
{
    return mp_sliced ? mp_sliced->writer.BufferedBytes() : 0;
}

void DataSaver::ReplaceInBackground(const QString& i_path, int i_fd, const QByteArray& i_temporaryPath)
{
    m_saveRunning = true;
    // Syncing waits for the disk, which the window must not.
    m_saving = std::thread(
        [this, i_path, i_fd, i_temporaryPath]
        {
            const int l_error = ReplaceWithTemporaryFile(i_fd, i_temporaryPath, i_path);
            m_saveRunning = false;
            // The log belongs to the GUI thread.
            if (l_error != 0 && QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [i_path, l_error] { LogLine(1, SaveFailureText(i_path, l_error)); },
                    Qt::QueuedConnection);
        });
}

void DataSaver::WaitForSave()
{
    FinishCollecting();
    // What is left of a sliced save is made now, in one go: the caller wants the file on disk.
    while (StepSave(nullptr))
    {
    }
    if (m_saving.joinable())
        m_saving.join();
}
