#include "chat/RoomRowOrder.h"

#include "store/MemoryTrim.h"

#include <algorithm>
#include <iterator>

namespace
{

qint64 s_rowsCompared = 0;

} // namespace

bool RoomRowOrder::RowOrder::operator()(const RoomOrderRow* ip_row, const RoomOrderRow* ip_other) const
{
    ++s_rowsCompared;
    return RoomOrderRow::KeyLess(*ip_row, *ip_other, byCount);
}

RoomRowOrder::RowOrder RoomRowOrder::Less() const
{
    return RowOrder{m_list.SortColumn() != 0};
}

qint64 RoomRowOrder::RowsCompared()
{
    return s_rowsCompared;
}

RoomRowOrder::RoomRowOrder(RoomOrderList& io_list, RoomOrderHooks& io_hooks)
    : m_list(io_list), m_hooks(io_hooks)
{
}

bool RoomRowOrder::ByCount() const
{
    return Less().byCount;
}

bool RoomRowOrder::MakesRowAtOnce(int i_rowsThisTurn) const
{
    // A row made at once has the whole list sorted when the loop next turns: on a long list even one new
    // room goes through the fill, which puts it in place without that sort.
    return !m_hooks.RowsWaiting() && !Busy() && i_rowsThisTurn < g_roomRowsPerSlice &&
           m_list.RowCount() < g_roomRowsSortedAtOnce;
}

void RoomRowOrder::SliceComing()
{
    // Each row would have the whole list sorted again; the list is sorted once, when the last row is in.
    if (m_list.Sorting())
        HoldSorting();
}

bool RoomRowOrder::KeyChanges(RoomOrderRow* ip_row, bool i_count)
{
    // Held for the counts, the list keeps its order whatever the marks, and the reverse.
    if (i_count != ByCount())
        return false;
    // A sorting list moves a changed row at once, a move that costs as much as the list is long and shifts
    // the rows under the reader's view: on a long list the rows that change rank wait and go to their
    // places together.
    if (!m_sortingHeld && m_list.Sorting() && m_list.RowCount() >= g_roomRowsSortedAtOnce)
        HoldSorting();
    if (!m_sortingHeld)
        return false;
    NoteMoved(ip_row);
    return true;
}

bool RoomRowOrder::LeavesAtOnce(const RoomOrderRow* ip_row) const
{
    // A short list that sorts takes a row out at once; a long one, or one whose rows are being put in
    // order, lets its rows that left go together, as a removal costs as much as the list is long.
    return AtRest() && m_list.IsShown(ip_row) && m_list.RowCount() < g_roomRowsSortedAtOnce;
}

bool RoomRowOrder::OrderUnit()
{
    switch (m_phase)
    {
    case Phase::Sift:
        Sift();
        return true;
    case Phase::Order:
        Order();
        return true;
    case Phase::TakeOut:
        TakeOut();
        return true;
    case Phase::PutBack:
        PutBack();
        return true;
    case Phase::Drop:
        Drop();
        return true;
    case Phase::Sort:
        ReleaseSorting();
        return true;
    case Phase::Rows:
        break;
    }
    if (Collecting())
    {
        CollectSlice();
        return true;
    }
    return false;
}

void RoomRowOrder::RowGone(RoomOrderRow* ip_row)
{
    m_fed = true;
    // A row that leaves while the held lists are sifted may be sifted already, and would then count both
    // among the rows in order and among those that left: it leaves with the others once the sift is over.
    if (m_phase == Phase::Sift)
    {
        m_goneLater.push_back(ip_row);
        m_hooks.Schedule();
        return;
    }
    ip_row->SetGone();
    m_gone.push_back(ip_row);
    if (AtRest())
        HoldSorting();
    m_hooks.Schedule();
}

void RoomRowOrder::HoldLayout()
{
    m_list.HoldLayout();
    m_layoutHeld = true;
}

void RoomRowOrder::ReleaseLayout()
{
    if (!m_layoutHeld)
        return;
    m_layoutHeld = false;
    m_list.ReleaseLayout();
}

