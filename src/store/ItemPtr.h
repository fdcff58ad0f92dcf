// The nullable handle through which every component reaches an item: navigation by type name, the value
// readers, connecting, disconnecting and removal. It owns nothing; a handle whose item was removed must not
// be used, except that a removed item that a store walk still keeps in memory acts as a dead end (see
// Item.h).
#pragma once

#include "store/StoreBasics.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ItemPtr
{
public:
    ItemPtr() = default;
    ItemPtr(Item* ip_item) : mp_item(ip_item) {}

    Item* operator->() const { return mp_item; }
    Item* Get() const { return mp_item; }

    bool IsNull() const { return mp_item == nullptr; }
    bool IsNotNull() const { return mp_item != nullptr; }

    bool operator==(const ItemPtr& i_other) const { return mp_item == i_other.mp_item; }
    bool operator!=(const ItemPtr& i_other) const { return mp_item != i_other.mp_item; }
    bool operator<(const ItemPtr& i_other) const { return std::less<Item*>()(mp_item, i_other.mp_item); }

    // The partner of that type with the lowest address, or a null handle; safe on a null handle.
    ItemPtr operator[](const std::string& i_typeName) const;
    ItemPtr HasItem(const std::string& i_typeName) const;
    ItemPtr GetItem(const std::string& i_typeName) const;

    bool IsConnected(const std::string& i_typeName) const;
    bool IsConnected(Type* ip_type) const;
    bool IsConnected(const ItemPtr& i_other) const;
    bool IsDisconnectedFromAll() const;

    ItemSet GetItems(const std::string& i_typeName) const;
    void GetItems(const std::string& i_typeName, ItemSet& o_items) const;
    // The same by the type's handle, for loops that looked the type up once before them.
    void GetItems(Type* ip_type, ItemSet& o_items) const;
    // How many partners of that type the item has.
    size_t CountItems(Type* ip_type) const;
    // Appends at most `i_count` partners of that type whose addresses lie above that of `i_after` (from the
    // lowest when it is null), in address order, and says whether none is left after the last one appended.
    // A walk that goes on from the last partner it was given reads each partner once, whatever was added to
    // or taken from the item's partners between two calls.
    bool GetItemsAfter(Type* ip_type, const ItemPtr& i_after, size_t i_count, std::vector<ItemPtr>& io_items) const;
    // How many partners GetItems and GetItemsAfter have read in this process (for tests and benchmarks).
    static uint64_t PartnersRead() { return s_partnersRead; }

    Type* GetType() const;

    // A partner of a null type: a fresh one when this item may hold many, else the existing or shared one.
    ItemPtr NewItem(const std::string& i_typeName) const;
    // The same by the type's handle, for loops that would otherwise look the type up by name each time.
    ItemPtr NewItem(Type* ip_type) const;

    ItemPtr Connect(const ItemPtr& i_other) const;
    ItemPtr operator+=(const ItemPtr& i_other) const { return Connect(i_other); }
    ItemPtr Disconnect(const ItemPtr& i_other) const;
    ItemPtr operator-=(const ItemPtr& i_other) const { return Disconnect(i_other); }
    void Disconnect(const std::string& i_typeName) const;
    void Disconnect(Type* ip_type) const;
    void Remove() const;

    std::string AsStdString() const;
    QString AsString() const;
    int AsInt() const;
    unsigned int AsUInt() const;
    long long AsInt64() const;
    // Objects kept in the store by address are read back here, at the full width of a pointer.
    template <class T> T* AsPtr() const { return reinterpret_cast<T*>(AsPointerValue()); }
    std::uintptr_t AsPointerValue() const;

private:
    Item* mp_item = nullptr;
    static inline uint64_t s_partnersRead = 0;
};

// The argument of connection and disconnection handlers: `first` on the watched side, `second` its partner.
struct ConnectionInfo
{
    ConnectionInfo() = default;
    ConnectionInfo(const ItemPtr& i_first, const ItemPtr& i_second) : first(i_first), second(i_second) {}
    ItemPtr first;
    ItemPtr second;
};
