/*
 * Holds one queue pointer shared by all callers.
 */
#include "sharing_views/ShareTransfers.h"

namespace
{
ShareTransfers* gp_transfers = nullptr;
}

void InstallShareTransfers(ShareTransfers* ip_transfers)
{
    // The latest install replaces any earlier one.
    gp_transfers = ip_transfers;
}

ShareTransfers* InstalledShareTransfers()
{
    return gp_transfers;
}
