#include "sharing/SharedFoldersManager.h"

#include "server/Server.h"
#include "store/DataSaver.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"

#include <QDir>

#include <algorithm>
#include <vector>

SharedFoldersManager* sharedFoldersManager = nullptr;

namespace
{

const char* const c_audioAttributes[] = {"mpeg_version", "channel_mode", "audio_frequency", "bitrate_mode",
                                         "bitrate"};

const QString c_shared = QStringLiteral("Shared");

Type* T(const char* ip_name)
{
    return d.GetType(ip_name);
}

} // namespace

void SharedFoldersManager::CreateData(DataSaver* ip_saver)
{
    if (d.HasType("shared_file"))
        return;
    Type* lp_sharedFolder = d.NewType("shared_folder", 0, false, true);
    if (ip_saver)
        ip_saver->AddSavedType("shared_folder");
    Type* lp_file = d.NewType("shared_file", 1, true, true);
    Type* lp_name = d.NewType("shared_file_name", 1, false, true);
    Type* lp_nameKey = d.NewType("shared_file_lowercase_name", 2, false, true);
    Type* lp_folder = d.NewType("shared_file_folder", 1, false, true);
    Type* lp_folderKey = d.NewType("shared_file_folder_lowercase_name", 2, false, true);
    Type* lp_size = d.NewType("shared_file_size", 2, false, true);
    Type* lp_public = d.NewType("shared_public", 2, true, true);
    Type* lp_userList = d.NewType("shared_userlist", 2, true, true);
    Type* lp_scanned = d.NewType("is_scanned", 2, true, true);
    Type* lp_folderId = d.NewType("shared_folder_id", 2, false, true);

    // RelateToType(other, how many of this type an `other` item holds, how many `other` items this one
    // holds): 0 one, 1 many.
    lp_sharedFolder->RelateToType(lp_folder, 1, 1, false);
    lp_file->RelateToType(lp_folder, 1, 0, false);
    lp_folder->RelateToType(lp_folderKey, 1, 0, false);
    lp_file->RelateToType(lp_name, 1, 0, false);
    lp_name->RelateToType(lp_nameKey, 1, 0, false);
    lp_file->RelateToType(lp_size, 1, 0, false);
    lp_sharedFolder->RelateToType(lp_public, 1, 0, false);
    lp_sharedFolder->RelateToType(lp_userList, 1, 0, false);
    lp_sharedFolder->RelateToType(T("user_list_group"), 1, 1, false);
    lp_sharedFolder->RelateToType(lp_folderId, 0, 0, false);
    if (ip_saver)
    {
        ip_saver->AddSavedByConnectionType("shared_public", "shared_folder");
        ip_saver->AddSavedByConnectionType("shared_userlist", "shared_folder");
        ip_saver->AddSavedByConnectionType("shared_folder_id", "shared_folder");
    }

    Type* lp_userShare = d.NewType("user_share", 0, true, true);
    Type* lp_shareFolder = d.NewType("user_share_folder", 1, true, true);
    Type* lp_parent = d.NewType("user_share_folder_parent", 1, true, true);
    Type* lp_child = d.NewType("user_share_folder_child", 1, true, true);
    Type* lp_shareFolderName = d.NewType("user_share_folder_name", 2, false, true);
    Type* lp_shareFile = d.NewType("user_share_file", 1, true, true);
    Type* lp_shareFileName = d.NewType("user_share_file_name", 2, false, true);
    lp_userShare->RelateToType(T("user"), 0, 0, false);
    lp_userShare->RelateToType(lp_shareFolder, 0, 1, false);
    lp_shareFolder->RelateToType(lp_shareFolderName, 1, 0, false);
    lp_shareFolder->RelateToType(lp_shareFile, 0, 1, false);
    lp_shareFolder->RelateToType(lp_parent, 0, 0, false);
    lp_shareFolder->RelateToType(lp_child, 0, 1, false);
    lp_parent->RelateToType(lp_child, 0, 0, false);
    lp_shareFile->RelateToType(lp_shareFileName, 1, 0, false);
    lp_shareFile->RelateToType(T("file_size"), 1, 0, false);

    Type* lp_token = d.NewType("search_token", 2, false, true);
    lp_token->RelateToType(lp_file, 1, 1, false);

    for (const char* lp_attribute : c_audioAttributes)
        lp_file->RelateToType(T(lp_attribute), 1, 0, false);
    lp_file->RelateToType(lp_scanned, 1, 0, false);
    if (ip_saver)
    {
        ip_saver->AddSavedType("is_scanned");
        ip_saver->AddSavedByConnectionType("shared_file", "shared_file_folder");
        ip_saver->AddSavedByConnectionType("shared_file_folder", "shared_folder");
        ip_saver->AddSavedByConnectionType("shared_file_name", "shared_file");
        ip_saver->AddSavedByConnectionType("shared_file_size", "shared_file");
        for (const char* lp_attribute : c_audioAttributes)
            ip_saver->AddSavedByConnectionType(lp_attribute, "shared_file");
    }
    for (const char* lp_attribute : {"bitrate_mode", "bitrate", "length_seconds"})
        lp_shareFile->RelateToType(T(lp_attribute), 1, 0, false);

    Type* lp_unshared = d.NewType("unshared", 2, true, true);
    T("user")->RelateToType(lp_unshared, 1, 0, false);
    if (ip_saver)
    {
        ip_saver->AddSavedType("unshared");
        ip_saver->AddSavedByConnectionType("user", "unshared");
    }
}

