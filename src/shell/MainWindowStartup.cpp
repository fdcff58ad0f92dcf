// The start-up routine: every component's types, relations, saved types and setting defaults exist before the
// one load of the state file, so that loaded values replace the defaults; what needs the loaded state comes
// after it.
#include "shell/MainWindow.h"

#include "chat/ChatTypes.h"
#include "chat/RoomList.h"
#include "peers/DNetManager.h"
#include "peers/PeerMessenger.h"
#include "search/SearchForm.h"
#include "search/WishListSearcher.h"
#include "server/Server.h"
#include "settings/ChangeUsernamePasswordDialog.h"
#include "settings/DiagnosticsForm.h"
#include "settings/ItemLogDialog.h"
#include "settings/UpdateChecker.h"
#include "sharing/SharedFoldersManager.h"
#include "sharing_views/ShareTransfers.h"
#include "sharing_views/SharedFoldersList.h"
#include "sharing_views/SharesForm.h"
#include "shell/LeftoverFiles.h"
#include "shell/MainWindowForm.h"
#include "shell/TerminationSignals.h"
#include "transfer_views/TransfersForm.h"
#include "store/DataSaver.h"
#include "store/DelayedInvoker.h"
#include "store/ExtendedAsciiTranslator.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "store/TimerManager.h"
#include "transfers/TransferQueueManager.h"
#include "ui/ActionSetToolBar.h"
#include "ui/DesktopServices.h"
#include "ui/EventToolBar.h"
#include "ui/Palette.h"
#include "ui/SizeManager.h"
#include "ui/UIFunctions.h"
#include "ui/WindowSizeProxy.h"
#include "users/UserListForm.h"
#include "users/UserMenuOptions.h"
#include "users/UserNoteDialog.h"
#include "users/UsersTypes.h"

#include <QTextCodec>

namespace
{

// The browse and upload tabs hand what the user picks to the transfer queue through this.
class QueueTransfers : public ShareTransfers
{
public:
    ItemPtr AddDownload(QString i_user, std::string i_fileName, std::string i_remoteFolder, qint64 i_size,
                        int i_subfolderSaveLevel) override
    {
        if (!transferQueueManager)
            return ItemPtr();
        return transferQueueManager->AddDownload(i_user, std::move(i_fileName), std::move(i_remoteFolder),
                                                 i_size, i_subfolderSaveLevel);
    }
    void AddUpload(QString i_user, QString i_path) override
    {
        if (transferQueueManager)
            transferQueueManager->AddUpload(i_user, i_path);
    }
};

} // namespace

void MainWindow::Init()
{
    setWindowTitle(TitleForVersion(g_currentVersion));
    CreateComponentsBeforeLoad();
    LoadStateFile();
    // A termination signal during the load ends the run here, before any login or dialog: the event loop
    // would only start to stop again, and the shutdown's save writes back what was loaded, whole.
    if (TerminationSignals::Arrived())
    {
        Log(QStringLiteral("Configuration Data"), 1, QStringLiteral("Termination asked during start-up."));
        return;
    }
    ApplyLoadedState();
}

