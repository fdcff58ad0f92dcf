/*
 * Listens for logins from Init on, not from construction, and only if gp_server exists by then; a
 * login just adds a trace line.
 */
#include "standins/update_checker/UpdateCheckerStandIn.h"

#include "server/Server.h"
#include "standins/trace/StandInTrace.h"

UpdateChecker::UpdateChecker(QObject* ip_parent) : QObject(ip_parent) {}

void UpdateChecker::Init()
{
    if (gp_server)
        connect(gp_server, &Server::Connected, this, &UpdateChecker::OnConnected);
    TraceStandIn(QStringLiteral("UpdateChecker::Init"));
}

void UpdateChecker::OnConnected()
{
    TraceStandIn(QStringLiteral("UpdateChecker::OnConnected"));
}
