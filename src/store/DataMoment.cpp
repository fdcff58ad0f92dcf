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
    auto& l_moments = OpenMoments();
    l_moments.erase(std::find(l_moments.begin(), l_moments.end(), this));
    --s_openCount;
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
