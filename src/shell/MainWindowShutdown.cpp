// The end of the run and the periodic save: the state file is written only here, every five minutes and
// once at shutdown, after unreachable items have been collected so they are never saved.
#include "MainWindow.h"

#include "ComponentStandIns.h"
#include "sharing/SharedFoldersManager.h"
#include "DataSaver.h"
#include "DelayedInvoker.h"
#include "DesktopServices.h"
#include "EventToolBar.h"
#include "GeneralFunctions.h"
#include "MainWindowForm.h"
#include "PeerNetworkStandIns.h"
#include "PortForwarder.h"
#include "Server.h"
#include "ShowIsOver.h"
#include "SizeManager.h"
#include "TimerManager.h"

void MainWindow::EveryFiveMinutes()
{
    d.RemoveDisconnectedItems();
    const QString l_path = StateFilePath();
    Log(QStringLiteral("Configuration Data"), 1,
        QStringLiteral("Saving configuration data to %1").arg(l_path));
    dataSaver->Save(l_path);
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
    if (mp_server)
        mp_server->Disconnect();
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
    // The activity toolbar goes with the window's children, after this object's alerts are gone.
    if (eventToolBar)
        eventToolBar->SetAlerts(nullptr);
    // The tray icon leaves the tray with the window.
    Desktop::Tray().SetVisible(false);
    if (mainWindow == this)
        mainWindow = nullptr;
}
