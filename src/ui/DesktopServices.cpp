/*
 * Gives the program one switchable access point for message boxes, folder and colour pickers,
 * opening URLs and the system tray. Callers go through the Desktop functions, which return an
 * installed replacement if there is one and otherwise the Qt-backed object defined here. The
 * replacements sit in plain global pointers that are read again on each call and start out null.
 * The Qt tray differs from the other defaults in that both it and its icon are built on demand,
 * and the icon is torn down together with the application object.
 */
#include "ui/DesktopServices.h"

#include <QApplication>
#include <QColorDialog>
#include <QDesktopServices>
#include <QFileDialog>
#include <QIcon>
#include <QPointer>
#include <QUrl>

// Like its three siblings, this only adds the kind and forwards to the virtual Show, so an
// implementation that overrides Show receives all four sorts of box.
QMessageBox::StandardButton MessageBoxes::Information(QWidget* ip_parent, const QString& i_title,
                                                      const QString& i_text,
                                                      QMessageBox::StandardButtons i_buttons,
                                                      QMessageBox::StandardButton i_default)
{
    return Show(Kind::Information, ip_parent, i_title, i_text, i_buttons, i_default);
}

QMessageBox::StandardButton MessageBoxes::Warning(QWidget* ip_parent, const QString& i_title,
                                                  const QString& i_text,
                                                  QMessageBox::StandardButtons i_buttons,
                                                  QMessageBox::StandardButton i_default)
{
    return Show(Kind::Warning, ip_parent, i_title, i_text, i_buttons, i_default);
}

QMessageBox::StandardButton MessageBoxes::Question(QWidget* ip_parent, const QString& i_title,
                                                   const QString& i_text,
                                                   QMessageBox::StandardButtons i_buttons,
                                                   QMessageBox::StandardButton i_default)
{
    return Show(Kind::Question, ip_parent, i_title, i_text, i_buttons, i_default);
}

QMessageBox::StandardButton MessageBoxes::Critical(QWidget* ip_parent, const QString& i_title,
                                                   const QString& i_text,
                                                   QMessageBox::StandardButtons i_buttons,
                                                   QMessageBox::StandardButton i_default)
{
    return Show(Kind::Critical, ip_parent, i_title, i_text, i_buttons, i_default);
}

namespace
{
class QtMessageBoxes : public MessageBoxes
{
public:
    QMessageBox::StandardButton Show(Kind i_kind, QWidget* ip_parent, const QString& i_title,
                                     const QString& i_text, QMessageBox::StandardButtons i_buttons,
                                     QMessageBox::StandardButton i_default) override
    {
        // Starting from Critical keeps the icon defined whatever the switch does, which is why the
        // Critical case below has nothing to assign.
        QMessageBox::Icon l_icon = QMessageBox::Critical;
        switch (i_kind)
        {
        case Kind::Information:
            l_icon = QMessageBox::Information;
            break;
        case Kind::Warning:
            l_icon = QMessageBox::Warning;
            break;
        case Kind::Question:
            l_icon = QMessageBox::Question;
            break;
        case Kind::Critical:
            break;
        }
        QMessageBox l_box(l_icon, i_title, i_text, i_buttons, ip_parent);
        l_box.setDefaultButton(i_default);
        // Always plain text: box texts carry words from the server (a login refusal's reason), which must
        // never be taken for markup.
        l_box.setTextFormat(Qt::PlainText);
        l_box.exec();
        // The answer is read from the clicked button, not from the result of exec. If the box
        // ended without a click there is no such button, and the caller gets NoButton.
        return l_box.standardButton(l_box.clickedButton());
    }
};

class QtFolderPicker : public FolderPicker
{
public:
    QString PickFolder(QWidget* ip_parent, const QString& i_caption, const QString& i_startFolder) override
    {
        // A cancelled dialog gives a null string, so callers must check for an empty result before
        // using it as a path.
        return QFileDialog::getExistingDirectory(ip_parent, i_caption, i_startFolder);
    }
};

class QtColorPicker : public ColorPicker
{
public:
    QColor PickColor(QWidget* ip_parent, const QColor& i_initial) override
    {
        // Cancelling gives an invalid QColor, not i_initial; callers tell the two apart with
        // isValid.
        return QColorDialog::getColor(i_initial, ip_parent);
    }
};

class QtUrlOpener : public UrlOpener
{
public:
    bool OpenUrl(const QUrl& i_url) override { return QDesktopServices::openUrl(i_url); }
    bool OpenFolder(const QString& i_path) override
    {
        // fromLocalFile keeps characters that have a meaning in URLs as part of the path: in
        // "/data/a#1" the "#1" stays in the folder name and does not become a fragment.
        return QDesktopServices::openUrl(QUrl::fromLocalFile(i_path));
    }
};

// The real tray icon is made on first use, so a program that never touches the tray (or runs where there
// is none) never creates one. It goes away with the application: the toolkit's tray icon must not outlive
// the platform plugin that draws it.
class QtSystemTray : public SystemTray
{
public:
    bool IsAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    void SetIcon(const QString& i_resourcePath) override
    {
        // Icon may return null, here and in the other setters. The value is then dropped, not
        // stored for an icon made later.
        if (QSystemTrayIcon* lp_icon = Icon())
            lp_icon->setIcon(QIcon(i_resourcePath));
    }

