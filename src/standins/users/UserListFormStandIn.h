// Stand-in for the users subsystem's user list view and its part of the store schema. It shows only a page
// saying the view is not built yet; the users subsystem replaces it.
#pragma once

#include "standins/page/StandInPage.h"

class DataSaver;

// `user_note`, saved together with the users it is about; once per process, after the session's `user`.
void DeclareUsersTypes(DataSaver* ip_saver = nullptr);

class UserListForm : public StandInPage
{
    Q_OBJECT

public:
    explicit UserListForm(QWidget* ip_parent = nullptr);
    void Init();
};
