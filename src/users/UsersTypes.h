// The one declaration of the users' saved store types that are not the server session's: `user_note`, kept
// together with the users it is about. It must run once per process, after the session has declared `user`
// and before the state file is loaded.
#pragma once

class DataSaver;

// With no saver given, `dataSaver` registers the saved types.
void DeclareUsersTypes(DataSaver* ip_saver = nullptr);
