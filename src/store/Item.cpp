#include "store/Item.h"

#include "store/CollectionWatch.h"
#include "store/Data.h"
#include "store/DataMoment.h"
#include "store/TypeHandles.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <vector>

namespace
{
bool Contains(const ConnectionTable& i_connections, Type* ip_type, Item* ip_item)
{
    auto l_group = i_connections.find(ip_type);
    return l_group != i_connections.end() && l_group->Partners().count(ItemPtr(ip_item));
}

void Unlink(Item* ip_item, Type* ip_partnerType, Item* ip_partner, ConnectionTable& io_connections)
{
    (void)ip_item;
    auto l_group = io_connections.find(ip_partnerType);
    if (l_group == io_connections.end())
        return;
    l_group->Partners().erase(ItemPtr(ip_partner));
    if (l_group->Partners().empty())
        io_connections.erase(l_group);
}

// Strict decimal: an optional "-" and digits only, nothing else; anything else, or out of range, is 0.
bool ParseSigned(const std::string& i_text, long long i_min, long long i_max, long long& o_number)
{
    if (i_text.empty())
        return false;
    size_t l_pos = i_text[0] == '-' ? 1 : 0;
    if (l_pos == i_text.size())
        return false;
    for (size_t l_i = l_pos; l_i < i_text.size(); ++l_i)
        if (i_text[l_i] < '0' || i_text[l_i] > '9')
            return false;
    errno = 0;
    const long long l_number = std::strtoll(i_text.c_str(), nullptr, 10);
    if (errno == ERANGE || l_number < i_min || l_number > i_max)
        return false;
    o_number = l_number;
    return true;
}

bool ParseUnsigned(const std::string& i_text, unsigned long long i_max, unsigned long long& o_number)
{
    if (i_text.empty())
        return false;
    for (char l_char : i_text)
        if (l_char < '0' || l_char > '9')
            return false;
    errno = 0;
    const unsigned long long l_number = std::strtoull(i_text.c_str(), nullptr, 10);
    if (errno == ERANGE || l_number > i_max)
        return false;
    o_number = l_number;
    return true;
}
} // namespace

void Item::Remove()
{
    if (!IsAlive())
        return;
    StoreWalk l_walk;
    SetAlive(false);
    Type* lp_type = GetType();
    Data* lp_data = lp_type->mp_data;
    lp_data->NoteChange();
    DataMoment::NoteRemoving(this);
    lp_type->m_slabs.Unlist(this);
    if (!lp_type->m_isNull)
        lp_type->m_index.Erase(this, ValueIndex::Hash(m_value.Data(), m_value.Size()));

    // A handler that throws costs neither the other handlers their notice nor the store its consistency: the
    // item is disconnected and released all the same, and only then does the first exception go on to the
    // caller. Stopped halfway, the dead item would stay among its partners' connections for good.
    std::exception_ptr l_thrown;
    ItemPtr l_self(this);
    lp_type->itemRemoved.NotifyEach(l_self, l_thrown);
    lp_data->itemRemoved.NotifyEach(l_self, l_thrown);

    // The copy is flat: partner types in address order, partners in address order within each.
    std::vector<std::pair<Type*, Item*>> l_partners;
    for (auto& l_group : m_connections)
        for (const ItemPtr& l_partner : l_group.Partners())
            l_partners.emplace_back(l_group.PartnerType(), l_partner.Get());
    for (auto& l_partner : l_partners)
    {
        // A handler may have disconnected or removed this partner meanwhile; its removal already
        // disconnected it, and a second row would report a connection that no longer exists.
        if (!Contains(m_connections, l_partner.first, l_partner.second))
            continue;
        try
        {
            l_self.Disconnect(ItemPtr(l_partner.second));
        }
        catch (...)
        {
            KeepFirstThrown(l_thrown);
        }
    }
    StoreWalk::ReleaseItem(this);
    if (l_thrown)
        std::rethrow_exception(l_thrown);
}

ItemPtr ItemPtr::operator[](const std::string& i_typeName) const
{
    return HasItem(i_typeName);
}

ItemPtr ItemPtr::HasItem(const std::string& i_typeName) const
{
    if (!mp_item)
        return ItemPtr();
    Type* lp_type = mp_item->GetType()->mp_data->GetType(i_typeName);
    auto l_group = mp_item->m_connections.find(lp_type);
    if (l_group == mp_item->m_connections.end() || l_group->Partners().empty())
        return ItemPtr();
    return *l_group->Partners().begin();
}

ItemPtr ItemPtr::GetItem(const std::string& i_typeName) const
{
    return HasItem(i_typeName);
}

bool ItemPtr::IsConnected(const std::string& i_typeName) const
{
    // A null handle holds nothing, so it is connected to nothing.
    if (!mp_item)
        return false;
    return IsConnected(mp_item->GetType()->mp_data->GetType(i_typeName));
}