RoomRowOrder::~RoomRowOrder()
{
    // Rows taken out of the list to go back in order belong to no list until they are back; a row whose
    // room left is deleted once, with the rows that left.
    if (m_phase == Phase::PutBack)
        for (size_t l_i = m_putBack; l_i < m_order.size(); ++l_i)
            if (!m_order[l_i]->Gone())
                m_list.DeleteRow(m_order[l_i]);
    // Half taken out: the rows out are those that belong to no list.
    if (m_phase == Phase::TakeOut)
        for (RoomOrderRow* lp_row : m_order)
            if (!lp_row->Gone() && !m_list.IsShown(lp_row))
                m_list.DeleteRow(lp_row);
    // Halfway through deleting the rows that left: those walked are deleted or kept aside.
    const size_t l_goneFrom = m_phase == Phase::Drop ? m_dropNext : 0;
    for (size_t l_i = l_goneFrom; l_i < m_gone.size(); ++l_i)
        if (!m_list.IsShown(m_gone[l_i]))
            m_list.DeleteRow(m_gone[l_i]);
    for (RoomOrderRow* lp_row : m_goneKept)
        if (!m_list.IsShown(lp_row))
            m_list.DeleteRow(lp_row);
}

void RoomRowOrder::AddSlice(const std::vector<RoomOrderRow*>& i_batch)
{
    m_list.AddRows(i_batch);
    PaceLayout();
    if (m_sortingHeld && !m_freshOverflow)
    {
        if (m_fresh.size() + size_t(i_batch.size()) > size_t(g_roomRowsPlacedOneByOne))
        {
            m_freshOverflow = true;
            m_fresh = std::vector<RoomOrderRow*>();
        }
        else
            m_fresh.insert(m_fresh.end(), i_batch.begin(), i_batch.end());
    }
    // The new rows go in order once, with the rows that moved, when the fill ends: merging each slice's rows
    // into the rest would cost as much as the list is long, slice after slice.
    if (m_sortingHeld && !m_orderDirty)
        m_unordered.insert(m_unordered.end(), i_batch.begin(), i_batch.end());
}

bool RoomRowOrder::RowsAllIn(bool i_mayWait)
{
    if (m_sortingHeld)
    {
        // A room list still being read: the list stays held for its rows to come, and is shown as it grows,
        // a quarter at a time. Laid out whole each time the fill caught up with the reading, a long list
        // would cost its length once per slice read.
        if (i_mayWait && WaitForQuiet())
            return true;
        ReleaseLayout();
        FinishFill();
        return false;
    }
    // Every row has come: the view lays the list out once, at the next turn.
    ReleaseLayout();
    return false;
}

bool RoomRowOrder::WaitForQuiet()
{
    // Asked only once no row waits to be made.
    if (m_phase != Phase::Rows || !m_sortingHeld || !m_fed || m_quietWaits >= g_roomFillQuietWaits)
        return false;
    // Rooms came, moved or went since the fill last looked: a room list is still being read. Each pass
    // that puts the rows in order costs as much as the list is long, so the pass waits for a turn in
    // which nothing came.
    m_fed = false;
    ++m_quietWaits;
    return true;
}

void RoomRowOrder::HoldSorting()
{
    m_list.SetSorting(false);
    m_sortingHeld = true;
    m_orderDirty = false;
    m_fresh.clear();
    m_freshOverflow = false;
    m_unordered.clear();
    CollectOrder();
}

void RoomRowOrder::CollectOrder(bool i_walkNow)
{
    // The rows in are in the list's order, unless a key changed since the list last sorted; the rows that
    // moved are out of it until they are put in place. Walked a slice per unit of the fill: on a list of
    // hundreds of thousands of rows one walk would hold the turn in which a room's marks changed. Meanwhile
    // the rows walked stay where they are (new rows go in at the end, rows that leave stay until the
    // rows are put in order), and a row that moves or leaves after it was walked leaves the order when
    // the fill ends.
    m_order.clear();
    m_order.reserve(size_t(m_list.RowCount()));
    m_collectNext = 0;
    m_collectEnd = size_t(m_list.RowCount());
    m_listInOrder = true;
    m_orderUnsorted = false;
    // Nothing to walk still ends the walk.
    if (i_walkNow || m_collectEnd == 0)
        CollectSlice();
}

