/*
 * Prepares keys and hashes ahead of a bulk load and links them to the items once these exist.
 * Ahead queues them in a fixed ring, and Connect takes from its front until a value matches.
 * Without a match it makes the key itself, so the ring only saves time.
 */
#include "sharing/ComparisonKeys.h"

#include "store/GeneralFunctions.h"
#include "store/Type.h"

#include <cstring>

ComparisonKeys::ComparisonKeys(Type* ip_sourceType, Type* ip_keyType)
    : mp_sourceType(ip_sourceType), mp_keyType(ip_keyType)
{
    mp_sourceType->loadAhead = [this](const char* ip_value, size_t i_size) { Ahead(ip_value, i_size); };
}

ComparisonKeys::~ComparisonKeys()
{
    // The hook captured this object, so it must not outlive it.
    mp_sourceType->loadAhead = nullptr;
}

void ComparisonKeys::Ahead(const char* ip_value, size_t i_size)
{
    // A full ring gives up its oldest entry.
    if (m_count == s_room)
    {
        m_first = (m_first + 1) % s_room;
        --m_count;
    }
    // With m_first 30 and m_count 5 the next slot is 35 % 32 = 3.
    Prepared& l_prepared = m_prepared[(m_first + m_count) % s_room];
    ++m_count;
    l_prepared.value.assign(ip_value, i_size);
    GetAbsoluteFileNameKey(ip_value, i_size, l_prepared.key);
    l_prepared.hash = ValueIndex::Hash(l_prepared.key.data(), l_prepared.key.size());
    mp_keyType->PrefetchHash(l_prepared.hash);
}

void ComparisonKeys::Connect(const ItemPtr& i_item)
{
    const char* lp_value = i_item->ValueData();
    const size_t l_size = i_item->ValueSize();
    // Prepared in creation order; the ones passed over were values the load found stored already.
    const Prepared* lp_ready = nullptr;
    // Entries passed over are used up: with A, B, C queued, item B drops A and leaves C.
    while (m_count > 0 && !lp_ready)
    {
        const Prepared& l_prepared = m_prepared[m_first];
        m_first = (m_first + 1) % s_room;
        --m_count;
        if (l_prepared.value.size() == l_size && std::memcmp(l_prepared.value.data(), lp_value, l_size) == 0)
            lp_ready = &l_prepared;
    }
    if (lp_ready)
        i_item += mp_keyType->NewItemHashed(lp_ready->key, lp_ready->hash);
    else
    {
        // Taken out while in use, as a handler of the new key item could come back here.
        std::string l_key = std::move(m_key);
        GetAbsoluteFileNameKey(lp_value, l_size, l_key);
        i_item += mp_keyType->NewItemHashed(l_key, ValueIndex::Hash(l_key.data(), l_key.size()));
        m_key = std::move(l_key);
    }
}
