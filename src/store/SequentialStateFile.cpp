#include "store/SequentialStateFile.h"

#include "store/DataSaver.h"
#include "store/GeneralFunctions.h"
#include "store/StoreArena.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unistd.h>

namespace
{

void LogLine(int i_level, const QString& i_message)
{
    Log(QStringLiteral("Configuration Data"), i_level, i_message, ItemPtr());
}

QString TypeNameText(const std::string& i_name)
{
    return QString::fromUtf8(i_name.data(), qsizetype(i_name.size()));
}

qint32 IntAt(const char* ip_bytes)
{
    const auto* l_bytes = reinterpret_cast<const unsigned char*>(ip_bytes);
    return qint32(quint32(l_bytes[0]) | (quint32(l_bytes[1]) << 8) | (quint32(l_bytes[2]) << 16) |
                  (quint32(l_bytes[3]) << 24));
}

uint32_t Ref(const ItemPtr& i_item)
{
    return i_item.IsNull() ? 0 : StoreArena::RefOf(i_item.Get());
}

// A file can name any number of unknown types; the log gets the first few.
constexpr qint64 s_unknownTypesLogged = 20;
// Each type record: name (>= 4 bytes), null flag (1), item count (4).
constexpr qint64 s_minimumTypeRecord = 9;

} // namespace

// Reads a file front to back through one block of memory used again and again. A fresh page of memory
// costs here about as much as reading several pages of a file, so a load that read its whole file into
// fresh memory would pay for the file's size over again. Every read is checked against the size the
// caller saw; any shortfall throws DataLoadFailure.
class FileWindow
{
public:
    FileWindow(int i_fd, qint64 i_size) : m_fd(i_fd), m_size(i_size) {}

    void Restart()
    {
        m_position = 0;
        m_start = 0;
        m_used = 0;
    }
    qint64 Remaining() const { return m_size - m_position; }

    // The next i_bytes bytes, valid until the next read.
    const char* Peek(qint64 i_bytes)
    {
        if (i_bytes > Remaining())
            throw DataLoadFailure();
        if (m_position < m_start || m_position + i_bytes > m_start + m_used)
            Fill(i_bytes);
        return m_buffer.get() + (m_position - m_start);
    }
    void Skip(qint64 i_bytes)
    {
        if (i_bytes > Remaining())
            throw DataLoadFailure();
        m_position += i_bytes;
    }
    qint32 ReadInt()
    {
        const qint32 l_value = IntAt(Peek(4));
        m_position += 4;
        return l_value;
    }
    bool ReadBool()
    {
        const bool l_value = *Peek(1) != 0;
        m_position += 1;
        return l_value;
    }
    // A string's length, checked against the bytes left; the bytes themselves are still to be read.
    qint32 ReadLength()
    {
        const qint32 l_length = ReadInt();
        if (l_length < 0 || l_length > Remaining())
            throw DataLoadFailure();
        return l_length;
    }
    // A count of records, each at least i_minimumRecordSize bytes long; a count that the rest of the file
    // cannot hold is damage.
    qint64 ReadCount(qint64 i_minimumRecordSize)
    {
        const qint32 l_count = ReadInt();
        if (l_count <= 0)
            return 0;
        if (qint64(l_count) > Remaining() / i_minimumRecordSize)
            throw DataLoadFailure();
        return l_count;
    }

private:
    static constexpr qint64 s_blockSize = 1 << 20;

    void Fill(qint64 i_bytes)
    {
        const qint64 l_kept =
            m_position >= m_start && m_position < m_start + m_used ? m_start + m_used - m_position : 0;
        const qint64 l_capacity = std::max(s_blockSize, i_bytes);
        if (l_capacity > m_capacity)
        {
            std::unique_ptr<char[]> l_larger(new char[size_t(l_capacity)]);
            if (l_kept > 0)
                std::memcpy(l_larger.get(), m_buffer.get() + (m_position - m_start), size_t(l_kept));
            m_buffer = std::move(l_larger);
            m_capacity = l_capacity;
        }
        else if (l_kept > 0)
            std::memmove(m_buffer.get(), m_buffer.get() + (m_position - m_start), size_t(l_kept));
        m_start = m_position;
        m_used = l_kept;
        while (m_used < i_bytes)
        {
            const qint64 l_wanted = std::min(m_capacity - m_used, m_size - (m_start + m_used));
            const ssize_t l_read =
                ::pread(m_fd, m_buffer.get() + m_used, size_t(l_wanted), off_t(m_start + m_used));
            if (l_read < 0 && errno == EINTR)
                continue;
            if (l_read <= 0)
                throw DataLoadFailure(); // an error, or a file that shrank meanwhile
            m_used += l_read;
        }
    }

