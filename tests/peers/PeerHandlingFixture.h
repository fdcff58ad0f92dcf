// One messenger listening on free loopback ports beside its scripted central server, with the sharing
// manager answering through it as start-up wires them, scripted peers connected as named users, and a
// record of every announcing signal as one line of text.
#pragma once

#include "FreePort.h"
#include "MessagingPeer.h"
#include "PeerConnectionItems.h"
#include "ScriptedPeer.h"
#include "ServerFixture.h"
#include "ShareListWait.h"
#include "peers/PeerMessenger.h"
#include "sharing/SharedFoldersManager.h"
#include "store/GeneralFunctions.h"

#include <QStringList>
#include <QTcpServer>

#include <memory>


// Puts itself in as the log sink for its whole lifetime and hands the former sink back when it
// goes. Two of these must therefore end in the reverse order of their making, or a sink that is
// already gone would be put back.
class HandlingLog : public LogSink
{
public:
    HandlingLog() { mp_previous = SetLogSink(this); }
    ~HandlingLog() override { SetLogSink(mp_previous); }
    // Takes lines of every category, unlike a sink that filters, and drops the number and the
    // item. The category goes in front of the text, so tests and Settle must look for "Peer
    // Messenger: ..." and not for the bare message.
    void Log(const QString& i_category, int, const QString& i_message, const ItemPtr&) override
    {
        lines << i_category + QStringLiteral(": ") + i_message;
    }
    // Counts whole lines that are equal, case included; a part of a line does not match.
    int Count(const QString& i_line) const { return lines.count(i_line); }
    QStringList lines;

private:
    LogSink* mp_previous = nullptr;
};

// File names that arrive as raw bytes are recorded as hex, so no text decoding can alter or hide a
// byte: "a.b" becomes "612e62".
inline QString HexOf(const std::string& i_bytes)
{
    return QString::fromLatin1(QByteArray::fromStdString(i_bytes).toHex());
}

class PeerHandlingFixture
{
public:
    // The constructor does not call this, so a test has to do it before it makes its first
    // fixture. The flag is one per executable, which keeps later calls from declaring the sharing
    // types again.
    static void DeclareOnce()
    {
        static bool s_done = false;
        if (s_done)
            return;
        s_done = true;
        DeclareServerSchemaOnce();
        SharedFoldersManager::CreateData(dataSaver);
    }

    PeerHandlingFixture()
    {
        // Both ports are stored before the messenger is made and told that the data is loaded, so
        // whichever of these steps reads them finds the free ones.
        SetSetting("listening_port", Value(FreePort()));
        SetSetting("obfuscated_listening_port", Value(FreePort()));
        mp_session = std::make_unique<Session>();
        mp_messenger = std::make_unique<PeerMessenger>();
        mp_messenger->DataLoaded();
        mp_sharing = std::make_unique<SharedFoldersManager>();
        SharingHooks l_hooks;
        // The hook holds a bare pointer, which stays good only because the destructor lets the
        // sharing manager go before the messenger.
        PeerMessenger* lp_messenger = mp_messenger.get();
        l_hooks.sendMessage = [lp_messenger](const QString& i_user, MemStream& i_message)
        { lp_messenger->SendMessage(i_user, i_message); };
        // This hook and the next read the fixture's public fields at each call, so a test can
        // change freeSlot or queuedUploads midway and the next answer follows.
        l_hooks.isFreeToUpload = [this] { return freeSlot; };
        l_hooks.queuedUploadCount = [this] { return queuedUploads; };
        mp_sharing->SetHooks(l_hooks);
        // Connected ahead of Record, and Qt runs slots in the order of connection: the sharing
        // manager has handled a folder request before its line appears in `announced`.
        QObject::connect(mp_messenger.get(), &PeerMessenger::SharedFilesInFolderRequested, mp_sharing.get(),
                         &SharedFoldersManager::OnFilesInFoldersRequested);
        Record();
    }
    // The order matters: the sharing manager goes first as its hooks reach into the messenger,
    // then the messenger, and only then the store items they worked with. The session stays until
    // the end. Clearing the items keeps one case's connections and searches out of the next.
    ~PeerHandlingFixture()
    {
        mp_sharing.reset();
        mp_messenger.reset();
        RemovePeerConnectionItems();
        RemoveItemsOfTypes({"search_request", "search_results", "search_result"});
        mp_session.reset();
    }

