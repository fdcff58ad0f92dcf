// Stand-in for the transfer queue's long-lived component, with the construction, load reaction and periodic
// checks the shell relies on. It moves no file; the transfers subsystem replaces it.
#pragma once

#include "store/DataSaver.h"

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

extern TransferQueueManager* transferQueueManager;