void RoomRowOrder::CollectSlice()
{
    // The list only grows while sorting is held; a shorter list would end the walk, not read past it.
    m_collectEnd = std::min(m_collectEnd, size_t(m_list.RowCount()));
    const size_t l_end = std::min(m_collectEnd, m_collectNext + size_t(g_roomRowsCollectedPerSlice));
    Touched(l_end - m_collectNext);
    for (; m_collectNext < l_end; ++m_collectNext)
    {
        RoomOrderRow* lp_room = m_list.RowAt(int(m_collectNext));
        if (!lp_room)
        {
            m_orderDirty = true;
            m_collectNext = m_collectEnd;
            break;
        }
        if (lp_room->Moved() || lp_room->Gone())
            continue;
        if (m_listInOrder && !m_order.empty() && Less()(lp_room, m_order.back()))
            m_listInOrder = false;
        m_order.push_back(lp_room);
    }
    if (Collecting())
        return;
    m_collectNext = m_collectEnd = 0;
    m_listInOrder = m_listInOrder && !m_orderDirty && !m_list.Descending();
    if (m_orderDirty || m_listInOrder)
        return;
    // Out of order (sorted from high to low, or by the Users column): the rows go through the sliced sort
    // with the new ones, when the fill ends, ahead of the rows made since the hold began, so that of equal
    // rows they keep their order.
    m_orderUnsorted = true;
}

void RoomRowOrder::NoteMoved(RoomOrderRow* ip_row)
{
    if (ip_row->Moved())
        return;
    m_fed = true;
    if (m_phase == Phase::Sift)
    {
        m_movedLater.push_back(ip_row);
        return;
    }
    ip_row->SetMoved(true);
    m_moved.push_back(ip_row);
    m_hooks.Schedule();
}

void RoomRowOrder::PlaceOneByOne()
{
    std::vector<RoomOrderRow*> l_rows = m_fresh;
    for (RoomOrderRow* lp_row : m_moved)
        if (std::find(m_fresh.begin(), m_fresh.end(), lp_row) == m_fresh.end())
            l_rows.push_back(lp_row);
    // A current row taken out hands its place to a neighbour, which the view would pick and scroll to:
    // nothing is picked while the rows move, and the reader's pick is shown again once they are in.
    m_list.ClearSelection(false);
    for (RoomOrderRow* lp_row : l_rows)
    {
        lp_row->SetMoved(false);
        m_list.TakeRow(lp_row);
    }
    // The rows left are in order; each row goes behind the rows it ties with, as a stable sort puts it.
    const bool l_down = m_list.Descending();
    const auto l_before = [l_down, l_less = Less()](const RoomOrderRow* ip_row, const RoomOrderRow* ip_other)
    { return l_down ? l_less(ip_other, ip_row) : l_less(ip_row, ip_other); };
    std::stable_sort(l_rows.begin(), l_rows.end(), l_before);
    for (RoomOrderRow* lp_row : l_rows)
    {
        m_list.InsertRow(PlaceOf(lp_row), lp_row);
        ++m_placedOneByOne;
    }
    m_fresh = std::vector<RoomOrderRow*>();
    m_moved = std::vector<RoomOrderRow*>();
}

int RoomRowOrder::PlaceOf(const RoomOrderRow* ip_row) const
{
    const bool l_down = m_list.Descending();
    const RowOrder l_less = Less();
    int l_low = 0;
    int l_high = m_list.RowCount();
    while (l_low < l_high)
    {
        const int l_mid = l_low + (l_high - l_low) / 2;
        const RoomOrderRow* lp_other = m_list.RowAt(l_mid);
        const bool l_before = !lp_other ? m_list.BeforeOtherRow(*ip_row, l_mid)
                              : l_down  ? l_less(lp_other, ip_row)
                                        : l_less(ip_row, lp_other);
        if (l_before)
            l_high = l_mid;
        else
            l_low = l_mid + 1;
    }
    return l_low;
}

void RoomRowOrder::FinishFill()
{
    // The rows in the list are still being walked; the fill comes back here once they are.
    if (Collecting())
        return;
    m_quietWaits = 0;
    m_siftStage = SiftStage::DropFromOrder;
    m_siftRead = 0;
    m_siftWrite = 0;
    m_goneIn = 0;
    m_phase = Phase::Sift;
    m_hooks.Schedule();
}

