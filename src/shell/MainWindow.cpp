/*
 * Builds the main window around its form, publishes it, and keeps the application, window and tray
 * icons alike. The setters for endpoint and port mapper merely record their values together with a
 * flag, so they must be called before Init uses them. The remaining methods give the title and
 * state file path, raise alerts and react to the tray icon.
 */
#include "shell/MainWindow.h"

#include "chat/RoomList.h"
#include "search/WishListSearcher.h"
#include "server/Server.h"
#include "settings/UpdateChecker.h"
#include "sharing/SharedFoldersManager.h"
#include "shell/MainWindowForm.h"
#include "store/Settings.h"
#include "transfers/TransferQueueManager.h"
#include "ui/DesktopServices.h"
#include "ui/TabWidget.h"
#include "ui/WindowSizeProxy.h"

#include <QApplication>
#include <QDir>

MainWindow* mainWindow = nullptr;

MainWindow::MainWindow(QWidget* ip_parent)
    : QMainWindow(ip_parent), mp_ui(new Ui_MainWindow()), mp_updateChecker(std::make_unique<UpdateChecker>())
{
    // Published ahead of setupUi, so code run while the form is being built already finds the
    // window, though its widgets may not exist yet.
    mainWindow = this;
    InstallPrivateChatOpener(this);
    mp_ui->setupUi(this);
    // Follows the window through an event filter, so moves and resizes of a maximised window are not
    // recorded; a child of the window only because the filter needs one, it does no work of its own.
    mp_sizeProxy = new WindowSizeProxy(this);
    SetApplicationIcon(QStringLiteral(":/icons/offline_icon"));

    mp_roomList = std::make_unique<RoomList>(mp_ui->roomList, mp_ui->roomsTabControl);
    // Extra space goes to the splitter's first pane; the second keeps its size when the window
    // grows.
    mp_ui->roomSplitter->setStretchFactor(0, 1);
    mp_ui->roomSplitter->setStretchFactor(1, 0);
    connect(mp_ui->chatTabControl, &QTabWidget::tabCloseRequested, this, &MainWindow::OnChatTabClosed);

    mp_ui->sharedFoldersList->setColumnWidth(0, 400);
    mp_ui->sharedFoldersList->setHeaderLabels(
        {QStringLiteral("Shared folder"), QStringLiteral("Accessible to")});
}

void MainWindow::SetServerEndpoint(const QString& i_host, quint16 i_port)
{
    m_serverHost = i_host;
    m_serverPort = i_port;
    m_endpointSet = true;
}

void MainWindow::SetPortMapper(PortMapper* ip_mapper)
{
    mp_portMapper = ip_mapper;
    // The flag keeps a null mapper passed on purpose apart from no call at all.
    m_portMapperSet = true;
}

// Splits the number by decimal places, without zero padding: 20310405 leaves 405 after % 10000, so
// month 4, day 5 and year 2031, shown as "4/5/2031".
QString MainWindow::TitleForVersion(qint64 i_version)
{
    return QStringLiteral("QuorvaneQt build %1/%2/%3")
        .arg((i_version % 10000) / 100)
        .arg(i_version % 100)
        .arg(i_version / 10000);
}

QString MainWindow::StateFilePath()
{
    return QDir::homePath() + QStringLiteral("/.Quorvane");
}

bool MainWindow::IsMainWindowActive() const
{
    return isActiveWindow();
}

void MainWindow::SetApplicationIcon(const QString& i_icon)
{
    const QIcon l_icon(i_icon);
    QApplication::setWindowIcon(l_icon);
    setWindowIcon(l_icon);
    Desktop::Tray().SetIcon(i_icon);
}

void MainWindow::ResetApplicationIcon()
{
    // Before a session exists mp_server is null, which counts as offline.
    SetApplicationIcon(mp_server && mp_server->IsConnected() ? QStringLiteral(":/icons/online_icon")
                                                             : QStringLiteral(":/icons/offline_icon"));
}

void MainWindow::PopupAlert(const QString& i_text)
{
    Desktop::Tray().ShowMessage(QString(), i_text, QSystemTrayIcon::Information, 10000);
}

void MainWindow::OnTrayIconActivated(QSystemTrayIcon::ActivationReason i_reason)
{
    // Trigger is the plain click; a double click, middle click or context menu request does not
    // bring up the window.
    if (i_reason != QSystemTrayIcon::Trigger)
        return;
    showNormal();
    activateWindow();
}

void MainWindow::OnUsernameChanged(ItemPtr)
{
    mp_ui->usernameEdit->setText(GetSetting("username"));
}
