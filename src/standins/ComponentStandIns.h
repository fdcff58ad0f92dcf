// Stand-ins for the long-lived components of the transfer queue, the wish list and the update
// check, with the construction, load reaction and login reactions the shell relies on. They move no file,
// search nothing and fetch nothing; each subsystem's own class replaces its stand-in.
#pragma once

#include "DataSaver.h"

#include <QObject>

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

extern TransferQueueManager* transferQueueManager;
extern WishListSearcher* wishListSearcher;