    int m_fd;
    qint64 m_size;
    qint64 m_position = 0;
    qint64 m_start = 0; // the file offset of the buffer's first byte
    qint64 m_used = 0;
    qint64 m_capacity = 0;
    std::unique_ptr<char[]> m_buffer;
};

SequentialStateFile::SequentialStateFile(int i_fd, qint64 i_size) : mp_window(new FileWindow(i_fd, i_size)) {}

SequentialStateFile::~SequentialStateFile() = default;

bool SequentialStateFile::Check()
{
    try
    {
        mp_window->Restart();
        CheckTypes();
        return CheckPairs();
    }
    catch (DataLoadFailure&)
    {
        return false;
    }
}

void SequentialStateFile::CheckTypes()
{
    FileWindow& l_window = *mp_window;
    const qint64 l_typeCount = l_window.ReadCount(s_minimumTypeRecord);
    for (qint64 l_t = 0; l_t < l_typeCount; ++l_t)
    {
        const qint32 l_nameLength = l_window.ReadLength();
        const std::string l_name(l_window.Peek(l_nameLength), size_t(l_nameLength));
        l_window.Skip(l_nameLength);
        const bool l_isNull = l_window.ReadBool();
        Type* lp_type = d.HasType(l_name);
        if (lp_type && lp_type->IsNull() != l_isNull)
            throw DataLoadFailure();
        if (!lp_type && ++m_unknownTypes <= s_unknownTypesLogged)
            m_unknownNames.push_back(l_name);
        // An item record is its index, and for a value type the value's length.
        const qint64 l_count = l_window.ReadCount(l_isNull ? 4 : 8);
        m_runs.push_back({lp_type, l_isNull, m_itemCount + 1, qint32(l_count)});
        for (qint64 l_i = 0; l_i < l_count; ++l_i)
        {
            if (m_itemCount == std::numeric_limits<qint32>::max() || l_window.ReadInt() != m_itemCount + 1)
                throw DataLoadFailure(); // not numbered in sequence: the general loader's file
            ++m_itemCount;
            if (!l_isNull)
                l_window.Skip(l_window.ReadLength());
        }
    }
}

const SequentialStateFile::Run* SequentialStateFile::RunOf(qint32 i_number) const
{
    if (i_number < 1 || i_number > m_itemCount)
        return nullptr;
    // The last run that starts at or before the number holds it; an empty run never does, for the run
    // after it starts at the same number.
    const auto l_after =
        std::upper_bound(m_runs.begin(), m_runs.end(), i_number,
                         [](qint32 i_value, const Run& i_run) { return i_value < i_run.first; });
    return &*(l_after - 1);
}

bool SequentialStateFile::CheckPairs()
{
    FileWindow& l_window = *mp_window;
    m_pairCount = l_window.ReadCount(8);
    std::pair<qint32, qint32> l_previous;
    std::pair<Type*, Type*> l_lastTypes{nullptr, nullptr};
    for (qint64 l_p = 0; l_p < m_pairCount; ++l_p)
    {
        const char* lp_pair = l_window.Peek(8);
        const std::pair<qint32, qint32> l_pair(IntAt(lp_pair), IntAt(lp_pair + 4));
        l_window.Skip(8);
        if (l_p > 0 && !(l_previous < l_pair))
            return false; // out of order or repeated: the general loader's file
        l_previous = l_pair;
        const Run* lp_first = RunOf(l_pair.first);
        const Run* lp_second = RunOf(l_pair.second);
        if (!lp_first || !lp_second || !lp_first->type || !lp_second->type)
            continue;
        const std::pair<Type*, Type*> l_types(lp_first->type, lp_second->type);
        if (l_types == l_lastTypes)
            continue;
        l_lastTypes = l_types;
        if (m_related.count(l_types))
            continue;
        const bool l_related = lp_first->type->Relations().count(lp_second->type) > 0;
        m_related[l_types] = l_related;
        if (!l_related)
            m_unrelated.push_back(l_types);
    }
    return true;
}

