#include "sharing_views/ShareDataBuilder.h"

#include "sharing/AttributeMap.h"
#include "sharing/SharingTypes.h"
#include "store/GeneralFunctions.h"
#include "store/TurnScheduler.h"

ShareDataBuilder::ShareDataBuilder(const FileInfoMap& i_share)
    : mp_list(&i_share), m_folder(i_share.begin()), m_types(UserShareTypesOnFirstUse()),
      m_share(m_types.share->NewItem())
{
}

namespace
{
// Undoes one piece of a dropped entry; what a handler throws meanwhile is logged in the line of the first
// throw, which goes on up.
template <class Undo> void UndoQuietly(Undo i_undo)
{
    try
    {
        i_undo();
    }
    catch (...)
    {
        TurnScheduler::DescribeThrown();
    }
}
} // namespace

template <class Work>
void ShareDataBuilder::DropOnThrow(const ItemPtr& i_owner, std::initializer_list<const ItemPtr*> i_made,
                                   Work i_work)
{
    try
    {
        i_work();
    }
    catch (...)
    {
        // Half made, the folder or file would show without its name: it goes, and what threw goes on up. It
        // leaves its owner before it goes: a removal is announced while the item is still connected, and
        // every watcher of the share would take a folder of the share going for the share going. A handler
        // that stopped the build may have taken the owner: then it is left to the collection, untouched.
        if (m_stopped)
            throw;
        const ItemPtr l_item = **i_made.begin();
        if (l_item.IsConnected(i_owner))
            UndoQuietly([&] { l_item -= i_owner; });
        for (const ItemPtr* lp_made : i_made)
            if (lp_made->IsNotNull())
                UndoQuietly([&] { lp_made->Remove(); });
        throw;
    }
}

bool ShareDataBuilder::Step(size_t i_steps)
{
    size_t l_left = i_steps;
    while (!m_stopped && m_folder != mp_list->end())
    {
        const auto& [l_path, l_files] = *m_folder;
        if (!m_folderStarted)
        {
            if (l_left == 0)
                return true;
            --l_left;
            // Past the folder before its work: a folder whose entry throws is dropped with its files, and
            // the next step goes on with the folder after it.
            m_folderStarted = true;
            m_record = l_files.end();
            m_folderItem = m_types.folder->NewItem();
            const std::string& l_folderPath = l_path;
            // The links to its parent's row, made last; dropped with the folder.
            ItemPtr l_up;
            ItemPtr l_down;
            DropOnThrow(m_share, {&m_folderItem, &l_down, &l_up},
                        [&]
                        {
                            m_share += m_folderItem;
                            // A handler of that connection may have taken the share away.
                            if (m_stopped)
                                return;
                            m_folderItem += m_types.folderName->GetItem(Value(l_folderPath));
                            // Byte order puts a parent before its children, so a parent in the list is
                            // always built first.
                            const std::string l_parentPath = GetParentFolder(l_folderPath);
                            if (m_stopped || l_parentPath == l_folderPath)
                                return;
                            const ItemPtr l_parentName = m_types.folderName->HasItem(Value(l_parentPath));
                            const ItemPtr l_parent = l_parentName.IsNull()
                                                         ? ItemPtr()
                                                         : d.GetItem(l_parentName, m_share, m_types.folder);
                            if (l_parent.IsNull())
                                return;
                            l_up = m_folderItem.NewItem(m_types.folderParent);
                            l_down = l_parent.NewItem(m_types.folderChild);
                            l_up += l_down;
                        });
            if (m_stopped)
                return false;
            m_record = l_files.begin();
        }
        while (m_record != l_files.end())
        {
            if (l_left == 0)
                return true;
            --l_left;
            // Past the file before its work, as the folder above.
            const FileInfo& l_record = *m_record++;
            const ItemPtr l_file = m_types.file->NewItem();
            DropOnThrow(m_folderItem, {&l_file},
                        [&]
                        {
                            m_folderItem += l_file;
                            // A handler of that connection may have taken the folder away.
                            if (m_stopped)
                                return;
                            l_file += m_types.fileName->GetItem(Value(l_record.m_name));
                            l_file += m_types.fileSize->GetItem(Value(static_cast<long long>(l_record.m_size)));
                            for (const AttributeMap::Attribute& l_attribute : l_record.m_attributes.m_attributes)
                                m_attributeItems.Connect(l_file, l_attribute);
                        });
            if (m_stopped)
                return false;
        }
        ++m_folder;
        m_folderStarted = false;
        m_folderItem = ItemPtr();
    }
    return false;
}