SharedFoldersManager::SharedFoldersManager(QObject* ip_parent) : QObject(ip_parent)
{
    sharedFoldersManager = this;
    CreateData(dataSaver);
    T("shared_file_name")
        ->itemAdded.Add(AddHandler(new EventHandler<SharedFoldersManager, ItemPtr>(
            this, &SharedFoldersManager::OnSharedFileNameAdded)));
    T("shared_file_folder")
        ->itemAdded.Add(AddHandler(new EventHandler<SharedFoldersManager, ItemPtr>(
            this, &SharedFoldersManager::OnSharedFileFolderAdded)));
    // A file whose bare name another indexed file shares stays reachable through that name item, and its
    // directory with every other file through it: the collection would never take a directory that left
    // its last shared folder, whether the folder was unshared or the directory vanished from disk.
    d.AddDisconnectionEventHandler(T("shared_folder"), T("shared_file_folder"),
                                   AddHandler(new EventHandler<SharedFoldersManager, ConnectionInfo&>(
                                       this, &SharedFoldersManager::OnDirectoryLeftFolder)));
    // Scans and analyses forget the kept share lists themselves; these catch a removal made elsewhere.
    for (const char* lp_type : {"shared_folder", "shared_file_folder", "shared_file"})
        T(lp_type)->itemRemoved.Add(AddHandler(new EventHandler<SharedFoldersManager, ItemPtr>(
            this, &SharedFoldersManager::OnIndexItemChanged)));

    m_scannerThread.setObjectName(QStringLiteral("MP3 scanner"));
    m_scannerThread.start(QThread::InheritPriority);
    m_scanner.moveToThread(&m_scannerThread);
    connect(this, &SharedFoldersManager::MP3ScanRequired, &m_scanner, &MP3Scanner::OnMP3ScanRequired);
    connect(&m_scanner, &MP3Scanner::MP3Scanned, this, &SharedFoldersManager::OnMP3Scanned);
    if (gp_server)
    {
        connect(gp_server, &Server::Connected, this, &SharedFoldersManager::OnConnectedToServer);
        connect(gp_server, &Server::ReceivedUserStats, this, &SharedFoldersManager::OnReceivedUserStats);
    }
    SetSetting("shared_folder_counter", "1");
}

SharedFoldersManager::~SharedFoldersManager()
{
    m_scanner.Quit();
    m_scannerThread.exit(0);
    m_scannerThread.wait();
    RemoveDataHandlers();
    if (sharedFoldersManager == this)
        sharedFoldersManager = nullptr;
}