void SequentialStateFile::LogSkipped() const
{
    for (const std::string& l_name : m_unknownNames)
        LogLine(2, QStringLiteral("Skipping stored items of the unknown type %1").arg(TypeNameText(l_name)));
    if (m_unknownTypes > s_unknownTypesLogged)
        LogLine(2, QStringLiteral("Skipped %1 more stored types that are unknown")
                       .arg(m_unknownTypes - s_unknownTypesLogged));
    for (const auto& l_pair : m_unrelated)
        LogLine(2, QStringLiteral("Skipping stored connections between %1 and %2, which are not related")
                       .arg(TypeNameText(l_pair.first->Name()), TypeNameText(l_pair.second->Name())));
}

void SequentialStateFile::Apply(const QString& i_path,
                                const std::vector<std::pair<Type*, Type*>>& i_reservedAlongside)
{
    LogSkipped();
    // Handlers that run while items arrive may remove some of them; the open walk keeps those in memory as
    // dead ends until the last connection has been made, so no reference kept here dangles.
    StoreWalk l_walk;
    std::map<Type*, size_t> l_counts;
    for (const Run& l_run : m_runs)
        if (l_run.type)
            l_counts[l_run.type] += size_t(l_run.count);
    for (const auto& l_count : l_counts)
        l_count.first->ReserveItems(l_count.first->ItemCount() + l_count.second);
    for (const auto& l_pair : i_reservedAlongside)
    {
        const auto l_loaded = l_counts.find(l_pair.second);
        if (l_loaded != l_counts.end())
            l_pair.first->ReserveItems(l_pair.first->ItemCount() + l_loaded->second);
    }

    // Reference 0 is "none", as in the value index: no item lies at the arena's very start.
    m_items.reset(new uint32_t[size_t(m_itemCount) + 1]);
    m_items[0] = 0;
    try
    {
        FileWindow& l_window = *mp_window;
        l_window.Restart();
        if (l_window.ReadCount(s_minimumTypeRecord) != qint64(m_runs.size()))
            throw DataLoadFailure();
        for (const Run& l_run : m_runs)
        {
            ReadTypeRecord(l_run);
            CreateRun(l_run);
        }
        if (l_window.ReadCount(8) != m_pairCount)
            throw DataLoadFailure();
        ConnectPairs();
    }
    catch (DataLoadFailure&)
    {
        LogLine(1,
                QStringLiteral("Configuration data in %1 changed while it was read; loaded what came before "
                               "the change")
                    .arg(i_path));
    }
}

// The second reading of a type record's head must find what the first one found.
void SequentialStateFile::ReadTypeRecord(const Run& i_run)
{
    FileWindow& l_window = *mp_window;
    const qint32 l_nameLength = l_window.ReadLength();
    const char* lp_name = l_window.Peek(l_nameLength);
    const bool l_sameName =
        !i_run.type || (i_run.type->Name().size() == size_t(l_nameLength) &&
                        std::memcmp(i_run.type->Name().data(), lp_name, size_t(l_nameLength)) == 0);
    l_window.Skip(l_nameLength);
    if (!l_sameName || l_window.ReadBool() != i_run.isNull ||
        l_window.ReadCount(i_run.isNull ? 4 : 8) != qint64(i_run.count))
        throw DataLoadFailure();
}

