// Answering other users' searches from the index of search words.
#include "sharing/SearchAnswerBudget.h"
#include "sharing/SearchParser.h"
#include "sharing/SharedFileInfo.h"
#include "sharing/SharedFileMessages.h"
#include "sharing/SharedFoldersManager.h"
#include "sharing/SharingHooks.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <vector>

namespace
{

// The pointer leads into the item's own connections, so it holds only while these stay unchanged.
// Null means the item has no group of that type; a group may also exist and be empty, which
// callers test for themselves.
const PartnerGroup* Partners(const ItemPtr& i_item, Type* ip_type)
{
    const auto l_group = i_item->Connections().find(ip_type);
    return l_group == i_item->Connections().end() ? nullptr : &l_group->Partners();
}

ItemPtr OnePartner(const ItemPtr& i_item, Type* ip_type)
{
    const PartnerGroup* lp_group = Partners(i_item, ip_type);
    return lp_group && !lp_group->empty() ? lp_group->front() : ItemPtr();
}

// Every slash is turned, those inside the directory and the name included: "/music/a" and "b.mp3"
// give "\music\a\b.mp3". Two different files can therefore end up with one path: "b\c" in
// directory "a" and "c" in directory "a/b" both become "a\b\c".
std::string RemotePath(const ItemPtr& i_directory, const ItemPtr& i_name)
{
    std::string l_path = i_directory.AsStdString() + '/' + i_name.AsStdString();
    std::replace(l_path.begin(), l_path.end(), '/', '\\');
    return l_path;
}

SearchAnswerBudget& Budget(SharedFoldersManager* ip_manager)
{
    return SearchAnswerBudget::Of(ip_manager);
}

} // namespace

void SharedFoldersManager::OnDNetSearchRequest(QString i_user, quint32 i_req, QString i_searchText)
{
    // A search under our own user name ends here, before the budget is asked.
    if (i_user == GetSetting("username"))
        return;
    // Judged before the search runs: a search whose answer could not be sent costs no more than this.
    switch (Budget(this).Judge(i_user))
    {
    case SearchAnswerBudget::Verdict::Answer:
        ProcessSearch(i_user, i_req, i_searchText);
        break;
    case SearchAnswerBudget::Verdict::OverBudget:
        if (Budget(this).MayLogDrop())
            Log(QStringLiteral("Search"), 1,
                QStringLiteral("Too many search answers waiting for their users, dropping answers"));
        break;
    }
}

