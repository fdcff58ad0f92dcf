/*
 * Publishes itself globally, and on each server login reports that it has no parent in the
 * distributed network. The server must exist before construction, or logins go unnoticed.
 */
#include "standins/dnet/DNetManagerStandIn.h"

#include "server/Server.h"
#include "standins/trace/StandInTrace.h"

DNetManager* dnetManager = nullptr;

DNetManager::DNetManager()
{
    dnetManager = this;
    if (gp_server)
        connect(gp_server, &Server::Connected, this, &DNetManager::OnConnected);
    TraceStandIn(QStringLiteral("DNetManager created"));
}

DNetManager::~DNetManager()
{
    TraceStandIn(QStringLiteral("DNetManager deleted"));
    if (dnetManager == this)
        dnetManager = nullptr;
}

void DNetManager::OnConnected()
{
    TraceStandIn(QStringLiteral("DNetManager::OnConnected"));
    // Needs gp_server, which was set when the constructor connected this slot.
    gp_server->SendDNetHasParent(false);
}
