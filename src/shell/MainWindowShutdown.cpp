// The end of the run and the periodic save: the state file is written here, every five minutes and once at
// shutdown, after unreachable items have been collected so they are never saved; besides, the saver writes
// it a few seconds after the user changes what it keeps (see DataSaver::SetupChanged).
#include "shell/MainWindow.h"

#include "chat/ChatLog.h"
#include "chat/ChatLogQueue.h"
#include "chat/RoomList.h"
#include "peers/DNetManager.h"
#include "peers/PeerMessenger.h"
#include "search/WishListSearcher.h"
#include "server/PortForwarder.h"
#include "server/Server.h"
#include "settings/ItemLogDialog.h"
#include "settings/UpdateChecker.h"
#include "sharing/SharedFoldersManager.h"
#include "sharing_views/FolderPushes.h"
#include "shell/MainWindowForm.h"
#include "store/DataSaver.h"
#include "store/DelayedInvoker.h"
#include "store/GeneralFunctions.h"
#include "store/TimerManager.h"
#include "transfers/TransferQueueManager.h"
#include "ui/DesktopServices.h"
#include "ui/EventToolBar.h"
#include "ui/ShowIsOver.h"
#include "ui/SizeManager.h"

void MainWindow::EveryFiveMinutes()
{
    const QString l_path = StateFilePath();
    Log(QStringLiteral("Configuration Data"), 1,
        QStringLiteral("Saving configuration data to %1").arg(l_path));
    // The collection and the making of the bytes run in slices from the event loop, the disk's part on the
    // saver's worker; the shutdown save finishes them at once and saves once more.
    dataSaver->CollectAndSaveInBackground(l_path);
}

void MainWindow::EveryHalfMinute() {}

namespace
{

template <class Component> void DeleteComponent(Component*& ip_component)
{
    Component* lp_component = ip_component;
    ip_component = nullptr;
    delete lp_component;
}

} // namespace

MainWindow::~MainWindow()
{
    g_showIsOver = true;
    // A termination signal ends the event loop without closing the window: left shown, it would stand on
    // the screen answering nothing while the rest of a push goes in, the store is saved and the components
    // go. A window the user closed is hidden already.
    hide();
    // Quitting does not wait for a scan: what it indexed so far is saved, and the next start rescans.
    if (sharedFoldersManager)
        sharedFoldersManager->StopScan();
    if (mp_server)
        mp_server->Disconnect();
    // A folder the user asked to download or upload is queued whole, however soon after the click the quit
    // came, so that the save below holds every file of it.
    FolderPushes::Instance().FinishAll();
    // No line comes any more: the private log lines that still wait for the disk are written now.
    QueuedChatLogs().Flush();
    d.RemoveDisconnectedItems();
    if (dataSaver)
        dataSaver->Save(StateFilePath());

    // Changes made from here on are not saved: the save above is the run's last write of the state file.
    DeleteComponent(transferQueueManager);
    DeleteComponent(sharedFoldersManager);
    DeleteComponent(delayedInvoker);
    DeleteComponent(dnetManager);
    DeleteComponent(peerMessenger);
    DeleteComponent(mp_server);
    DeleteComponent(dataSaver);
    DeleteComponent(timerManager);
    delete mp_ui;
    mp_ui = nullptr;
    DeleteComponent(sizeManager);

    // The front lives on with the process, but its worker must not be left inside a gateway exchange: it is
    // stopped here with a bounded wait rather than waited for without limit.
    if (portForwarder)
        portForwarder->Shutdown();

    mp_updateChecker.reset();
    // The room list's store handlers go with the window's own, before its widgets do.
    mp_roomList.reset();
    // The activity toolbar goes with the window's children, after this object's alerts are gone.
    if (eventToolBar)
        eventToolBar->SetAlerts(nullptr);
    // The tray icon leaves the tray with the window.
    Desktop::Tray().SetVisible(false);
    if (mainWindow == this)
        mainWindow = nullptr;
    // Only this window's own registration goes; an opener installed after it stays.
    PrivateChatOpener* lp_installed = InstallPrivateChatOpener(nullptr);
    if (lp_installed != this)
        InstallPrivateChatOpener(lp_installed);
    ItemLogOpener* lp_logOpener = InstallItemLogOpener(nullptr);
    if (lp_logOpener != ItemLogDialog::Opener())
        InstallItemLogOpener(lp_logOpener);
}