void RoomRowOrder::Sift()
{
    size_t l_work = size_t(g_roomRowsPerUnit);
    // Keeps the rows `i_drop` does not pick, in their order, a unit's rows at a time; true once done.
    const auto l_compact = [this, &l_work](std::vector<RoomOrderRow*>& io_rows, auto i_drop)
    {
        const size_t l_end = std::min(io_rows.size(), m_siftRead + l_work);
        Touched(l_end - m_siftRead);
        l_work -= l_end - m_siftRead;
        for (; m_siftRead < l_end; ++m_siftRead)
            if (!i_drop(io_rows[m_siftRead]))
                io_rows[m_siftWrite++] = io_rows[m_siftRead];
        if (m_siftRead < io_rows.size())
            return false;
        io_rows.resize(m_siftWrite);
        m_siftRead = 0;
        m_siftWrite = 0;
        return true;
    };
    // Rows that moved leave the merged order, and the new rows that moved are placed as rows that moved;
    // the rest of the order still holds. Rows that left leave every list.
    const auto l_movedOrGone = [](const RoomOrderRow* ip_row) { return ip_row->Moved() || ip_row->Gone(); };
    while (l_work > 0)
    {
        switch (m_siftStage)
        {
        case SiftStage::DropFromOrder:
            if (!l_compact(m_order, l_movedOrGone))
                return;
            break;
        case SiftStage::DropFromNew:
            if (!l_compact(m_unordered, l_movedOrGone))
                return;
            break;
        case SiftStage::CountGoneShown:
        {
            // Rows go while the list is sifted: the walk reads to the end as it stands.
            const size_t l_end = std::min(m_gone.size(), m_siftRead + l_work);
            Touched(l_end - m_siftRead);
            l_work -= l_end - m_siftRead;
            for (; m_siftRead < l_end; ++m_siftRead)
                if (m_list.IsShown(m_gone[m_siftRead]))
                    ++m_goneIn;
            if (m_siftRead < m_gone.size())
                return;
            m_siftRead = 0;
            break;
        }
        case SiftStage::DropGoneFromMoved:
            if (!l_compact(m_moved,
                           [](RoomOrderRow* ip_row)
                           {
                               if (!ip_row->Gone())
                                   return false;
                               ip_row->SetMoved(false);
                               return true;
                           }))
                return;
            break;
        case SiftStage::Choose:
            SiftDone();
            return;
        case SiftStage::GatherUnsorted:
        {
            // Rows out of order are sorted with the new ones, the rows that stood in the list first.
            if (!m_orderUnsorted)
                break;
            const size_t l_end = std::min(m_unordered.size(), m_siftRead + l_work);
            Touched(l_end - m_siftRead);
            l_work -= l_end - m_siftRead;
            m_order.insert(m_order.end(), m_unordered.begin() + qsizetype(m_siftRead),
                           m_unordered.begin() + qsizetype(l_end));
            m_siftRead = l_end;
            if (m_siftRead < m_unordered.size())
                return;
            m_siftRead = 0;
            m_unordered = std::vector<RoomOrderRow*>();
            break;
        }
        case SiftStage::GatherMoved:
        {
            // The rows that moved join the new rows to sort, after them: of equal rows, the new ones first,
            // in the order they came, as merging them slice by slice would. A row that changes rank again
            // while the rows are being ordered is held aside again, for the next pass.
            std::vector<RoomOrderRow*>& l_toSort = m_orderUnsorted ? m_order : m_unordered;
            const size_t l_end = std::min(m_moved.size(), m_siftRead + l_work);
            Touched(l_end - m_siftRead);
            l_work -= l_end - m_siftRead;
            for (; m_siftRead < l_end; ++m_siftRead)
            {
                m_moved[m_siftRead]->SetMoved(false);
                l_toSort.push_back(m_moved[m_siftRead]);
            }
            if (m_siftRead < m_moved.size())
                return;
            m_siftRead = 0;
            m_moved = std::vector<RoomOrderRow*>();
            HoldLaterMoves();
            mp_movedSort = std::make_unique<SlicedSort<RoomOrderRow*, RowOrder>>(std::move(l_toSort), Less());
            if (m_orderUnsorted)
                m_order = std::vector<RoomOrderRow*>();
            m_unordered = std::vector<RoomOrderRow*>();
            m_orderUnsorted = false;
            m_merged = std::vector<RoomOrderRow*>();
            m_mergeLeft = 0;
            m_mergeRight = 0;
            m_placeNext = 0;
            m_placedLast = SIZE_MAX;
            m_place = 0;
            m_downStage = DownStage::Reverse;
            m_downNext = 0;
            m_groupStart = 0;
            m_groupEnd = 0;
            m_reversingGroup = false;
            // Order numbers are kept short in the rows; 0 is no order.
            static quint32 s_orders = 0;
            if (++s_orders == 0)
                ++s_orders;
            m_orderNumber = s_orders;
            m_phase = Phase::Order;
            m_hooks.Schedule();
            return;
        }
        }
        // GatherMoved always returns: no stage follows it.
        m_siftStage = SiftStage(int(m_siftStage) + 1);
    }
}

