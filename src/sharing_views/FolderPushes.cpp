#include "sharing_views/FolderPushes.h"

#include "sharing/SharingTypes.h"
#include "store/GeneralFunctions.h"

#include <algorithm>
#include <utility>
#include <vector>

struct FolderPushes::Running
{
    Running(const ItemPtr& i_share, Queue i_queue)
        : queue(std::move(i_queue)),
          push(i_share, [this](const ItemPtr& i_file, int i_level) { Hand(i_file, i_level); })
    {
    }
    void Hand(const ItemPtr& i_file, int i_level)
    {
        // A file whose queueing failed (a receiver of the new download threw) is dropped there, with a log
        // line: the files queued before it stay queued, and the push goes on with the next one, in this call
        // or its step, rather than ending with the rest of the folder unqueued.
        try
        {
            queue(i_file, i_level);
            if (mark)
                mark(i_file);
        }
        catch (...)
        {
            Log(QStringLiteral("Transfer Queue"), 1,
                QStringLiteral("Queueing a file of a folder failed (%1); the rest of the folder goes on")
                    .arg(TurnScheduler::DescribeThrown()));
        }
    }

    Queue queue;
    Mark mark;
    const void* markingTab = nullptr;
    FolderPush push;
};

FolderPushes& FolderPushes::Instance()
{
    // Never destroyed, as the scheduler it hands its tasks to.
    static FolderPushes* s_instance = new FolderPushes();
    return *s_instance;
}

FolderPushes::Running* FolderPushes::Find(const ItemPtr& i_share)
{
    const auto l_found = m_running.find(i_share);
    if (l_found == m_running.end())
        return nullptr;
    // A push stopped by a removal would end at its next step; a share made meanwhile at the same place in
    // memory starts a push of its own.
    if (l_found->second.running->push.IsStopped())
    {
        m_running.erase(l_found);
        return nullptr;
    }
    return l_found->second.running.get();
}

void FolderPushes::Forget(const ItemPtr& i_share, const Running* ip_running)
{
    const auto l_found = m_running.find(i_share);
    if (l_found != m_running.end() && l_found->second.running.get() == ip_running)
        m_running.erase(l_found);
}

void FolderPushes::Push(const ItemPtr& i_folder, bool i_belowChosen, Queue i_queue, const void* ip_tab,
                        Mark i_mark)
{
    if (i_folder.IsNull())
        return;
    const ItemPtr l_share = PartnerOf(i_folder, UserShareTypesOnFirstUse().share);
    if (l_share.IsNull())
        return;
    if (Running* lp_running = Find(l_share))
    {
        // One tab shows a share: the tab asking now is the one whose rows are marked.
        lp_running->push.Add(i_folder, i_belowChosen);
        lp_running->mark = std::move(i_mark);
        lp_running->markingTab = ip_tab;
        return;
    }
    auto lp_running = std::make_shared<Running>(l_share, std::move(i_queue));
    lp_running->mark = std::move(i_mark);
    lp_running->markingTab = ip_tab;
    lp_running->push.Add(i_folder, i_belowChosen);
    const bool l_more = lp_running->push.Begin(c_filesInCall);
    m_entriesRead += lp_running->push.EntriesRead();
    if (!l_more)
        return;
    Entry& l_entry = m_running[l_share];
    l_entry.running = lp_running;
    l_entry.started = ++m_pushesStarted;
    l_entry.task = TurnScheduler::Instance().Start(
        [this, lp_running, l_share](const QDeadlineTimer& i_deadline)
        {
            const size_t l_before = lp_running->push.EntriesRead();
            const bool l_more = lp_running->push.Step(c_filesPerStep, i_deadline);
            m_entriesRead += lp_running->push.EntriesRead() - l_before;
            if (l_more)
                return true;
            Forget(l_share, lp_running.get());
            return false;
        });
}

bool FolderPushes::IsPushing(const ItemPtr& i_share) const
{
    const auto l_found = m_running.find(i_share);
    return l_found != m_running.end() && l_found->second.task.IsActive() &&
           !l_found->second.running->push.IsStopped();
}

void FolderPushes::LetGo(const void* ip_tab)
{
    for (auto& [l_share, l_entry] : m_running)
        if (l_entry.running->markingTab == ip_tab)
        {
            l_entry.running->mark = nullptr;
            l_entry.running->markingTab = nullptr;
        }
}

void FolderPushes::Finish(const ItemPtr& i_share)
{
    const auto l_found = m_running.find(i_share);
    if (l_found == m_running.end())
        return;
    // Out of the list first: the last step takes the entry away, and with it the handle running it.
    Entry l_entry = std::move(l_found->second);
    m_running.erase(l_found);
    l_entry.task.RunToEnd();
}

void FolderPushes::FinishAll()
{
    std::vector<std::pair<quint64, ItemPtr>> l_order;
    for (const auto& [l_share, l_entry] : m_running)
        l_order.emplace_back(l_entry.started, l_share);
    std::sort(l_order.begin(), l_order.end(),
              [](const auto& i_one, const auto& i_other) { return i_one.first < i_other.first; });
    for (const auto& l_push : l_order)
        Finish(l_push.second);
}
