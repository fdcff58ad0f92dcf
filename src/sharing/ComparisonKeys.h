// Connects each new name or folder item of the share index to its comparison key (the lower-case form files
// are found by), creating the key item when it is new. Store work only, on the GUI thread; it never decides
// what a key is (GetAbsoluteFileNameKey does) and never keeps an item beyond the call that made it.
#pragma once

#include "store/ItemPtr.h"

#include <cstddef>
#include <cstdint>
#include <string>

class Type;

class ComparisonKeys
{
public:
    // Keys of ip_keyType for the new items of ip_sourceType; both must outlive this.
    ComparisonKeys(Type* ip_sourceType, Type* ip_keyType);
    ~ComparisonKeys();
    ComparisonKeys(const ComparisonKeys&) = delete;
    ComparisonKeys& operator=(const ComparisonKeys&) = delete;

    // For a new item of the source type.
    void Connect(const ItemPtr& i_item);
    // A value a bulk load is about to create: its key is made now and the key's slot asked for, so that
    // Connect finds both ready when the item comes.
    void Ahead(const char* ip_value, size_t i_size);

private:
    struct Prepared
    {
        std::string value;
        std::string key;
        uint64_t hash = 0;
    };
    // The load reads this many records ahead at most; a few more cover values it finds stored already.
    static constexpr size_t s_room = 32;

    Type* mp_sourceType;
    Type* mp_keyType;
    Prepared m_prepared[s_room];
    size_t m_first = 0;
    size_t m_count = 0;
    std::string m_key; // for keys made on the spot
};
