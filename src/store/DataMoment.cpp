#include "store/DataMoment.h"

#include "store/Item.h"
#include "store/ItemPtr.h"
#include "store/Type.h"

#include <algorithm>
#include <limits>

namespace
{
// Open moments, oldest first; one save at a time makes this one or none.
std::vector<DataMoment*>& OpenMoments()
{
    static std::vector<DataMoment*> s_moments;
    return s_moments;
}
} // namespace

DataMoment::DataMoment()
{
    OpenMoments().push_back(this);
    ++s_openCount;
}

DataMoment::~DataMoment()
{
    if (!m_closed)
        Unregister();
}

void DataMoment::Unregister()
{
    auto& l_moments = OpenMoments();
    l_moments.erase(std::find(l_moments.begin(), l_moments.end(), this));
    --s_openCount;
}

void DataMoment::CloseInto(MomentLeftovers& io_leftovers)
{
    if (m_closed)
        return;
    m_closed = true;
    Unregister();
    // Moving the containers moves their roots only: their nodes are freed by the leftovers, a few at a time.
    MomentLeftovers::Records& l_records = io_leftovers.m_records.emplace_back();
    l_records.made = std::move(m_made);
    l_records.removed = std::move(m_removed);
    l_records.pairs = std::move(m_pairs);
    l_records.lostPartners = std::move(m_lostPartners);
    // The moment was the walk that kept removed items readable; with it closed nothing reads them.
    m_walk.CloseKeeping(io_leftovers.m_releases);
}

size_t MomentLeftovers::Count() const
{
    size_t l_count = m_releases.Count();
    for (const Records& l_records : m_records)
        l_count += l_records.made.Size() + l_records.removed.Size() + l_records.pairs.Size() +
                   l_records.lostPartners.Size();
    return l_count;
}

namespace
{
template <class Container> void EraseSome(Container& io_container, size_t& io_units)
{
    for (; io_units > 0 && !io_container.Empty(); --io_units)
        io_container.EraseOne();
}
} // namespace

bool MomentLeftovers::FreeSome(size_t i_units)
{
    size_t l_units = i_units;
    while (l_units > 0 && !m_records.empty())
    {
        Records& l_records = m_records.front();
        EraseSome(l_records.made, l_units);
        EraseSome(l_records.removed, l_units);
        EraseSome(l_records.pairs, l_units);
        EraseSome(l_records.lostPartners, l_units);
        if (l_records.made.Empty() && l_records.removed.Empty() && l_records.pairs.Empty() &&
            l_records.lostPartners.Empty())
            m_records.pop_front();
    }
    l_units -= m_releases.ReleaseSome(l_units);
    return Count() > 0;
}

void DataMoment::NoteMadeInAll(Item* ip_item)
{
    for (DataMoment* lp_moment : OpenMoments())
        lp_moment->Made(ip_item);
}

void DataMoment::NoteRemovingInAll(Item* ip_item)
{
    for (DataMoment* lp_moment : OpenMoments())
        lp_moment->Removing(ip_item);
}

void DataMoment::NotePair(Item* ip_a, Item* ip_b, bool i_connectedBefore)
{
    for (DataMoment* lp_moment : OpenMoments())
        lp_moment->Pair(ip_a, ip_b, i_connectedBefore);
}

namespace
{
// Counts what one change moved across the records' tables as they grew.
class MovedByChange
{
public:
    explicit MovedByChange(size_t& io_most) : m_most(io_most) {}
    void Before(size_t i_moved) { m_moved -= i_moved; }
    void After(size_t i_moved) { m_moved += i_moved; }
    ~MovedByChange() { m_most = std::max(m_most, m_moved); }

private:
    size_t& m_most;
    size_t m_moved = 0;
};
} // namespace

void DataMoment::Made(Item* ip_item)
{
    MovedByChange l_moved(m_mostMovedByOneChange);
    l_moved.Before(m_made.MovedCount());
    m_made.Emplace(ip_item);
    l_moved.After(m_made.MovedCount());
}

void DataMoment::Removing(Item* ip_item)
{
    // An item made since is not there at the moment, whatever became of it; its slot is not handed out
    // again while the moment is open, so the address names no other item.
    if (m_made.Contains(ip_item))
        return;
    MovedByChange l_moved(m_mostMovedByOneChange);
    l_moved.Before(m_removed.MovedCount());
    m_removed.Emplace(ip_item);
    l_moved.After(m_removed.MovedCount());
}

void DataMoment::Pair(Item* ip_a, Item* ip_b, bool i_connectedBefore)
{
    if (m_made.Contains(ip_a) || m_made.Contains(ip_b))
        return;
    MovedByChange l_moved(m_mostMovedByOneChange);
    l_moved.Before(m_pairs.MovedCount() + m_lostPartners.MovedCount());
    // Only the first change tells how the pair was at the moment.
    if (m_pairs.Emplace(std::make_pair(ip_a, ip_b), i_connectedBefore).second)
    {
        m_pairs.Emplace(std::make_pair(ip_b, ip_a), i_connectedBefore);
        if (i_connectedBefore)
        {
            m_lostPartners.Emplace(ip_a, std::vector<Item*>()).first->second.push_back(ip_b);
            m_lostPartners.Emplace(ip_b, std::vector<Item*>()).first->second.push_back(ip_a);
        }
    }
    l_moved.After(m_pairs.MovedCount() + m_lostPartners.MovedCount());
}

void DataMoment::Partners(Item* ip_item, std::vector<Item*>& o_partners) const
{
    o_partners.clear();
    PartnerWalk l_walk;
    SomePartners(ip_item, l_walk, std::numeric_limits<size_t>::max(), o_partners);
}

bool DataMoment::SomePartners(Item* ip_item, PartnerWalk& io_walk, size_t i_most,
                              std::vector<Item*>& o_partners) const
{
    // A partner now whose pair has changed since the moment is left to the lost ones: if it was a partner at
    // the moment the pair's first change put it there, and it stays there whatever becomes of the pair. So
    // each partner at the moment is given once by a walk that runs through in one call, and a pair that
    // changes between calls, after the walk passed its partner now, gives it again among the lost.
    size_t l_looked = 0;
    if (!io_walk.inLost)
    {
        const bool l_through = io_walk.now.WalkFrom(
            ip_item, [](const ConnectionTable::Group&) { return true; },
            [&](Item* ip_partner)
            {
                ++s_partnersLooked;
                if (!m_made.Contains(ip_partner) && !m_pairs.Find(std::make_pair(ip_item, ip_partner)))
                    o_partners.push_back(ip_partner);
                return ++l_looked < i_most;
            });
        if (!l_through)
            return true;
        io_walk.inLost = true;
        io_walk.lost = 0;
    }
    const auto* lp_lost = m_lostPartners.Find(ip_item);
    // The list only grows while the moment is open: a place in it stays where it was.
    const size_t l_count = lp_lost ? lp_lost->second.size() : 0;
    for (; io_walk.lost < l_count; ++io_walk.lost)
    {
        if (l_looked++ == i_most)
            return true;
        ++s_partnersLooked;
        o_partners.push_back(lp_lost->second[io_walk.lost]);
    }
    io_walk = PartnerWalk();
    return false;
}
