// What the transfer queue's tests share: the store schema declared once per executable as start-up declares
// it, one logged-in session against a scripted server, a listening peer messenger and the queue per test
// case, a clock the tests move, and a scripted uploader reached through the messenger's own connection.
#pragma once

#include "FreePort.h"
#include "PeerConnectionItems.h"
#include "ScriptedPeer.h"
#include "ServerFixture.h"
#include "ServerMessages.h"
#include "peers/PeerMessages.h"
#include "peers/PeerMessenger.h"
#include "peers/PeerNetworkTypes.h"
#include "sharing/SharedFoldersManager.h"
#include "store/Clock.h"
#include "store/Data.h"
#include "store/GeneralFunctions.h"
#include "store/Settings.h"
#include "store/TimerManager.h"
#include "transfers/TransferQueueManager.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtEndian>
#include <QtTest>

#include <cstring>
#include <memory>

inline void DeclareTransferSchemaOnce()
{
    static bool s_done = false;
    if (s_done)
        return;
    DeclareServerSchemaOnce();
    s_done = true;
    SharedFoldersManager::CreateData(dataSaver);
    TransferQueueManager::CreateData(dataSaver);
    // What the search views add when they start.
    d.GetType("download_entry")->RelateToType(d.GetType("search_request_text"), 1, 0, false);
    dataSaver->AddSavedByConnectionType("search_request_text", "download_entry");
}

// A case's own saver takes the global's place while it lives, and clears it when it goes: the executable's
// saver, which the components registered with, must be the global one again after it, or it is lost.
[[nodiscard]] inline auto KeepGlobalSaver()
{
    return qScopeGuard([lp_kept = dataSaver] { dataSaver = lp_kept; });
}

class QueueLog : public LogSink
{
public:
    QueueLog() { mp_previous = SetLogSink(this); }
    ~QueueLog() override { SetLogSink(mp_previous); }
    void Log(const QString& i_category, int, const QString& i_message, const ItemPtr&) override
    {
        lines << i_category + QStringLiteral(": ") + i_message;
    }
    bool Has(const QString& i_line) const { return lines.contains(i_line); }
    QStringList lines;

private:
    LogSink* mp_previous = nullptr;
};

// The day every queue test starts on, at 12:00:00.
// Stops the running half-minute heartbeat until the returned guard goes. A test that fires the sweeps it
// counts itself outlasts thirty seconds under the sanitizers on a loaded machine, and the heartbeat's own
// sweep would then add to its counts.
inline auto HoldHalfMinuteHeartbeat()
{
    auto& l_halfMinute = const_cast<QTimer&>(timerManager->HalfMinuteTimer());
    l_halfMinute.stop();
    return qScopeGuard([&l_halfMinute] { l_halfMinute.start(); });
}

inline QDateTime Noon()
{
    return QDateTime(QDate(2026, 3, 2), QTime(12, 0, 0));
}

class QueueFixture
{
public:
    QueueFixture() : m_clock(Noon())
    {
        DeclareTransferSchemaOnce();
        mp_session = std::make_unique<Session>();
        SetSetting("listening_port", Value(FreePort()));
        SetSetting("obfuscated_listening_port", Value(FreePort()));
        mp_messenger = std::make_unique<PeerMessenger>();
        mp_messenger->DataLoaded();
        mp_queue = std::make_unique<TransferQueueManager>();
    }
    ~QueueFixture()
    {
        mp_queue.reset();
        mp_messenger.reset();
        RemoveItemsOfTypes({"download_entry", "upload_entry", "complete_download"});
        RemovePeerConnectionItems();
        RemoveItemsOfTypes({"download_thread", "download_socket", "download_file", "user"});
        d.RemoveDisconnectedItems();
        mp_session.reset();
    }

    TransferQueueManager& Queue() { return *mp_queue; }
    PeerMessenger& Messenger() { return *mp_messenger; }
    Session& Sess() { return *mp_session; }
    TestClock& Clock() { return m_clock; }

    bool Login() { return mp_session->Login(); }
    // The queue's end (as at shutdown) and a new one, as at the next start.
    void RestartQueue()
    {
        mp_queue.reset();
        mp_queue = std::make_unique<TransferQueueManager>();
    }

