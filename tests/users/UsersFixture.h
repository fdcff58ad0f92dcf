// What the users tests share: the session's, sharing's and the users' store types declared once per
// executable as start-up does, the transfer queue and shares page they call, a fresh store per case, and
// small readers of menus and lists.
#pragma once

#include "ServerFixture.h"
#include "sharing/SharedFoldersManager.h"
#include "sharing_views/SharesForm.h"
#include "transfers/TransferQueueManager.h"
#include "store/Data.h"
#include "users/UserNoteDialog.h"
#include "users/UsersTypes.h"

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QPointer>

#include <map>

inline void DeclareUsersSchemaOnce()
{
    static bool s_done = false;
    if (s_done)
        return;
    s_done = true;
    DeclareServerSchemaOnce();
    SharedFoldersManager::CreateData(nullptr);
    DeclareUsersTypes();
    UserNoteDialog::Init();
    new TransferQueueManager();
    new SharesForm();
}

inline ItemPtr User(const QString& i_name)
{
    return d.GetType("user")->GetItem(Value(i_name));
}

inline ItemPtr Group(const QString& i_name)
{
    return d.GetType("user_list_group")->HasItem(Value(i_name));
}

// How many items each type holds: a change anywhere in the store shows as a difference.
inline std::map<std::string, size_t> ItemCounts()
{
    std::map<std::string, Type*> l_types;
    d.GetTypes(l_types);
    std::map<std::string, size_t> l_counts;
    for (const auto& l_entry : l_types)
        l_counts[l_entry.first] = l_entry.second->GetItems().size();
    return l_counts;
}

// A menu's entries by caption, "-" for a separator, "name >" for a submenu.
inline QStringList Captions(const QMenu* ip_menu)
{
    QStringList l_captions;
    for (QAction* lp_action : ip_menu->actions())
    {
        if (lp_action->isSeparator())
            l_captions << QStringLiteral("-");
        else if (lp_action->menu())
            l_captions << lp_action->text() + QStringLiteral(" >");
        else
            l_captions << lp_action->text();
    }
    return l_captions;
}

inline QAction* Entry(const QMenu* ip_menu, const QString& i_caption)
{
    for (QAction* lp_action : ip_menu->actions())
        if (lp_action->text() == i_caption)
            return lp_action;
    return nullptr;
}

inline QStringList Rows(const QListWidget* ip_list)
{
    QStringList l_rows;
    for (int l_row = 0; l_row < ip_list->count(); ++l_row)
        l_rows << ip_list->item(l_row)->text();
    return l_rows;
}

template <class Dialog> QList<Dialog*> OpenDialogs()
{
    QList<Dialog*> l_open;
    for (QWidget* lp_widget : QApplication::topLevelWidgets())
        if (auto* lp_dialog = qobject_cast<Dialog*>(lp_widget))
            if (lp_dialog->isVisible())
                l_open << lp_dialog;
    return l_open;
}

// Closes every window the case left open and lets them go.
inline void CloseAllWindows()
{
    for (QWidget* lp_widget : QApplication::topLevelWidgets())
        if (lp_widget->isVisible())
            lp_widget->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