bool ItemPtr::IsConnected(Type* ip_type) const
{
    if (!mp_item)
        return false;
    auto l_group = mp_item->m_connections.find(ip_type);
    return l_group != mp_item->m_connections.end() && !l_group->Partners().empty();
}

bool ItemPtr::IsConnected(const ItemPtr& i_other) const
{
    if (!mp_item || !i_other.mp_item)
        return false;
    return Contains(mp_item->m_connections, i_other.mp_item->GetType(), i_other.mp_item);
}

bool ItemPtr::IsDisconnectedFromAll() const
{
    return mp_item->m_connections.empty();
}

ItemSet ItemPtr::GetItems(const std::string& i_typeName) const
{
    ItemSet l_items;
    if (!mp_item)
        return l_items;
    GetItems(i_typeName, l_items);
    return l_items;
}

void ItemPtr::GetItems(const std::string& i_typeName, ItemSet& o_items) const
{
    if (!mp_item)
    {
        o_items.clear();
        return;
    }
    GetItems(mp_item->GetType()->mp_data->GetType(i_typeName), o_items);
}

void ItemPtr::GetItems(Type* ip_type, ItemSet& o_items) const
{
    if (!mp_item)
    {
        o_items.clear();
        return;
    }
    Type* lp_type = ip_type;
    mp_item->GetType()->GetRelation(lp_type);
    auto l_group = mp_item->m_connections.find(lp_type);
    if (l_group != mp_item->m_connections.end())
    {
        o_items = l_group->Partners().ToSet();
        s_partnersRead += o_items.size();
    }
}

size_t ItemPtr::CountItems(Type* ip_type) const
{
    if (!mp_item)
        return 0;
    const auto l_group = mp_item->m_connections.find(ip_type);
    return l_group == mp_item->m_connections.end() ? 0 : l_group->Partners().size();
}

bool ItemPtr::GetItemsAfter(Type* ip_type, const ItemPtr& i_after, size_t i_count,
                            std::vector<ItemPtr>& io_items) const
{
    if (!mp_item)
        return true;
    const auto l_group = mp_item->m_connections.find(ip_type);
    if (l_group == mp_item->m_connections.end())
        return true;
    const PartnerGroup& l_partners = l_group->Partners();
    auto l_at = i_after.IsNull() ? l_partners.begin() : l_partners.UpperBound(i_after);
    const auto l_end = l_partners.end();
    for (; l_at != l_end && i_count > 0; ++l_at, --i_count)
    {
        io_items.push_back(*l_at);
        ++s_partnersRead;
    }
    return l_at == l_end;
}

Type* ItemPtr::GetType() const
{
    return mp_item->GetType();
}

ItemPtr ItemPtr::NewItem(const std::string& i_typeName) const
{
    return NewItem(mp_item->GetType()->mp_data->GetType(i_typeName));
}

ItemPtr ItemPtr::NewItem(Type* ip_type) const
{
    const ItemPtr l_self(mp_item);
    Type* lp_type = ip_type;
    const RelationInfo l_relation = l_self->GetType()->GetRelation(lp_type);
    if (!lp_type->IsNull())
        throw new NullTypeException;
    // An itemAdded handler may remove the new item again; then there is nothing to connect.
    auto l_connectTo = [&l_self](const ItemPtr& i_partner)
    { return i_partner.IsNull() ? i_partner : l_self.Connect(i_partner); };
    if (l_relation.otherEnd == 1)
        return l_connectTo(lp_type->NewItem());
    ItemPtr l_existing = PartnerOf(l_self, lp_type);
    if (l_existing.IsNotNull())
        return l_existing;
    if (l_relation.thisEnd == 1)
        return l_connectTo(lp_type->GetGlobalNullItem());
    return l_connectTo(lp_type->NewItem());
}

