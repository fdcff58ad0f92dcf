/*
 * Stands in for the messenger and the distributed-network manager, each published through a global
 * pointer while it lives. The messenger settles the listening ports when the data is loaded, and
 * OnConnectedToServer sends whatever the settings hold at login. The manager answers each login by
 * reporting no parent.
 */
#include "standins/peers/PeerNetworkStandIns.h"

#include "server/Server.h"
#include "standins/peers/PeerNetworkTypesStandIn.h"
#include "standins/trace/StandInTrace.h"
#include "store/Settings.h"
#include "store/TimerManager.h"

PeerMessenger* peerMessenger = nullptr;
DNetManager* dnetManager = nullptr;

PeerMessenger::PeerMessenger()
{
    peerMessenger = this;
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
    if (peerMessenger == this)
        peerMessenger = nullptr;
}

void PeerMessenger::DataLoaded()
{
    TraceStandIn(QStringLiteral("PeerMessenger::DataLoaded"));
    if (GetSettingInt("listening_port") == 0)
    {
        SetSetting("listening_port", "2235");
        SetSetting("obfuscated_listening_port", "2236");
    }
    if (GetSettingInt("obfuscated_listening_port") == 0)
    {
        const int l_port = GetSettingInt("listening_port");
        SetSetting("obfuscated_listening_port", std::to_string(l_port >= 65535 ? 0 : l_port + 1));
    }
    const int l_newPort = GetSettingInt("new_listening_port");
    // Runs last, so a port chosen for this start overrides the stored and default ones: 6000 gives
    // 6000 and 6001. The test is for presence, not for a non-zero value.
    if (GetSettingValue("new_listening_port").IsNotNull())
    {
        SetSetting("listening_port", GetSetting("new_listening_port").toStdString());
        SetSetting("obfuscated_listening_port",
                   std::to_string(l_newPort >= 65535 || l_newPort <= 0 ? 0 : l_newPort + 1));
        // Removed once applied, so the choice does not override the port again at the next load.
        GetSettingKey("new_listening_port").Remove();
    }
}

void PeerMessenger::OnConnectedToServer()
{
    TraceStandIn(QStringLiteral("PeerMessenger::OnConnectedToServer"));
    gp_server->SetWaitPort(GetSettingInt("listening_port"), GetSettingInt("obfuscated_listening_port"));
}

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
    gp_server->SendDNetHasParent(false);
}
