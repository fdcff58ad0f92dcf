/*
 * Declares the item-store schema for the user's own shared files and for shares received from
 * others, and ties the manager's life to the store, the server connection and the MP3 scanner
 * thread. CreateData fills the global sharingTypes, which nearly everything below reads, so the
 * constructor calls it before using any handle. Analyses travel in a loop: QueueFoundAnalyses
 * feeds SendMP3Batch, the scanner thread reports each result to OnMP3Scanned, which stores or
 * defers it, and OnMP3BatchScanned asks for the next batch. Whatever alters the index also has to
 * drop the kept share lists.
 */
#include "sharing/SharedFoldersManager.h"

#include "server/Server.h"
#include "sharing/ComparisonKeys.h"
#include "sharing/SharedFileTypes.h"
#include "sharing/SharingTypes.h"
#include "sharing/UserShareRemoval.h"
#include "store/DataSaver.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "store/TypeHandles.h"

#include <QDir>

#include <algorithm>
#include <vector>

SharedFoldersManager* sharedFoldersManager = nullptr;

namespace
{

// The attributes one analysis yields for a shared file. DeclareTypes uses the list both to relate
// them to shared_file and to save them with it. ForgetContents and StoreMP3Result name the same
// five by hand, so a new attribute has to be added there and in c_sharingTypeNames too.
const char* const c_audioAttributes[] = {"mpeg_version", "channel_mode", "audio_frequency", "bitrate_mode",
                                         "bitrate"};

const QString c_shared = QStringLiteral("Shared");

// Expects `user` and `user_list_group` to be declared already, because it looks them up by name to
// relate to them. With a null ip_saver the types and relations are still made, but nothing is
// registered for saving.
void DeclareTypes(DataSaver* ip_saver)
{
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
    // Read with the legend above, 1, 0 means a directory holds many files while a file lies in one
    // directory. The 1, 1 before it lets a directory belong to several shared folders, as happens
    // when /music and /music/live are both shared.
    lp_file->RelateToType(lp_folder, 1, 0, false);
    // Many directories may hang from one key: spellings that differ only in case, such as /Music
    // and /music, meet there. GetSharedFileItem therefore has to expect several directories per
    // key, and likewise several names.
    lp_folder->RelateToType(lp_folderKey, 1, 0, false);
    lp_file->RelateToType(lp_name, 1, 0, false);
    lp_name->RelateToType(lp_nameKey, 1, 0, false);
    lp_file->RelateToType(lp_size, 1, 0, false);
    lp_sharedFolder->RelateToType(lp_public, 1, 0, false);
    lp_sharedFolder->RelateToType(lp_userList, 1, 0, false);
    lp_sharedFolder->RelateToType(d.GetType("user_list_group"), 1, 1, false);
    lp_sharedFolder->RelateToType(lp_folderId, 0, 0, false);
    if (ip_saver)
    {
        ip_saver->AddSavedByConnectionType("shared_public", "shared_folder");
        ip_saver->AddSavedByConnectionType("shared_userlist", "shared_folder");
        ip_saver->AddSavedByConnectionType("shared_folder_id", "shared_folder");
        ip_saver->AddReservedAlongside("shared_file_lowercase_name", "shared_file_name");
        ip_saver->AddReservedAlongside("shared_file_folder_lowercase_name", "shared_file_folder");
    }

    Type* lp_userShare = d.NewType("user_share", 0, true, true);
    Type* lp_shareFolder = d.NewType("user_share_folder", 1, true, true);
    Type* lp_parent = d.NewType("user_share_folder_parent", 1, true, true);
    Type* lp_child = d.NewType("user_share_folder_child", 1, true, true);
    Type* lp_shareFolderName = d.NewType("user_share_folder_name", 2, false, true);
    Type* lp_shareFile = d.NewType("user_share_file", 1, true, true);
    Type* lp_shareFileName = d.NewType("user_share_file_name", 2, false, true);
    lp_userShare->RelateToType(d.GetType("user"), 0, 0, false);
    lp_userShare->RelateToType(lp_shareFolder, 0, 1, false);
    lp_shareFolder->RelateToType(lp_shareFolderName, 1, 0, false);
    lp_shareFolder->RelateToType(lp_shareFile, 0, 1, false);
    // A step in the received folder tree is a pair of items. A folder has at most one
    // user_share_folder_parent but many user_share_folder_child items, and each child item pairs
    // with one parent item. A folder with three subfolders thus holds three child items, each
    // leading to the parent item of one subfolder.
    lp_shareFolder->RelateToType(lp_parent, 0, 0, false);
    lp_shareFolder->RelateToType(lp_child, 0, 1, false);
    lp_parent->RelateToType(lp_child, 0, 0, false);
    lp_shareFile->RelateToType(lp_shareFileName, 1, 0, false);
    // Already there whenever the peer network declared its schema first, as start-up does.
    DeclareFileSizeType();
    // Has to come before the lookups of the audio attributes and length_seconds further down,
    // which find these types by name.
    DeclareAudioTypes();
    lp_shareFile->RelateToType(d.GetType("file_size"), 1, 0, false);

    Type* lp_token = d.NewType("search_token", 2, false, true);
    // Many to many: a word leads to every file linked to it, and a file has several words. Unlike
    // the names and sizes, tokens are not registered with ip_saver here.
    lp_token->RelateToType(lp_file, 1, 1, false);

    for (const char* lp_attribute : c_audioAttributes)
        lp_file->RelateToType(d.GetType(lp_attribute), 1, 0, false);
    lp_file->RelateToType(lp_scanned, 1, 0, false);
    if (ip_saver)
    {
        ip_saver->AddSavedType("is_scanned");
        // These registrations form a chain: shared_folder leads to its directories, a directory to
        // its files, and a file to its name, size and audio attributes.
        ip_saver->AddSavedByConnectionType("shared_file", "shared_file_folder");
        ip_saver->AddSavedByConnectionType("shared_file_folder", "shared_folder");
        ip_saver->AddSavedByConnectionType("shared_file_name", "shared_file");
        ip_saver->AddSavedByConnectionType("shared_file_size", "shared_file");
        for (const char* lp_attribute : c_audioAttributes)
            ip_saver->AddSavedByConnectionType(lp_attribute, "shared_file");
    }
    // length_seconds is related to user_share_file here but not to shared_file, whose analysis
    // stores no length.
    for (const char* lp_attribute : {"bitrate_mode", "bitrate", "length_seconds"})
        lp_shareFile->RelateToType(d.GetType(lp_attribute), 1, 0, false);

    Type* lp_unshared = d.NewType("unshared", 2, true, true);
    // A user carries the mark at most once, while one `unshared` item can hold many users. Users
    // are saved below through their connection to it.
    d.GetType("user")->RelateToType(lp_unshared, 1, 0, false);
    if (ip_saver)
    {
        ip_saver->AddSavedType("unshared");
        ip_saver->AddSavedByConnectionType("user", "unshared");
    }
}

// Pairs each handle in SharingTypes with the name its type was declared under. A member added to
// SharingTypes without a row here is left unset by CreateData.
const TypeHandle<SharingTypes> c_sharingTypeNames[] = {
    {&SharingTypes::user, "user"},
    {&SharingTypes::userListGroup, "user_list_group"},
    {&SharingTypes::sharedFolder, "shared_folder"},
    {&SharingTypes::sharedFolderId, "shared_folder_id"},
    {&SharingTypes::sharedFile, "shared_file"},
    {&SharingTypes::sharedFileName, "shared_file_name"},
    {&SharingTypes::sharedFileLowercaseName, "shared_file_lowercase_name"},
    {&SharingTypes::sharedFileFolder, "shared_file_folder"},
    {&SharingTypes::sharedFileFolderLowercaseName, "shared_file_folder_lowercase_name"},
    {&SharingTypes::sharedFileSize, "shared_file_size"},
    {&SharingTypes::isScanned, "is_scanned"},
    {&SharingTypes::searchToken, "search_token"},
    {&SharingTypes::fileSize, "file_size"},
    {&SharingTypes::mpegVersion, "mpeg_version"},
    {&SharingTypes::channelMode, "channel_mode"},
    {&SharingTypes::audioFrequency, "audio_frequency"},
    {&SharingTypes::bitrateMode, "bitrate_mode"},
    {&SharingTypes::bitrate, "bitrate"},
    {&SharingTypes::lengthSeconds, "length_seconds"},
};

} // namespace