    void SetToolTip(const QString& i_text) override
    {
        if (QSystemTrayIcon* lp_icon = Icon())
            lp_icon->setToolTip(i_text);
    }

    void SetVisible(bool i_visible) override
    {
        if (QSystemTrayIcon* lp_icon = Icon())
            lp_icon->setVisible(i_visible);
    }

    // Reads the pointer directly and not through Icon, so merely asking never creates a tray icon.
    bool IsVisible() const override { return mp_icon && mp_icon->isVisible(); }

    void ShowMessage(const QString& i_title, const QString& i_text, QSystemTrayIcon::MessageIcon i_icon,
                     int i_milliseconds) override
    {
        if (QSystemTrayIcon* lp_icon = Icon())
            lp_icon->showMessage(i_title, i_text, i_icon, i_milliseconds);
    }

private:
    QSystemTrayIcon* Icon()
    {
        if (mp_icon)
            return mp_icon;
        // Nothing is remembered about a failure, so the next call tries again and succeeds once an
        // application object and a tray exist.
        if (!qApp || !IsAvailable())
            return nullptr;
        mp_icon = new QSystemTrayIcon;
        // Passes clicks on as the interface's own signal, so receivers connect to SystemTray and
        // need not know the icon, which may not exist yet.
        connect(mp_icon, &QSystemTrayIcon::activated, this, &SystemTray::Activated);
        // Post routines run at the start of the application's destruction, while the platform still exists.
        qAddPostRoutine(&QtSystemTray::DeleteIcon);
        return mp_icon;
    }

    // Static because a post routine is a plain function without an object; it finds the icon
    // through RealTray.
    static void DeleteIcon();

    // The icon has no parent, so DeleteIcon is what frees it. The guarded pointer turns null at
    // that moment, and later uses see no icon instead of a dangling one.
    QPointer<QSystemTrayIcon> mp_icon;
};

QtMessageBoxes g_qtBoxes;
QtFolderPicker g_qtFolders;
QtColorPicker g_qtColors;
QtUrlOpener g_qtUrls;

// The object is deliberately held by pointer and never deleted, so it is still there when the post
// routine asks for it, whatever the order of static destruction.
QtSystemTray& RealTray()
{
    // Made on first use: a QObject must not be built before main() runs.
    static QtSystemTray* lp_tray = new QtSystemTray;
    return *lp_tray;
}

void QtSystemTray::DeleteIcon()
{
    delete RealTray().mp_icon;
}

// Borrowed, never deleted here: whoever installs a replacement keeps it alive until another one or
// null is set.
MessageBoxes* gp_boxes = nullptr;
FolderPicker* gp_folders = nullptr;
ColorPicker* gp_colors = nullptr;
UrlOpener* gp_urls = nullptr;
SystemTray* gp_tray = nullptr;
} // namespace

namespace Desktop
{
MessageBoxes& Boxes()
{
    return gp_boxes ? *gp_boxes : g_qtBoxes;
}

FolderPicker& Folders()
{
    return gp_folders ? *gp_folders : g_qtFolders;
}

ColorPicker& Colors()
{
    return gp_colors ? *gp_colors : g_qtColors;
}

UrlOpener& Urls()
{
    return gp_urls ? *gp_urls : g_qtUrls;
}

SystemTray& Tray()
{
    // With a replacement installed RealTray is not reached, so the Qt tray object is not built on
    // this path.
    return gp_tray ? *gp_tray : RealTray();
}

void SetMessageBoxes(MessageBoxes* ip_boxes)
{
    gp_boxes = ip_boxes;
}

void SetFolderPicker(FolderPicker* ip_picker)
{
    gp_folders = ip_picker;
}

void SetColorPicker(ColorPicker* ip_picker)
{
    gp_colors = ip_picker;
}

void SetUrlOpener(UrlOpener* ip_opener)
{
    gp_urls = ip_opener;
}

void SetSystemTray(SystemTray* ip_tray)
{
    // Only the pointer changes. Icon, tooltip, visibility and signal connections stay with the
    // previous tray, so install a replacement before anything connects to Tray().
    gp_tray = ip_tray;
}
} // namespace Desktop