    // The server reports the user's presence (status 2 online, 0 offline).
    bool Report(const QString& i_user, int i_status)
    {
        return mp_session->Deliver(ServerMessages::UserStatus(i_user, i_status, false));
    }

    // Brings the user online and gives the messenger a standing connection to a scripted uploader, which
    // from then on receives everything the client sends that user.
    bool ConnectUploader(const QString& i_user, ScriptedPeer& io_peer)
    {
        if (!Report(i_user, 2) || !io_peer.Listen())
            return false;
        MemStream l_hello = Nothing();
        mp_messenger->SendMessage(i_user, l_hello);
        if (!mp_session->Scripted().WaitForFrame(3))
            return false;
        if (!mp_session->Deliver(ServerMessages::UserAddress(i_user, 0x7F000001, io_peer.Port())))
            return false;
        m_user = i_user;
        mp_peer = &io_peer;
        return io_peer.WaitForConnection() && io_peer.WaitForMessages(1) && Sync();
    }

    // Makes sure everything the client sent the uploader so far has arrived, and that the connection counts
    // as active: the uploader sends a message first, then the client does.
    bool Sync()
    {
        // Waits for the marker itself: the messages of one connection are handled in order, so everything
        // the uploader sent before it has been handled too. Any earlier message may still be waiting for
        // the reading task's turn, and must not count as the marker.
        int l_received = 0;
        auto l_connection = QObject::connect(mp_messenger.get(), &PeerMessenger::PeerMessageReceived,
                                             [&](QString, MemStream& i_message)
                                             {
                                                 quint32 l_code = 0;
                                                 if (i_message.GetPendingReadLength() >= 4)
                                                     std::memcpy(&l_code, i_message.GetReadBuffer(), 4);
                                                 if (qFromLittleEndian(l_code) == PM_NOTHING)
                                                     ++l_received;
                                             });
        const bool l_sent = mp_peer->SendMessage(PM_NOTHING);
        const bool l_heard = l_sent && ScriptedServer::SpinUntil([&] { return l_received > 0; }, 5000);
        QObject::disconnect(l_connection);
        if (!l_heard)
            return false;
        const int l_before = int(mp_peer->Messages().size());
        MemStream l_mark = Nothing();
        mp_messenger->SendMessage(m_user, l_mark);
        return mp_peer->WaitForMessages(l_before + 1);
    }

    // The messages the uploader received since the last call, markers left out.
    QList<QByteArray> NewMessages()
    {
        QList<QByteArray> l_new;
        const QList<QByteArray> l_all = mp_peer->Messages();
        for (int l_index = m_seen; l_index < l_all.size(); ++l_index)
            if (l_all.at(l_index) != PeerWire::Message(PM_NOTHING))
                l_new << l_all.at(l_index);
        m_seen = int(l_all.size());
        return l_new;
    }

    static MemStream Nothing()
    {
        MemStream l_message;
        const quint32 l_code = PM_NOTHING;
        l_message.WriteBuffer(&l_code, 4);
        return l_message;
    }

private:
    TestClock m_clock;
    std::unique_ptr<Session> mp_session;
    std::unique_ptr<PeerMessenger> mp_messenger;
    std::unique_ptr<TransferQueueManager> mp_queue;
    ScriptedPeer* mp_peer = nullptr;
    QString m_user;
    int m_seen = 0;
};

// Peer message 43 as the uploader sees it: the path's bytes as a string.
inline QByteArray QueueRequest(const QByteArray& i_path)
{
    return PeerWire::Message(43, MessageBuilder().Str(i_path).Body());
}

inline QByteArray PlaceRequest(const QByteArray& i_path)
{
    return PeerWire::Message(51, MessageBuilder().Str(i_path).Body());
}

// The user's per-user time, as its time text; empty when there is none.
inline QString UserTime(const QString& i_user, const char* ip_type)
{
    return d.GetType("user")->GetItem(Value(i_user))[ip_type].AsString();
}

inline QString At(int i_hours, int i_minutes, int i_seconds)
{
    return TimeText(QDateTime(Noon().date(), QTime(i_hours, i_minutes, i_seconds)));
}
