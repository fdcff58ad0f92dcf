// The options page: every control shows its stored setting from start-up on and writes it the moment the
// user changes it; there is no OK or Cancel, the store is the record.
#include "shell/MainWindow.h"

#include "server/Server.h"
#include "settings/ChangeListeningPortDialog.h"
#include "shell/MainWindowForm.h"
#include "store/Settings.h"
#include "ui/DesktopServices.h"
#include "ui/TabWidget.h"

namespace
{
// The stored spelling of a tick box's state. The handlers below share it, so the same two words
// are written for each of these settings.
const char* YesNo(bool i_yes)
{
    return i_yes ? "yes" : "no";
}

// A value's position here is its index in chatTimestampsBox, so the order has to match the box's
// entries. Index 3 has no element: it stands for "no_timestamps".
const char* const c_timestampValues[] = {"activity_based", "per_message_short", "per_message_long"};
} // namespace

// Called before the state file is loaded, whereas FillOptionsPage runs after it. Both handlers
// ignore the item they are given and read the setting again by name, which is why FillOptionsPage
// can call them directly too.
void MainWindow::WatchOptionSettings()
{
    WatchSetting(this, "new_listening_port", &MainWindow::OnNewListeningPortChanged);
    WatchSetting(this, "obfuscated_listening_port", &MainWindow::OnObfuscatedPortSet, 2);
}

void MainWindow::FillOptionsPage()
{
    // Check boxes that report `toggled` write "yes" back when ticked here; those that report `clicked` are
    // written by the user only.
    connect(mp_ui->uPnPCheckBox, &QCheckBox::toggled, this, &MainWindow::OnUPnPCheckboxToggled);
    // This box is not set below: ApplyLoadedState ticks it once this method has returned, and that
    // tick already passes through this connection.
    connect(mp_ui->minimizeToTrayCheckBox, &QCheckBox::toggled, this,
            &MainWindow::OnMinimizeToTrayCheckboxToggled);
    connect(mp_ui->autoExpandSharesCheckBox, &QCheckBox::toggled, this,
            &MainWindow::OnExpandNewSharesCheckboxToggled);
    connect(mp_ui->acceptUserListUploadsCheckBox, &QCheckBox::toggled, this,
            &MainWindow::OnAcceptUserlistUploadsCheckboxToggled);
    connect(mp_ui->logRoomChatCheckBox, &QCheckBox::clicked, this, &MainWindow::OnLogRoomChatCheckBoxClicked);
    connect(mp_ui->logPrivateChatCheckBox, &QCheckBox::clicked, this,
            &MainWindow::OnLogPrivateChatCheckBoxClicked);
    connect(mp_ui->emptyShareWarningCheckBox, &QCheckBox::clicked, this,
            &MainWindow::OnEmptyShareWarningMessageCheckBoxClicked);
    connect(mp_ui->chatTimestampsBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &MainWindow::OnChatTimestampsBoxIndexChanged);
    connect(mp_ui->maxUploadsPerUserSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
            &MainWindow::OnMaxUploadsPerUserSpinBoxValueChanged);
    // textEdited reports typing only, not setText, so filling in the stored message below does not
    // enable the save button.
    connect(mp_ui->emptyShareWarningEdit, &QLineEdit::textEdited, this,
            &MainWindow::OnEmptyShareWarningEditEdited);
    connect(mp_ui->saveEmptyShareWarningMessageButton, &QPushButton::clicked, this,
            &MainWindow::OnSaveEmptyShareWarningMessageButtonClicked);
    connect(mp_ui->optionsTabControl, &QTabWidget::currentChanged, this,
            &MainWindow::OnOptionsTabSelectionChanged);
    connect(mp_ui->selectColorsButton, &QPushButton::clicked, this, &MainWindow::OnSelectColors);

    // The connections above have to be in place by now: a stored "yes" that ticks this box runs
    // OnUPnPCheckboxToggled, which is what initialises the port mapper at start-up.
    mp_ui->uPnPCheckBox->setChecked(GetSettingBool("use_upnp"));
    mp_ui->autoExpandSharesCheckBox->setChecked(GetSettingBool("expand_new_shares"));
    mp_ui->acceptUserListUploadsCheckBox->setChecked(GetSettingBool("accept_userlist_uploads"));
    mp_ui->logRoomChatCheckBox->setChecked(GetSettingBool("log_room_chat"));
    mp_ui->logPrivateChatCheckBox->setChecked(GetSettingBool("log_private_chat"));
    mp_ui->emptyShareWarningCheckBox->setChecked(GetSettingBool("check_for_empty_shares"));

    const QString l_timestamps = GetSetting("chat_timestamps");
    // An empty or unknown value keeps index 3 and is therefore stored as "no_timestamps";
    // "per_message_short" gives 1.
    int l_index = 3;
    for (int l_i = 0; l_i < 3; ++l_i)
        if (l_timestamps == QLatin1String(c_timestampValues[l_i]))
            l_index = l_i;
    // setCurrentIndex emits nothing when the index stays the same, so the handler is called by
    // hand in that case. Either way the setting ends up holding one of the known values.
    if (mp_ui->chatTimestampsBox->currentIndex() == l_index)
        OnChatTimestampsBoxIndexChanged(l_index);
    else
        mp_ui->chatTimestampsBox->setCurrentIndex(l_index);

    // A negative or non-numeric value shows 0 and is not written back; one above the maximum is.
    const int l_maxUploads = GetSettingInt("max_queued_uploads_per_user");
    mp_ui->maxUploadsPerUserSpinBox->setValue(l_maxUploads < 0 ? 0 : l_maxUploads);

    mp_ui->emptyShareWarningEdit->setText(GetSetting("empty_share_message"));
    // setText leaves the cursor at the end, which would show only the tail of a long message.
    mp_ui->emptyShareWarningEdit->setCursorPosition(0);
    mp_ui->saveEmptyShareWarningMessageButton->setEnabled(false);

    if (GetSettingValue("new_listening_port").IsNotNull())
        OnNewListeningPortChanged(GetSettingKey("new_listening_port"));
    else if (GetSettingValue("obfuscated_listening_port").IsNotNull())
        OnObfuscatedPortSet(GetSettingKey("obfuscated_listening_port"));
}