void MainWindow::CreateComponentsBeforeLoad()
{
    new TimerManager();
    new DataSaver();
    mp_server = new Server();
    if (m_endpointSet)
        mp_server->SetEndpoint(m_serverHost, m_serverPort);
    if (m_portMapperSet)
        mp_server->SetPortMapper(mp_portMapper);
    DeclareSettingsTypes(dataSaver);
    // Every later step that relates a type to `user` or `room` needs these.
    mp_server->CreateData();
    DeclareChatTypes();
    DeclareItemLogTypes();
    InstallItemLogOpener(ItemLogDialog::Opener());
    qRegisterMetaType<ItemPtr>("ItemPtr");

    // The main window is the first receiver of the session's signals: its look is set before any other
    // component reacts to a login.
    connect(mp_server, &Server::Connected, this, &MainWindow::OnConnected);
    connect(mp_server, &Server::Connecting, this, &MainWindow::OnConnecting);
    connect(mp_server, &Server::Disconnected, this, &MainWindow::OnDisconnected);
    connect(mp_ui->connectButton, &QPushButton::clicked, this, &MainWindow::OnConnectClicked);

    mp_roomList->Watch();
    mp_ui->mainToolBar->Init(mp_server);
    mp_ui->mainToolBar->SetAvailabilitySwitch(this);
    DeclareActionSets();

    new PeerMessenger();
    DeclareSearchTypes(dataSaver);
    DeclareUsersTypes(dataSaver);
    new DelayedInvoker();
    new DNetManager();
    new SharedFoldersManager(this);
    // The peer network sits above sharing and asks it for answers, so sharing never links it: the
    // composition root connects the requests the peer network receives to the manager that answers them.
    if (peerMessenger)
        connect(peerMessenger, &PeerMessenger::SharedFilesInFolderRequested, sharedFoldersManager,
                &SharedFoldersManager::OnFilesInFoldersRequested);
    if (dnetManager)
        connect(dnetManager, &DNetManager::DNetSearchRequest, sharedFoldersManager,
                &SharedFoldersManager::OnDNetSearchRequest);
    // Before the load, so the folders the state file brings fill the options page's list.
    mp_sharedFoldersList = new SharedFoldersList(mp_ui->sharedFoldersList, this, this);

    Desktop::Tray().SetIcon(QStringLiteral(":/icons/offline_icon"));

    connect(mp_server, &Server::PrivateChat, this, &MainWindow::OnPrivateChat);

    new SizeManager();
    diagnosticsForm->Init();
    // It connects the messenger's transfer signals itself.
    new TransferQueueManager();
    // Sharing answers other users through the messenger and reports the queue's figures in search answers,
    // without linking either: the pointers are read at each call, so a component already gone at shutdown
    // is skipped.
    SharingHooks l_sharingHooks;
    // What sharing sends answers what a user asked: an asker gone meanwhile costs the server its address
    // alone.
    l_sharingHooks.sendMessage = [](const QString& i_user, MemStream& i_message)
    {
        if (peerMessenger)
            peerMessenger->SendAnswer(i_user, i_message);
    };
    l_sharingHooks.isFreeToUpload = []
    { return transferQueueManager && transferQueueManager->IsFreeToUpload(); };
    l_sharingHooks.queuedUploadCount = []
    { return transferQueueManager ? transferQueueManager->QueuedUploadCount() : 0; };
    sharedFoldersManager->SetHooks(l_sharingHooks);
    mp_ui->transfersForm->Init();
    static QueueTransfers s_transfers;
    InstallShareTransfers(&s_transfers);
    mp_ui->sharesForm->Init();
    mp_ui->searchForm->Init();
    new WishListSearcher(this);

    setContextMenuPolicy(Qt::NoContextMenu);
    auto* lp_eventToolBar = new EventToolBar();
    lp_eventToolBar->SetAlerts(this);
    // A row of its own, below the action toolbar.
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, lp_eventToolBar);

    WatchSetting(this, "username", &MainWindow::OnUsernameChanged);
    WatchOptionSettings();
    connect(mp_server, &Server::ConnectionFailed, this, &MainWindow::OnConnectionFailed);

    WriteMainWindowDefaults();

    // Follows `extended_ascii_codepage`, so the loaded value selects the code page.
    new ExtendedAsciiTranslator();
    FillCodePageBox();
}

void MainWindow::LoadStateFile()
{
    const QString l_path = StateFilePath();
    // Start-up runs only once the single-instance lock is held: no other save can own such a file now.
    RemoveLeftoverTemporaryFiles(l_path);
    Log(QStringLiteral("Configuration Data"), 1,
        QStringLiteral("Loading configuration data from %1").arg(l_path));
    try
    {
        // A damaged file is kept aside by the saver, which also keeps the defaults and runs the load
        // listeners before it reports the failure, so the program never starts from an empty store.
        dataSaver->Load(l_path);
        Log(QStringLiteral("Configuration Data"), 1, QStringLiteral("Data loaded successfully."));
    }
    catch (const DataLoadFailure&)
    {
        Log(QStringLiteral("Configuration Data"), 1, QStringLiteral("Failure to load configuration data."));
        Desktop::Boxes().Information(this, QStringLiteral("Error loading configuration data"),
                                     QStringLiteral("Your client configuration data could not be loaded. "
                                                    "Starting from scratch..."));
    }
    // From here on what the user sets up by hand, the first run's account included, reaches the disk
    // within seconds instead of waiting for the five-minute save.
    dataSaver->SaveSoonAfterSetupChanges(l_path);
}

