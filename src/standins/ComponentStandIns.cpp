/*
 * Keeps the shell's wiring working by recording construction, load, timer and login events in the
 * trace instead of doing real work. The queue and the wish list searcher publish themselves in
 * global pointers while they live. Hooks are made only to collaborators that already exist, so the
 * data saver and timer manager must come before the queue, and the server before
 * UpdateChecker::Init.
 */
#include "ComponentStandIns.h"

#include "PeerNetworkStandIns.h"
#include "Server.h"
#include "Settings.h"
#include "StandInTrace.h"
#include "TimerManager.h"

TransferQueueManager* transferQueueManager = nullptr;
WishListSearcher* wishListSearcher = nullptr;

TransferQueueManager::TransferQueueManager()
{
    transferQueueManager = this;
    // Only the default that later runs depend on; the queue writes the rest of its own.
    SetSetting("transfer_req_counter", "1");
    if (dataSaver)
        dataSaver->AddDataLoadedEventHandler(this);
    if (timerManager)
    {
        connect(timerManager, &TimerManager::everyFiveMinutes, this, &TransferQueueManager::PeriodicCheck);
        connect(timerManager, &TimerManager::everyHalfMinute, this, &TransferQueueManager::EveryHalfMinute);
    }
    TraceStandIn(QStringLiteral("TransferQueueManager created"));
}

TransferQueueManager::~TransferQueueManager()
{
    TraceStandIn(QStringLiteral("TransferQueueManager deleted"));
    // Cleared only if it still points here, so deleting an older object leaves a newer one
    // published.
    if (transferQueueManager == this)
        transferQueueManager = nullptr;
}

void TransferQueueManager::DataLoaded()
{
    TraceStandIn(QStringLiteral("TransferQueueManager::DataLoaded"));
}

void TransferQueueManager::PeriodicCheck()
{
    TraceStandIn(QStringLiteral("TransferQueueManager::PeriodicCheck"));
}

// Connected to the half-minute tick but does nothing, not even a trace entry.
void TransferQueueManager::EveryHalfMinute() {}

WishListSearcher::WishListSearcher(QObject* ip_parent) : QObject(ip_parent)
{
    wishListSearcher = this;
    SetRunSetting("wish_list_search_index", "0");
    TraceStandIn(QStringLiteral("WishListSearcher created"));
}

WishListSearcher::~WishListSearcher()
{
    if (wishListSearcher == this)
        wishListSearcher = nullptr;
}

UpdateChecker::UpdateChecker(QObject* ip_parent) : QObject(ip_parent) {}

void UpdateChecker::Init()
{
    // Checked once, at Init: a server created later is not connected. A second Init would connect
    // again and run OnConnected twice per login.
    if (gp_server)
        connect(gp_server, &Server::Connected, this, &UpdateChecker::OnConnected);
    TraceStandIn(QStringLiteral("UpdateChecker::Init"));
}

void UpdateChecker::OnConnected()
{
    TraceStandIn(QStringLiteral("UpdateChecker::OnConnected"));
}
