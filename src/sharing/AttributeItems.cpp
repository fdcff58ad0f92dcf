/*
 * Links a file's item to the store item for each attribute value, through type pointers fetched
 * once at construction.
 */
#include "sharing/AttributeItems.h"

AttributeItems::AttributeItems()
    : mp_bitrate(d.GetType("bitrate")), mp_length(d.GetType("length_seconds")),
      mp_mode(d.GetType("bitrate_mode"))
{
}

void AttributeItems::Connect(const ItemPtr& i_file, const AttributeMap::Attribute& i_attribute) const
{
    switch (i_attribute.first)
    {
    case AttributeMap::c_bitrate:
        i_file += mp_bitrate->GetItem(Value(i_attribute.second));
        break;
    case AttributeMap::c_duration:
        i_file += mp_length->GetItem(Value(i_attribute.second));
        break;
    case AttributeMap::c_bitrateMode:
        // Any non-zero mode counts as variable: 1 and 7 both give "vbr", only 0 gives "cbr".
        i_file += mp_mode->GetItem(Value(i_attribute.second != 0 ? "vbr" : "cbr"));
        break;
    default:
        break;
    }
}