void RoomRowOrder::HoldLaterGone()
{
    for (RoomOrderRow* lp_row : m_goneLater)
    {
        lp_row->SetGone();
        m_gone.push_back(lp_row);
    }
    m_goneLater = std::vector<RoomOrderRow*>();
}

void RoomRowOrder::HoldLaterMoves()
{
    HoldLaterGone();
    for (RoomOrderRow* lp_row : m_movedLater)
        if (!lp_row->Moved() && !lp_row->Gone())
        {
            lp_row->SetMoved(true);
            m_moved.push_back(lp_row);
        }
    m_movedLater = std::vector<RoomOrderRow*>();
}

void RoomRowOrder::SiftDone()
{
    const auto l_gone = [](const RoomOrderRow* ip_row) { return ip_row->Gone(); };
    m_fresh.erase(std::remove_if(m_fresh.begin(), m_fresh.end(), l_gone), m_fresh.end());
    m_orderSorted = true;
    if (m_orderDirty ||
        m_order.size() + m_unordered.size() + m_moved.size() + m_goneIn != size_t(m_list.RowCount()))
    {
        // The list sorts its rows by their keys as they stand, whatever moved meanwhile.
        HoldLaterGone();
        m_unordered = std::vector<RoomOrderRow*>();
        m_orderUnsorted = false;
        m_movedLater = std::vector<RoomOrderRow*>();
        for (RoomOrderRow* lp_row : m_moved)
            lp_row->SetMoved(false);
        m_moved = std::vector<RoomOrderRow*>();
        m_fresh = std::vector<RoomOrderRow*>();
        if (!m_gone.empty() && m_orderDirty)
        {
            // Rows of another kind are in the list: the rows that left go one by one.
            for (RoomOrderRow* lp_row : m_gone)
            {
                m_hooks.ForgetRow(lp_row);
                m_list.DeleteRow(lp_row);
            }
            m_gone = std::vector<RoomOrderRow*>();
        }
        if (m_gone.empty())
        {
            m_phase = Phase::Sort;
            m_hooks.Schedule();
            return;
        }
        // The rows that stay go back without the rows that left, as they stand; the list sorts them then.
        m_order.clear();
        const int l_count = m_list.RowCount();
        m_order.reserve(size_t(l_count));
        Touched(size_t(l_count));
        for (int l_i = 0; l_i < l_count; ++l_i)
        {
            RoomOrderRow* lp_row = m_list.RowAt(l_i);
            if (!lp_row->Gone())
                m_order.push_back(lp_row);
        }
        m_orderSorted = false;
        m_phase = Phase::TakeOut;
        m_hooks.Schedule();
        return;
    }
    // A few rows go to their places one by one: the list neither takes its rows out nor sorts them.
    if (m_gone.empty() && m_listInOrder && !m_freshOverflow &&
        m_fresh.size() + m_moved.size() <= size_t(g_roomRowsPlacedOneByOne) &&
        m_list.RowCount() >= g_roomRowsSortedAtOnce)
    {
        m_unordered = std::vector<RoomOrderRow*>();
        PlaceOneByOne();
        HoldLaterMoves();
        m_putInOrder = true;
        ReleaseSorting();
        return;
    }
    m_fresh = std::vector<RoomOrderRow*>();
    // On to gathering the rows that moved with the new ones.
    m_siftRead = 0;
    m_siftStage = SiftStage::GatherUnsorted;
    m_hooks.Schedule();
}

