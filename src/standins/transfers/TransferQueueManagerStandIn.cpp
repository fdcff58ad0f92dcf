/*
 * Takes the transfer queue's calls without moving a file: requests are traced, file sockets are
 * closed, and only UnshareUser and ReshareUser change a user's connections in the store. The
 * constructor publishes the object, then subscribes to the load event and the timer ticks. It
 * tests dataSaver and timerManager only there, so both must be created earlier.
 */
#include "standins/transfers/TransferQueueManagerStandIn.h"

#include "standins/trace/StandInTrace.h"
#include "store/Data.h"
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

// Connected like PeriodicCheck but adds no line, so the trace never shows this tick.
void TransferQueueManager::EveryHalfMinute() {}

void TransferQueueManager::OnFileConnectionAccepted(QString i_user, QTcpSocket* ip_socket)
{
    TraceStandIn(QStringLiteral("TransferQueueManager::OnFileConnectionAccepted %1").arg(i_user));
    // The socket is this object's to dispose of once handed over. abort closes it at once and
    // discards unsent data; deleteLater waits for the event loop, so the socket survives the
    // signal handler that may be running on it.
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

ItemPtr TransferQueueManager::AddDownload(QString i_user, std::string i_fileName, std::string i_remoteFolder,
                                          qint64 i_size, int i_subfolderSaveLevel)
{
    // The line names the folder before the file, the reverse of the parameters: user bob, file
    // a.txt, folder Docs, size 10 and level 0 end it with "bob Docs a.txt 10 0".
    TraceStandIn(QStringLiteral("TransferQueueManager::AddDownload %1 %2 %3 %4 %5")
                     .arg(i_user, QString::fromStdString(i_remoteFolder), QString::fromStdString(i_fileName))
                     .arg(i_size)
                     .arg(i_subfolderSaveLevel));
    return ItemPtr();
}

void TransferQueueManager::AddUpload(QString i_user, QString i_path)
{
    TraceStandIn(QStringLiteral("TransferQueueManager::AddUpload %1 %2").arg(i_user, i_path));
}

void TransferQueueManager::UnshareUser(QString i_user)
{
    TraceStandIn(QStringLiteral("TransferQueueManager::UnshareUser %1").arg(i_user));
    // Until the type is declared there is no flag to set, and the call leaves only its trace line.
    if (d.HasType("unshared"))
    {
        const ItemPtr l_user = d.GetType("user")->GetItem(i_user);
        // `unshared` is a null type: its one shared flag item, never one looked up by value.
        const ItemPtr l_flag = d.GetType("unshared")->GetGlobalNullItem();
        // Unsharing the same user twice finds the connection in place and changes nothing.
        if (!l_user.IsConnected(l_flag))
            l_user += l_flag;
    }
}

void TransferQueueManager::ReshareUser(QString i_user)
{
    TraceStandIn(QStringLiteral("TransferQueueManager::ReshareUser %1").arg(i_user));
    // Disconnecting by type name needs no flag item in hand.
    if (d.HasType("unshared"))
        d.GetType("user")->GetItem(i_user).Disconnect("unshared");
}