void SharedFoldersManager::Init()
{
    RescanShares();
}

void SharedFoldersManager::OnSharedFileNameAdded(ItemPtr i_item)
{
    const QString l_key = GetAbsoluteFileName(QString::fromStdString(i_item.AsStdString()));
    i_item += T("shared_file_lowercase_name")->GetItem(Value(l_key));
}

void SharedFoldersManager::OnSharedFileFolderAdded(ItemPtr i_item)
{
    const QString l_key = GetAbsoluteFileName(QString::fromStdString(i_item.AsStdString()));
    i_item += T("shared_file_folder_lowercase_name")->GetItem(Value(l_key));
}

ItemPtr SharedFoldersManager::GetSharedFileItem(QString i_path)
{
    const std::string l_key = Value(GetAbsoluteFileName(i_path)).Bytes();
    const ItemPtr l_folderKey = T("shared_file_folder_lowercase_name")->HasItem(Value(GetFolder(l_key)));
    const ItemPtr l_nameKey = T("shared_file_lowercase_name")->HasItem(Value(GetFileName(l_key)));
    if (l_folderKey.IsNull() || l_nameKey.IsNull())
        return ItemPtr();
    // Pairwise, each lookup starting from the smaller side: gathering every file of the folder for each
    // new file would make the first scan of a large flat folder quadratic.
    ItemSet l_found;
    for (const ItemPtr& l_name : l_nameKey.GetItems("shared_file_name"))
        for (const ItemPtr& l_folder : l_folderKey.GetItems("shared_file_folder"))
            l_found.Add(d.GetItems(l_folder, l_name, "shared_file"));
    return l_found;
}

void SharedFoldersManager::AddSharedFiles(QString i_root, QString i_folder)
{
    if (m_foldersBeingScanned.count(i_folder))
        return;
    ForgetShareLists();
    // A symbolic link back to a folder on the current descent would be entered again under an ever longer
    // path (exponentially with two such links), indexing the same files again on the GUI thread.
    FolderIdentity l_identity;
    const bool l_identified = DirectoryListing::Identify(i_folder, l_identity);
    if (l_identified && m_identitiesBeingScanned.count(l_identity))
    {
        Log(c_shared, 2,
            QStringLiteral("Skipping folder %1: it leads back to a folder being scanned").arg(i_folder));
        return;
    }
    m_foldersBeingScanned.insert(i_folder);
    if (l_identified)
        m_identitiesBeingScanned.insert(l_identity);
    Log(c_shared, 1, QStringLiteral("Adding folder %1 as part of sharing %2").arg(i_folder, i_root));

    const ItemPtr l_directory = T("shared_file_folder")->GetItem(Value(i_folder));
    l_directory += T("shared_folder")->GetItem(Value(i_root));
    ItemSet l_unseen = l_directory.GetItems("shared_file");
    // The words of the folder part of every file's path, found once per folder.
    std::vector<ItemPtr> l_folderWords;
    bool l_folderWordsFound = false;

    const QString l_prefix = i_folder.endsWith(QLatin1Char('/')) ? i_folder : i_folder + QLatin1Char('/');
    const DirectoryListing l_listing(i_folder);
    // Decoded, such a name names no file: nobody could ever download it.
    for (const QString& l_name : l_listing.UndecodableNames())
        Log(c_shared, 2, QStringLiteral("Skipping %1: its name is not valid UTF-8").arg(l_prefix + l_name));
    Type* lp_nameType = T("shared_file_name");
    Type* lp_tokenType = T("search_token");
    Type* lp_scannedType = T("is_scanned");
    for (const ListedEntry& l_entry : l_listing.Entries())
    {
        const QString& l_name = l_entry.name;
        const QString l_path = l_prefix + l_name;
        if (l_entry.isFolder)
        {
            AddSharedFiles(i_root, l_path);
            continue;
        }
        const qint64 l_size = l_entry.size;
        const Value l_nameValue(l_name);
        ItemPtr l_nameItem = lp_nameType->HasItem(l_nameValue);
        ItemPtr l_file;
        if (l_nameItem.IsNotNull())
            l_file = d.GetItem(l_directory, l_nameItem, "shared_file");
        if (l_file.IsNotNull())
        {
            l_unseen.erase(l_file);
            // Known files are not opened again, but a size that changed means new contents: the stored
            // analysis would describe a file that is gone.
            if (l_file["shared_file_size"].AsInt64() != l_size)
                ForgetContents(l_file, l_size);
        }
        else
        {
            if (l_nameItem.IsNull())
                l_nameItem = lp_nameType->GetItem(l_nameValue);
            if (GetSharedFileItem(l_path).IsNotNull())
                continue;
            l_file = l_directory.NewItem("shared_file");
            l_file += l_nameItem;
            l_file += T("shared_file_size")->GetItem(Value(static_cast<long long>(l_size)));
            ++m_filesAdded;
        }
        if (l_name.size() > 4 &&
            (l_name.endsWith(QLatin1String(".mp3")) || l_name.endsWith(QLatin1String(".MP3"))) &&
            !l_file.IsConnected(lp_scannedType))
            emit MP3ScanRequired(l_path);
        // A file's words are linked all at once and stay while the file does, so a file that has any has
        // them all: only files new to this run (also every file after a restart) need the work.
        if (!l_file.IsConnected(lp_tokenType))
        {
            if (!l_folderWordsFound)
            {
                l_folderWords = WordItems(i_folder);
                l_folderWordsFound = true;
            }
            LinkWords(l_file, l_folderWords);
            LinkWords(l_file, WordItems(l_name));
        }
    }

    for (const ItemPtr& l_gone : l_unseen)
    {
        l_gone.Remove();
        ++m_filesRemoved;
    }
    m_foldersBeingScanned.erase(i_folder);
    if (l_identified)
        m_identitiesBeingScanned.erase(l_identity);
}

