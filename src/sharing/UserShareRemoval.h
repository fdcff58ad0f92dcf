// Takes a `user_share` structure out of the store a slice at a time: a received share of millions of files
// and hundreds of thousands of folders removed in one go would hold the window far past a turn.
// Files go first, then each folder's link items, then the folders, then the share; an item that the
// removal leaves connected to nothing at all (a name, a size, an attribute, a row's node item) goes with
// it, since no root can reach it any more. Then the store's collection runs in slices for whatever else
// was left unreachable. Between slices it keeps nothing but the share's own handle, which it learns the
// removal of, so nothing it holds can be taken away by a collection or by anyone else meanwhile.
#pragma once

#include "sharing/SharingTypes.h"
#include "store/Data.h"
#include "store/RemovalWatch.h"
#include "store/TurnScheduler.h"

#include <QDeadlineTimer>

#include <cstddef>
#include <memory>

class UserShareRemoval
{
public:
    // The share is meant to belong to nobody any more: it stays a root until its last folder is gone.
    explicit UserShareRemoval(const ItemPtr& i_share);
    UserShareRemoval(const UserShareRemoval&) = delete;
    UserShareRemoval& operator=(const UserShareRemoval&) = delete;

    // The removal of the share as a task of the turn scheduler, owned by the returned handle. Dropped or
    // cancelled, it stops at once where it stands; what is left of the share stays until a later removal
    // of it, which goes on from there, as the store itself is the removal's place.
    static SlicedTask Start(const ItemPtr& i_share);
    // The same for a removal made earlier, which has watched its share since.
    static SlicedTask Start(std::unique_ptr<UserShareRemoval> ip_removal);

    // The share still to remove; null once it is gone, whoever took it away.
    ItemPtr Share() const { return m_share; }

    // Removes at most `i_steps` items, or looks at a proportionate number of the store's items in its
    // collection; true while anything is left to do. For tests that interleave a removal with other work.
    bool Step(size_t i_steps);
    // The same until the deadline has passed, at most a turn's share of items, and at least one item or
    // one look of the collection; true while anything is left to do. Run only as the task's step.
    bool Step(const QDeadlineTimer& i_deadline);

private:
    bool StepWithin(size_t i_steps, const QDeadlineTimer& i_deadline);
    bool RemoveSlice(size_t i_steps, const QDeadlineTimer& i_deadline);

    ItemPtr m_share;
    const UserShareTypes& m_types;
    bool m_collecting = false;
    bool m_done = false;
    RemovalWatch m_shareWatch;
};
