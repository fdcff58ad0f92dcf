#include "standins/transfers/TransferQueueManagerStandIn.h"

#include "standins/trace/StandInTrace.h"
#include "store/Settings.h"
#include "store/TimerManager.h"

#include <QTcpSocket>

TransferQueueManager* transferQueueManager = nullptr;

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

void TransferQueueManager::EveryHalfMinute() {}

void TransferQueueManager::OnFileConnectionAccepted(QString i_user, QTcpSocket* ip_socket)
{
    TraceStandIn(QStringLiteral("TransferQueueManager::OnFileConnectionAccepted %1").arg(i_user));
    ip_socket->abort();
    ip_socket->deleteLater();
}

void TransferQueueManager::OnFileConnectionRequested(QString i_user, QTcpSocket* ip_socket, uint i_requestID)
{
    TraceStandIn(
        QStringLiteral("TransferQueueManager::OnFileConnectionRequested %1 %2").arg(i_user).arg(i_requestID));
    ip_socket->abort();
    ip_socket->deleteLater();
}
