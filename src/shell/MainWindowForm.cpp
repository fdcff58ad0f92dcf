/*
 * Builds the main window's widget tree, layouts and tool bar in code, then gives them their
 * captions. The pages are made without text and added to the tab controls, and one later pass
 * looks each page up again to name it. Most pages use layouts, but the login and general option
 * pages place their widgets at fixed coordinates. The order at the end matters: captions first,
 * then the fitting of the general page, which measures those captions. Qt's parent links own what
 * is created, so the members are plain pointers that live as long as the window's widgets.
 */
#include "shell/MainWindowForm.h"

#include "settings/DiagnosticsForm.h"
#include "search/SearchForm.h"
#include "sharing_views/SharesForm.h"
#include "transfer_views/TransfersForm.h"
#include "ui/ActionSetToolBar.h"
#include "ui/TabWidget.h"
#include "users/UserListForm.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QTabWidget>
#include <QVBoxLayout>

#include <initializer_list>

namespace
{

// Passing the owner to the constructor installs the layout on that widget, so the owner must not
// have one yet. Layouts nested inside another cannot be made this way and are set up by hand in
// setupUi.
template <class Layout> Layout* NewLayout(QWidget* ip_owner, const char* ip_name)
{
    auto* lp_layout = new Layout(ip_owner);
    lp_layout->setObjectName(QString::fromLatin1(ip_name));
    lp_layout->setSpacing(6);
    lp_layout->setContentsMargins(11, 11, 11, 11);
    return lp_layout;
}

// Returns the same pointer with its own type, so a widget can be created, named and stored in its
// member in one expression. Object names are what findChild and style sheet selectors match, so
// changing one can break a lookup elsewhere.
template <class Widget> Widget* Named(Widget* ip_widget, const char* ip_name)
{
    ip_widget->setObjectName(QString::fromLatin1(ip_name));
    return ip_widget;
}

// For pages without a layout: the widget keeps this rectangle whatever the window size or font,
// unless code moves it later, as FitGeneralTab does.
template <class Widget>
Widget* Placed(Widget* ip_widget, const char* ip_name, int i_x, int i_y, int i_width, int i_height)
{
    ip_widget->setGeometry(i_x, i_y, i_width, i_height);
    return Named(ip_widget, ip_name);
}

// The first argument is the translation context and has to match the one in the translation files.
// When no translation is found, the source text itself comes back.
QString Tr(const char* ip_text)
{
    return QCoreApplication::translate("MainWindow", ip_text);
}

} // namespace

