/*
 * Each fake notes the request it gets and answers at once, so no window opens and no test waits
 * for a user. Message boxes and pickers take answers from the front of a list filled beforehand
 * and fall back to a fixed answer when it is empty. The tray changes its state only while
 * `available` is true. The FakeDesktop constructor hands the addresses of its five members to
 * Desktop, and the destructor passes null for each.
 */
#include "FakeDesktop.h"

QMessageBox::StandardButton FakeMessageBoxes::Show(Kind i_kind, QWidget*, const QString& i_title,
                                                   const QString& i_text,
                                                   QMessageBox::StandardButtons i_buttons,
                                                   QMessageBox::StandardButton i_default)
{
    shown.append({i_kind, i_title, i_text, i_buttons, i_default});
    if (!answers.isEmpty())
        return answers.takeFirst();
    if (i_default != QMessageBox::NoButton)
        return i_default;
    // Tries the flags from the lowest bit up: with Yes (0x4000) and No (0x10000) offered, bit 14
    // comes before bit 16, so Yes is returned.
    for (int l_bit = 0; l_bit < 32; ++l_bit)
    {
        const auto l_button = static_cast<QMessageBox::StandardButton>(1u << l_bit);
        if (i_buttons.testFlag(l_button))
            return l_button;
    }
    return QMessageBox::NoButton;
}

QString FakeFolderPicker::PickFolder(QWidget*, const QString& i_caption, const QString& i_startFolder)
{
    requests.append({i_caption, i_startFolder});
    return answers.isEmpty() ? QString() : answers.takeFirst();
}

QColor FakeColorPicker::PickColor(QWidget*, const QColor& i_initial)
{
    requests.append(i_initial);
    return answers.isEmpty() ? QColor() : answers.takeFirst();
}

bool FakeUrlOpener::OpenUrl(const QUrl& i_url)
{
    // Noted whatever the outcome, so a call made to fail through `succeeds` still appears in the
    // list.
    urls.append(i_url);
    return succeeds;
}

bool FakeUrlOpener::OpenFolder(const QString& i_path)
{
    folders.append(i_path);
    return succeeds;
}

void FakeSystemTray::SetIcon(const QString& i_resourcePath)
{
    if (available)
        icons.append(i_resourcePath);
}

void FakeSystemTray::SetToolTip(const QString& i_text)
{
    if (available)
        toolTip = i_text;
}

void FakeSystemTray::SetVisible(bool i_visible)
{
    if (available)
        visible = i_visible;
}

void FakeSystemTray::ShowMessage(const QString& i_title, const QString& i_text,
                                 QSystemTrayIcon::MessageIcon i_icon, int i_milliseconds)
{
    if (available)
        messages.append({i_title, i_text, i_icon, i_milliseconds});
}

void FakeSystemTray::Activate(QSystemTrayIcon::ActivationReason i_reason)
{
    if (available)
        emit Activated(i_reason);
}

FakeDesktop::FakeDesktop()
{
    Desktop::SetMessageBoxes(&boxes);
    Desktop::SetFolderPicker(&folders);
    Desktop::SetColorPicker(&colors);
    Desktop::SetUrlOpener(&urls);
    Desktop::SetSystemTray(&tray);
}

FakeDesktop::~FakeDesktop()
{
    // The members are destroyed after this body, so their addresses are withdrawn first.
    Desktop::SetMessageBoxes(nullptr);
    Desktop::SetFolderPicker(nullptr);
    Desktop::SetColorPicker(nullptr);
    Desktop::SetUrlOpener(nullptr);
    Desktop::SetSystemTray(nullptr);
}