void SequentialStateFile::CreateRun(const Run& i_run)
{
    FileWindow& l_window = *mp_window;
    uint32_t* lp_refs = m_items.get() + i_run.first;
    if (!i_run.type || i_run.isNull)
    {
        for (qint32 l_i = 0; l_i < i_run.count; ++l_i)
        {
            if (l_window.ReadInt() != i_run.first + l_i)
                throw DataLoadFailure();
            if (!i_run.type)
                l_window.Skip(i_run.isNull ? 0 : l_window.ReadLength());
            lp_refs[l_i] = i_run.type ? Ref(i_run.type->NewItem()) : 0;
        }
        return;
    }
    // Each value's hash is taken a few records ahead of its lookup, and its slot asked for then, so that
    // the lookups do not wait on memory one after another. A ring holds the values in between.
    constexpr qint32 l_ahead = 16;
    std::string l_values[l_ahead];
    uint64_t l_hashes[l_ahead];
    qint32 l_asked = 0;
    const auto l_ask = [&]
    {
        const qint32 l_slot = l_asked % l_ahead;
        if (l_window.ReadInt() != i_run.first + l_asked)
            throw DataLoadFailure();
        const qint32 l_length = l_window.ReadLength();
        l_values[l_slot].assign(l_window.Peek(l_length), size_t(l_length));
        l_window.Skip(l_length);
        l_hashes[l_slot] = ValueIndex::Hash(l_values[l_slot].data(), l_values[l_slot].size());
        i_run.type->PrefetchHash(l_hashes[l_slot]);
        if (i_run.type->loadAhead)
            i_run.type->loadAhead(l_values[l_slot].data(), l_values[l_slot].size());
        ++l_asked;
    };
    while (l_asked < i_run.count && l_asked < l_ahead)
        l_ask();
    for (qint32 l_i = 0; l_i < i_run.count; ++l_i)
    {
        const qint32 l_slot = l_i % l_ahead;
        lp_refs[l_i] = Ref(i_run.type->NewItemHashed(l_values[l_slot], l_hashes[l_slot]));
        if (l_asked < i_run.count)
            l_ask();
    }
}

void SequentialStateFile::ConnectPairs()
{
    FileWindow& l_window = *mp_window;
    // Both items of a pair are asked for a few pairs ahead of their connection, which reads them.
    constexpr qint64 l_ahead = 8;
    std::pair<uint32_t, uint32_t> l_refs[l_ahead];
    qint64 l_asked = 0;
    const auto l_ask = [&]
    {
        const char* lp_pair = l_window.Peek(8);
        const qint32 l_first = IntAt(lp_pair);
        const qint32 l_second = IntAt(lp_pair + 4);
        l_window.Skip(8);
        auto& l_slot = l_refs[l_asked % l_ahead];
        ++l_asked;
        // An index the file never gave is no item.
        l_slot.first = l_first >= 1 && l_first <= m_itemCount ? m_items[size_t(l_first)] : 0;
        l_slot.second = l_second >= 1 && l_second <= m_itemCount ? m_items[size_t(l_second)] : 0;
        for (uint32_t l_ref : {l_slot.first, l_slot.second})
            if (l_ref != 0)
            {
                const char* lp_item = static_cast<const char*>(StoreArena::AtRef(l_ref));
                __builtin_prefetch(lp_item);
                __builtin_prefetch(lp_item + sizeof(Item) - 1);
            }
    };
    while (l_asked < m_pairCount && l_asked < l_ahead)
        l_ask();
    std::pair<Type*, Type*> l_lastTypes{nullptr, nullptr};
    bool l_lastRelated = false;
    for (qint64 l_p = 0; l_p < m_pairCount; ++l_p)
    {
        const std::pair<uint32_t, uint32_t> l_pair = l_refs[l_p % l_ahead];
        if (l_asked < m_pairCount)
            l_ask();
        // An item of an unknown type, one a handler removed as it arrived, or two stored items that became
        // one (equal values): an item is never its own partner.
        if (l_pair.first == 0 || l_pair.second == 0 || l_pair.first == l_pair.second)
            continue;
        const ItemPtr l_first(static_cast<Item*>(StoreArena::AtRef(l_pair.first)));
        const ItemPtr l_second(static_cast<Item*>(StoreArena::AtRef(l_pair.second)));
        const std::pair<Type*, Type*> l_types(l_first->GetType(), l_second->GetType());
        if (l_types != l_lastTypes)
        {
            l_lastTypes = l_types;
            l_lastRelated = l_types.first->Relations().count(l_types.second) > 0;
        }
        if (l_lastRelated)
            l_first += l_second;
    }
}