void SharedFoldersManager::ForgetContents(ItemPtr i_file, qint64 i_size)
{
    i_file += T("shared_file_size")->GetItem(Value(static_cast<long long>(i_size)));
    for (const char* lp_attribute : c_audioAttributes)
        i_file.Disconnect(lp_attribute);
    i_file.Disconnect("is_scanned");
}

void SharedFoldersManager::OnDirectoryLeftFolder(ConnectionInfo& i_info)
{
    if (m_rescanning || i_info.second.IsConnected(T("shared_folder")))
        return;
    ForgetShareLists();
    RemoveOrphanedDirectory(i_info.second);
}

int SharedFoldersManager::RemoveOrphanedDirectory(const ItemPtr& i_directory)
{
    const ItemSet l_files = i_directory.GetItems("shared_file");
    l_files.Remove();
    i_directory.Remove();
    return static_cast<int>(l_files.size());
}

void SharedFoldersManager::RescanShares()
{
    m_rescanning = true;
    m_filesAdded = 0;
    m_filesRemoved = 0;
    ForgetShareLists();
    // In path order, so that the log and the root a nested folder is first found under never depend on
    // where the store's items happen to lie in memory.
    std::vector<ItemPtr> l_roots;
    for (const ItemPtr& l_root : T("shared_folder")->GetItems())
        l_roots.push_back(l_root);
    std::sort(l_roots.begin(), l_roots.end(),
              [](const ItemPtr& i_a, const ItemPtr& i_b) { return i_a.AsStdString() < i_b.AsStdString(); });
    for (const ItemPtr& l_root : l_roots)
    {
        l_root.Disconnect("shared_file_folder");
        const QString l_path = QString::fromStdString(l_root.AsStdString());
        AddSharedFiles(l_path, l_path);
    }
    Type* lp_sharedFolder = T("shared_folder");
    std::vector<ItemPtr> l_orphans;
    for (const ItemPtr& l_directory : T("shared_file_folder")->GetItems())
        if (!l_directory.IsConnected(lp_sharedFolder))
            l_orphans.push_back(l_directory);
    m_rescanning = false;
    for (const ItemPtr& l_directory : l_orphans)
        m_filesRemoved += RemoveOrphanedDirectory(l_directory);
    d.RemoveDisconnectedItems();
    emit SharedFilesRescanned(m_filesAdded, m_filesRemoved);
}

