#include "sharing_views/ShareDataBuilder.h"

#include "sharing/AttributeMap.h"
#include "store/GeneralFunctions.h"

ShareDataBuilder::ShareDataBuilder(const FileInfoMap& i_share)
    : mp_list(&i_share), m_folder(i_share.begin()), mp_folderType(d.GetType("user_share_folder")),
      mp_folderName(d.GetType("user_share_folder_name")), mp_fileType(d.GetType("user_share_file")),
      mp_fileName(d.GetType("user_share_file_name")), mp_fileSize(d.GetType("file_size")),
      mp_folderParent(d.GetType("user_share_folder_parent")), mp_folderChild(d.GetType("user_share_folder_child"))
{
    m_share = d.GetType("user_share")->NewItem();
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
            m_folderItem = mp_folderType->NewItem();
            m_share += m_folderItem;
            m_folderItem += mp_folderName->GetItem(Value(l_path));
            // Byte order puts a parent before its children, so a parent in the list is always built first.
            const std::string l_parentPath = GetParentFolder(l_path);
            if (l_parentPath != l_path)
            {
                const ItemPtr l_parentName = mp_folderName->HasItem(Value(l_parentPath));
                const ItemPtr l_parent =
                    l_parentName.IsNull() ? ItemPtr() : d.GetItem(l_parentName, m_share, mp_folderType);
                if (l_parent.IsNotNull())
                {
                    const ItemPtr l_up = m_folderItem.NewItem(mp_folderParent);
                    const ItemPtr l_down = l_parent.NewItem(mp_folderChild);
                    l_up += l_down;
                }
            }
            m_record = l_files.begin();
            m_folderStarted = true;
        }
        for (; m_record != l_files.end(); ++m_record)
        {
            if (l_left == 0)
                return true;
            --l_left;
            const FileInfo& l_record = *m_record;
            const ItemPtr l_file = mp_fileType->NewItem();
            m_folderItem += l_file;
            l_file += mp_fileName->GetItem(Value(l_record.m_name));
            l_file += mp_fileSize->GetItem(Value(static_cast<long long>(l_record.m_size)));
            for (const AttributeMap::Attribute& l_attribute : l_record.m_attributes.m_attributes)
                m_attributeItems.Connect(l_file, l_attribute);
        }
        ++m_folder;
        m_folderStarted = false;
        m_folderItem = ItemPtr();
    }
    return false;
}
