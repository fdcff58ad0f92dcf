/*
 * Stands in the peer messenger's place: it declares the peer store types, registers for the data
 * load and, at each login, passes the two configured ports to the server. The data saver and
 * server must exist before construction, or their hooks are skipped.
 */
#include "standins/peers/PeerMessengerStandIn.h"

#include "server/Server.h"
#include "standins/peers/PeerNetworkTypesStandIn.h"
#include "standins/trace/StandInTrace.h"
#include "store/Settings.h"
#include "store/TimerManager.h"

PeerMessenger* peerMessenger = nullptr;

PeerMessenger::PeerMessenger()
{
    peerMessenger = this;
    // Needs the "user" type in the store already, since the new types are related to it.
    DeclarePeerNetworkTypesStandIn();
    if (dataSaver)
        dataSaver->AddDataLoadedEventHandler(this);
    if (gp_server)
        connect(gp_server, &Server::Connected, this, &PeerMessenger::OnConnectedToServer);
    TraceStandIn(QStringLiteral("PeerMessenger created"));
}

PeerMessenger::~PeerMessenger()
{
    TraceStandIn(QStringLiteral("PeerMessenger deleted"));
    // A newer messenger may have taken the pointer over; it is then left alone.
    if (peerMessenger == this)
        peerMessenger = nullptr;
}

void PeerMessenger::DataLoaded()
{
    TraceStandIn(QStringLiteral("PeerMessenger::DataLoaded"));
}

void PeerMessenger::RequestDNetConnection(QString i_user)
{
    TraceStandIn(QStringLiteral("PeerMessenger::RequestDNetConnection %1").arg(i_user));
}

void PeerMessenger::OnConnectedToServer()
{
    TraceStandIn(QStringLiteral("PeerMessenger::OnConnectedToServer"));
    // The server hands our address to peers only with the ports; the peer messenger takes this over.
    gp_server->SetWaitPort(GetSettingInt("listening_port"), GetSettingInt("obfuscated_listening_port"));
}
