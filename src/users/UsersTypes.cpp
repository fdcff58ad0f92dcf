#include "users/UsersTypes.h"

#include "store/Data.h"
#include "store/DataSaver.h"

void DeclareUsersTypes(DataSaver* ip_saver)
{
    // A user holds one note; one note item serves every user with that text.
    Type* lp_note = d.NewType("user_note", 1, false, true);
    d.GetType("user")->RelateToType(lp_note, 1, 0, false);
    DataSaver* lp_saver = ip_saver ? ip_saver : dataSaver;
    lp_saver->AddSavedType("user_note");
    lp_saver->AddSavedByConnectionType("user", "user_note");
}
