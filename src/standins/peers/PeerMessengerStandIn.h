// Stand-in for the peer messenger with the construction, load reaction and login reaction the shell relies
// on. It opens no listening socket and connects to no peer; the peer messenger itself replaces it.
#pragma once

#include "store/DataSaver.h"

#include <QObject>

class QTcpSocket;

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

    // Opens no connection: no possible parent is ever reached through a stand-in.
    void RequestDNetConnection(QString i_user);

signals:
    // Never emitted here: no peer ever reaches a stand-in. Declared so that receivers connect as they will
    // to the real messenger.
    void SharedFilesInFolderRequested(QString i_user, quint32 i_req, QString i_folder);
    void DNetConnectionAccepted(QString i_user, QTcpSocket* ip_socket);
    void DNetConnectionRequested(QString i_user, QTcpSocket* ip_socket);

public slots:
    void OnConnectedToServer();
};

extern PeerMessenger* peerMessenger;
