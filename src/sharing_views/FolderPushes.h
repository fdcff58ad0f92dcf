// The folder pushes under way, owned by the process rather than by the tab that asked for them: a tab closed
// or destroyed right after "Download Folder" or "Upload Folder" dropped the rest of the folder. It hands
// every file the click named to the transfer queue, on the one scheduler, and never calls a tab that let go.
#pragma once

#include "sharing_views/FolderPush.h"
#include "store/Data.h"
#include "store/TurnScheduler.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>

class FolderPushes
{
public:
    // Hands one file to the transfer queue; it must not need the tab, which may be gone by then.
    using Queue = FolderPush::Queue;
    // Marks the file's row while the tab that asked shows it.
    using Mark = std::function<void(const ItemPtr& i_file)>;

    // Files handed on, and entries of the folders read, before Push returns and per step of a push at most;
    // each file goes through the transfer queue and its page. The click reads no folder larger than that.
    static constexpr size_t c_filesInCall = 200;
    static constexpr size_t c_filesPerStep = 5000;

    static FolderPushes& Instance();

    // Every file of the folder and of all folders below it, after whatever was asked for the same share
    // before: a small folder before this returns, the rest of a larger one a step per turn.
    // `ip_tab` names the tab that marks, only to tell it apart when it lets go.
    void Push(const ItemPtr& i_folder, bool i_belowChosen, Queue i_queue, const void* ip_tab, Mark i_mark);
    bool IsPushing(const ItemPtr& i_share) const;
    // The tab goes: the pushes it asked for go on without marking its rows.
    void LetGo(const void* ip_tab);
    // What is left of the share's push, now: for an owner of the share that is about to take it away.
    void Finish(const ItemPtr& i_share);
    // Every push, now: the quit does this before its last save, so that the state file holds every file.
    void FinishAll();
    // What every push so far has read of its folders, in the click and in its steps.
    size_t EntriesRead() const { return m_entriesRead; }

private:
    FolderPushes() = default;
    struct Running;
    // The push's task runs it: a step keeps the push alive while the entry leaves the list from inside it.
    struct Entry
    {
        std::shared_ptr<Running> running;
        SlicedTask task;
        quint64 started = 0; // pushes finish at a quit in the order they began, not by where shares lie in memory
    };
    // The running push of the share, if any; one stopped by a removal goes.
    Running* Find(const ItemPtr& i_share);
    // Takes the share's entry out of the list, if it is still the one of `ip_running`.
    void Forget(const ItemPtr& i_share, const Running* ip_running);

    std::map<ItemPtr, Entry> m_running;
    quint64 m_pushesStarted = 0;
    size_t m_entriesRead = 0;
};
