// The one way a view below the settings views asks for an item's log dialog: the shell installs the opener
// at start-up and removes it when it goes. Views that offer the log never link the dialog itself.
#pragma once

#include "store/ItemPtr.h"

class ItemLogOpener
{
public:
    virtual ~ItemLogOpener() = default;
    // Opens a new, parentless log dialog for the item, not modal.
    virtual void OpenItemLog(const ItemPtr& i_item) = 0;
};

// Null uninstalls. Returns the opener it replaces.
ItemLogOpener* InstallItemLogOpener(ItemLogOpener* ip_opener);
// Asks the installed opener; nothing happens without one, or for a null item.
void OpenItemLog(const ItemPtr& i_item);
