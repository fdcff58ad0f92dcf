#include "store/DataMoment.h"

#include "store/Item.h"
#include "store/ItemPtr.h"
#include "store/Type.h"

#include <algorithm>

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
        l_count += l_records.made.size() + l_records.removed.size() + l_records.pairs.size() +
                   l_records.lostPartners.size();
    return l_count;
}

namespace
{
template <class Container> void EraseSome(Container& io_container, size_t& io_units)
{
    for (; io_units > 0 && !io_container.empty(); --io_units)
        io_container.erase(io_container.begin());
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
        if (l_records.made.empty() && l_records.removed.empty() && l_records.pairs.empty() &&
            l_records.lostPartners.empty())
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

void DataMoment::Removing(Item* ip_item)
{
    // An item made since is not there at the moment, whatever became of it; its slot is not handed out
    // again while the moment is open, so the address names no other item.
    if (!m_made.count(ip_item))
        m_removed.insert(ip_item);
}

void DataMoment::Pair(Item* ip_a, Item* ip_b, bool i_connectedBefore)
{
    // Only the first change tells how the pair was at the moment.
    if (!m_pairs.emplace(std::make_pair(ip_a, ip_b), i_connectedBefore).second)
        return;
    m_pairs.emplace(std::make_pair(ip_b, ip_a), i_connectedBefore);
    if (!i_connectedBefore)
        return;
    m_lostPartners[ip_a].push_back(ip_b);
    m_lostPartners[ip_b].push_back(ip_a);
}

void DataMoment::Partners(Item* ip_item, std::vector<Item*>& o_partners) const
{
    o_partners.clear();
    for (const auto& l_group : ip_item->Connections())
        for (const ItemPtr& l_partner : l_group.Partners())
        {
            const auto l_changed = m_pairs.find(std::make_pair(ip_item, l_partner.Get()));
            if (l_changed == m_pairs.end() || l_changed->second)
                o_partners.push_back(l_partner.Get());
        }
    const auto l_lost = m_lostPartners.find(ip_item);
    if (l_lost == m_lostPartners.end())
        return;
    // A partner disconnected and connected again is listed above already.
    const ItemPtr l_item(ip_item);
    for (Item* lp_partner : l_lost->second)
        if (!l_item.IsConnected(ItemPtr(lp_partner)))
            o_partners.push_back(lp_partner);
}
