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

template <class Work> void ShareDataBuilder::DropOnThrow(const ItemPtr& i_item, Work i_work)
{
    try
    {
        i_work();
    }
    catch (...)
    {
        // Half made, the folder or file would show without its name: it goes, and what threw goes on up.
        try
        {
            i_item.Remove();
        }
        catch (...)
        {
            TurnScheduler::DescribeThrown();
        }
        throw;
    }
}

bool ShareDataBuilder::Step(size_t i_steps)
{
    size_t l_left = i_steps;
    while (m_folder != mp_list->end())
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
            DropOnThrow(m_folderItem,
                        [&]
                        {
                            m_share += m_folderItem;
                            m_folderItem += m_types.folderName->GetItem(Value(l_folderPath));
                            // Byte order puts a parent before its children, so a parent in the list is
                            // always built first.
                            const std::string l_parentPath = GetParentFolder(l_folderPath);
                            if (l_parentPath != l_folderPath)
                            {
                                const ItemPtr l_parentName = m_types.folderName->HasItem(Value(l_parentPath));
                                const ItemPtr l_parent = l_parentName.IsNull()
                                                             ? ItemPtr()
                                                             : d.GetItem(l_parentName, m_share, m_types.folder);
                                if (l_parent.IsNotNull())
                                {
                                    const ItemPtr l_up = m_folderItem.NewItem(m_types.folderParent);
                                    const ItemPtr l_down = l_parent.NewItem(m_types.folderChild);
                                    l_up += l_down;
                                }
                            }
                        });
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
            DropOnThrow(l_file,
                        [&]
                        {
                            m_folderItem += l_file;
                            l_file += m_types.fileName->GetItem(Value(l_record.m_name));
                            l_file += m_types.fileSize->GetItem(Value(static_cast<long long>(l_record.m_size)));
                            for (const AttributeMap::Attribute& l_attribute : l_record.m_attributes.m_attributes)
                                m_attributeItems.Connect(l_file, l_attribute);
                        });
        }
        ++m_folder;
        m_folderStarted = false;
        m_folderItem = ItemPtr();
    }
    return false;
}