void MainWindow::ApplyLoadedState()
{
    SelectStoredCodePage();
    ApplyStoredPalette();
    WriteDataVersion();

    if (GetSetting("username").isEmpty())
    {
        ChangeUsernamePasswordDialog l_dialog(true);
        l_dialog.exec();
    }
    if (!GetSetting("username").isEmpty())
        mp_server->Connect();

    mp_ui->downloadFolderEdit->setText(GetSetting("download_folder"));
    mp_ui->listeningPortEdit->setText(GetSetting("listening_port"));
    FillOptionsPage();
    if (GetSettingBool("minimize_to_tray"))
    {
        mp_ui->minimizeToTrayCheckBox->setChecked(true);
        Desktop::Tray().SetVisible(true);
    }

    sizeManager->RegisterResizableWindow(QStringLiteral("main_window"), mp_sizeProxy);
    mp_ui->roomSplitter->setSizes({width() - 220, 220});
    sizeManager->RegisterSplitter(QStringLiteral("room_list_splitter"), mp_ui->roomSplitter);
    sizeManager->RegisterTreeWidget(QStringLiteral("room_list"), mp_ui->roomList);

    mp_ui->userListForm->Init();
    // The groups dialogs that the per-user menu opens stand over the main window.
    UserMenuOptions::SetDialogParent(this);

    connect(timerManager, &TimerManager::everyHalfMinute, this, &MainWindow::EveryHalfMinute);
    connect(timerManager, &TimerManager::everyFiveMinutes, this, &MainWindow::EveryFiveMinutes);
    connect(&Desktop::Tray(), &SystemTray::Activated, this, &MainWindow::OnTrayIconActivated);

    UserNoteDialog::Init();
    activateWindow();

    // The rescan at start-up is not reported. It ends in a later turn of the event loop, and it is the first
    // scan queued, so its result is the first one the report hears.
    m_startupRescanUnreported = true;
    sharedFoldersManager->Init();
    connect(sharedFoldersManager, &SharedFoldersManager::SharedFilesRescanned, this,
            &MainWindow::OnSharedFilesRescanned);

    RegisterWidgetForTabFocus(mp_ui->usernameEdit, 1);
    RegisterWidgetForTabFocus(mp_ui->sharedFoldersList, 1);

    connect(mp_server, &Server::PrivateRoomAddEnabled, this, &MainWindow::OnPrivateRoomAddEnabled);
    WatchUsersOnline();

    mp_updateChecker->Init();
    connect(mp_updateChecker.get(), &UpdateChecker::NewVersion, this, &MainWindow::OnNewVersion);
}

void MainWindow::FillCodePageBox()
{
    mp_ui->codePageBox->addItem(QStringLiteral("[None]"));
    for (const QByteArray& l_name : QTextCodec::availableCodecs())
        mp_ui->codePageBox->addItem(QString::fromLatin1(l_name));
    connect(mp_ui->codePageBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &MainWindow::OnCodePageSelected);
}

void MainWindow::SelectStoredCodePage()
{
    const QString l_stored = GetSetting("extended_ascii_codepage");
    if (l_stored.isEmpty())
        return;
    const int l_index = mp_ui->codePageBox->findText(l_stored, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (l_index >= 0)
        mp_ui->codePageBox->setCurrentIndex(l_index);
}

void MainWindow::OnCodePageSelected(int i_index)
{
    if (!extendedAsciiTranslator)
        return;
    extendedAsciiTranslator->SetCodePage(i_index <= 0 ? std::string()
                                                      : mp_ui->codePageBox->itemText(i_index).toStdString());
}
