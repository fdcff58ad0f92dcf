// One stored node: a value of a declared type and its connections, recorded at both ends. Created only by
// its type in a slot of the type's slabs, which never move, and destroyed only through removal; the store
// owns it. It keeps no pointer to its type: the region of the store's arena it lives in names the type.
#pragma once

#include "store/ConnectionTable.h"
#include "store/ItemSet.h"
#include "store/SmallBlocks.h"
#include "store/StoreArena.h"
#include "store/Value.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

// An item's value bytes in 16 bytes: up to 15 in place (the common short key or object address), longer
// ones in a block of the store's small-block pools (no allocator header, at most 7 bytes of slack; a
// share's file names make two such values per file). The last byte holds the length (or the mark of a block outside)
// in its low five bits and, in its top bits, two flags of the owning item, which so costs no byte of its own.
class ItemValue
{
public:
    enum : unsigned char
    {
        s_aliveFlag = 0x20,
        s_markedFlag = 0x40
    };

    ItemValue() { std::memset(m_bytes, 0, sizeof m_bytes); }
    ItemValue(const char* ip_data, size_t i_size)
    {
        std::memset(m_bytes, 0, sizeof m_bytes);
        if (i_size < sizeof m_bytes)
        {
            std::memcpy(m_bytes, ip_data, i_size);
            m_bytes[s_tag] = static_cast<unsigned char>(i_size);
            return;
        }
        char* lp_block = SmallBlocks::AllocateBytes(i_size);
        std::memcpy(lp_block, ip_data, i_size);
        const uint64_t l_size = i_size;
        std::memcpy(m_bytes, &lp_block, sizeof lp_block);
        std::memcpy(m_bytes + sizeof lp_block, &l_size, 6);
        m_bytes[s_tag] = s_outside;
    }
    ItemValue(const ItemValue&) = delete;
    ItemValue& operator=(const ItemValue&) = delete;
    ~ItemValue()
    {
        if (IsOutside())
            SmallBlocks::FreeBytes(Outside(), Size());
    }

    const char* Data() const { return IsOutside() ? Outside() : reinterpret_cast<const char*>(m_bytes); }
    size_t Size() const
    {
        if (!IsOutside())
            return m_bytes[s_tag] & s_lengthMask;
        uint64_t l_size = 0;
        std::memcpy(&l_size, m_bytes + sizeof(char*), 6);
        return size_t(l_size);
    }
    bool Equals(const char* ip_data, size_t i_size) const
    {
        return Size() == i_size && (i_size == 0 || std::memcmp(Data(), ip_data, i_size) == 0);
    }
    std::string ToString() const { return std::string(Data(), Size()); }

    bool Flag(unsigned char i_flag) const { return (m_bytes[s_tag] & i_flag) != 0; }
    void SetFlag(unsigned char i_flag, bool i_on)
    {
        m_bytes[s_tag] =
            static_cast<unsigned char>(i_on ? m_bytes[s_tag] | i_flag : m_bytes[s_tag] & ~i_flag);
    }

private:
    static constexpr size_t s_tag = 15;
    static constexpr unsigned char s_lengthMask = 0x1f;
    static constexpr unsigned char s_outside = 0x1f;

    bool IsOutside() const { return (m_bytes[s_tag] & s_lengthMask) == s_outside; }
    char* Outside() const
    {
        char* lp_block = nullptr;
        std::memcpy(&lp_block, m_bytes, sizeof lp_block);
        return lp_block;
    }

    unsigned char m_bytes[16];
};

class Item
{
public:
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    Type* GetType() const { return StoreArena::RegionOwner(this); }
    Value GetValue() const { return Value(m_value.ToString()); }
    const char* ValueData() const { return m_value.Data(); }
    size_t ValueSize() const { return m_value.Size(); }
    const ConnectionTable& Connections() const { return m_connections; }
    // Replaces the map's contents with a copy of the connection table.
    void GetConnectedItems(std::map<Type*, ItemSet>& o_connections) const
    {
        o_connections.clear();
        for (auto& l_group : m_connections)
            o_connections.emplace_hint(o_connections.end(), l_group.PartnerType(), l_group.Partners().ToSet());
    }

    // False once the item was removed. A removed item stays in memory only while a store walk is open (see
    // StoreWalk); walks over copies check this before each step, and connecting to it does nothing.
    bool IsAlive() const { return m_value.Flag(ItemValue::s_aliveFlag); }

    void Remove();

private:
    friend class ItemPtr;
    friend class Type;
    friend class Data;
    friend class ItemSlabs;

    Item(const char* ip_value, size_t i_size) : m_value(ip_value, i_size)
    {
        m_value.SetFlag(ItemValue::s_aliveFlag, true);
    }
    ~Item() = default;

    void SetAlive(bool i_alive) { m_value.SetFlag(ItemValue::s_aliveFlag, i_alive); }
    // Set while a collection runs for the items it has yet to reach (the marking set, kept in the items
    // themselves so that a collection allocates nothing per item).
    bool IsMarked() const { return m_value.Flag(ItemValue::s_markedFlag); }
    void SetMarked(bool i_marked) { m_value.SetFlag(ItemValue::s_markedFlag, i_marked); }

    ItemValue m_value;
    ConnectionTable m_connections;
};

// Its value and its connection table, nothing else: a million items cost 32 MB of slabs.
static_assert(sizeof(Item) == 32, "an item record is 32 bytes");
