/*
 * Answers for an empty share: a rescan reports zero files added and removed, and each login tells
 * the server of zero files and folders, then asks for the user's own statistics. The login signal
 * is hooked in the constructor only if gp_server is already set, so the server has to be created
 * first.
 */
#include "standins/sharing/SharedFoldersManagerStandIn.h"

#include "server/Server.h"
#include "standins/trace/StandInTrace.h"
#include "store/DataSaver.h"
#include "store/Settings.h"

SharedFoldersManager* sharedFoldersManager = nullptr;

SharedFoldersManager::SharedFoldersManager(QObject* ip_parent) : QObject(ip_parent)
{
    sharedFoldersManager = this;
    // A type already declared is kept, so a second manager in the process does not declare it
    // again.
    if (!d.HasType("shared_folder"))
        d.NewType("shared_folder", 0, false, true);
    if (dataSaver)
        dataSaver->AddSavedType("shared_folder");
    if (gp_server)
        connect(gp_server, &Server::Connected, this, &SharedFoldersManager::OnConnectedToServer);
    TraceStandIn(QStringLiteral("SharedFoldersManager created"));
}

SharedFoldersManager::~SharedFoldersManager()
{
    TraceStandIn(QStringLiteral("SharedFoldersManager deleted"));
    // A newer manager may have taken the global over; only the one it names clears it.
    if (sharedFoldersManager == this)
        sharedFoldersManager = nullptr;
}

void SharedFoldersManager::Init()
{
    TraceStandIn(QStringLiteral("SharedFoldersManager::Init"));
    emit SharedFilesRescanned(0, 0);
}

void SharedFoldersManager::RescanShares()
{
    emit SharedFilesRescanned(0, 0);
}

void SharedFoldersManager::OnConnectedToServer()
{
    TraceStandIn(QStringLiteral("SharedFoldersManager::OnConnectedToServer"));
    gp_server->SendFilesFolders(0, 0);
    gp_server->GetUserStats(GetSetting("username"));
}
