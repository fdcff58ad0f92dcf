// The sharing manager: the index of the folders the user shares and of every file in them, kept in the
// item store, rebuilt from disk by synchronous scans on the GUI thread, with MP3 analysis handed to its
// scanner thread. It never touches the store off the GUI thread and never opens a file on it.
#pragma once

#include "server/UserStats.h"
#include "sharing/DirectoryListing.h"
#include "sharing/MP3Scanner.h"
#include "store/Data.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <set>
#include <string>
#include <vector>

class DataSaver;

class SharedFoldersManager : public QObject, public DataHandler
{
    Q_OBJECT

public:
    explicit SharedFoldersManager(QObject* ip_parent = nullptr);
    // Stops the scanner thread; an analysis under way ends at its next block.
    ~SharedFoldersManager() override;

    // The index's store types, their relations and what is saved; once per process (later calls do
    // nothing). Needs the settings types, `user` and `user_list_group` of the server session, and the audio
    // attribute types and `file_size` of the peer network.
    static void CreateData(DataSaver* ip_saver);

    // The start-up rescan, after the state file has been loaded.
    void Init();
    void RescanShares();
    ItemPtr AddSharedFolder(QString i_path);
    void AddSharedFiles(QString i_root, QString i_folder);
    // The indexed file at a local path, compared without regard to case; null when none.
    ItemPtr GetSharedFileItem(QString i_path);
    void RemoveUserShare(QString i_user);

    // The audio attributes of a file item as one line ("192 CBR", "171 VBR, 3m2s").
    QString GetFileItemDisplayString(ItemPtr i_item);

    void TokenizeSharedFile(ItemPtr i_file);
    static bool IsSearchTokenSeparator(QChar i_char);
    // The search words of a path, lower case, each once, in the order found: the runs of word characters,
    // then the runs between spaces, slashes and backslashes.
    static QStringList SearchWords(const QString& i_text);

    // Files added and removed since the last rescan began.
    int FilesAdded() const { return m_filesAdded; }
    int FilesRemoved() const { return m_filesRemoved; }
    MP3Scanner& Scanner() { return m_scanner; }
    QThread& ScannerThread() { return m_scannerThread; }

signals:
    void MP3ScanRequired(QString i_file);
    void SharedFilesRescanned(int i_filesAdded, int i_filesRemoved);

public slots:
    void OnConnectedToServer();
    void OnReceivedUserStats(QString i_user, UserStats i_stats);
    void OnMP3Scanned(QString i_file, int i_mpegVersion, QString i_channelMode, int i_frequency, bool i_isVBR,
                      int i_bitrate);
    // Folder contents and search answers are not given yet: both requests are received and left unanswered,
    // as a client that shares nothing would.
    void OnFilesInFoldersRequested(QString i_user, quint32 i_req, QString i_folder);
    void OnDNetSearchRequest(QString i_user, quint32 i_req, QString i_searchText);

private:
    void OnSharedFileFolderAdded(ItemPtr i_item);
    void OnSharedFileNameAdded(ItemPtr i_item);
    // The `search_token` items of a text's words, created when absent.
    std::vector<ItemPtr> WordItems(const QString& i_text);
    static void LinkWords(const ItemPtr& i_file, const std::vector<ItemPtr>& i_words);
    // The stored size and analysis no longer describe the file on disk.
    void ForgetContents(ItemPtr i_file, qint64 i_size);

    QThread m_scannerThread;
    MP3Scanner m_scanner;
    int m_filesAdded = 0;
    int m_filesRemoved = 0;
    std::set<QString> m_foldersBeingScanned;
    // What the directories on the current descent are on disk: a symbolic link back to one of them is not
    // entered, whatever longer path it appears under.
    std::set<FolderIdentity> m_identitiesBeingScanned;
};

extern SharedFoldersManager* sharedFoldersManager;
