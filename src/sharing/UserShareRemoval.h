// Takes a `user_share` structure out of the store a slice at a time: a received share of millions of files
// and hundreds of thousands of folders took seconds to remove in one go, all that time holding the window.
// Files go first, then each folder's link items, then the folders, then the share; an item that the
// removal leaves connected to nothing at all (a name, a size, an attribute, a row's node item) goes with
// it, since no root can reach it any more. Then the store's collection runs in slices for whatever else
// was left unreachable. Between slices it keeps nothing but the share's own handle, so nothing it holds
// can be taken away by a collection meanwhile.
#pragma once

#include "store/Data.h"

#include <cstddef>

class UserShareRemoval : public DataHandler
{
public:
    // The share is meant to belong to nobody any more: it stays a root until its last folder is gone.
    explicit UserShareRemoval(const ItemPtr& i_share);
    UserShareRemoval(const UserShareRemoval&) = delete;
    UserShareRemoval& operator=(const UserShareRemoval&) = delete;

    // Removes at most `i_steps` items, or looks at a proportionate number of the store's items in its
    // collection; true while anything is left to do.
    bool Step(size_t i_steps);
    // Every remaining step in one call.
    void Finish();

private:
    void OnShareRemoved(ItemPtr i_item);
    bool RemoveSlice(size_t i_steps);

    ItemPtr m_share;
    Type* mp_folderType;
    Type* mp_fileType;
    Type* mp_parentLinkType;
    Type* mp_childLinkType;
    bool m_collecting = false;
    bool m_done = false;
};
