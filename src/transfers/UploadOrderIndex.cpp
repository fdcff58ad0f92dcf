#include "transfers/UploadOrderIndex.h"

#include "store/Data.h"
#include "store/Item.h"
#include "store/Type.h"
#include "store/TypeHandles.h"
#include "transfers/TransferTypes.h"

#include <algorithm>
#include <tuple>

bool UploadOrderIndex::Rank::operator<(const Rank& i_other) const
{
    // The higher standing sorts first, so the lowest standing's largest holder is last.
    if (!(standing == i_other.standing))
        return i_other.standing < standing;
    return std::tie(count, newest, name) < std::tie(i_other.count, i_other.newest, i_other.name);
}

namespace
{
// What a user's standing is read from, for every entry the queue numbers.
struct StandingTypes
{
    Type* inUserList;
    Type* userListGroup;
    Type* groupDownloadPriority;
    Type* isPrivileged;
};

const TypeHandle<StandingTypes> c_standingTypeNames[] = {
    {&StandingTypes::inUserList, "in_user_list"},
    {&StandingTypes::userListGroup, "user_list_group"},
    {&StandingTypes::groupDownloadPriority, "group_download_priority"},
    {&StandingTypes::isPrivileged, "is_privileged"},
};

const StandingTypes& Standings()
{
    return HandlesOnFirstUse(c_standingTypeNames);
}
} // namespace

int UploadOrderIndex::GroupPriorityOf(const ItemPtr& i_user)
{
    if (i_user.IsNull())
        return 0;
    const ItemPtr l_listed = PartnerOf(i_user, Standings().inUserList);
    if (l_listed.IsNull())
        return 0;
    int l_priority = 0;
    ItemSet l_groups;
    l_listed.GetItems(Standings().userListGroup, l_groups);
    for (const ItemPtr& l_group : l_groups)
    {
        const ItemPtr l_value = PartnerOf(l_group, Standings().groupDownloadPriority);
        if (l_value.IsNotNull())
            l_priority = std::max(l_priority, l_value.AsInt());
    }
    return l_priority;
}

UploadOrderIndex::Standing UploadOrderIndex::StandingOf(const ItemPtr& i_user)
{
    Standing l_standing;
    l_standing.priority = GroupPriorityOf(i_user);
    l_standing.privileged = i_user.IsNotNull() && i_user.IsConnected(Standings().isPrivileged);
    return l_standing;
}

UploadOrderIndex::UploadOrderIndex()
{
    mp_entryType = transferTypes.uploadEntry;
    for (const char* lp_part :
         {"effective_upload_order", "upload_entry_status", "user", "upload_order", "filename_as_requested"})
        m_watchedParts.insert(d.GetType(lp_part));
    // The types' own events, not pair handlers: they run before every pair handler and path trigger, so a
    // handler that starts uploads when a user comes online already finds the user's entries here.
    for (Event<ConnectionInfo>* lp_event : {&mp_entryType->connected, &mp_entryType->disconnected})
        lp_event->Add(AddHandler(
            new EventHandler<UploadOrderIndex, ConnectionInfo>(this, &UploadOrderIndex::OnEntryChanged)));
    Type* lp_online = transferTypes.isOnline;
    for (Event<ConnectionInfo>* lp_event : {&lp_online->connected, &lp_online->disconnected})
        lp_event->Add(AddHandler(
            new EventHandler<UploadOrderIndex, ConnectionInfo>(this, &UploadOrderIndex::OnPresenceChanged)));
    // Whatever moves a user's standing: privilege, a place in the user list, its groups, a group's priority.
    for (const char* lp_part : {"is_privileged", "in_user_list", "user_list_group", "group_download_priority"})
    {
        Type* lp_type = d.HasType(lp_part);
        if (!lp_type)
            continue;
        for (Event<ConnectionInfo>* lp_event : {&lp_type->connected, &lp_type->disconnected})
            lp_event->Add(AddHandler(
                new EventHandler<UploadOrderIndex, ConnectionInfo>(this, &UploadOrderIndex::OnStandingChanged)));
    }
    mp_entryType->itemRemoved.Add(
        AddHandler(new EventHandler<UploadOrderIndex, ItemPtr>(this, &UploadOrderIndex::OnEntryRemoved)));
    mp_entryType->ForEachItem(
        [this](const ItemPtr& i_entry)
        {
            const ItemPtr l_number = PartnerOf(i_entry, transferTypes.effectiveUploadOrder);
            if (l_number.IsNotNull())
                m_places.Set(i_entry.Get(), KeyOf(i_entry), l_number.AsInt64());
            Refresh(i_entry);
        });
}

