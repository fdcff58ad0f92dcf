// The main window's widgets, built in code: the tab row with the embedded views, the room list, the options
// pages and the action toolbar, under the object names the rest of the shell looks them up by. It builds and
// names widgets only; everything that needs the store or the settings is done by the window's start-up.
#pragma once

#include "chat/RoomForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTreeWidget>

class ActionSetToolBar;
class DiagnosticsForm;
class MainWindow;
class QMainWindow;
class QTabWidget;
class SearchForm;
class SharesForm;
class TabWidget;
class TransfersForm;
class UserListForm;

class Ui_MainWindow
{
public:
    QWidget* centralWidget = nullptr;
    TabWidget* tabControl = nullptr;
    QWidget* transfersTab = nullptr;
    TransfersForm* transfersForm = nullptr;
    QWidget* roomsTab = nullptr;
    QSplitter* roomSplitter = nullptr;
    TabWidget* roomsTabControl = nullptr;
    QTreeWidget* roomList = nullptr;
    QWidget* chatTab = nullptr;
    RoomTabWidget* chatTabControl = nullptr;
    QWidget* searchTab = nullptr;
    SearchForm* searchForm = nullptr;
    QWidget* tab_2 = nullptr;
    UserListForm* userListForm = nullptr;
    QWidget* sharesTab = nullptr;
    SharesForm* sharesForm = nullptr;
    QWidget* optionsTab = nullptr;
    TabWidget* optionsTabControl = nullptr;
    QWidget* loginOptionsTab = nullptr;
    QPushButton* connectButton = nullptr;
    QLabel* label_2 = nullptr;
    QLineEdit* usernameEdit = nullptr;
    QLabel* label_4 = nullptr;
    QLineEdit* listeningPortEdit = nullptr;
    QLabel* obfuscatedPortLabel = nullptr;
    QCheckBox* uPnPCheckBox = nullptr;
    QWidget* fileSharingOptionsTab = nullptr;
    QLabel* label_3 = nullptr;
    QLineEdit* downloadFolderEdit = nullptr;
    QLabel* downloadFolderSpacer = nullptr;
    QLabel* label = nullptr;
    QTreeWidget* sharedFoldersList = nullptr;
    QCheckBox* acceptUserListUploadsCheckBox = nullptr;
    QCheckBox* emptyShareWarningCheckBox = nullptr;
    QLineEdit* emptyShareWarningEdit = nullptr;
    QPushButton* saveEmptyShareWarningMessageButton = nullptr;
    QLabel* label_6 = nullptr;
    QSpinBox* maxUploadsPerUserSpinBox = nullptr;
    QWidget* tab_3 = nullptr;
    QCheckBox* minimizeToTrayCheckBox = nullptr;
    QCheckBox* autoExpandSharesCheckBox = nullptr;
    QLabel* label_5 = nullptr;
    QComboBox* chatTimestampsBox = nullptr;
    QPushButton* selectColorsButton = nullptr;
    QCheckBox* logRoomChatCheckBox = nullptr;
    QCheckBox* logPrivateChatCheckBox = nullptr;
    QLabel* label_7 = nullptr;
    QComboBox* codePageBox = nullptr;
    QWidget* tab = nullptr;
    DiagnosticsForm* diagnosticsForm = nullptr;
    ActionSetToolBar* mainToolBar = nullptr;

    // Builds every widget on the window (the embedded views and the toolbar included) and selects the
    // "Rooms" tab and the "Login" options page.
    void setupUi(QMainWindow* ip_window);
    void retranslateUi(QMainWindow* ip_window);

private:
    // The General tab's controls are placed by hand: each is widened to what its text needs in this
    // platform's fonts, and a control to the right of a label moves along so that nothing is cut or covered.
    void FitGeneralTab();
};
