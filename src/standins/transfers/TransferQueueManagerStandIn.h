// Stand-in for the transfer queue's long-lived component, with the construction, load reaction and periodic
// checks the shell relies on. It moves no file; the transfers subsystem replaces it.
#pragma once

#include "store/DataSaver.h"
#include "store/ItemPtr.h"

#include <QObject>
#include <QString>

#include <QTcpSocket>

#include <string>

class TransferQueueManager : public QObject, public DataLoadedEventHandler
{
    Q_OBJECT

public:
    // Writes the transfer settings' defaults before the load and hooks the periodic check on the 5-minute
    // tick, as the queue does.
    TransferQueueManager();
    ~TransferQueueManager() override;

    void DataLoaded() override;

    // Recorded only: no entry is made, so the handle is null.
    ItemPtr AddDownload(QString i_user, std::string i_fileName, std::string i_remoteFolder, qint64 i_size,
                        int i_subfolderSaveLevel);
    void AddUpload(QString i_user, QString i_path);
    // The saved flag on the user, as the queue keeps it; no upload exists here to withdraw.
    void UnshareUser(QString i_user);
    void ReshareUser(QString i_user);
    // No upload ever runs or waits here.
    bool IsFreeToUpload() const { return true; }
    int QueuedUploadCount() const { return 0; }

public slots:
    void PeriodicCheck();
    void EveryHalfMinute();
    // The file connections the peer messenger hands over: recorded and closed, since nothing here could
    // carry a transfer on them.
    void OnFileConnectionAccepted(QString i_user, QTcpSocket* ip_socket);
    void OnFileConnectionRequested(QString i_user, QTcpSocket* ip_socket, uint i_requestID);
};

extern TransferQueueManager* transferQueueManager;