ItemPtr UploadOrderIndex::Last() const
{
    Item* lp_last = m_places.Last();
    return lp_last ? ItemPtr(lp_last) : ItemPtr();
}

bool UploadOrderIndex::NumberOf(const ItemPtr& i_entry, long long& o_number) const
{
    return i_entry.IsNotNull() && m_places.NumberOf(i_entry.Get(), o_number);
}

UploadPlaces::Key UploadOrderIndex::KeyOf(const ItemPtr& i_entry)
{
    UploadPlaces::Key l_key;
    const ItemPtr l_user = PartnerOf(i_entry, transferTypes.user);
    l_key.arrival = PartnerOf(i_entry, transferTypes.uploadOrder).AsInt64();
    l_key.user = l_user.AsStdString();
    l_key.path = PartnerOf(i_entry, transferTypes.filenameAsRequested).AsStdString();
    const auto l_sequence = m_sequences.try_emplace(i_entry.Get(), m_nextSequence);
    if (l_sequence.second)
        ++m_nextSequence;
    l_key.sequence = l_sequence.first->second;
    l_key.standing = StandingOf(l_user);
    return l_key;
}

void UploadOrderIndex::Store(const ItemPtr& i_entry, long long i_number)
{
    m_storing = true;
    i_entry += transferTypes.effectiveUploadOrder->GetItem(Value(i_number));
    m_storing = false;
}

void UploadOrderIndex::SetNumber(const ItemPtr& i_entry, long long i_number)
{
    m_places.Set(i_entry.Get(), KeyOf(i_entry), i_number);
    Store(i_entry, i_number);
    Refresh(i_entry);
}

void UploadOrderIndex::NumberAhead(const ItemPtr& i_entry)
{
    m_places.InsertAndRenumber(i_entry.Get(), KeyOf(i_entry));
    // Only the new entry's number is written: the others' stay in the index, since writing each of them
    // made one request cost the whole queue.
    long long l_number = 0;
    m_places.NumberOf(i_entry.Get(), l_number);
    Store(i_entry, l_number);
    Refresh(i_entry);
}

std::vector<ItemPtr> UploadOrderIndex::Waiting() const
{
    std::vector<std::pair<size_t, Item*>> l_placed;
    l_placed.reserve(m_waiting.size());
    for (const auto& l_waiting : m_waiting)
        l_placed.emplace_back(m_places.Position(l_waiting.first), l_waiting.first);
    std::sort(l_placed.begin(), l_placed.end());
    std::vector<ItemPtr> l_entries;
    l_entries.reserve(l_placed.size());
    for (const auto& l_entry : l_placed)
        l_entries.emplace_back(l_entry.second);
    return l_entries;
}

bool UploadOrderIndex::NumberWaitingAtOnce()
{
    if (m_waiting.empty() || m_idle.size() >= m_waiting.size())
        return false;
    // The order is always sorted by number and then key, so numbering the waiting ones from 0 keeps their
    // order among themselves, and each other entry goes where its own number sorts among theirs: the order a
    // walk setting each number in turn leaves behind.
    m_places.RenumberAllBut(std::vector<const Item*>(m_idle.begin(), m_idle.end()), 0);
    return true;
}

ItemPtr UploadOrderIndex::NextWaiting(size_t& io_position) const
{
    for (Item* lp_entry = m_places.At(io_position + 1); lp_entry; lp_entry = m_places.At(io_position + 1))
    {
        ++io_position;
        if (m_waiting.count(lp_entry))
            return ItemPtr(lp_entry);
    }
    return ItemPtr();
}

size_t UploadOrderIndex::WaitingCountOf(const ItemPtr& i_user) const
{
    const auto l_found = m_waitingOf.find(i_user.Get());
    return l_found == m_waitingOf.end() ? 0 : l_found->second;
}

