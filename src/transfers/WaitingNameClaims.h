// Downloads still to claim their names on disk, in download order, and for each folder below "downloading"
// the ones that claim there by the keys of the names they may contend for (NumberedNames::ContendingKeys).
// Names are only ever contested within one folder, and there only between names whose numbered names can
// meet, so a download needs only the claims made before its own by those, never those of the whole folder
// or queue. It claims nothing itself and lets go of a download whose item goes.
#pragma once

#include "store/ItemPtr.h"

#include <QHash>
#include <QString>

#include <cstddef>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

class WaitingNameClaims
{
public:
    // Adds the download after those waiting, with the folder it claims in and the keys of its name; one
    // already waiting keeps its place.
    void Add(const ItemPtr& i_entry, const QString& i_folder, std::vector<size_t> i_keys)
    {
        if (i_entry.IsNull() || IsWaiting(i_entry.Get()))
            return;
        const quint64 l_place = ++m_placesGiven;
        Folder& l_folder = m_folders[i_folder];
        ++l_folder.count;
        for (const size_t l_key : i_keys)
            l_folder.lines[l_key].queued.push_back({i_entry, l_place});
        m_order.push_back({i_entry, l_place});
        m_waiting.emplace(i_entry.Get(), Waiting{i_folder, l_place, std::move(i_keys)});
    }
    // The first download still waiting, taken out; null when none is left.
    ItemPtr Take()
    {
        while (m_next < m_order.size())
        {
            const Slot l_slot = m_order[m_next++];
            if (IsLive(l_slot))
            {
                Forget(l_slot.entry.Get());
                return l_slot.entry;
            }
        }
        m_order = std::vector<Slot>();
        m_next = 0;
        return ItemPtr();
    }
    // The first waiting download whose name may contend with that of the waiting download given and that
    // came before it; null when none did (or the download does not wait).
    ItemPtr FirstContenderBefore(const Item* ip_entry)
    {
        const auto l_waiting = m_waiting.find(ip_entry);
        if (l_waiting == m_waiting.end())
            return ItemPtr();
        const Waiting& l_own = l_waiting->second;
        return FirstContender(l_own.folder, l_own.keys, l_own.place);
    }
    // The first waiting download of the folder whose name has one of the keys: all wait before a download
    // that does not wait itself.
    ItemPtr FirstContender(const QString& i_folder, const std::vector<size_t>& i_keys)
    {
        return FirstContender(i_folder, i_keys, std::numeric_limits<quint64>::max());
    }
    // The download's item is going, or it claims now: it is never handed out again. False when it did not
    // wait.
    bool Forget(const Item* ip_entry)
    {
        const auto l_waiting = m_waiting.find(ip_entry);
        if (l_waiting == m_waiting.end())
            return false;
        // Its slots stay behind, dead, until a look at its lines or the folder's last claim passes them.
        const auto l_folder = m_folders.find(l_waiting->second.folder);
        if (l_folder != m_folders.end() && --l_folder->count == 0)
            m_folders.erase(l_folder);
        m_waiting.erase(l_waiting);
        return true;
    }
    bool IsWaiting(const Item* ip_entry) const { return m_waiting.count(ip_entry) != 0; }
    bool IsWaitingIn(const QString& i_folder) const { return m_folders.contains(i_folder); }
    bool IsEmpty() const { return m_waiting.empty(); }
    size_t Count() const { return m_waiting.size(); }
    void Clear()
    {
        m_waiting = std::unordered_map<const Item*, Waiting>();
        m_order = std::vector<Slot>();
        m_next = 0;
        m_folders = QHash<QString, Folder>();
    }

private:
    // A place in line: the handle alone could name a later download at the address of one that went.
    struct Slot
    {
        ItemPtr entry;
        quint64 place = 0;
    };
    struct Line
    {
        std::vector<Slot> queued;
        size_t next = 0;
    };
    struct Waiting
    {
        QString folder;
        quint64 place = 0;
        std::vector<size_t> keys;
    };
    struct Folder
    {
        size_t count = 0;
        QHash<size_t, Line> lines;
    };

    bool IsLive(const Slot& i_slot) const
    {
        const auto l_waiting = m_waiting.find(i_slot.entry.Get());
        return l_waiting != m_waiting.end() && l_waiting->second.place == i_slot.place;
    }

    ItemPtr FirstContender(const QString& i_folder, const std::vector<size_t>& i_keys, quint64 i_before)
    {
        const auto l_folder = m_folders.find(i_folder);
        if (l_folder == m_folders.end())
            return ItemPtr();
        Slot l_first;
        l_first.place = i_before;
        for (const size_t l_key : i_keys)
        {
            const auto l_line = l_folder->lines.find(l_key);
            if (l_line == l_folder->lines.end())
                continue;
            Line& l_of = *l_line;
            while (l_of.next < l_of.queued.size() && !IsLive(l_of.queued[l_of.next]))
                ++l_of.next;
            if (l_of.next == l_of.queued.size())
            {
                l_folder->lines.erase(l_line);
                continue;
            }
            // Each line is in download order: its first live slot is its earliest.
            const Slot& l_front = l_of.queued[l_of.next];
            if (l_front.place < l_first.place)
                l_first = l_front;
        }
        return l_first.entry;
    }

    std::unordered_map<const Item*, Waiting> m_waiting;
    // Every download added, in download order; the slots before m_next were handed out or passed.
    std::vector<Slot> m_order;
    size_t m_next = 0;
    QHash<QString, Folder> m_folders;
    quint64 m_placesGiven = 0;
};
