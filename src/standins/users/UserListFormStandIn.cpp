/*
 * Adds user notes to the store's schema and to what is saved, beside a page that only traces its
 * start-up.
 */
#include "standins/users/UserListFormStandIn.h"

#include "standins/trace/StandInTrace.h"
#include "store/DataSaver.h"

void DeclareUsersTypes(DataSaver* ip_saver)
{
    Type* lp_note = d.NewType("user_note", 1, false, true);
    d.GetType("user")->RelateToType(lp_note, 1, 0, false);
    // A saver passed in wins over the global one; one of them must be set before this call.
    DataSaver* lp_saver = ip_saver ? ip_saver : dataSaver;
    lp_saver->AddSavedType("user_note");
    lp_saver->AddSavedByConnectionType("user", "user_note");
}

UserListForm::UserListForm(QWidget* ip_parent) : StandInPage(QStringLiteral("UserListForm"), ip_parent) {}

void UserListForm::Init()
{
    TraceStandIn(QStringLiteral("UserListForm::Init"));
}