bool RoomRowOrder::TurnDown(size_t& io_work)
{
    // What a stable sort from high to low makes: the groups of equal rows from the last to the first, each
    // in the order it came.
    const size_t l_count = m_order.size();
    if (m_downStage == DownStage::Reverse)
    {
        const size_t l_half = l_count / 2;
        const size_t l_end = std::min(l_half, m_downNext + io_work);
        Touched(l_end - m_downNext);
        io_work -= l_end - m_downNext;
        for (; m_downNext < l_end; ++m_downNext)
            std::swap(m_order[m_downNext], m_order[l_count - 1 - m_downNext]);
        if (m_downNext < l_half)
            return false;
        m_downStage = DownStage::RestoreGroups;
        m_downNext = 0;
        m_groupStart = 0;
        m_reversingGroup = false;
    }
    while (m_groupStart < l_count)
    {
        if (!m_reversingGroup)
        {
            if (m_downNext <= m_groupStart)
                m_downNext = m_groupStart + 1;
            const qint32 l_place = m_order[m_groupStart]->Place();
            for (; m_downNext < l_count && m_order[m_downNext]->Place() == l_place; ++m_downNext)
            {
                if (io_work == 0)
                    return false;
                --io_work;
                Touched(1);
            }
            m_groupEnd = m_downNext;
            m_downNext = 0;
            m_reversingGroup = true;
        }
        // m_downNext counts the pairs of the group swapped back.
        const size_t l_pairs = (m_groupEnd - m_groupStart) / 2;
        const size_t l_end = std::min(l_pairs, m_downNext + io_work);
        Touched(l_end - m_downNext);
        io_work -= l_end - m_downNext;
        for (; m_downNext < l_end; ++m_downNext)
            std::swap(m_order[m_groupStart + m_downNext], m_order[m_groupEnd - 1 - m_downNext]);
        if (m_downNext < l_pairs)
            return false;
        m_reversingGroup = false;
        m_groupStart = m_groupEnd;
        m_downNext = m_groupStart;
        if (io_work == 0 && m_groupStart < l_count)
            return false;
    }
    return true;
}

