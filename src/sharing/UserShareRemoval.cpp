#include "sharing/UserShareRemoval.h"

#include "sharing/SharingTypes.h"
#include "store/GeneralFunctions.h"
#include "store/TypeHandles.h"

#include <limits>
#include <memory>
#include <vector>

namespace
{
// Looking at an item in the collection costs a small part of removing one: a slice of the collection looks
// at this many items for each step it is given.
constexpr size_t c_lookedPerStep = 20;
// Items removed in one step of the task at most, whatever the deadline: a turn of the scheduler leaves the
// rest of its budget to the other tasks when the removal is cheap.
constexpr size_t c_itemsPerTaskStep = 10000;
// The clock is read once per this many looks of the collection: a look costs far less than a read.
constexpr size_t c_looksPerClockRead = 256;

// Removes the item, then every former partner that no other item holds any more: nothing can reach such an
// item, so the collection would take it anyway, but only after a whole look at the store, and for millions of
// names and sizes that wait is what the slices are for. Roots stay whatever holds them.
void RemoveWithOrphans(const ItemPtr& i_item)
{
    std::vector<ItemPtr> l_partners;
    for (const auto& l_group : i_item->Connections())
        for (const ItemPtr& l_partner : l_group.Partners())
            l_partners.push_back(l_partner);
    i_item.Remove();
    for (const ItemPtr& l_partner : l_partners)
        if (l_partner->IsAlive() && l_partner.IsDisconnectedFromAll() && l_partner.GetType()->GetPrimacy() != 0)
            l_partner.Remove();
}
} // namespace

UserShareRemoval::UserShareRemoval(const ItemPtr& i_share)
    : m_share(i_share), m_types(UserShareTypesOnFirstUse())
{
    if (m_share.IsNull())
        return;
    // Removed by someone else meanwhile (the whole store emptied): the handle must not be used again.
    m_shareWatch.Watch(m_share.GetType(),
                       [this](const ItemPtr& i_item)
                       {
                           if (i_item == m_share)
                               m_share = ItemPtr();
                       });
}

SlicedTask UserShareRemoval::Start(const ItemPtr& i_share)
{
    return Start(std::make_unique<UserShareRemoval>(i_share));
}

SlicedTask UserShareRemoval::Start(std::unique_ptr<UserShareRemoval> ip_removal)
{
    // Owned by the task's step, so that dropping the handle takes the removal and its watch of the share.
    std::shared_ptr<UserShareRemoval> lp_removal = std::move(ip_removal);
    return TurnScheduler::Instance().Start([lp_removal](const QDeadlineTimer& i_deadline)
                                           { return lp_removal->Step(i_deadline); });
}

bool UserShareRemoval::RemoveSlice(size_t i_steps, const QDeadlineTimer& i_deadline)
{
    // Items removed on the way stay readable until the slice is through, so a partner can still be asked
    // whether it is alive.
    StoreWalk l_walk;
    // Each step removes one item or one pair, so the deadline is asked after each.
    for (size_t l_step = 0; l_step < i_steps && m_share.IsNotNull() && (l_step == 0 || !i_deadline.hasExpired());
         ++l_step)
    {
        const ItemPtr l_folder = PartnerOf(m_share, m_types.folder);
        if (l_folder.IsNull())
        {
            RemoveWithOrphans(m_share);
            m_share = ItemPtr();
            break;
        }
        if (const ItemPtr l_file = PartnerOf(l_folder, m_types.file); l_file.IsNotNull())
        {
            RemoveWithOrphans(l_file);
            continue;
        }
        // A link item is one of a pair, the other end held by the parent or the child folder: the pair
        // goes together, one pair a step, as a folder may have hundreds of thousands of sub-folders.
        ItemPtr l_link = PartnerOf(l_folder, m_types.folderChild);
        Type* lp_otherEnd = m_types.folderParent;
        if (l_link.IsNull())
        {
            l_link = PartnerOf(l_folder, m_types.folderParent);
            lp_otherEnd = m_types.folderChild;
        }
        if (l_link.IsNotNull())
        {
            const ItemPtr l_otherEnd = PartnerOf(l_link, lp_otherEnd);
            l_link.Remove();
            if (l_otherEnd.IsNotNull() && l_otherEnd->IsAlive())
                l_otherEnd.Remove();
            continue;
        }
        RemoveWithOrphans(l_folder);
    }
    return m_share.IsNotNull();
}

bool UserShareRemoval::Step(size_t i_steps)
{
    return StepWithin(i_steps, QDeadlineTimer(QDeadlineTimer::Forever));
}

bool UserShareRemoval::Step(const QDeadlineTimer& i_deadline)
{
    return StepWithin(c_itemsPerTaskStep, i_deadline);
}

bool UserShareRemoval::StepWithin(size_t i_steps, const QDeadlineTimer& i_deadline)
{
    if (m_done)
        return false;
    if (m_share.IsNotNull())
    {
        // The store is where the removal stands, and an item whose removal threw is gone all the same: the
        // next step goes on from there. Let out, the throw would end the removal's task with the rest of
        // the share left in the store until a later removal of it, which nothing would ever start.
        bool l_more = true;
        try
        {
            l_more = RemoveSlice(i_steps, i_deadline);
        }
        catch (...)
        {
            Log(QStringLiteral("Shared"), 1,
                QStringLiteral("Removing an item of a browsed share failed (%1); the removal goes on")
                    .arg(TurnScheduler::DescribeThrown()));
        }
        if (l_more)
            return true;
        // The collection starts on a turn of its own. One under way (the periodic save's) is taken over:
        // it begins again by itself, as the store changed.
        if (!d.IsCollecting())
            d.BeginCollection();
        m_collecting = true;
        return true;
    }
    if (!m_collecting)
    {
        if (!d.IsCollecting())
            d.BeginCollection();
        m_collecting = true;
    }
    const bool l_unbounded = i_steps > std::numeric_limits<size_t>::max() / c_lookedPerStep;
    const bool l_timed = !i_deadline.isForever();
    const size_t l_looks = l_unbounded ? 0 : i_steps * c_lookedPerStep;
    const bool l_more =
        l_unbounded && !l_timed
            ? d.StepCollection(nullptr)
            : d.StepCollection(
                  [l_looks, l_unbounded, l_timed, &i_deadline](size_t i_asked)
                  {
                      return (!l_unbounded && i_asked >= l_looks) ||
                             (l_timed && i_asked % c_looksPerClockRead == 0 && i_deadline.hasExpired());
                  });
    if (l_more)
        return true;
    m_done = true;
    m_shareWatch.Stop();
    return false;
}