void UploadOrderIndex::Wait(Item* ip_entry, Item* ip_user)
{
    const auto l_found = m_waiting.find(ip_entry);
    if (l_found != m_waiting.end() && l_found->second == ip_user)
        return;
    Unwait(ip_entry);
    m_waiting.emplace(ip_entry, ip_user);
    ++m_waitingOf[ip_user];
}

void UploadOrderIndex::Unwait(Item* ip_entry)
{
    const auto l_found = m_waiting.find(ip_entry);
    if (l_found == m_waiting.end())
        return;
    const auto l_count = m_waitingOf.find(l_found->second);
    if (--l_count->second == 0)
        m_waitingOf.erase(l_count);
    m_waiting.erase(l_found);
}

size_t UploadOrderIndex::PositionOf(const ItemPtr& i_entry) const
{
    return i_entry.IsNull() ? 0 : m_places.Position(i_entry.Get());
}

size_t UploadOrderIndex::QueuedCountOf(const ItemPtr& i_user) const
{
    const auto l_found = m_holders.find(i_user.Get());
    return l_found == m_holders.end() ? 0 : l_found->second.entries.size();
}

ItemPtr UploadOrderIndex::NextToGiveWay(size_t& o_count, Standing& o_standing) const
{
    o_count = 0;
    o_standing = Standing();
    if (m_ranks.empty())
        return ItemPtr();
    const Rank& l_largest = *m_ranks.rbegin();
    o_count = l_largest.count;
    o_standing = l_largest.standing;
    return ItemPtr(m_holders.at(l_largest.user).entries.rbegin()->second);
}

void UploadOrderIndex::Rerank(Item* ip_user, Holder& io_holder)
{
    ++m_reranks;
    if (io_holder.rank != m_ranks.end())
        m_ranks.erase(io_holder.rank);
    io_holder.rank = m_ranks.end();
    if (io_holder.entries.empty())
    {
        m_holders.erase(ip_user);
        return;
    }
    Rank l_rank;
    l_rank.standing = StandingOf(ItemPtr(ip_user));
    l_rank.count = io_holder.entries.size();
    l_rank.newest = io_holder.entries.rbegin()->first;
    l_rank.name = ItemPtr(ip_user).AsStdString();
    l_rank.user = ip_user;
    io_holder.rank = m_ranks.insert(std::move(l_rank)).first;
}

void UploadOrderIndex::Hold(Item* ip_entry, const ItemPtr& i_user, long long i_arrival)
{
    QueuedPlace l_place;
    if (i_user.IsNotNull())
    {
        l_place.user = i_user.Get();
        auto l_holder = m_holders.try_emplace(l_place.user).first;
        if (l_holder->second.entries.empty())
            l_holder->second.rank = m_ranks.end();
        l_place.at = l_holder->second.entries.emplace(i_arrival, ip_entry);
        Rerank(l_place.user, l_holder->second);
    }
    m_queued.emplace(ip_entry, l_place);
}

void UploadOrderIndex::Release(Item* ip_entry)
{
    const auto l_found = m_queued.find(ip_entry);
    if (l_found == m_queued.end())
        return;
    if (Item* lp_user = l_found->second.user)
    {
        Holder& l_holder = m_holders.at(lp_user);
        l_holder.entries.erase(l_found->second.at);
        Rerank(lp_user, l_holder);
    }
    m_queued.erase(l_found);
}

void UploadOrderIndex::Forget(Item* ip_entry)
{
    Release(ip_entry);
    m_places.Remove(ip_entry);
    Unwait(ip_entry);
    m_idle.erase(ip_entry);
    m_sequences.erase(ip_entry);
}

bool UploadOrderIndex::HoldsAs(Item* ip_entry, bool i_queued, const ItemPtr& i_user, long long i_arrival) const
{
    const auto l_found = m_queued.find(ip_entry);
    if (l_found == m_queued.end())
        return !i_queued;
    if (!i_queued || l_found->second.user != i_user.Get())
        return false;
    // An entry without a user is held by nobody, so its arrival places it nowhere.
    return !l_found->second.user || l_found->second.at->first == i_arrival;
}

