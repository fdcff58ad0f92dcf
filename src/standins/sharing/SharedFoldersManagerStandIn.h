// Stand-in for the sharing subsystem's long-lived component, with the construction, start-up rescan and login
// reaction the shell relies on. It scans no folder and announces nothing; the share index replaces it.
#pragma once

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

extern SharedFoldersManager* sharedFoldersManager;
