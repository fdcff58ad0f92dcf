// Where a walk over one item's partners stands, so that it can stop between any two partners and go on in a
// later turn: an item with a million partners is then passed over a bounded number at a time. It never holds
// a handle to a partner, and never an index into a group: both would go wrong once the group changes.
#pragma once

#include "store/Item.h"
#include "store/ItemPtr.h"
#include "store/Type.h"

class PartnerCursor
{
public:
    // Visits the item's partners from where the cursor stands: `i_takes(group)` says whether a group's partners
    // are visited, `i_visit(partner)` returns false to stop after that partner. True once the last group is
    // through, when the cursor stands at the start again.
    //
    // A walk goes on at the group it was at, after the last partner it passed: partners lie in address order
    // within a group and groups in the order of their types' numbers, so a partner connected or removed
    // meanwhile moves nothing, and a group gone meanwhile is passed by. A partner connected meanwhile before
    // that place is not visited; callers that need it learn of the connection some other way.
    template <class Takes, class Visit> bool WalkFrom(const Item* ip_item, Takes i_takes, Visit i_visit)
    {
        const ConnectionTable& l_groups = ip_item->Connections();
        auto l_group = l_groups.begin();
        if (mp_group)
            while (l_group != l_groups.end() && l_group->TypeNumber() < mp_group->Number())
                ++l_group;
        for (; l_group != l_groups.end(); ++l_group)
        {
            if (!i_takes(*l_group))
                continue;
            const PartnerGroup& l_partners = l_group->Partners();
            const bool l_resumed = mp_group == l_group->PartnerType() && mp_last;
            auto l_partner = l_resumed ? l_partners.UpperBound(ItemPtr(mp_last)) : l_partners.begin();
            mp_group = l_group->PartnerType();
            for (; l_partner != l_partners.end(); ++l_partner)
            {
                Item* lp_partner = (*l_partner).Get();
                mp_last = lp_partner;
                if (!i_visit(lp_partner))
                    return false;
            }
            mp_last = nullptr;
        }
        *this = PartnerCursor();
        return true;
    }

private:
    Type* mp_group = nullptr; // the partner type it is at, null before the first
    Item* mp_last = nullptr;  // the last partner of that type passed, null before the first
};