void RoomRowOrder::Order()
{
    // One unit goes from stage to stage as far as its work reaches: a short list is in order at once.
    size_t l_work = size_t(g_roomRowsOrderedPerSlice);
    const RowOrder l_less = Less();
    if (mp_movedSort)
    {
        const qint64 l_comparedBefore = s_rowsCompared;
        const bool l_sorting = mp_movedSort->Step(l_work);
        const size_t l_compared = size_t(s_rowsCompared - l_comparedBefore);
        Touched(l_compared);
        if (l_sorting || l_compared >= l_work)
            return;
        l_work -= l_compared;
        const std::vector<RoomOrderRow*>& l_moved = mp_movedSort->Sorted();
        if (!l_moved.empty())
        {
            // Merged as std::merge does: of equal rows, the one already in order first.
            if (m_merged.empty())
                m_merged.reserve(m_order.size() + l_moved.size());
            for (; l_work > 0 && m_mergeLeft < m_order.size() && m_mergeRight < l_moved.size(); --l_work)
            {
                Touched(1);
                if (l_less(l_moved[m_mergeRight], m_order[m_mergeLeft]))
                    m_merged.push_back(l_moved[m_mergeRight++]);
                else
                    m_merged.push_back(m_order[m_mergeLeft++]);
            }
            // What is left of either side follows as it stands, a unit's rows at a time.
            const auto l_copyRest = [this, &l_work](const std::vector<RoomOrderRow*>& i_rows, size_t& io_next)
            {
                const size_t l_end = std::min(i_rows.size(), io_next + l_work);
                Touched(l_end - io_next);
                l_work -= l_end - io_next;
                m_merged.insert(m_merged.end(), i_rows.begin() + qsizetype(io_next),
                                i_rows.begin() + qsizetype(l_end));
                io_next = l_end;
            };
            if (m_mergeLeft >= m_order.size() || m_mergeRight >= l_moved.size())
            {
                l_copyRest(m_order, m_mergeLeft);
                l_copyRest(l_moved, m_mergeRight);
            }
            if (m_mergeLeft < m_order.size() || m_mergeRight < l_moved.size())
                return;
            m_order.swap(m_merged);
            m_rowsMerged += m_order.size();
            m_merged = std::vector<RoomOrderRow*>();
        }
        mp_movedSort.reset();
        if (l_work == 0)
            return;
    }
    // Every row gets its place in the merged order, and the list takes its rows back in that order: the
    // list's own sort then finds them in place and compares places, not names. Ties share a place, so the
    // list's stable sort keeps them in the order they came, as sorting them by name would.
    const size_t l_end = std::min(m_order.size(), m_placeNext + l_work);
    Touched(l_end - m_placeNext);
    l_work -= l_end - m_placeNext;
    for (; m_placeNext < l_end; ++m_placeNext)
    {
        RoomOrderRow* lp_row = m_order[m_placeNext];
        // A row whose key changed since the rows were sorted stands where its old key went: a place there
        // would have the list's next sort put it back by its old key. It gets no place, goes with the group
        // it stands in, and the next pass puts it where it belongs.
        if (lp_row->Moved())
        {
            lp_row->SetPlace(0, m_place, l_less.byCount);
            continue;
        }
        if (m_placedLast < m_placeNext && l_less(m_order[m_placedLast], lp_row))
            ++m_place;
        lp_row->SetPlace(m_orderNumber, m_place, l_less.byCount);
        m_placedLast = m_placeNext;
    }
    if (m_placeNext < m_order.size())
        return;
    if (m_list.Descending() && !TurnDown(l_work))
        return;
    m_phase = Phase::TakeOut;
}

void RoomRowOrder::PaceLayout()
{
    const int l_rows = m_list.RowCount();
    // A short list is laid out at every turn, as its rows come.
    if (l_rows < g_roomRowsSortedAtOnce)
        return;
    if (!m_layoutHeld)
    {
        HoldLayout();
        m_rowsAtLayout = l_rows;
        return;
    }
    // Shown again once it has grown by a quarter, the list costs a few times its length to lay out in all,
    // however many slices it came in, and the user still sees it grow.
    if (l_rows - m_rowsAtLayout < m_rowsAtLayout / 4)
        return;
    m_list.ShowLayoutNow();
    m_rowsAtLayout = l_rows;
}

void RoomRowOrder::TakeOut()
{
    if (!m_takingOut)
    {
        // The rows in between mean nothing to the user: the list is neither laid out nor painted until every
        // row is back. A hold of the fill's, were one left, goes first: going after, it would free the list.
        ReleaseLayout();
        HoldLayout();
        // The rows go back in another order; what the reader picked, and where he was, is shown again once
        // they are in.
        m_hooks.RowsOut(true);
        m_takingOut = true;
        ++m_takenOut;
    }
    // A current row taken out hands its place to the row above it, which the view would scroll to and so
    // lay out the whole list, row after row: nothing is current or picked while the rows leave, not even a
    // row the reader clicked since the last unit (his pick is kept, and shown again once the rows are in).
    // The view is not told: told that the current row changed, it finds where the old one was, which also
    // lays out every row; every row leaves it anyway, and it lays out what comes back when it paints.
    m_list.ClearSelection(true);
    // From the last row up, a unit at a time: the toolkit takes out all rows only in one call, as long as the
    // list, while a row taken from the end moves no other row. Every row taken out is in m_order (or left
    // the store, and stays out), so nothing needs to hold it meanwhile.
    const int l_count = m_list.RowCount();
    const int l_end = std::max(0, l_count - g_roomRowsTakenOutPerSlice);
    m_list.TakeLastRows(l_count - l_end);
    m_rowsTakenOutOneByOne += l_count - l_end;
    Touched(size_t(l_count - l_end));
    if (l_end > 0)
        return;
    m_takingOut = false;
    m_putBack = 0;
    m_phase = Phase::PutBack;
    m_hooks.Schedule();
}