ItemPtr SharedFoldersManager::AddSharedFolder(QString i_path)
{
    Type* lp_sharedFolder = T("shared_folder");
    const ItemPtr l_existing = lp_sharedFolder->HasItem(Value(i_path));
    if (l_existing.IsNotNull())
        return l_existing;
    const ItemPtr l_folder = lp_sharedFolder->GetItem(Value(i_path));
    const int l_number = GetSettingInt("shared_folder_counter");
    SetSetting("shared_folder_counter", Value(l_number + 1));
    l_folder += T("shared_folder_id")
                    ->GetItem(Value(QStringLiteral("[%1]%2").arg(l_number).arg(QDir(i_path).dirName())));
    const QString l_value = QString::fromStdString(l_folder.AsStdString());
    AddSharedFiles(l_value, l_value);
    return l_folder;
}

void SharedFoldersManager::RemoveUserShare(QString i_user)
{
    const ItemPtr l_user = T("user")->HasItem(Value(i_user));
    const ItemPtr l_share = l_user["user_share"];
    if (l_user.IsNull() || l_share.IsNull())
        return;
    const ItemSet l_folders = l_share.GetItems("user_share_folder");
    for (const ItemPtr& l_folder : l_folders)
        l_folder.GetItems("user_share_file").Remove();
    l_folders.Remove();
    l_share.Remove();
    d.RemoveDisconnectedItems();
}

void SharedFoldersManager::OnConnectedToServer()
{
    gp_server->SendFilesFolders(static_cast<int>(T("shared_file_folder")->ItemCount()),
                                static_cast<int>(T("shared_file")->ItemCount()));
    gp_server->GetUserStats(GetSetting("username"));
}

void SharedFoldersManager::OnReceivedUserStats(QString i_user, UserStats i_stats)
{
    if (i_user != GetSetting("username"))
        return;
    SetSetting("upload_speed", Value(static_cast<int>(i_stats.m_averageSpeed)));
}

void SharedFoldersManager::OnMP3Scanned(QString i_file, int i_mpegVersion, QString i_channelMode,
                                        int i_frequency, bool i_isVBR, int i_bitrate)
{
    Log(QStringLiteral("MP3 Scanning"), 1, QStringLiteral("Scanned %1").arg(i_file));
    const ItemPtr l_file = GetSharedFileItem(i_file);
    if (l_file.IsNull())
        return;
    ForgetShareLists();
    l_file += T("mpeg_version")->GetItem(Value(i_mpegVersion));
    l_file += T("channel_mode")->GetItem(Value(i_channelMode));
    l_file += T("audio_frequency")->GetItem(Value(i_frequency));
    l_file += T("bitrate_mode")->GetItem(Value(i_isVBR ? "vbr" : "cbr"));
    l_file += T("bitrate")->GetItem(Value(i_bitrate));
    l_file += T("is_scanned")->GetGlobalNullItem();
}

QString SharedFoldersManager::GetFileItemDisplayString(ItemPtr i_item)
{
    QString l_text;
    const ItemPtr l_bitrate = i_item["bitrate"];
    if (l_bitrate.IsNotNull())
        l_text += QString::number(l_bitrate.AsInt());
    const ItemPtr l_mode = i_item["bitrate_mode"];
    if (l_mode.AsStdString() == "vbr")
        l_text += QStringLiteral(" VBR");
    else if (l_mode.AsStdString() == "cbr")
        l_text += QStringLiteral(" CBR");
    const ItemPtr l_length = i_item["length_seconds"];
    if (l_length.IsNotNull())
        l_text += QStringLiteral(", ") + FormatSeconds(static_cast<long>(l_length.AsInt64()));
    return l_text;
}
