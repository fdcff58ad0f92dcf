#include "store/SequentialStateFile.h"

#include "store/DataSaver.h"
#include "store/GeneralFunctions.h"
#include "store/StateFileReading.h"
#include "store/StoreArena.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

using StateFileFormat::c_minimumTypeRecord;
using StateFileFormat::IntAt;

namespace
{

uint32_t Ref(const ItemPtr& i_item)
{
    return i_item.IsNull() ? 0 : StoreArena::RefOf(i_item.Get());
}

} // namespace

// What a load did to the items that were there before it (the defaults), so that a load stopped half way
// leaves the store as it found them. Items the load made are known by number and removed; a connection it
// made between two items that were there is noted as it is made; and a connection it broke (a loaded value
// taking a One end's place) is noted here, from the store's disconnection notice, which is rare during a
// load, so watching it costs the load next to nothing.
class LoadUndo : public DataHandler
{
public:
    LoadUndo()
    {
        d.disconnected.insert(AddHandler(new Watch(m_broken)));
    }

    void NoteConnected(const ItemPtr& i_first, const ItemPtr& i_second) { m_made.emplace_back(i_first, i_second); }

    void Stop() { RemoveDataHandlers(); }

    // The caller keeps a store walk open from before the load, so a removed item's handle stays readable.
    void Undo(const uint32_t* ip_refs, const std::vector<bool>& i_created)
    {
        Stop();
        for (auto l_made = m_made.rbegin(); l_made != m_made.rend(); ++l_made)
            if (l_made->first->IsAlive() && l_made->second->IsAlive() && l_made->first.IsConnected(l_made->second))
                l_made->first -= l_made->second;
        for (size_t l_n = i_created.size(); l_n-- > 1;)
        {
            if (!i_created[l_n] || ip_refs[l_n] == 0)
                continue;
            ItemPtr l_item(static_cast<Item*>(StoreArena::AtRef(ip_refs[l_n])));
            if (l_item->IsAlive())
                l_item.Remove();
        }
        for (auto l_broken = m_broken.rbegin(); l_broken != m_broken.rend(); ++l_broken)
            if (l_broken->first->IsAlive() && l_broken->second->IsAlive() &&
                !l_broken->first.IsConnected(l_broken->second))
                l_broken->first += l_broken->second;
    }

private:
    typedef std::vector<std::pair<ItemPtr, ItemPtr>> Pairs;

    class Watch : public EventHandlerBase<ConnectionInfo>
    {
    public:
        explicit Watch(Pairs& io_broken) : m_broken(io_broken) {}
        void Handle(ConnectionInfo i_info) override { m_broken.emplace_back(i_info.first, i_info.second); }

    private:
        Pairs& m_broken;
    };

    Pairs m_made;
    Pairs m_broken;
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
    StateFileFormat::ReadTypeRecords(
        l_window, m_unknownTypes,
        [&](const StateFileFormat::TypeRecord& i_record)
        {
            m_runs.push_back({i_record.type, i_record.isNull, m_itemCount + 1, qint32(i_record.itemCount)});
            for (qint64 l_i = 0; l_i < i_record.itemCount; ++l_i)
            {
                if (m_itemCount == std::numeric_limits<qint32>::max() || l_window.ReadInt() != m_itemCount + 1)
                    throw DataLoadFailure(); // not numbered in sequence: the general loader's file
                ++m_itemCount;
                if (!i_record.isNull)
                    l_window.Skip(l_window.ReadLength());
            }
        });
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
        if (lp_first && lp_second && lp_first->type && lp_second->type)
            m_relatedTypes.AreRelated(lp_first->type, lp_second->type);
    }
    return true;
}

void SequentialStateFile::LogSkipped() const
{
    m_unknownTypes.Log();
    m_relatedTypes.LogUnrelated();
}

bool SequentialStateFile::Apply(const std::vector<std::pair<Type*, Type*>>& i_reservedAlongside)
{
    LogSkipped();
    // Handlers that run while items arrive may remove some of them; the open walk keeps those in memory as
    // dead ends until the last connection has been made, so no reference kept here dangles.
    StoreWalk l_walk;
    std::map<Type*, size_t> l_counts;
    for (const Run& l_run : m_runs)
        if (l_run.type)
            l_counts[l_run.type] += size_t(l_run.count);
    StateFileFormat::ReserveForLoad(l_counts, i_reservedAlongside);

    // Reference 0 is "none", as in the value index: no item lies at the arena's very start.
    m_items.reset(new uint32_t[size_t(m_itemCount) + 1]);
    m_items[0] = 0;
    m_created.assign(size_t(m_itemCount) + 1, false);
    LoadUndo l_undo;
    mp_undo = &l_undo;
    try
    {
        FileWindow& l_window = *mp_window;
        l_window.Restart();
        if (l_window.ReadCount(c_minimumTypeRecord) != qint64(m_runs.size()))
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
        // Half a file is no state to go on from, nor to save over the whole one later.
        mp_undo = nullptr;
        l_undo.Undo(m_items.get(), m_created);
        return false;
    }
    mp_undo = nullptr;
    l_undo.Stop();
    return true;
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
            m_created[size_t(i_run.first + l_i)] = i_run.type != nullptr;
        }
        return;
    }
    // The values wait in a ring beside their hashes until their items are made.
    StateFileFormat::ValueLookAhead l_lookAhead;
    std::string l_values[StateFileFormat::ValueLookAhead::c_ahead];
    StateFileFormat::ValueLookAhead::Run(
        size_t(i_run.count),
        [&](size_t i_n)
        {
            if (l_window.ReadInt() != i_run.first + qint32(i_n))
                throw DataLoadFailure();
            std::string& l_value = l_values[i_n % StateFileFormat::ValueLookAhead::c_ahead];
            const qint32 l_length = l_window.ReadLength();
            l_value.assign(l_window.Peek(l_length), size_t(l_length));
            l_window.Skip(l_length);
            l_lookAhead.Ask(i_run.type, i_n, l_value.data(), l_value.size());
        },
        [&](size_t i_n)
        {
            bool l_created = false;
            lp_refs[i_n] = Ref(i_run.type->NewItemHashed(l_values[i_n % StateFileFormat::ValueLookAhead::c_ahead],
                                                         l_lookAhead.Hash(i_n), &l_created));
            m_created[size_t(i_run.first) + i_n] = l_created;
        });
}

void SequentialStateFile::ConnectPairs()
{
    FileWindow& l_window = *mp_window;
    // Both items of a pair are asked for a few pairs ahead of their connection, which reads them.
    constexpr qint64 l_ahead = 8;
    struct Refs
    {
        uint32_t first;
        uint32_t second;
        bool bothOld; // neither item was made by this load
    };
    Refs l_refs[l_ahead];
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
        const bool l_firstKnown = l_first >= 1 && l_first <= m_itemCount;
        const bool l_secondKnown = l_second >= 1 && l_second <= m_itemCount;
        l_slot.first = l_firstKnown ? m_items[size_t(l_first)] : 0;
        l_slot.second = l_secondKnown ? m_items[size_t(l_second)] : 0;
        l_slot.bothOld = l_firstKnown && l_secondKnown && !m_created[size_t(l_first)] && !m_created[size_t(l_second)];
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
        const Refs l_pair = l_refs[l_p % l_ahead];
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
        if (!l_lastRelated)
            continue;
        if (l_pair.bothOld)
        {
            if (l_first.IsConnected(l_second))
                continue;
            mp_undo->NoteConnected(l_first, l_second);
        }
        l_first += l_second;
    }
}
