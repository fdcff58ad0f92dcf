// A scripted client on a messaging connection to this process's messenger: the one way tests bring a
// named peer in over the wire. Needs the store's peer types, so only tests that link the peer network use it.
#pragma once

#include "ScriptedPeer.h"
#include "store/Data.h"

#include <memory>

// Connected on `i_port`, introduced as `i_user`, and known to the store as that user's peer socket once this
// returns; null when it did not get that far within `i_timeoutMs`.
inline std::unique_ptr<ScriptedPeer> ConnectMessagingPeer(quint16 i_port, const QString& i_user,
                                                          int i_timeoutMs = 5000)
{
    auto lp_peer = std::make_unique<ScriptedPeer>();
    lp_peer->SetIncoming(ScriptedPeer::Incoming::PeerFrames);
    if (!lp_peer->ConnectTo(i_port) || !lp_peer->SendDirectInit(i_user.toUtf8(), "P") ||
        !ScriptedPeer::SpinUntil(
            [&] { return d.GetType("user")->GetItem(Value(i_user)).IsConnected("peer_socket"); }, i_timeoutMs))
        return nullptr;
    return lp_peer;
}