void UploadOrderIndex::Refresh(const ItemPtr& i_entry)
{
    Item* lp_entry = i_entry.Get();
    if (!lp_entry->IsAlive())
    {
        Forget(lp_entry);
        return;
    }

    const ItemPtr l_status = PartnerOf(i_entry, transferTypes.uploadEntryStatus);
    const bool l_queued = l_status.IsNotNull() && l_status.AsStdString() == "queued";
    const ItemPtr l_user = PartnerOf(i_entry, transferTypes.user);
    const long long l_arrival = PartnerOf(i_entry, transferTypes.uploadOrder).AsInt64();
    // A holder is ranked again only when what it holds changes: a renumbering of the whole queue changes
    // every entry's number and no one's holding, and ranking each holder again per entry made it cost a
    // set's work per entry on top of the store's.
    if (!HoldsAs(lp_entry, l_queued, l_user, l_arrival))
    {
        Release(lp_entry);
        if (l_queued)
            Hold(lp_entry, l_user, l_arrival);
    }
    const bool l_numbered = m_places.Has(lp_entry);
    if (l_queued && l_user.IsNotNull() && l_user.IsConnected(transferTypes.isOnline) && l_numbered)
        Wait(lp_entry, l_user.Get());
    else
        Unwait(lp_entry);
    if (l_numbered && !m_waiting.count(lp_entry))
        m_idle.insert(lp_entry);
    else
        m_idle.erase(lp_entry);
}

void UploadOrderIndex::OnEntryChanged(ConnectionInfo i_info)
{
    Type* lp_type = i_info.second.GetType();
    if (!m_watchedParts.count(lp_type))
        return;
    const ItemPtr l_entry = i_info.first;
    if (lp_type == transferTypes.effectiveUploadOrder && !m_storing && l_entry->IsAlive())
    {
        // A number written from elsewhere is taken as it is; one taken away leaves the entry unnumbered.
        const ItemPtr l_number = PartnerOf(l_entry, transferTypes.effectiveUploadOrder);
        if (l_number.IsNull())
            m_places.Remove(l_entry.Get());
        else
            m_places.Set(l_entry.Get(), KeyOf(l_entry), l_number.AsInt64());
    }
    else if (lp_type != transferTypes.uploadEntryStatus && lp_type != transferTypes.effectiveUploadOrder &&
             l_entry->IsAlive())
    {
        // The user, the arrival or the path break ties between equal numbers.
        long long l_number = 0;
        if (m_places.NumberOf(l_entry.Get(), l_number))
            m_places.Set(l_entry.Get(), KeyOf(l_entry), l_number);
    }
    Refresh(l_entry);
}

void UploadOrderIndex::OnPresenceChanged(ConnectionInfo i_info)
{
    ItemSet l_entries;
    i_info.second.GetItems("upload_entry", l_entries);
    for (const ItemPtr& l_entry : l_entries)
        Refresh(l_entry);
}

void UploadOrderIndex::Restand(const ItemPtr& i_user)
{
    if (i_user.IsNull())
        return;
    const auto l_found = m_holders.find(i_user.Get());
    if (l_found != m_holders.end())
        Rerank(l_found->first, l_found->second);
    const Standing l_standing = StandingOf(i_user);
    for (const ItemPtr& l_entry : i_user.GetItems("upload_entry"))
        m_places.Restand(l_entry.Get(), l_standing);
}

void UploadOrderIndex::RestandListed(const ItemPtr& i_listed)
{
    for (const ItemPtr& l_user : i_listed.GetItems("user"))
        Restand(l_user);
}

void UploadOrderIndex::OnStandingChanged(ConnectionInfo i_info)
{
    // The event's own item first, the item it joins or leaves second; each side is resolved to the users
    // it reaches, of whom only the holders are ranked again.
    for (const ItemPtr& l_side : {i_info.first, i_info.second})
    {
        if (l_side.IsNull())
            continue;
        const std::string l_type = l_side.GetType()->Name();
        if (l_type == "user")
            Restand(l_side);
        else if (l_type == "in_user_list")
            RestandListed(l_side);
        else if (l_type == "user_list_group")
            for (const ItemPtr& l_listed : l_side.GetItems("in_user_list"))
                RestandListed(l_listed);
    }
}

void UploadOrderIndex::OnEntryRemoved(ItemPtr i_entry)
{
    Forget(i_entry.Get());
}