ItemPtr ItemPtr::Connect(const ItemPtr& i_otherRef) const
{
    // By value from here on: the argument may live in a group that this very operation changes.
    const ItemPtr i_other = i_otherRef;
    Item* lp_a = mp_item;
    Item* lp_b = i_other.mp_item;
    Type* lp_typeA = lp_a->GetType();
    Type* lp_typeB = lp_b->GetType();
    const RelationInfo l_relation = lp_typeA->GetRelation(lp_typeB);
    if (!lp_a->IsAlive() || !lp_b->IsAlive() || Contains(lp_a->m_connections, lp_typeB, lp_b))
        return i_other;

    // A collection under way between its slices is told of the connection once it is whole.
    if (!CollectionWatch::Watching())
        lp_typeA->mp_data->NoteChange();
    if (DataMoment::AnyOpen())
        DataMoment::NotePair(lp_a, lp_b, false);
    StoreWalk l_walk;
    // a's end: a One group gives up its old partner first, with the full disconnection.
    if (l_relation.otherEnd == 0)
    {
        for (;;)
        {
            auto l_group = lp_a->m_connections.find(lp_typeB);
            if (l_group == lp_a->m_connections.end() || l_group->Partners().empty())
                break;
            const ItemPtr l_old = *l_group->Partners().begin();
            ItemPtr(lp_a).Disconnect(l_old);
            if (!lp_a->IsAlive() || !lp_b->IsAlive() || Contains(lp_a->m_connections, lp_typeB, lp_b))
                return i_other;
        }
    }
    lp_a->m_connections[lp_typeB].insert(ItemPtr(lp_b));

    // b's end, the same way; meanwhile a already lists b and b does not list a yet.
    if (l_relation.thisEnd == 0)
    {
        for (;;)
        {
            auto l_group = lp_b->m_connections.find(lp_typeA);
            if (l_group == lp_b->m_connections.end() || l_group->Partners().empty())
                break;
            ItemPtr l_old = *l_group->Partners().begin();
            if (l_old.mp_item == lp_a)
                return i_other; // a handler completed the connection itself
            ItemPtr(lp_b).Disconnect(l_old);
            if (!lp_a->IsAlive() || !lp_b->IsAlive())
            {
                // Never leave half a connection behind on a living item.
                if (lp_a->IsAlive())
                    Unlink(lp_a, lp_typeB, lp_b, lp_a->m_connections);
                if (lp_b->IsAlive())
                    Unlink(lp_b, lp_typeA, lp_a, lp_b->m_connections);
                return i_other;
            }
            if (!Contains(lp_a->m_connections, lp_typeB, lp_b))
                return i_other; // a handler disconnected a from b meanwhile
        }
    }
    lp_b->m_connections[lp_typeA].insert(ItemPtr(lp_a));

    if (CollectionWatch::Watching())
        CollectionWatch::NoteConnected(lp_a, lp_b);
    lp_typeA->mp_data->NotifyConnected(lp_a, lp_b);
    return i_other;
}

ItemPtr ItemPtr::Disconnect(const ItemPtr& i_otherRef) const
{
    const ItemPtr i_other = i_otherRef;
    Item* lp_a = mp_item;
    Item* lp_b = i_other.mp_item;
    lp_a->GetType()->mp_data->NoteChange();
    if (DataMoment::AnyOpen())
        DataMoment::NotePair(lp_a, lp_b, Contains(lp_a->m_connections, lp_b->GetType(), lp_b));
    Unlink(lp_a, lp_b->GetType(), lp_b, lp_a->m_connections);
    Unlink(lp_b, lp_a->GetType(), lp_a, lp_b->m_connections);
    if (CollectionWatch::Watching())
        CollectionWatch::NoteDisconnected(lp_a, lp_b);
    lp_a->GetType()->mp_data->NotifyDisconnected(lp_a, lp_b);
    return i_other;
}

void ItemPtr::Disconnect(const std::string& i_typeName) const
{
    Disconnect(mp_item->GetType()->mp_data->GetType(i_typeName));
}

void ItemPtr::Disconnect(Type* ip_type) const
{
    // This handle may itself sit in a group that the walk changes: work on a copy of it.
    const ItemPtr l_self(mp_item);
    Item* lp_item = mp_item;
    Type* lp_type = ip_type;
    auto l_group = lp_item->m_connections.find(lp_type);
    if (l_group == lp_item->m_connections.end())
        return;
    StoreWalk l_walk;
    const std::vector<ItemPtr> l_partners(l_group->Partners().begin(), l_group->Partners().end());
    for (const ItemPtr& l_partner : l_partners)
    {
        // Handlers may remove this item or a partner, or disconnect them, while the walk runs.
        if (!Contains(lp_item->m_connections, lp_type, l_partner.mp_item))
            continue;
        l_self.Disconnect(l_partner);
    }
}

void ItemPtr::Remove() const
{
    mp_item->Remove();
}

std::string ItemPtr::AsStdString() const
{
    return mp_item ? mp_item->m_value.ToString() : std::string();
}

QString ItemPtr::AsString() const
{
    return mp_item ? ToQString(mp_item->m_value.ToString()) : QString();
}

int ItemPtr::AsInt() const
{
    long long l_number = 0;
    if (!mp_item || !ParseSigned(mp_item->m_value.ToString(), INT_MIN, INT_MAX, l_number))
        return 0;
    return static_cast<int>(l_number);
}

unsigned int ItemPtr::AsUInt() const
{
    unsigned long long l_number = 0;
    if (!mp_item || !ParseUnsigned(mp_item->m_value.ToString(), UINT_MAX, l_number))
        return 0;
    return static_cast<unsigned int>(l_number);
}

long long ItemPtr::AsInt64() const
{
    long long l_number = 0;
    if (!mp_item || !ParseSigned(mp_item->m_value.ToString(), LLONG_MIN, LLONG_MAX, l_number))
        return 0;
    return l_number;
}

std::uintptr_t ItemPtr::AsPointerValue() const
{
    unsigned long long l_number = 0;
    if (!mp_item || !ParseUnsigned(mp_item->m_value.ToString(), UINTPTR_MAX, l_number))
        return 0;
    return static_cast<std::uintptr_t>(l_number);
}
