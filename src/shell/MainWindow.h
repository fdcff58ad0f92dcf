// The main window and composition root: it builds the form, creates every long-lived component once and in a
// fixed order around the one load of the state file, shows the state of the server session, saves every five
// minutes and, when it is destroyed, disconnects, saves and deletes the components in order. It never saves
// anywhere but the one state file, and its slots run on the GUI thread only.
#pragma once

#include "store/BuildVersion.h"
#include "chat/WaitingChats.h"
#include "store/Data.h"
#include "store/TurnScheduler.h"
#include "ui/ActionSetToolBar.h"
#include "ui/ApplicationAlerts.h"
#include "ui/PrivateChatOpener.h"

#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <ctime>
#include <memory>

class ChatForm;
class SharedFoldersList;
class DataDialog;
class PortMapper;
class QFont;
class QTreeWidgetItem;
class QUrl;
class RoomList;
class Server;
class TypeNavigatorDialog;
class UpdateChecker;
class Ui_MainWindow;
class WindowSizeProxy;

class MainWindow : public QMainWindow,
                   public DataHandler,
                   public ApplicationAlerts,
                   public PrivateChatOpener,
                   public AvailabilitySwitch
{
    Q_OBJECT

public:
    // Builds the form (and with it the embedded views and the action toolbar) and publishes `mainWindow`.
    explicit MainWindow(QWidget* ip_parent = nullptr);
    // Disconnects, collects, saves, then deletes the components in order.
    ~MainWindow() override;

    // Where the server session will connect; must be called before Init (the endpoint compiled into the
    // program is the default).
    void SetServerEndpoint(const QString& i_host, quint16 i_port);
    // The session's port mapper (not owned); before Init. The UPnP forwarder is the default.
    void SetPortMapper(PortMapper* ip_mapper);
    // Where the update check fetches the version file and its transfer time-out; before Init (the
    // compiled-in web host is the default).
    void SetUpdateCheckSource(const QUrl& i_url, int i_timeoutMs);

    // Creates the components, loads the state file and connects once an account exists. Once, after the
    // window has been shown and before the event loop runs.
    void Init();

    // The title "QuorvaneQt build M/D/YYYY" of a build number.
    static QString TitleForVersion(qint64 i_version);
    // "$HOME/.Quorvane", computed afresh each time.
    static QString StateFilePath();

    Ui_MainWindow* Form() const { return mp_ui; }
    Server* Session() const { return mp_server; }
    // The Rooms tab's list and the room tabs it opens.
    RoomList* Rooms() const { return mp_roomList.get(); }

    // The activity toolbar's alerts. The icons are compiled-in resource paths; the tray parts do nothing
    // without a system tray.
    bool IsMainWindowActive() const override;
    void SetApplicationIcon(const QString& i_icon) override;
    void ResetApplicationIcon() override;
    void PopupAlert(const QString& i_text) override;

    // The user's private chat tab, created at the end of the tab row when there is none; never null.
    ChatForm* GetChatForm(QString i_user);
    // The same, then brought to the front with its input line focused.
    void OpenChatForm(QString i_user);
    void OpenPrivateChat(const QString& i_user) override { OpenChatForm(i_user); }
    // The status button's switch: the session tells the server.
    void SetAvailable(bool i_available) override;

    // A private chat tab shows whether its user is online.
    void OnUserOnline(ItemPtr i_user);
    void OnUserOffline(ItemPtr i_user);

    void OnUsernameChanged(ItemPtr i_key);
    void OnNewListeningPortChanged(ItemPtr i_key);
    void OnObfuscatedPortSet(ItemPtr i_key);

public slots:
    void OnConnecting();
    void OnConnected();
    void OnDisconnected();
    void OnConnectionFailed(QString i_reason);
    void OnConnectClicked();
    void OnNewVersion(qint64 i_version, QString i_downloadLink, QStringList i_description);
    // Every click opens another colour dialog; none is kept.
    void OnSelectColors();
    void OnTrayIconActivated(QSystemTrayIcon::ActivationReason i_reason);
    void OnCodePageSelected(int i_index);

    void OnPrivateRoomAddEnabled(bool i_enabled);
    void OnPrivateChat(QString i_user, QString i_chat, time_t i_time, bool i_spontaneous);
    void OnChatTabClosed(int i_index);

    // The main window's own toolbar actions (room list, room, file sharing and login); other ids are ignored.
    void OnToolBarActionTriggered(QWidget* ip_widget, QString i_action);

    // The options page: each control writes its setting at once.
    void OnUPnPCheckboxToggled(bool i_toggled);
    void OnMinimizeToTrayCheckboxToggled(bool i_toggled);
    void OnExpandNewSharesCheckboxToggled(bool i_toggled);
    void OnAcceptUserlistUploadsCheckboxToggled(bool i_toggled);
    void OnLogRoomChatCheckBoxClicked(bool i_checked);
    void OnLogPrivateChatCheckBoxClicked(bool i_checked);
    void OnEmptyShareWarningMessageCheckBoxClicked(bool i_checked);
    void OnChatTimestampsBoxIndexChanged(int i_index);
    void OnMaxUploadsPerUserSpinBoxValueChanged(int i_value);
    void OnEmptyShareWarningEditEdited(QString i_text);
    void OnSaveEmptyShareWarningMessageButtonClicked();
    void OnOptionsTabSelectionChanged(int i_tabIndex);

    void EveryFiveMinutes();
    void EveryHalfMinute();

    // The options page's shared-folders list and the report of a rescan the user asked for.
    void OnSetFolderPermissions();
    void OnSharedFilesRescanned(int i_filesAdded, int i_filesRemoved);

    // Developer views of the store that no control offers: each shows its one open dialog, or a new one
    // once the last was closed.
    void OnShowData();
    void OnTypeNavigator();

private:
    void CreateComponentsBeforeLoad();
    void LoadStateFile();
    void ApplyLoadedState();
    void FillCodePageBox();
    void SelectStoredCodePage();
    void ConnectButtonLook(const QString& i_caption, bool i_enabled);
    // Before the load: the action sets of the main window and the widgets that show them.
    void DeclareActionSets();
    void OpenRoomChatLog(const QString& i_room);
    // After the load: the private chat tabs' online dots.
    void WatchUsersOnline();
    void SetChatTabIcon(const ItemPtr& i_user, const char* ip_icon);
    void PickDownloadFolder();
    // Before the load: the options page's store handlers; after it: the controls filled and connected.
    void WatchOptionSettings();
    void FillOptionsPage();
    void ShowObfuscatedPort(qint64 i_port);

    Ui_MainWindow* mp_ui = nullptr;
    Server* mp_server = nullptr;
    WindowSizeProxy* mp_sizeProxy = nullptr;
    std::unique_ptr<UpdateChecker> mp_updateChecker;
    std::unique_ptr<RoomList> mp_roomList;
    QString m_serverHost;
    quint16 m_serverPort = 0;
    bool m_endpointSet = false;
    bool m_startupRescanUnreported = false;
    PortMapper* mp_portMapper = nullptr;
    bool m_portMapperSet = false;
    // Cleared by the dialogs' own deletion when they are closed.
    QPointer<DataDialog> mp_dataDialog;
    QPointer<TypeNavigatorDialog> mp_typeNavigatorDialog;
    SharedFoldersList* mp_sharedFoldersList = nullptr;
    // The private chat tabs are at their bound and that has been logged; a tab opened below it re-arms it.
    bool m_chatTabsFullLogged = false;
    // Tabs incoming lines opened since the server's reading last yielded the turn.
    int m_chatTabsOpenedInRead = 0;
    // Senders whose lines came while the chat tabs were at their bound, in the order their tabs will open.
    WaitingChats m_waitingChats;
    // Opens the tabs of waiting senders while there is room.
    void OpenWaitingChats();
    // The one status line that says how many senders wait for a tab.
    void ShowWaitingChats();
    // The same on the next turn, once for all the lines of a burst that come before it.
    void ShowWaitingChatsSoon();
    SlicedTask m_waitingChatsShown;
};

extern MainWindow* mainWindow;