    PeerMessenger& Messenger() { return *mp_messenger; }
    SharedFoldersManager& Sharing() { return *mp_sharing; }
    Session& Server() { return *mp_session; }

    // A scripted peer on a messaging connection to the messenger, known as `i_user` once this returns.
    std::unique_ptr<ScriptedPeer> Connect(const QString& i_user)
    {
        return ConnectMessagingPeer(mp_messenger->ListeningPort(), i_user, 30000);
    }

    // Sends PM_NOTHING behind whatever was sent and waits until it has been handled: every message before
    // it has been handled by then (or the connection closed).
    bool Settle(ScriptedPeer& io_peer, const QString& i_user)
    {
        // Must equal what HandlingLog builds, category, colon and text; with any difference Settle
        // would wait out its limit and return false.
        const QString l_line =
            QStringLiteral("Peer Messenger: Received PM_NOTHING message from user ") + i_user;
        // Earlier calls for the same user left the same line behind, so the wait is for one more
        // than now: with 2 lines present, it ends at the third.
        const int l_before = log.Count(l_line);
        if (!io_peer.SendMessage(52))
            return false;
        // A closed connection ends the wait early instead of using up the limit, and the second
        // check turns that into false. True thus means that the line came and the peer is still
        // connected.
        return ScriptedPeer::SpinUntil([&] { return log.Count(l_line) > l_before || !io_peer.IsConnected(); },
                                       5000) &&
               io_peer.IsConnected();
    }