void RoomRowOrder::PutBack()
{
    const size_t l_end = std::min(m_order.size(), m_putBack + size_t(g_roomRowsPutBackPerSlice));
    std::vector<RoomOrderRow*> l_rows;
    l_rows.reserve(l_end - m_putBack);
    Touched(l_end - m_putBack);
    // A row whose room left while the rows were out stays out.
    for (size_t l_i = m_putBack; l_i < l_end; ++l_i)
        if (!m_order[l_i]->Gone())
            l_rows.push_back(m_order[l_i]);
    m_list.AddRows(l_rows);
    m_putBack = l_end;
    if (m_putBack < m_order.size())
    {
        m_hooks.Schedule();
        return;
    }
    ReleaseLayout();
    m_hooks.RowsOut(false);
    m_putInOrder = m_orderSorted;
    m_order = std::vector<RoomOrderRow*>();
    m_dropNext = 0;
    m_goneKept = std::vector<RoomOrderRow*>();
    m_phase = Phase::Drop;
    m_hooks.Schedule();
}

void RoomRowOrder::Drop()
{
    // The rows that left and are out of the list are deleted now; a row put back before its room left, or
    // held aside as moved, waits for the next pass. Walked a unit at a time from a cursor: every room of a
    // long list may have left with the last list.
    const size_t l_end = std::min(m_gone.size(), m_dropNext + size_t(g_roomRowsPutBackPerSlice));
    Touched(l_end - m_dropNext);
    for (; m_dropNext < l_end; ++m_dropNext)
    {
        RoomOrderRow* lp_row = m_gone[m_dropNext];
        ++m_goneRowsWalked;
        if (m_list.IsShown(lp_row) || lp_row->Moved())
        {
            m_goneKept.push_back(lp_row);
            continue;
        }
        m_hooks.ForgetRow(lp_row);
        m_list.DeleteRow(lp_row);
        ++m_goneDeleted;
    }
    // A row is a few small blocks, which the allocator would otherwise merge all at once at some later
    // request, in whichever turn makes it: the rows deleted in this unit are merged in it.
    MergeFreedBlocks();
    if (m_dropNext < m_gone.size())
    {
        m_hooks.Schedule();
        return;
    }
    m_gone.swap(m_goneKept);
    m_goneKept = std::vector<RoomOrderRow*>();
    m_dropNext = 0;
    m_phase = Phase::Sort;
    m_hooks.Schedule();
}

void RoomRowOrder::ReleaseSorting()
{
    // Rows that changed rank while the others were put in order go to their places before sorting is back,
    // and rows whose rooms left meanwhile leave.
    if ((!m_moved.empty() && !m_orderDirty) || !m_gone.empty())
    {
        m_phase = Phase::Rows;
        m_fresh.clear();
        m_freshOverflow = false;
        // The fill ends again once the rows are walked, from the next unit on: this one may have sifted a
        // unit's rows already.
        CollectOrder(false);
        m_hooks.Schedule();
        return;
    }
    Touched(m_moved.size());
    for (RoomOrderRow* lp_row : m_moved)
        lp_row->SetMoved(false);
    m_moved = std::vector<RoomOrderRow*>();
    m_fresh = std::vector<RoomOrderRow*>();
    m_freshOverflow = false;
    m_phase = Phase::Rows;
    m_sortingHeld = false;
    m_order = std::vector<RoomOrderRow*>();
    // The fill's bookkeeping was as large as the list; the allocator gives its pages back.
    RequestMemoryTrim();
    const bool l_inOrder = m_putInOrder && !m_orderDirty;
    m_putInOrder = false;
    m_orderDirty = false;
    if (!l_inOrder)
    {
        // The list sorts every row.
        Touched(size_t(m_list.RowCount()));
        m_list.SetSorting(true);
    }
    else
        m_list.ResumeSortingInOrder();
    m_hooks.RestorePick();
    // Rooms that came while the rows were being put in order start a fill of their own.
    if (m_hooks.RowsWaiting())
        m_hooks.Schedule();
}
