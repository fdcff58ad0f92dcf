/*
 * Keeps a pointer to the installed opener, never deleting it, and forwards log requests to it.
 */
#include "ui/ItemLogOpener.h"

#include <utility>

namespace
{
ItemLogOpener* gp_opener = nullptr;
}

ItemLogOpener* InstallItemLogOpener(ItemLogOpener* ip_opener)
{
    return std::exchange(gp_opener, ip_opener);
}

void OpenItemLog(const ItemPtr& i_item)
{
    if (gp_opener && i_item.IsNotNull())
        gp_opener->OpenItemLog(i_item);
}