    // Declared ahead of the messenger and the other owners, so it is already listening while the
    // constructor body runs and still there while the destructor body takes them down.
    HandlingLog log;
    QStringList announced;
    bool freeSlot = true;
    int queuedUploads = 0;

private:
    // Runs at the end of the constructor, so signals emitted during DataLoaded are not recorded.
    // The connections have no context object and last as long as the messenger.
    void Record()
    {
        PeerMessenger* lp_m = mp_messenger.get();
        // The lambdas capture this reference by reference, which binds them to the member itself,
        // so they stay valid after Record returns.
        QStringList& l_out = announced;
        QObject::connect(lp_m, &PeerMessenger::SharedFilesInFolderRequested,
                         [&l_out](QString i_user, quint32 i_req, QString i_folder) {
                             l_out << QStringLiteral("SharedFilesInFolderRequested(%1,%2,%3)")
                                          .arg(i_user)
                                          .arg(i_req)
                                          .arg(i_folder);
                         });
        QObject::connect(
            lp_m, &PeerMessenger::FileTransferRequested,
            [&l_out](QString i_user, int i_direction, uint i_req, std::string i_file, qint64 i_size)
            {
                l_out << QStringLiteral("FileTransferRequested(%1,%2,%3,%4,%5)")
                             .arg(i_user)
                             .arg(i_direction)
                             .arg(i_req)
                             .arg(HexOf(i_file))
                             .arg(i_size);
            });
        QObject::connect(lp_m, &PeerMessenger::FileTransferResponse,
                         [&l_out](QString i_user, uint i_req, bool i_accepted, bool i_hasSize, qint64 i_size,
                                  QString i_reason)
                         {
                             // The two flags are written as 1 or 0, and an empty reason leaves
                             // nothing between the last comma and the bracket.
                             l_out << QStringLiteral("FileTransferResponse(%1,%2,%3,%4,%5,%6)")
                                          .arg(i_user)
                                          .arg(i_req)
                                          .arg(i_accepted)
                                          .arg(i_hasSize)
                                          .arg(i_size)
                                          .arg(i_reason);
                         });
        // The file comes as a QString here and is written as it is, while signals that carry a
        // std::string name go through HexOf; expected lines must follow the same split.
        QObject::connect(lp_m, &PeerMessenger::QueueUploadRequested,
                         [&l_out](QString i_user, QString i_file)
                         { l_out << QStringLiteral("QueueUploadRequested(%1,%2)").arg(i_user, i_file); });
        QObject::connect(lp_m, &PeerMessenger::DownloadPlaceInLine,
                         [&l_out](QString i_user, std::string i_file, int i_place) {
                             l_out << QStringLiteral("DownloadPlaceInLine(%1,%2,%3)")
                                          .arg(i_user, HexOf(i_file))
                                          .arg(i_place);
                         });
        QObject::connect(lp_m, &PeerMessenger::UploadFailed,
                         [&l_out](QString i_user, std::string i_file)
                         { l_out << QStringLiteral("UploadFailed(%1,%2)").arg(i_user, HexOf(i_file)); });
        QObject::connect(
            lp_m, &PeerMessenger::UploadDenied,
            [&l_out](QString i_user, std::string i_file, QString i_reason)
            { l_out << QStringLiteral("UploadDenied(%1,%2,%3)").arg(i_user, HexOf(i_file), i_reason); });
        QObject::connect(lp_m, &PeerMessenger::UploadPlaceInLineRequested,
                         [&l_out](QString i_user, QString i_file) {
                             l_out << QStringLiteral("UploadPlaceInLineRequested(%1,%2)").arg(i_user, i_file);
                         });
        QObject::connect(lp_m, &PeerMessenger::QueueDownloadRequested,
                         [&l_out](QString i_user, std::string i_file, qint64 i_size) {
                             l_out << QStringLiteral("QueueDownloadRequested(%1,%2,%3)")
                                          .arg(i_user, HexOf(i_file))
                                          .arg(i_size);
                         });
        QObject::connect(lp_m, &PeerMessenger::UserShare,
                         [&l_out](QString i_user, FileInfoMap& i_share, AttributeTranslationTable& i_table)
                         {
                             // Builds one line for the whole share, such as
                             // "UserShare(bob,Music{a.mp3:10 b.mp3:20},table 3)". A share without
                             // folders gives "UserShare(bob,table 0)" if the table is empty too.
                             QString l_text = QStringLiteral("UserShare(%1").arg(i_user);
                             for (const auto& l_folder : i_share)
                             {
                                 l_text += QStringLiteral(",") + QString::fromStdString(l_folder.first) +
                                           QStringLiteral("{");
                                 QStringList l_files;
                                 for (const FileInfo& l_file : l_folder.second)
                                     l_files << QString::fromStdString(l_file.m_name) + QStringLiteral(":") +
                                                    QString::number(l_file.m_size);
                                 l_text += l_files.join(QLatin1Char(' ')) + QStringLiteral("}");
                             }
                             // The number is filled into this last piece alone, so a percent sign
                             // in a folder or file name is never taken for a place marker.
                             l_text += QStringLiteral(",table %1)").arg(i_table.size());
                             l_out << l_text;
                         });
        QObject::connect(lp_m, &PeerMessenger::UserShareCounted,
                         [&l_out](QString i_user, quint64 i_folders, quint64 i_files) {
                             l_out << QStringLiteral("UserShareCounted(%1,%2,%3)").arg(i_user).arg(i_folders).arg(
                                 i_files);
                         });
        QObject::connect(lp_m, &PeerMessenger::UserShareTooLarge, [&l_out](QString i_user)
                         { l_out << QStringLiteral("UserShareTooLarge(%1)").arg(i_user); });
        QObject::connect(
            lp_m, &PeerMessenger::SearchResults,
            [&l_out](ItemPtr i_results) {
                // Records only how many results came, not what they hold; a test that needs their
                // contents must look at the items.
                l_out << QStringLiteral("SearchResults(%1)").arg(i_results.GetItems("search_result").size());
            });
    }

    std::unique_ptr<Session> mp_session;
    std::unique_ptr<PeerMessenger> mp_messenger;
    std::unique_ptr<SharedFoldersManager> mp_sharing;
};