// Meant to run once for a window, before any member is used, since it is what creates them. Page
// order is the order of the addTab calls, and the start page chosen near the end is a position in
// that order.
void Ui_MainWindow::setupUi(QMainWindow* ip_window)
{
    ip_window->setObjectName(QStringLiteral("MainWindow"));
    ip_window->resize(1000, 600);
    // There is no session yet, so the window opens with the icon that OnDisconnected uses as well.
    ip_window->setWindowIcon(QIcon(QStringLiteral(":/icons/offline_icon")));
    ip_window->setDockNestingEnabled(true);

    centralWidget = Named(new QWidget(ip_window), "centralWidget");
    auto* lp_grid = NewLayout<QGridLayout>(centralWidget, "gridLayout_2");
    tabControl = Named(new TabWidget(centralWidget), "tabControl");

    // The embedded views are built in tab order: transfers, search, user list, shares, diagnostics.
    transfersTab = Named(new QWidget(), "transfersTab");
    NewLayout<QHBoxLayout>(transfersTab, "horizontalLayout_6")
        ->addWidget(transfersForm = Named(new TransfersForm(transfersTab), "transfersForm"));
    // The caption is left empty because retranslateUi finds the page with indexOf and names it, so
    // moving a page does not disturb its caption.
    tabControl->addTab(transfersTab, QString());

    roomsTab = Named(new QWidget(), "roomsTab");
    roomSplitter = Named(new QSplitter(Qt::Horizontal, roomsTab), "roomSplitter");
    roomsTabControl = Named(new TabWidget(roomSplitter), "roomsTabControl");
    roomsTabControl->setTabsClosable(true);
    roomsTabControl->setIconSize(QSize(16, 18));
    roomList = Named(new QTreeWidget(roomSplitter), "roomList");
    roomList->setIconSize(QSize(16, 11));
    roomList->setRootIsDecorated(false);
    roomList->setItemsExpandable(false);
    // With sorting on, a row takes its place as soon as it is inserted, so a row number kept from
    // before an insertion may point to another room.
    roomList->setSortingEnabled(true);
    roomList->setColumnCount(2);
    // The order of these two calls puts the room tabs on the left and the list on the right. Both
    // widgets already have the splitter as parent, and adding them again only fixes their
    // positions.
    roomSplitter->addWidget(roomsTabControl);
    roomSplitter->addWidget(roomList);
    NewLayout<QHBoxLayout>(roomsTab, "horizontalLayout")->addWidget(roomSplitter);
    tabControl->addTab(roomsTab, QString());

    chatTab = Named(new QWidget(), "chatTab");
    chatTabControl = Named(new RoomTabWidget(chatTab), "chatTabControl");
    // A close button only emits a signal; the tab itself goes when a handler removes it, as
    // OnChatTabClosed does by deleting the page.
    chatTabControl->setTabsClosable(true);
    NewLayout<QHBoxLayout>(chatTab, "horizontalLayout_2")->addWidget(chatTabControl);
    tabControl->addTab(chatTab, QString());

    searchTab = Named(new QWidget(), "searchTab");
    NewLayout<QVBoxLayout>(searchTab, "verticalLayout_2")
        ->addWidget(searchForm = Named(new SearchForm(searchTab), "searchForm"));
    tabControl->addTab(searchTab, QString());

    tab_2 = Named(new QWidget(), "tab_2");
    NewLayout<QHBoxLayout>(tab_2, "horizontalLayout_8")
        ->addWidget(userListForm = Named(new UserListForm(tab_2), "userListForm"));
    tabControl->addTab(tab_2, QString());

    sharesTab = Named(new QWidget(), "sharesTab");
    NewLayout<QHBoxLayout>(sharesTab, "horizontalLayout_7")
        ->addWidget(sharesForm = Named(new SharesForm(sharesTab), "sharesForm"));
    tabControl->addTab(sharesTab, QString());

    optionsTab = Named(new QWidget(), "optionsTab");
    optionsTabControl = Named(new TabWidget(optionsTab), "optionsTabControl");
    optionsTabControl->setTabShape(QTabWidget::Triangular);
    NewLayout<QHBoxLayout>(optionsTab, "horizontalLayout_4")->addWidget(optionsTabControl);

    loginOptionsTab = Named(new QWidget(), "loginOptionsTab");
    connectButton = Placed(new QPushButton(loginOptionsTab), "connectButton", 20, 20, 91, 23);
    label_2 = Placed(new QLabel(loginOptionsTab), "label_2", 30, 70, 91, 16);
    usernameEdit = Placed(new QLineEdit(loginOptionsTab), "usernameEdit", 150, 70, 191, 20);
    // Shown for reading only: the account is changed through the set_user_pass action and its
    // dialog, and the port below through set_listening_port.
    usernameEdit->setReadOnly(true);
    label_4 = Placed(new QLabel(loginOptionsTab), "label_4", 30, 110, 101, 16);
    listeningPortEdit = Placed(new QLineEdit(loginOptionsTab), "listeningPortEdit", 150, 110, 101, 20);
    listeningPortEdit->setReadOnly(true);
    obfuscatedPortLabel = Placed(new QLabel(loginOptionsTab), "obfuscatedPortLabel", 150, 140, 751, 16);
    uPnPCheckBox = Placed(new QCheckBox(loginOptionsTab), "uPnPCheckBox", 50, 170, 101, 17);
    optionsTabControl->addTab(loginOptionsTab, QString());

    fileSharingOptionsTab = Named(new QWidget(), "fileSharingOptionsTab");
    auto* lp_sharingOuter = NewLayout<QHBoxLayout>(fileSharingOptionsTab, "horizontalLayout_11");
    // Created without an owner because the page already has its outer layout; addLayout gives it
    // its parent.
    auto* lp_sharing = new QVBoxLayout();
    lp_sharing->setObjectName(QStringLiteral("verticalLayout"));
    lp_sharing->setSpacing(6);
    // The outer layout already leaves 11 pixels on each side, so margins here would add to those.
    lp_sharing->setContentsMargins(0, 0, 0, 0);
    lp_sharingOuter->addLayout(lp_sharing);
    auto* lp_folderRow = new QHBoxLayout();
    lp_folderRow->setObjectName(QStringLiteral("horizontalLayout_5"));
    label_3 = Named(new QLabel(fileSharingOptionsTab), "label_3");
    label_3->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    downloadFolderEdit = Named(new QLineEdit(fileSharingOptionsTab), "downloadFolderEdit");
    downloadFolderEdit->setReadOnly(true);
    // The field grows with the row up to 500 pixels, and the blank label after it takes up what is
    // left. Without that label the spare width would have no widget to go to.
    downloadFolderEdit->setMaximumWidth(500);
    downloadFolderSpacer = Named(new QLabel(fileSharingOptionsTab), "downloadFolderSpacer");
    lp_folderRow->addWidget(label_3);
    lp_folderRow->addWidget(downloadFolderEdit);
    lp_folderRow->addWidget(downloadFolderSpacer);
    lp_sharing->addLayout(lp_folderRow);
    lp_sharing->addWidget(label = Named(new QLabel(fileSharingOptionsTab), "label"));
    sharedFoldersList = Named(new QTreeWidget(fileSharingOptionsTab), "sharedFoldersList");
    sharedFoldersList->setColumnCount(2);
    lp_sharing->addWidget(sharedFoldersList);
    acceptUserListUploadsCheckBox =
        Named(new QCheckBox(fileSharingOptionsTab), "acceptUserListUploadsCheckBox");
    lp_sharing->addWidget(acceptUserListUploadsCheckBox);
    emptyShareWarningCheckBox = Named(new QCheckBox(fileSharingOptionsTab), "emptyShareWarningCheckBox");
    lp_sharing->addWidget(emptyShareWarningCheckBox);
    auto* lp_warningRow = new QHBoxLayout();
    lp_warningRow->setObjectName(QStringLiteral("horizontalLayout_9"));
    emptyShareWarningEdit = Named(new QLineEdit(fileSharingOptionsTab), "emptyShareWarningEdit");
    saveEmptyShareWarningMessageButton =
        Named(new QPushButton(fileSharingOptionsTab), "saveEmptyShareWarningMessageButton");
    // Starts disabled, so the button cannot be clicked until other code enables it.
    saveEmptyShareWarningMessageButton->setEnabled(false);
    lp_warningRow->addWidget(emptyShareWarningEdit);
    lp_warningRow->addWidget(saveEmptyShareWarningMessageButton);
    lp_sharing->addLayout(lp_warningRow);
    auto* lp_queuedRow = new QHBoxLayout();
    lp_queuedRow->setObjectName(QStringLiteral("horizontalLayout_10"));
    label_6 = Named(new QLabel(fileSharingOptionsTab), "label_6");
    maxUploadsPerUserSpinBox = Named(new QSpinBox(fileSharingOptionsTab), "maxUploadsPerUserSpinBox");
    // A spin box stops at 99 by default and clamps larger values, so a stored limit of 500 would
    // be shown as 99 without this. The maximum has to be raised before such a value is set.
    maxUploadsPerUserSpinBox->setMaximum(99999);
    lp_queuedRow->addWidget(label_6);
    lp_queuedRow->addWidget(maxUploadsPerUserSpinBox);
    // The expanding spacer takes the spare width and keeps the label and the box together on the
    // left.
    lp_queuedRow->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    lp_sharing->addLayout(lp_queuedRow);
    optionsTabControl->addTab(fileSharingOptionsTab, QString());

    tab_3 = Named(new QWidget(), "tab_3");
    minimizeToTrayCheckBox = Placed(new QCheckBox(tab_3), "minimizeToTrayCheckBox", 20, 20, 321, 17);
    autoExpandSharesCheckBox = Placed(new QCheckBox(tab_3), "autoExpandSharesCheckBox", 20, 50, 331, 17);
    label_5 = Placed(new QLabel(tab_3), "label_5", 22, 82, 111, 16);
    chatTimestampsBox = Placed(new QComboBox(tab_3), "chatTimestampsBox", 150, 82, 123, 20);
    chatTimestampsBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    selectColorsButton = Placed(new QPushButton(tab_3), "selectColorsButton", 20, 120, 221, 23);
    logRoomChatCheckBox = Placed(new QCheckBox(tab_3), "logRoomChatCheckBox", 20, 170, 321, 17);
    logPrivateChatCheckBox = Placed(new QCheckBox(tab_3), "logPrivateChatCheckBox", 20, 200, 321, 17);
    label_7 = Placed(new QLabel(tab_3), "label_7", 20, 240, 321, 16);
    // Placed at x 300, inside the 20 to 340 span of label_7. FitGeneralTab moves it clear of the
    // label before the window is shown by a caller.
    codePageBox = Placed(new QComboBox(tab_3), "codePageBox", 300, 240, 151, 22);
    optionsTabControl->addTab(tab_3, QString());
    tabControl->addTab(optionsTab, QString());

    tab = Named(new QWidget(), "tab");
    NewLayout<QHBoxLayout>(tab, "horizontalLayout_3")
        ->addWidget(diagnosticsForm = Named(new DiagnosticsForm(tab), "diagnosticsForm"));
    tabControl->addTab(tab, QString());

    lp_grid->addWidget(tabControl, 0, 0);
    // The window takes ownership of the central widget, and with it of every page below.
    ip_window->setCentralWidget(centralWidget);

    mainToolBar = Named(new ActionSetToolBar(ip_window), "mainToolBar");
    mainToolBar->setContextMenuPolicy(Qt::NoContextMenu);
    mainToolBar->setMovable(false);
    mainToolBar->setIconSize(QSize(16, 16));
    mainToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ip_window->addToolBar(Qt::TopToolBarArea, mainToolBar);

    // Captions have to be in place before the fitting, because FitGeneralTab asks for size hints
    // that depend on the text.
    retranslateUi(ip_window);
    FitGeneralTab();

    // Position 1 is the rooms page, the second one added. Inserting a page before it would open
    // the window on another page.
    tabControl->setCurrentIndex(1);
    roomsTabControl->setCurrentIndex(-1);
    optionsTabControl->setCurrentIndex(0);
}

