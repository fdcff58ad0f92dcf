// Stand-in for the per-user context menu of the users subsystem, with its interface: it fills a menu with
// the actions for one user. Until that subsystem lands it offers only "Message user", the one entry whose
// target (the private chat tab) exists.
#pragma once

#include <QObject>
#include <QString>

class QMenu;

class UserMenuOptions : public QObject
{
    Q_OBJECT
public:
    UserMenuOptions(QMenu* ip_menu, const QString& i_user, QObject* ip_parent = nullptr);

    const QString& User() const { return m_user; }
    // For tests: how many menus were filled, and for whom last.
    static int s_built;
    static QString s_lastUser;

public slots:
    void OnMessageUser();
    // Offered by no entry: opens the log of the user named by the data of the action that triggered it.
    // Any other sender does nothing.
    void OnUserLog();

private:
    QString m_user;
};