SharingTypes sharingTypes;

void SharedFoldersManager::CreateData(DataSaver* ip_saver)
{
    // One type stands for the whole schema: if shared_file exists, all the declarations are
    // skipped, and a saver passed on such a later call gets no registrations. The handles are
    // handed out on every call regardless.
    if (!d.HasType("shared_file"))
        DeclareTypes(ip_saver);
    HandOutTypes(sharingTypes, c_sharingTypeNames);
}

// The order matters: the types must exist before the key objects are built from their handles, and
// the key objects before the itemAdded handlers that dereference them are installed.
SharedFoldersManager::SharedFoldersManager(QObject* ip_parent) : QObject(ip_parent)
{
    sharedFoldersManager = this;
    m_packingPool.setMaxThreadCount(1);
    m_packingRunner = [this](std::function<void()> i_job) { m_packingPool.start(std::move(i_job)); };
    CreateData(dataSaver);
    mp_nameKeys.reset(new ComparisonKeys(sharingTypes.sharedFileName, sharingTypes.sharedFileLowercaseName));
    mp_folderKeys.reset(
        new ComparisonKeys(sharingTypes.sharedFileFolder, sharingTypes.sharedFileFolderLowercaseName));
    sharingTypes.sharedFileName->itemAdded.Add(AddHandler(
        new EventHandler<SharedFoldersManager, ItemPtr>(this, &SharedFoldersManager::OnSharedFileNameAdded)));
    sharingTypes.sharedFileFolder->itemAdded.Add(AddHandler(new EventHandler<SharedFoldersManager, ItemPtr>(
        this, &SharedFoldersManager::OnSharedFileFolderAdded)));
    // A file whose bare name another indexed file shares stays reachable through that name item, and its
    // directory with every other file through it: the collection would never take a directory that left
    // its last shared folder, whether the folder was unshared or the directory vanished from disk.
    d.AddDisconnectionEventHandler(sharingTypes.sharedFolder, sharingTypes.sharedFileFolder,
                                   AddHandler(new EventHandler<SharedFoldersManager, ConnectionInfo&>(
                                       this, &SharedFoldersManager::OnDirectoryLeftFolder)));
    // Scans and analyses forget the kept share lists themselves; these catch a removal made elsewhere.
    for (Type* lp_type : {sharingTypes.sharedFolder, sharingTypes.sharedFileFolder, sharingTypes.sharedFile})
    {
        lp_type->itemRemoved.Add(AddHandler(new EventHandler<SharedFoldersManager, ItemPtr>(
            this, &SharedFoldersManager::OnIndexItemChanged)));
        lp_type->itemRemoved.Add(AddHandler(
            new EventHandler<SharedFoldersManager, ItemPtr>(this, &SharedFoldersManager::OnScanItemRemoved)));
    }

    m_scannerThread.setObjectName(QStringLiteral("MP3 scanner"));
    m_scannerThread.start(QThread::InheritPriority);
    // From here on the scanner's slots run on its own thread, and its signals reach this object as
    // queued calls on the GUI thread. That is why the result handlers may touch the store
    // directly.
    m_scanner.moveToThread(&m_scannerThread);
    connect(this, &SharedFoldersManager::MP3BatchRequired, &m_scanner, &MP3Scanner::OnMP3BatchRequired);
    connect(&m_scanner, &MP3Scanner::MP3Scanned, this, &SharedFoldersManager::OnMP3Scanned);
    connect(&m_scanner, &MP3Scanner::MP3BatchScanned, this, &SharedFoldersManager::OnMP3BatchScanned);
    // Without a server the manager still indexes; it just never hears of logins or user
    // statistics.
    if (gp_server)
    {
        connect(gp_server, &Server::Connected, this, &SharedFoldersManager::OnConnectedToServer);
        connect(gp_server, &Server::ReceivedUserStats, this, &SharedFoldersManager::OnReceivedUserStats);
    }
    SetSetting("shared_folder_counter", "1");
}