// Widens the general page's widgets to suit the actual font and language, then moves the two combo
// boxes clear of their labels. Widgets only grow and boxes only move right, so running it again
// after shorter captions does not shrink anything back.
void Ui_MainWindow::FitGeneralTab()
{
    // The element type is spelled out because the list mixes check boxes, labels and a button,
    // from which no common type could be deduced.
    for (QWidget* lp_widget : std::initializer_list<QWidget*>{
             minimizeToTrayCheckBox, autoExpandSharesCheckBox, label_5, selectColorsButton,
             logRoomChatCheckBox, logPrivateChatCheckBox, label_7})
    {
        const QSize l_needed = lp_widget->sizeHint();
        // Takes the larger of the placed size and the needed one, for each dimension: a check box
        // placed 321 wide stays so when 200 are needed and becomes 350 when 350 are.
        lp_widget->resize(qMax(lp_widget->width(), l_needed.width()),
                          qMax(lp_widget->height(), l_needed.height()));
    }
    const int c_gap = 8;
    // This has to follow the loop, since it uses the label's final width. The right edge is x +
    // width - 1: label_5 at 22 with width 111 ends at 132, and 132 + 8 = 140 is below 150, so the
    // box stays. Needing 130 pixels, the label would end at 151 and the box would move to 159.
    chatTimestampsBox->move(qMax(chatTimestampsBox->x(), label_5->geometry().right() + c_gap),
                            chatTimestampsBox->y());
    // The same rule always moves this box: label_7 starts at 20 and is at least 321 wide, so it
    // ends at 340 or beyond, and the box goes to 348 or further instead of 300.
    codePageBox->move(qMax(codePageBox->x(), label_7->geometry().right() + c_gap), codePageBox->y());
}

