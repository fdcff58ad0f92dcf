// Stand-ins for the peer network's two long-lived components (the peer messenger and the distributed-network
// manager) with the construction, load reaction and login reactions the shell relies on. They open no
// listening socket and connect to no peer; the peer network's own classes replace them.
#pragma once

#include "store/DataSaver.h"

#include <QObject>

class PeerMessenger : public QObject, public DataLoadedEventHandler
{
    Q_OBJECT

public:
    // Declares the peer network's store types (needs the server session's `user`) and listens to the
    // session's logins.
    PeerMessenger();
    ~PeerMessenger() override;

    // Records the load; the server session settles the listening ports (defaults, the port chosen for the
    // next start) until the peer messenger owns them.
    void DataLoaded() override;

public slots:
    void OnConnectedToServer();
};

class DNetManager : public QObject
{
    Q_OBJECT

public:
    DNetManager();
    ~DNetManager() override;

public slots:
    void OnConnected();
};

extern PeerMessenger* peerMessenger;
extern DNetManager* dnetManager;
