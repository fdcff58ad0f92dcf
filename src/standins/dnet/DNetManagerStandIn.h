// Stand-in for the distributed-network manager with the construction and login reaction the shell relies on.
// It joins no search tree and never takes a connection; the distributed-network manager itself replaces it.
#pragma once

#include <QObject>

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

extern DNetManager* dnetManager;
