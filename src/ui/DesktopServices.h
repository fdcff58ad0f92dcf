// What the program asks of the desktop: message boxes, the folder and colour pickers, opening web pages and
// local folders, and the system tray. Each is a small interface whose default is the real Qt implementation;
// tests install recording fakes with the setters, and no production code ever asks whether it is tested.
#pragma once

#include <QColor>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

class QUrl;
class QWidget;

// Modal message boxes. One entry point, so that a fake sees every box the same way; the helpers below
// name the kind.
class MessageBoxes
{
public:
    enum class Kind
    {
        Information,
        Warning,
        Question,
        Critical
    };

    virtual ~MessageBoxes() = default;

    // Shows the box and waits for the user; returns the button chosen (the escape button when closed).
    virtual QMessageBox::StandardButton Show(Kind i_kind, QWidget* ip_parent, const QString& i_title,
                                             const QString& i_text, QMessageBox::StandardButtons i_buttons,
                                             QMessageBox::StandardButton i_defaultButton) = 0;

    QMessageBox::StandardButton Information(QWidget* ip_parent, const QString& i_title, const QString& i_text,
                                            QMessageBox::StandardButtons i_buttons = QMessageBox::Ok,
                                            QMessageBox::StandardButton i_default = QMessageBox::NoButton);
    QMessageBox::StandardButton Warning(QWidget* ip_parent, const QString& i_title, const QString& i_text,
                                        QMessageBox::StandardButtons i_buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton i_default = QMessageBox::NoButton);
    QMessageBox::StandardButton Question(QWidget* ip_parent, const QString& i_title, const QString& i_text,
                                         QMessageBox::StandardButtons i_buttons = QMessageBox::Yes |
                                                                                  QMessageBox::No,
                                         QMessageBox::StandardButton i_default = QMessageBox::NoButton);
    QMessageBox::StandardButton Critical(QWidget* ip_parent, const QString& i_title, const QString& i_text,
                                         QMessageBox::StandardButtons i_buttons = QMessageBox::Ok,
                                         QMessageBox::StandardButton i_default = QMessageBox::NoButton);
};

// The modal "choose a folder" dialog.
class FolderPicker
{
public:
    virtual ~FolderPicker() = default;
    // The chosen folder, or an empty string when the user cancelled.
    virtual QString PickFolder(QWidget* ip_parent, const QString& i_caption,
                               const QString& i_startFolder) = 0;
};

// The modal colour picker, without an alpha channel.
class ColorPicker
{
public:
    virtual ~ColorPicker() = default;
    // The chosen colour, or an invalid colour when the user cancelled.
    virtual QColor PickColor(QWidget* ip_parent, const QColor& i_initial) = 0;
};

// Hands web pages and local folders to the desktop's own programs.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // False when the desktop could not open it.
    virtual bool OpenUrl(const QUrl& i_url) = 0;
    virtual bool OpenFolder(const QString& i_path) = 0;
};

// The one tray icon of the program. The desktop may offer no tray at all: then every operation does
// nothing, quietly, and IsAvailable() is false; callers need no tray of their own to behave.
class SystemTray : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool IsAvailable() const = 0;
    // The icon is always a compiled-in resource path (":/icons/...").
    virtual void SetIcon(const QString& i_resourcePath) = 0;
    virtual void SetToolTip(const QString& i_text) = 0;
    virtual void SetVisible(bool i_visible) = 0;
    virtual bool IsVisible() const = 0;
    // A balloon next to the icon; the toolkit shows none while the icon is hidden.
    virtual void ShowMessage(const QString& i_title, const QString& i_text,
                             QSystemTrayIcon::MessageIcon i_icon, int i_milliseconds) = 0;

signals:
    // The user clicked, double-clicked, middle-clicked or asked for the context menu of the icon.
    void Activated(QSystemTrayIcon::ActivationReason i_reason);
};

// The services in use. Each setter takes an object the caller owns and keeps alive until it installs
// another one or null; null brings back the real implementation.
namespace Desktop
{
MessageBoxes& Boxes();
FolderPicker& Folders();
ColorPicker& Colors();
UrlOpener& Urls();
SystemTray& Tray();

void SetMessageBoxes(MessageBoxes* ip_boxes);
void SetFolderPicker(FolderPicker* ip_picker);
void SetColorPicker(ColorPicker* ip_picker);
void SetUrlOpener(UrlOpener* ip_opener);
void SetSystemTray(SystemTray* ip_tray);
} // namespace Desktop
