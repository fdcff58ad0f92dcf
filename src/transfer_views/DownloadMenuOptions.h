// The download half of the downloads tree's context menu: it appends the actions on the downloads under the
// clicked row (open, retry, remove, completion alerts, re-run search) to a menu its caller built and runs.
// It never shows the menu and never follows a handle taken at build time without looking the entry up again.
#pragma once

#include "store/ItemPtr.h"
#include "store/ItemSet.h"

#include <QObject>
#include <QString>

#include <list>
#include <string>

class QMenu;

class DownloadMenuOptions : public QObject
{
    Q_OBJECT

public:
    DownloadMenuOptions(QMenu* ip_menu, ItemSet i_downloads, QObject* ip_parent = nullptr);

public slots:
    void OnOpenFile();
    void OnOpenFolder();
    void OnRetryDownloads();
    void OnRemoveDownloads();
    void OnSetFileDownloadAlert();
    void OnSetFolderDownloadAlert();
    void OnSetUserDownloadAlert();
    void OnRerunSearch();

private:
    // The downloads that still exist now, in queue order.
    std::list<ItemPtr> LiveDownloads() const;
    // The first download that still exists, or a null handle.
    ItemPtr FirstLiveDownload() const;

    // What names one download for the queue's lookup: a handle from build time is never followed, since the
    // entry may be gone and its memory reused by the time an action runs.
    struct Key
    {
        QString user;
        std::string fileName;
        std::string remoteFolder;
    };
    // The download a key names as it is now, or a null handle.
    ItemPtr LiveDownload(const Key& i_key) const;
    // The common user's and remote folder's items as they are now; null when gone or not common.
    ItemPtr User() const;
    ItemPtr RemoteFolder() const;

    std::list<Key> m_keys;
    QString m_searchText;
    QString m_user;
    std::string m_remoteFolder;
    bool m_hasUser = false;
    bool m_hasRemoteFolder = false;
};
