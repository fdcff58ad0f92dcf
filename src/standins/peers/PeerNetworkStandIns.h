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

signals:
    // Never emitted here: no peer ever reaches a stand-in. Declared so that receivers connect as they will
    // to the real messenger.
    void SharedFilesInFolderRequested(QString i_user, quint32 i_req, QString i_folder);

public slots:
    void OnConnectedToServer();
};

class DNetManager : public QObject
{
    Q_OBJECT

public:
    DNetManager();
    ~DNetManager() override;

signals:
    // Never emitted here (the stand-in joins no search tree); receivers connect as they will to the real one.
    void DNetSearchRequest(QString i_user, quint32 i_req, QString i_searchText);

public slots:
    void OnConnected();
};

extern PeerMessenger* peerMessenger;
extern DNetManager* dnetManager;
