// Downloads still to claim their names on disk, in download order, and for each folder below "downloading"
// the ones that claim there. Names are only ever contested within one folder, so a download needs only the
// claims of its own folder made before its own, never those of the whole queue. It claims nothing itself
// and lets go of a download whose item goes.
#pragma once

#include "store/ItemPtr.h"
#include "transfers/PendingDownloads.h"

#include <QHash>
#include <QString>

#include <cstddef>

class WaitingNameClaims
{
public:
    // Adds the download after those waiting, in all and in the folder; one already waiting keeps its place.
    void Add(const ItemPtr& i_entry, const QString& i_folder)
    {
        if (m_all.IsWaiting(i_entry.Get()))
            return;
        m_all.Add(i_entry);
        m_inFolder[i_folder].Add(i_entry);
        m_folderOf.insert(i_entry.Get(), i_folder);
    }
    // The first download still waiting, taken out; null when none is left.
    ItemPtr Take()
    {
        const ItemPtr l_entry = m_all.Take();
        if (l_entry.IsNotNull())
            LeaveFolder(l_entry.Get());
        return l_entry;
    }
    // The first download still waiting in the folder, taken out; null when none is left there.
    ItemPtr TakeIn(const QString& i_folder)
    {
        const auto l_folder = m_inFolder.find(i_folder);
        if (l_folder == m_inFolder.end())
            return ItemPtr();
        const ItemPtr l_entry = l_folder->Take();
        if (l_folder->IsEmpty())
            m_inFolder.erase(l_folder);
        if (l_entry.IsNotNull())
        {
            m_all.Forget(l_entry.Get());
            m_folderOf.remove(l_entry.Get());
        }
        return l_entry;
    }
    // The download's item is going: it is never handed out.
    void Forget(const Item* ip_entry)
    {
        m_all.Forget(ip_entry);
        LeaveFolder(ip_entry);
    }
    bool IsWaiting(const Item* ip_entry) const { return m_all.IsWaiting(ip_entry); }
    bool IsWaitingIn(const QString& i_folder) const { return m_inFolder.contains(i_folder); }
    // The folder the download waits in; empty when it does not wait.
    QString FolderOf(const Item* ip_entry) const { return m_folderOf.value(ip_entry); }
    bool IsEmpty() const { return m_all.IsEmpty(); }
    size_t Count() const { return m_all.Count(); }
    void Clear()
    {
        m_all.Clear();
        m_inFolder = QHash<QString, PendingDownloads>();
        m_folderOf = QHash<const Item*, QString>();
    }

private:
    void LeaveFolder(const Item* ip_entry)
    {
        const auto l_of = m_folderOf.find(ip_entry);
        if (l_of == m_folderOf.end())
            return;
        const auto l_folder = m_inFolder.find(*l_of);
        if (l_folder != m_inFolder.end())
        {
            l_folder->Forget(ip_entry);
            if (l_folder->IsEmpty())
                m_inFolder.erase(l_folder);
        }
        m_folderOf.erase(l_of);
    }

    PendingDownloads m_all;
    QHash<QString, PendingDownloads> m_inFolder;
    QHash<const Item*, QString> m_folderOf;
};