// Both workers are brought to a stop before any member is destroyed: destroying a QThread that is
// still running aborts the program, and m_scanner must not be destroyed while its thread may still
// be inside it.
SharedFoldersManager::~SharedFoldersManager()
{
    // A packing in flight posts its result to this object; Qt drops what is posted to a deleted one.
    m_packingPool.waitForDone();
    m_scanner.Quit();
    m_scannerThread.exit(0);
    m_scannerThread.wait();
    // The handlers registered in the constructor call into this object, so they have to go before
    // it does.
    RemoveDataHandlers();
    // A manager built later has already put itself in the global, and that pointer must survive
    // this one's end.
    if (sharedFoldersManager == this)
        sharedFoldersManager = nullptr;
}

void SharedFoldersManager::Init()
{
    StartRescan();
}

// Gives each new name its lower-case key as soon as it enters the store; GetSharedFileItem finds
// files through these keys alone.
void SharedFoldersManager::OnSharedFileNameAdded(ItemPtr i_item)
{
    mp_nameKeys->Connect(i_item);
}

void SharedFoldersManager::OnSharedFileFolderAdded(ItemPtr i_item)
{
    mp_folderKeys->Connect(i_item);
}

// Splits the absolute path into folder and name, finds the key item of each, and collects the
// files joined to both a directory and a name under those keys. If Song.mp3 and song.mp3 lie in
// one directory, the name key leads to two names, so two pairs are tried. If either key is absent,
// no indexed file can match.
ItemPtr SharedFoldersManager::GetSharedFileItem(QString i_path)
{
    const std::string l_key = Value(GetAbsoluteFileName(i_path)).Bytes();
    const ItemPtr l_folderKey = sharingTypes.sharedFileFolderLowercaseName->HasItem(Value(GetFolder(l_key)));
    const ItemPtr l_nameKey = sharingTypes.sharedFileLowercaseName->HasItem(Value(GetFileName(l_key)));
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

void SharedFoldersManager::ForgetContents(ItemPtr i_file, qint64 i_size)
{
    i_file += sharingTypes.sharedFileSize->GetItem(Value(static_cast<long long>(i_size)));
    for (Type* lp_attribute : {sharingTypes.mpegVersion, sharingTypes.channelMode, sharingTypes.audioFrequency,
                               sharingTypes.bitrateMode, sharingTypes.bitrate})
        i_file.Disconnect(lp_attribute);
    // SendMP3Batch skips files that carry this mark, so a changed file would not be analysed again
    // if it kept it.
    i_file.Disconnect(sharingTypes.isScanned);
}

void SharedFoldersManager::OnDirectoryLeftFolder(ConnectionInfo& i_info)
{
    // `second` is the directory, following the type order of the registration in the constructor.
    // A directory still held by another shared folder keeps its files. During a rescan directories
    // are detached on purpose and are collected at its end instead.
    if (m_rescanning || i_info.second.IsConnected(sharingTypes.sharedFolder))
        return;
    ForgetShareLists();
    RemoveOrphanedDirectory(i_info.second);
}

int SharedFoldersManager::RemoveOrphanedDirectory(const ItemPtr& i_directory)
{
    // The files are reached through the directory, so they are gathered before it is removed; the
    // count returned comes from that set.
    const ItemSet l_files = i_directory.GetItems("shared_file");
    l_files.Remove();
    i_directory.Remove();
    return static_cast<int>(l_files.size());
}

void SharedFoldersManager::RemoveUserShare(QString i_user)
{
    const ItemPtr l_user = sharingTypes.user->HasItem(Value(i_user));
    const ItemPtr l_share = l_user["user_share"];
    if (l_user.IsNull() || l_share.IsNull())
        return;
    UserShareRemoval::Start(l_share).RunToEnd();
}

// Reports the size of the index, remembers what was reported, then asks for the user's own
// statistics. The reply arrives in OnReceivedUserStats, which turns it into the upload_speed
// setting.
void SharedFoldersManager::OnConnectedToServer()
{
    m_sentFolders = static_cast<int>(sharingTypes.sharedFileFolder->ItemCount());
    m_sentFiles = static_cast<int>(sharingTypes.sharedFile->ItemCount());
    gp_server->SendFilesFolders(m_sentFolders, m_sentFiles);
    gp_server->GetUserStats(GetSetting("username"));
}

void SharedFoldersManager::OnReceivedUserStats(QString i_user, UserStats i_stats)
{
    // The same signal carries statistics of other users, which must not overwrite the user's own
    // speed.
    if (i_user != GetSetting("username"))
        return;
    SetSetting("upload_speed", Value(static_cast<int>(i_stats.m_averageSpeed)));
}

void SharedFoldersManager::OnMP3Scanned(QString i_file, int i_mpegVersion, QString i_channelMode,
                                        int i_frequency, bool i_isVBR, int i_bitrate)
{
    // A result stored while a share list is gathered would start the list again; one stream of analyses
    // could keep it from ever being sent.
    if (IsScanning() || !m_gatherings.empty())
    {
        m_deferredMP3Results.push_back({i_file, i_mpegVersion, i_channelMode, i_frequency, i_isVBR, i_bitrate});
        return;
    }
    StoreMP3Result(i_file, i_mpegVersion, i_channelMode, i_frequency, i_isVBR, i_bitrate);
}

// Stores the held-back results in arrival order, without checking again for a scan or a gathering,
// so it belongs after both have ended. The list is swapped out first, so the loop keeps running
// over a vector nothing else can change.
void SharedFoldersManager::StoreDeferredMP3Results()
{
    std::vector<MP3Result> l_results;
    l_results.swap(m_deferredMP3Results);
    for (const MP3Result& l_result : l_results)
        StoreMP3Result(l_result.file, l_result.mpegVersion, l_result.channelMode, l_result.frequency,
                       l_result.isVBR, l_result.bitrate);
}

void SharedFoldersManager::QueueFoundAnalyses()
{
    // m_mp3Next is an index into m_mp3Waiting, so the used-up front is dropped only when the whole
    // list has been consumed, and both are reset together.
    if (m_mp3Next == m_mp3Waiting.size())
    {
        m_mp3Waiting.clear();
        m_mp3Next = 0;
    }
    m_mp3Waiting.insert(m_mp3Waiting.end(), m_mp3Found.cbegin(), m_mp3Found.cend());
    m_mp3Found.clear();
    m_mp3Found.shrink_to_fit();
    SendMP3Batch();
}

void SharedFoldersManager::SendMP3Batch()
{
    // A scan may still change what waits (and its results wait for its end anyway); the thread keeps only
    // one batch, so that quitting never waits for more than a few files.
    if (m_mp3BatchOut || IsScanning())
        return;
    // With 40 eligible files waiting, the batches hold 16, 16 and 8 paths, each sent only after
    // the previous one is reported done.
    const int c_batchFiles = 16;
    Type* lp_scanned = sharingTypes.isScanned;
    QStringList l_batch;
    std::vector<ItemPtr> l_batchFiles;
    while (m_mp3Next < m_mp3Waiting.size() && l_batch.size() < c_batchFiles)
    {
        // The index moves on before any test, so a skipped file is not met again. The test against
        // m_mp3Removed must stay first: it compares the address alone, whereas the tests after it
        // read the item, which may be gone.
        const ItemPtr l_file = m_mp3Waiting[m_mp3Next++];
        // Found twice (a shared folder inside another) or analysed meanwhile: once is enough.
        if (m_mp3Removed.count(l_file.Get()) || l_file.IsConnected(lp_scanned) ||
            std::find(l_batchFiles.cbegin(), l_batchFiles.cend(), l_file) != l_batchFiles.cend())
            continue;
        l_batchFiles.push_back(l_file);
        const ItemPtr l_folder = PartnerOf(l_file, sharingTypes.sharedFileFolder);
        const ItemPtr l_name = PartnerOf(l_file, sharingTypes.sharedFileName);
        if (l_folder.IsNull() || l_name.IsNull())
            continue;
        QString l_path = l_folder.AsString();
        // Only a directory that already ends in a slash, such as the root, goes without a
        // separator: "/" gives "/a.mp3", and "/m" gives "/m/a.mp3".
        if (!l_path.endsWith(QLatin1Char('/')))
            l_path += QLatin1Char('/');
        l_batch << l_path + l_name.AsString();
    }
    // Everything waiting is used up, so the memory is given back; clear() alone would keep the
    // capacity. The removed handles can be forgotten only if m_mp3Found is empty too, since files
    // found by a scan may be among them and are still to be queued.
    if (m_mp3Next == m_mp3Waiting.size())
    {
        std::vector<ItemPtr>().swap(m_mp3Waiting);
        m_mp3Next = 0;
        if (m_mp3Found.empty())
            m_mp3Removed.clear();
    }
    // The loop ends without a path only when the rest of the list was skipped, so there is nothing
    // left to hand over and the out flag stays false.
    if (l_batch.isEmpty())
        return;
    // Blocks further batches until OnMP3BatchScanned clears it.
    m_mp3BatchOut = true;
    emit MP3BatchRequired(l_batch);
}

// If a scan is running by now, SendMP3Batch returns without sending, and the chain resumes with
// the next call of QueueFoundAnalyses.
void SharedFoldersManager::OnMP3BatchScanned()
{
    m_mp3BatchOut = false;
    SendMP3Batch();
}

void SharedFoldersManager::StoreMP3Result(const QString& i_file, int i_mpegVersion, const QString& i_channelMode,
                                          int i_frequency, bool i_isVBR, int i_bitrate)
{
    Log(QStringLiteral("MP3 Scanning"), 1, QStringLiteral("Scanned %1").arg(i_file));
    // The scanner reports a path rather than an item, and the file may have left the index
    // meanwhile; its result is then dropped.
    const ItemPtr l_file = GetSharedFileItem(i_file);
    if (l_file.IsNull())
        return;
    // Needed explicitly, because the handlers set up in the constructor react to removed items,
    // not to attributes being added.
    ForgetShareLists();
    l_file += sharingTypes.mpegVersion->GetItem(Value(i_mpegVersion));
    l_file += sharingTypes.channelMode->GetItem(Value(i_channelMode));
    l_file += sharingTypes.audioFrequency->GetItem(Value(i_frequency));
    l_file += sharingTypes.bitrateMode->GetItem(Value(i_isVBR ? "vbr" : "cbr"));
    l_file += sharingTypes.bitrate->GetItem(Value(i_bitrate));
    // The mark carries no value of its own: being connected is what SendMP3Batch tests to avoid a
    // second analysis.
    l_file += sharingTypes.isScanned->GetGlobalNullItem();
}

// Builds the line from whichever attributes the item has. The mode is compared with the exact
// strings StoreMP3Result writes, "vbr" and "cbr"; any other value adds nothing. A bitrate of 192
// with "cbr" gives "192 CBR".
QString SharedFoldersManager::GetFileItemDisplayString(ItemPtr i_item)
{
    QString l_text;
    const ItemPtr l_bitrate = PartnerOf(i_item, sharingTypes.bitrate);
    if (l_bitrate.IsNotNull())
        l_text += QString::number(l_bitrate.AsInt());
    const ItemPtr l_mode = PartnerOf(i_item, sharingTypes.bitrateMode);
    if (l_mode.AsStdString() == "vbr")
        l_text += QStringLiteral(" VBR");
    else if (l_mode.AsStdString() == "cbr")
        l_text += QStringLiteral(" CBR");
    const ItemPtr l_length = PartnerOf(i_item, sharingTypes.lengthSeconds);
    if (l_length.IsNotNull())
        l_text += QStringLiteral(", ") + FormatSeconds(static_cast<long>(l_length.AsInt64()));
    return l_text;
}
