#include "peers/DescriptorBudget.h"

#include "store/Limits.h"

#include <algorithm>
#include <climits>

#include <sys/resource.h>

namespace
{

int Clamped(rlim_t i_limit)
{
    return i_limit == RLIM_INFINITY || i_limit > static_cast<rlim_t>(INT_MAX) ? INT_MAX
                                                                              : static_cast<int>(i_limit);
}

// The least limit under which the peer network gets every socket it may ever hold.
int LimitForWholeBudget()
{
    int l_limit = Limits::maxPeerSockets;
    while (PeerSocketBudget(l_limit) < Limits::maxPeerSockets)
        ++l_limit;
    return l_limit;
}

} // namespace

int RaiseDescriptorLimit()
{
    rlimit l_limit{};
    if (::getrlimit(RLIMIT_NOFILE, &l_limit) != 0)
        return DescriptorLimit();
    const rlim_t l_wanted = std::min(l_limit.rlim_max, static_cast<rlim_t>(LimitForWholeBudget()));
    if (l_limit.rlim_cur < l_wanted)
    {
        l_limit.rlim_cur = l_wanted;
        ::setrlimit(RLIMIT_NOFILE, &l_limit);
    }
    return DescriptorLimit();
}

int DescriptorLimit()
{
    rlimit l_limit{};
    if (::getrlimit(RLIMIT_NOFILE, &l_limit) != 0)
        return 1024;
    return Clamped(l_limit.rlim_cur);
}

int PeerSocketBudget(int i_limit)
{
    const int l_reserve = std::max(i_limit / Limits::descriptorReserveDivisor, Limits::minDescriptorReserve);
    return std::clamp(i_limit - l_reserve, Limits::minPeerSockets, Limits::maxPeerSockets);
}

int UnfinishedHandshakeBudget(int i_limit)
{
    // An honest handshake lasts a round trip, but a burst of users may arrive together; half of the sockets
    // leaves the rest for those that stand.
    return std::max(PeerSocketBudget(i_limit) / 2, 4);
}
