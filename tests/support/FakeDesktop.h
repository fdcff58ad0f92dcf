// Recording stand-ins for the desktop services: message boxes answered from a script, folder and colour
// pickers answered from scripts, URL and folder opening recorded, and a tray that may or may not exist.
// A FakeDesktop installs all five for its lifetime and puts the real ones back when it goes.
#pragma once

#include "ui/DesktopServices.h"

#include <QList>
#include <QStringList>
#include <QUrl>

class FakeMessageBoxes : public MessageBoxes
{
public:
    struct Box
    {
        Kind kind;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
    };

    // Answers are used in order; with none left a box is answered with its default button, or else with
    // the first of its buttons in the toolkit's flag order.
    QList<QMessageBox::StandardButton> answers;
    QList<Box> shown;

    QMessageBox::StandardButton Show(Kind i_kind, QWidget* ip_parent, const QString& i_title,
                                     const QString& i_text, QMessageBox::StandardButtons i_buttons,
                                     QMessageBox::StandardButton i_default) override;
};

class FakeFolderPicker : public FolderPicker
{
public:
    struct Request
    {
        QString caption;
        QString startFolder;
    };
    // Used in order; with none left the picker is cancelled (empty string).
    QStringList answers;
    QList<Request> requests;

    QString PickFolder(QWidget* ip_parent, const QString& i_caption, const QString& i_startFolder) override;
};

class FakeColorPicker : public ColorPicker
{
public:
    // Used in order; with none left the picker is cancelled (invalid colour).
    QList<QColor> answers;
    // The initial colour of every request.
    QList<QColor> requests;

    QColor PickColor(QWidget* ip_parent, const QColor& i_initial) override;
};

class FakeUrlOpener : public UrlOpener
{
public:
    bool succeeds = true;
    QList<QUrl> urls;
    QStringList folders;

    bool OpenUrl(const QUrl& i_url) override;
    bool OpenFolder(const QString& i_path) override;
};

// Mirrors the real tray's contract: with `available` false nothing is recorded and nothing is visible.
class FakeSystemTray : public SystemTray
{
    Q_OBJECT
public:
    struct Message
    {
        QString title;
        QString text;
        QSystemTrayIcon::MessageIcon icon;
        int milliseconds;
    };

    bool available = true;
    QStringList icons; // every icon set, in order
    QString toolTip;
    bool visible = false;
    QList<Message> messages;

    bool IsAvailable() const override { return available; }
    void SetIcon(const QString& i_resourcePath) override;
    void SetToolTip(const QString& i_text) override;
    void SetVisible(bool i_visible) override;
    bool IsVisible() const override { return available && visible; }
    void ShowMessage(const QString& i_title, const QString& i_text, QSystemTrayIcon::MessageIcon i_icon,
                     int i_milliseconds) override;

    // What the desktop does when the user acts on the icon.
    void Activate(QSystemTrayIcon::ActivationReason i_reason);
};

class FakeDesktop
{
public:
    FakeDesktop();
    ~FakeDesktop();
    FakeDesktop(const FakeDesktop&) = delete;
    FakeDesktop& operator=(const FakeDesktop&) = delete;

    FakeMessageBoxes boxes;
    FakeFolderPicker folders;
    FakeColorPicker colors;
    FakeUrlOpener urls;
    FakeSystemTray tray;
};
