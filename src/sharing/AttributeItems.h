// The store items a file's numbered audio attributes stand for: bitrate, length and bitrate mode, as a
// received share and a search answer both keep them. Only maps codes to items; never decides which records
// are kept.
#pragma once

#include "sharing/AttributeMap.h"
#include "store/Data.h"

class AttributeItems
{
public:
    // Looks the three types up once; they must be declared by then.
    AttributeItems();

    // Connects the item of one attribute to `i_file`; a code outside the three is ignored. A code that
    // repeats leaves its last value, as each file holds one item of each type.
    void Connect(const ItemPtr& i_file, const AttributeMap::Attribute& i_attribute) const;

private:
    Type* mp_bitrate;
    Type* mp_length;
    Type* mp_mode;
};
