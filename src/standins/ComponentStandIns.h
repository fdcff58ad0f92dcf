// Stand-ins for the long-lived components of sharing, the transfer queue, the wish list and the update
// check, with the construction, load reaction and login reactions the shell relies on. They scan no folder,
// move no file, search nothing and fetch nothing; each subsystem's own class replaces its stand-in.
#pragma once

#include "DataSaver.h"

#include <QObject>

class SharedFoldersManager : public QObject
{
    Q_OBJECT

public:
    // Declares `shared_folder` (saved) and listens to the session's logins.
    explicit SharedFoldersManager(QObject* ip_parent = nullptr);
    ~SharedFoldersManager() override;

    // The start-up rescan: finds nothing to add or remove.
    void Init();
    void RescanShares();

signals:
    void SharedFilesRescanned(int i_filesAdded, int i_filesRemoved);

public slots:
    void OnConnectedToServer();
};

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
};

class WishListSearcher : public QObject
{
    Q_OBJECT

public:
    explicit WishListSearcher(QObject* ip_parent = nullptr);
    ~WishListSearcher() override;
};

class UpdateChecker : public QObject
{
    Q_OBJECT

public:
    explicit UpdateChecker(QObject* ip_parent = nullptr);
    void Init();

signals:
    void NewVersion(qint64 i_version, QString i_downloadLink, QStringList i_description);

public slots:
    void OnConnected();
};

extern SharedFoldersManager* sharedFoldersManager;
extern TransferQueueManager* transferQueueManager;
extern WishListSearcher* wishListSearcher;
