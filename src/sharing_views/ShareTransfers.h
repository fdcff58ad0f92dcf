// Where the browse and upload tabs send the files the user picks: the transfer queue, which the shell
// installs here. The tabs never reach the queue another way, and nothing here builds a local path.
#pragma once

#include "store/ItemPtr.h"

#include <QString>

#include <string>

class ShareTransfers
{
public:
    virtual ~ShareTransfers() = default;
    // The folder and file name exactly as the other user sent them; the level says how many folders above
    // the file's own one become local sub-folders.
    virtual ItemPtr AddDownload(QString i_user, std::string i_fileName, std::string i_remoteFolder,
                                qint64 i_size, int i_subfolderSaveLevel) = 0;
    // A path of the own share with backslash separators.
    virtual void AddUpload(QString i_user, QString i_path) = 0;
};

// The queue in use; null (the start) drops every request. Not owned.
void InstallShareTransfers(ShareTransfers* ip_transfers);
ShareTransfers* InstalledShareTransfers();