// Runs for the user's click and for the tick made at start-up. Only ticking touches the port
// mapper; unticking just records the choice.
void MainWindow::OnUPnPCheckboxToggled(bool i_toggled)
{
    SetChosenSetting("use_upnp", YesNo(i_toggled));
    if (i_toggled && mp_server && mp_server->GetPortMapper())
        mp_server->GetPortMapper()->Init();
}

void MainWindow::OnMinimizeToTrayCheckboxToggled(bool i_toggled)
{
    SetChosenSetting("minimize_to_tray", YesNo(i_toggled));
    Desktop::Tray().SetVisible(i_toggled);
}

void MainWindow::OnExpandNewSharesCheckboxToggled(bool i_toggled)
{
    SetChosenSetting("expand_new_shares", YesNo(i_toggled));
}

void MainWindow::OnAcceptUserlistUploadsCheckboxToggled(bool i_toggled)
{
    SetChosenSetting("accept_userlist_uploads", YesNo(i_toggled));
}

void MainWindow::OnLogRoomChatCheckBoxClicked(bool i_checked)
{
    SetChosenSetting("log_room_chat", YesNo(i_checked));
}

void MainWindow::OnLogPrivateChatCheckBoxClicked(bool i_checked)
{
    SetChosenSetting("log_private_chat", YesNo(i_checked));
}

void MainWindow::OnEmptyShareWarningMessageCheckBoxClicked(bool i_checked)
{
    SetChosenSetting("check_for_empty_shares", YesNo(i_checked));
}

// Index 1 stores "per_message_short"; 3, or the -1 of a box with nothing selected, stores
// "no_timestamps".
void MainWindow::OnChatTimestampsBoxIndexChanged(int i_index)
{
    SetChosenSetting("chat_timestamps",
                     i_index >= 0 && i_index < 3 ? c_timestampValues[i_index] : "no_timestamps");
}

void MainWindow::OnMaxUploadsPerUserSpinBoxValueChanged(int i_value)
{
    SetChosenSetting("max_queued_uploads_per_user", std::to_string(i_value));
}

// Unlike the other controls, the message is not stored as it changes, only when the button is
// pressed. Text of nothing but spaces keeps the button disabled.
void MainWindow::OnEmptyShareWarningEditEdited(QString i_text)
{
    mp_ui->saveEmptyShareWarningMessageButton->setEnabled(!i_text.trimmed().isEmpty());
}

// Stores the text as typed, outer spaces included, since trimming serves only the check for blank
// text. The button then stays disabled until the next edit.
void MainWindow::OnSaveEmptyShareWarningMessageButtonClicked()
{
    SetChosenSetting("empty_share_message", mp_ui->emptyShareWarningEdit->text());
    mp_ui->emptyShareWarningEdit->setCursorPosition(0);
    mp_ui->saveEmptyShareWarningMessageButton->setEnabled(false);
}

void MainWindow::OnOptionsTabSelectionChanged(int i_tabIndex)
{
    // The page is recognised by its caption, so this text must change together with the tab's. The
    // index is -1 when no tab is current.
    if (i_tabIndex >= 0 && mp_ui->optionsTabControl->tabText(i_tabIndex) == QLatin1String("File Sharing"))
        mp_ui->sharedFoldersList->setFocus(Qt::OtherFocusReason);
}

void MainWindow::OnNewListeningPortChanged(ItemPtr)
{
    const QString l_port = GetSetting("new_listening_port");
    mp_ui->listeningPortEdit->setText(l_port);
    // The last port has no port above it: its obfuscated port is none, never 65536.
    ShowObfuscatedPort(ObfuscatedPortFor(l_port.toInt()));
}

void MainWindow::OnObfuscatedPortSet(ItemPtr)
{
    // Text that is not a number converts to 0, which is shown as "none".
    ShowObfuscatedPort(GetSetting("obfuscated_listening_port").toLongLong());
}

void MainWindow::ShowObfuscatedPort(qint64 i_port)
{
    mp_ui->obfuscatedPortLabel->setText(
        QStringLiteral(
            "Obfuscated port is %1, if you're manually forwarding your ports be sure to open it as well.")
            .arg(i_port > 0 ? QString::number(i_port) : QStringLiteral("none")));
}