// Intersects the file groups of the included words, then drops candidates by name and by what the
// user may see. True means at least one file and no more than the limit; on false o_files is
// empty, because it is cleared first and filled only after the last check that can fail.
bool SharedFoldersManager::FindSearchAnswer(QString i_user, QString i_searchText,
                                            std::vector<FileInfo>& o_files)
{
    o_files.clear();
    SearchParser l_parser;
    if (!l_parser.SetSearchText(i_searchText))
        return false;
    Type* lp_token = d.GetType("search_token");
    Type* lp_file = d.GetType("shared_file");
    Type* lp_name = d.GetType("shared_file_name");
    Type* lp_directory = d.GetType("shared_file_folder");
    Type* lp_sharedFolder = d.GetType("shared_folder");

    std::vector<const PartnerGroup*> l_groups;
    for (const QString& l_word : l_parser.GetIncludedTokenSet())
    {
        // A quoted phrase is one entry of the set, so it is looked up whole as a single token.
        // Each included word must match, so one word without files settles the search.
        const ItemPtr l_token = lp_token->HasItem(Value(l_word));
        const PartnerGroup* lp_files = l_token.IsNull() ? nullptr : Partners(l_token, lp_file);
        if (!lp_files || lp_files->empty())
            return false;
        l_groups.push_back(lp_files);
    }
    // A text of part words alone, such as "*live", passes the parser but names no group to take
    // candidates from, so it gets no answer.
    if (l_groups.empty())
        return false;
    // Start from the word with the fewest files: the others are only asked whether they hold a candidate.
    std::stable_sort(l_groups.begin(), l_groups.end(),
                     [](const PartnerGroup* ip_a, const PartnerGroup* ip_b)
                     { return ip_a->size() < ip_b->size(); });

    // The index has already settled the included words; part and excluded words are looked for
    // inside the file name, not the directory. They match anywhere in it: "love -live" drops "Love
    // Alive.mp3" as well.
    const std::set<QString>& l_parts = l_parser.GetIncludedPartTokenSet();
    const std::set<QString>& l_excluded = l_parser.GetExcludedTokenSet();
    const bool l_testName = !l_parts.empty() || !l_excluded.empty();
    const ItemSet l_visibleFolders = GetUserSharedFolders(i_user);
    // Visibility belongs to a directory: decided once for each, not for each of its files.
    std::unordered_map<Item*, bool> l_visibleDirectories;
    std::vector<ItemPtr> l_kept;
    for (const ItemPtr& l_file : *l_groups.front())
    {
        bool l_inAll = true;
        // Starts at 1 because the candidates come from group 0. With groups of 3, 500 and 9000
        // files, 3 candidates are looked up at most twice each.
        for (size_t l_i = 1; l_i < l_groups.size() && l_inAll; ++l_i)
            l_inAll = l_groups[l_i]->count(l_file) != 0;
        if (!l_inAll)
            continue;
        if (l_testName)
        {
            const ItemPtr l_nameItem = OnePartner(l_file, lp_name);
            const QString l_name = ToQString(l_nameItem.AsStdString()).toLower();
            bool l_wanted = true;
            for (const QString& l_word : l_excluded)
                l_wanted = l_wanted && !l_name.contains(l_word);
            for (const QString& l_word : l_parts)
                l_wanted = l_wanted && l_name.contains(l_word);
            if (!l_wanted)
                continue;
        }
        // Visibility hangs on the directory, so a file without one cannot be shown to anyone.
        const ItemPtr l_directory = OnePartner(l_file, lp_directory);
        if (l_directory.IsNull())
            continue;
        auto l_known = l_visibleDirectories.find(l_directory.Get());
        if (l_known == l_visibleDirectories.end())
        {
            // One visible shared folder above the directory is enough; a directory connected to
            // none stays hidden.
            bool l_visible = false;
            if (const PartnerGroup* lp_folders = Partners(l_directory, lp_sharedFolder))
                for (const ItemPtr& l_folder : *lp_folders)
                    l_visible = l_visible || l_visibleFolders.count(l_folder) != 0;
            // Taking the iterator of the new entry lets the test below read a fresh decision and a
            // remembered one alike.
            l_known = l_visibleDirectories.emplace(l_directory.Get(), l_visible).first;
        }
        if (!l_known->second)
            continue;
        // Counted before files with the same path are merged, so a result that merging would bring
        // down to the limit is still refused. Exactly the limit is answered; one more drops the
        // whole answer instead of cutting it short.
        l_kept.push_back(l_file);
        // More than the limit is never answered, whatever else would match: no need to find the rest.
        if (l_kept.size() > Limits::searchAnswerFiles)
            return false;
    }
    if (l_kept.empty())
        return false;
    for (const ItemPtr& l_file : l_kept)
        o_files.push_back(MakeSharedFileInfo(
            l_file, RemotePath(OnePartner(l_file, lp_directory), OnePartner(l_file, lp_name))));
    // Byte order of the path; of two files that end up with one path the record first in full order stays,
    // so the answer never depends on where the items lie in memory.
    std::sort(o_files.begin(), o_files.end(),
              [](const FileInfo& i_a, const FileInfo& i_b)
              {
                  if (i_a.m_name != i_b.m_name)
                      return i_a.m_name < i_b.m_name;
                  if (i_a.m_size != i_b.m_size)
                      return i_a.m_size < i_b.m_size;
                  return i_a.m_attributes.m_attributes < i_b.m_attributes.m_attributes;
              });
    // Works only on the sorted list, since unique compares neighbours. It looks at the path alone:
    // with sizes 10 and 20 under one path, the record of size 10 stays.
    o_files.erase(std::unique(o_files.begin(), o_files.end(),
                              [](const FileInfo& i_a, const FileInfo& i_b)
                              { return i_a.m_name == i_b.m_name; }),
                  o_files.end());
    return true;
}

// Finds the files, adds the state of our uploads and sends the reply. A search without result or a
// reply that cannot be packed returns before Answered, so neither takes a place in the budget.
void SharedFoldersManager::ProcessSearch(QString i_user, unsigned int i_ticket, QString i_searchText)
{
    SearchReply l_reply;
    if (!FindSearchAnswer(i_user, i_searchText, l_reply.m_files))
        return;
    l_reply.m_user = GetSetting("username");
    l_reply.m_ticket = i_ticket;
    // Without the hook the reply says that no slot is free.
    l_reply.m_freeSlot = m_hooks.isFreeToUpload && m_hooks.isFreeToUpload();
    bool l_isNumber = false;
    // A setting that is no unsigned number, such as an empty or negative one, is sent as 0.
    const uint l_speed = GetSetting("upload_speed").toUInt(&l_isNumber);
    l_reply.m_uploadSpeed = l_isNumber ? l_speed : 0;
    // A negative count must not reach the cast: -1 would go out as 4294967295 waiting uploads.
    const int l_queued = m_hooks.queuedUploadCount ? m_hooks.queuedUploadCount() : 0;
    l_reply.m_queueLength = l_queued > 0 ? static_cast<quint32>(l_queued) : 0;
    MemStream l_message;
    if (!BuildSearchReplyMessage(l_reply, l_message))
    {
        Log(QStringLiteral("Search"), 1,
            QStringLiteral("Could not pack search results for user %1").arg(i_user));
        return;
    }
    // Both values go into one arg call; chained calls would take a "%2" inside the user name for
    // the place of the search text.
    Log(QStringLiteral("Search"), 1,
        QStringLiteral("Sending search results to user %1 for search string %2").arg(i_user, i_searchText));
    // Before the hand-over, while it is still known whether the searcher is connected.
    Budget(this).Answered(i_user);
    SendReply(i_user, l_message);
}

void SharedFoldersManager::SearchAnswersReleased(const QString& i_user)
{
    Budget(this).Released(i_user);
}

void SharedFoldersManager::SearchAnswersUnreachable(const QString& i_user)
{
    Budget(this).Unreachable(i_user);
}

bool SharedFoldersManager::SearchAnswersMayBroker()
{
    return Budget(this).MayBroker();
}
