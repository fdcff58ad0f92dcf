// Stand-in for the transfer queue's long-lived component, with the construction, load reaction and periodic
// checks the shell relies on. It moves no file; the transfers subsystem replaces it.
#pragma once

#include "store/DataSaver.h"

#include <QObject>
#include <QString>

#include <QTcpSocket>

class TransferQueueManager : public QObject, public DataLoadedEventHandler
{
    Q_OBJECT

public:
    // Writes the transfer settings' defaults before the load and hooks the periodic check on the 5-minute
    // tick, as the queue does.
    TransferQueueManager();
    ~TransferQueueManager() override;

    void DataLoaded() override;

public slots:
    void PeriodicCheck();
    void EveryHalfMinute();
    // The file connections the peer messenger hands over: recorded and closed, since nothing here could
    // carry a transfer on them.
    void OnFileConnectionAccepted(QString i_user, QTcpSocket* ip_socket);
    void OnFileConnectionRequested(QString i_user, QTcpSocket* ip_socket, uint i_requestID);
};

extern TransferQueueManager* transferQueueManager;
