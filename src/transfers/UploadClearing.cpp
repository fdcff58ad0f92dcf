/*
 * Takes uploads that are over or idle out of the transfer queue. Each clearing function hands its
 * own test to one shared routine, which gathers the matching entries first, sorts them by arrival
 * number and only then removes them. Queued entries fail both tests, so waiting requests stay.
 */
#include "transfers/UploadClearing.h"

#include "store/Data.h"
#include "store/Type.h"
#include "transfers/TransferQueueManager.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace
{
bool IsQueued(const ItemPtr& i_status)
{
    return i_status.IsNotNull() && i_status.AsStdString() == "queued";
}

// Removes the uploads that pass the test, in arrival order so the outcome never depends on where the items
// live in memory; then the freed slots are given out once.
int ClearUploads(TransferQueueManager& io_queue, const std::function<bool(const ItemPtr&)>& i_test)
{
    std::vector<ItemPtr> l_chosen;
    for (const ItemPtr& l_entry : d.GetType("upload_entry")->GetItems())
        if (i_test(l_entry))
            l_chosen.push_back(l_entry);
    // With no match the queue is left alone: no new speed limit and no starts.
    if (l_chosen.empty())
        return 0;
    std::vector<std::pair<long long, ItemPtr>> l_ordered;
    l_ordered.reserve(l_chosen.size());
    for (const ItemPtr& l_entry : l_chosen)
        l_ordered.emplace_back(l_entry["upload_order"].AsInt64(), l_entry);
    std::stable_sort(l_ordered.begin(), l_ordered.end(),
                     [](const auto& i_a, const auto& i_b) { return i_a.first < i_b.first; });
    for (const auto& l_pair : l_ordered)
        io_queue.RemoveUpload(l_pair.second);
    io_queue.DetermineUploadSpeedLimit();
    io_queue.StartNewUploads();
    return int(l_ordered.size());
}
} // namespace

bool IsFinishedUpload(const ItemPtr& i_entry)
{
    const ItemPtr l_status = i_entry["upload_entry_status"];
    if (IsQueued(l_status))
        return false;
    // An entry with no status at all counts as finished, since IsQueued is false for null.
    return l_status.IsNull() || !l_status.IsConnected("is_active");
}

bool IsIdleUpload(const ItemPtr& i_entry, const QDateTime& i_now, qint64 i_idleMs)
{
    if (IsQueued(i_entry["upload_entry_status"]))
        return false;
    const ItemPtr l_changed = i_entry["last_status_change_time"];
    const ItemPtr l_receipt = i_entry["last_receipt_time"];
    if (l_changed.IsNull() && l_receipt.IsNull())
        return false;
    QDateTime l_since = l_changed.IsNull() ? QDateTime() : FromTimeText(l_changed.AsStdString());
    const QDateTime* lp_receipt = l_receipt.IsNull() ? nullptr : l_receipt.AsPtr<QDateTime>();
    // The later valid time counts: a status change at 12:00:00 and a receipt at 12:00:50 give
    // 10000 ms at 12:01:00, short of a limit of 30000.
    if (lp_receipt && lp_receipt->isValid() && (!l_since.isValid() || l_since < *lp_receipt))
        l_since = *lp_receipt;
    // A time ahead of i_now gives a negative span, which stays below any positive limit.
    return l_since.isValid() && l_since.msecsTo(i_now) >= i_idleMs;
}

int ClearFinishedUploads(TransferQueueManager& io_queue)
{
    return ClearUploads(io_queue, IsFinishedUpload);
}

int ClearIdleUploads(TransferQueueManager& io_queue, const QDateTime& i_now)
{
    return ClearUploads(io_queue, [&](const ItemPtr& i_entry) { return IsIdleUpload(i_entry, i_now); });
}