// Sets the fixed captions and can be called again to apply another language. It does not refit the
// general page, so longer texts need FitGeneralTab afterwards.
void Ui_MainWindow::retranslateUi(QMainWindow* ip_window)
{
    ip_window->setWindowTitle(Tr("QuorvaneQt"));
    tabControl->setTabText(tabControl->indexOf(transfersTab), Tr("Transfers"));
    tabControl->setTabText(tabControl->indexOf(roomsTab), Tr("Rooms"));
    tabControl->setTabText(tabControl->indexOf(chatTab), Tr("Chat"));
    tabControl->setTabText(tabControl->indexOf(searchTab), Tr("Search"));
    tabControl->setTabText(tabControl->indexOf(tab_2), Tr("Users"));
    tabControl->setTabText(tabControl->indexOf(sharesTab), Tr("Browse"));
    tabControl->setTabText(tabControl->indexOf(optionsTab), Tr("Options"));
    tabControl->setTabText(tabControl->indexOf(tab), Tr("Diagnostics"));
    optionsTabControl->setTabText(optionsTabControl->indexOf(loginOptionsTab), Tr("Login"));
    optionsTabControl->setTabText(optionsTabControl->indexOf(fileSharingOptionsTab), Tr("File Sharing"));
    optionsTabControl->setTabText(optionsTabControl->indexOf(tab_3), Tr("General"));
    // This is only the starting caption; ConnectButtonLook replaces it as the session changes, and
    // another call here would put "Connect" back whatever the state.
    connectButton->setText(Tr("Connect"));
    label_2->setText(Tr("Username"));
    label_4->setText(Tr("Listening port"));
    obfuscatedPortLabel->setText(Tr("Obfuscated port is..."));
    uPnPCheckBox->setText(Tr("use UPnP"));
    label_3->setText(Tr("Download Folder"));
    label->setText(Tr("Shared Folders"));
    acceptUserListUploadsCheckBox->setText(Tr("Accept uploads from all user list users"));
    emptyShareWarningCheckBox->setText(Tr("Send warning message to downloading users with empty shares"));
    saveEmptyShareWarningMessageButton->setText(Tr("Save"));
    label_6->setText(Tr("Maximum number of queued uploads per user"));
    minimizeToTrayCheckBox->setText(Tr("Minimize to tray [Windows only]"));
    autoExpandSharesCheckBox->setText(Tr("Auto-expand newly browsed shares"));
    label_5->setText(Tr("Chat timestamps:"));
    // Emptied first so that a second call does not list the choices twice. Clearing also drops the
    // current choice, and the refilled box starts at its first entry.
    chatTimestampsBox->clear();
    chatTimestampsBox->addItems(
        {Tr("Activity based"), Tr("Per message (short)"), Tr("Per message (long)"), Tr("No timestamps")});
    selectColorsButton->setText(Tr("Select Application Colors"));
    logRoomChatCheckBox->setText(Tr("Log room chat"));
    logPrivateChatCheckBox->setText(Tr("Log private chat"));
    label_7->setText(Tr("Code Page to use to translate non-Unicode characters "));
}
