// Feeds arbitrary bytes to a logged-in server session, two ways chosen by the first byte of the input:
// even, the rest is one message handed straight to the dispatcher (the second byte picks the code, the
// remainder is the body); odd, the rest goes down the session's socket as a raw stream, which the scripted
// server then closes. Whatever the bytes: nothing crashes, no message ends the session, the session keeps
// framing its own messages correctly, and after a drop the next connection logs in afresh (a reader left
// halfway through the old stream would swallow the new login reply).
//
// To regenerate the seed corpus: QUORVANE_WRITE_SEEDS=fuzz/corpus/fuzz_server_reader ./fuzz_server_reader
#include "ScriptedServer.h"
#include "ServerMessages.h"
#include "peers/PeerNetworkTypes.h"
#include "server/Server.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "store/TimerManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{

// Every code the dispatcher handles, then a few it must ignore whole.
const quint32 g_codes[] = {1,   3,   5,   7,   13,  14,  15,   16,  17,  18,  22,  36,   64,  69,
                           83,  84,  92,  93,  102, 104, 128,  130, 133, 134, 135, 139,  140, 141,
                           143, 144, 145, 146, 148, 153, 1001, 2,   4,   142, 154, 1000, 1002};
const int g_codeCount = int(sizeof g_codes / sizeof g_codes[0]);

ScriptedServer* gp_scripted = nullptr;
Server* gp_session = nullptr;

[[noreturn]] void Fail(const char* ip_what)
{
    std::fprintf(
        stderr, "fuzz_server_reader: %s (session state %d, abrupt %d; server client %d, %d connections)\n",
        ip_what, gp_session ? gp_session->State() : -1,
        gp_session ? gp_session->IsAbruptlyDisconnected() : -1, gp_scripted ? gp_scripted->HasClient() : -1,
        gp_scripted ? gp_scripted->ConnectionCount() : -1);
    std::abort();
}

void WriteAccount()
{
    SetSetting("username", "fuzzer");
    SetSetting("password", "pw");
    SetSetting("use_upnp", "no");
}

void LogIn()
{
    if (gp_session->State() == 0)
        gp_session->Connect();
    if (!ScriptedServer::SpinUntil([] { return gp_session->IsConnected(); }, 10000))
        Fail("the session did not log in again on a fresh connection");
}

void WriteSeed(const QString& i_folder, const char* ip_name, const QByteArray& i_bytes)
{
    QFile l_file(i_folder + QLatin1Char('/') + QLatin1String(ip_name));
    if (!l_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        Fail("cannot write a seed");
    l_file.write(i_bytes);
}

// A direct seed: mode byte 0, the code's place in the table, the body.
QByteArray Direct(const QByteArray& i_frame)
{
    const QByteArray l_code = i_frame.mid(4, 4);
    quint32 l_value = 0;
    for (int l_i = 3; l_i >= 0; --l_i)
        l_value = (l_value << 8) | quint8(l_code.at(l_i));
    for (int l_index = 0; l_index < g_codeCount; ++l_index)
        if (g_codes[l_index] == l_value)
            return QByteArray(1, '\0') + QByteArray(1, char(l_index)) + i_frame.mid(8);
    Fail("seed with a code outside the table");
}

void WriteSeeds(const QString& i_folder)
{
    using namespace ServerMessages;
    QDir().mkpath(i_folder);
    const QByteArray l_status = UserStatus(QStringLiteral("bob"), 1, true);
    const QByteArray l_address = UserAddress(QStringLiteral("bob"), 16909060u, 2234, 1, 40000);
    const QByteArray l_join = JoinedRoom(QStringLiteral("lobby"),
                                         {{QStringLiteral("bob"), 2, {10, 0, 3, 0}, 0, QStringLiteral("NZ")},
                                          {QStringLiteral("eve"), 1, {20, 0, 4, 0}, 0, QStringLiteral("FR")}},
                                         true, QStringLiteral("bob"), {QStringLiteral("eve")});
    const QByteArray l_list =
        RoomList({QStringLiteral("lobby"), QStringLiteral("music")}, {3, 7}, {QStringLiteral("mine")}, {1},
                 {QStringLiteral("theirs")}, {2}, {QStringLiteral("theirs")});
    const QByteArray l_peer =
        ConnectToPeer(QStringLiteral("bob"), QStringLiteral("P"), 16909060u, 2234, 77, true, 1, 2236);
    const QByteArray l_chat =
        PrivateChat(9, 1700000000, QStringLiteral("bob"), QStringLiteral("privileges?"));
    const QByteArray l_parents = PossibleParents({{QStringLiteral("p1"), 16909060u, 2234}});
    const QByteArray l_correlations = SearchCorrelations(
        QStringLiteral("jazz"), {{QStringLiteral("blues"), 3}, {QStringLiteral("soul"), 1}});

    WriteSeed(i_folder, "direct_status", Direct(l_status));
    WriteSeed(i_folder, "direct_address", Direct(l_address));
    WriteSeed(i_folder, "direct_join", Direct(l_join));
    WriteSeed(i_folder, "direct_room_list", Direct(l_list));
    WriteSeed(i_folder, "direct_peer_request", Direct(l_peer));
    WriteSeed(i_folder, "direct_correlations", Direct(l_correlations));
    WriteSeed(i_folder, "direct_watched",
              Direct(WatchedUser(QStringLiteral("bob"), 2, {5, 0, 6, 0}, QStringLiteral("DE"))));
    WriteSeed(i_folder, "stream_users", QByteArray(1, '\1') + l_status + l_address + l_peer + l_chat);
    WriteSeed(i_folder, "stream_rooms",
              QByteArray(1, '\1') + l_join + l_list +
                  PrivateRoomMembers(QStringLiteral("mine"), {QStringLiteral("bob")}));
    WriteSeed(i_folder, "stream_dnet",
              QByteArray(1, '\1') + l_parents + ParentMinSpeed(5) + EmbeddedDNet("xyz") + DNetReset() +
                  WishListWait(720) + l_correlations);
    WriteSeed(i_folder, "stream_cut", QByteArray(1, '\1') + Truncated(l_join, 9) + l_status.left(6));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* ip_argc, char*** ip_argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QCoreApplication(*ip_argc, *ip_argv);
    new TimerManager();
    new DataSaver();
    DeclareSettingsTypes(dataSaver);
    gp_scripted = new ScriptedServer;
    if (!gp_scripted->Listen())
        Fail("cannot listen on 127.0.0.1");
    gp_session = new Server(QStringLiteral("127.0.0.1"), gp_scripted->Port());
    gp_session->SetPortMapper(nullptr);
    // Reconnection is driven here, input by input; a real 30-second tick arriving while an input waits for
    // the drop would reconnect on its own and hide the drop from the wait.
    QObject::disconnect(timerManager, nullptr, gp_session, nullptr);
    gp_session->CreateData();
    DeclarePeerNetworkTypes();
    WriteAccount();

    const QByteArray l_seeds = qgetenv("QUORVANE_WRITE_SEEDS");
    if (!l_seeds.isEmpty())
    {
        WriteSeeds(QString::fromLocal8Bit(l_seeds));
        std::exit(0);
    }
    LogIn();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* ip_data, std::size_t i_size)
{
    if (i_size < 2)
        return 0;
    // Each input starts from an empty store, so one input's users and rooms do not steer the next.
    d.RemoveAllItems();
    WriteAccount();
    gp_scripted->ClearFrames();

    const QByteArray l_rest(reinterpret_cast<const char*>(ip_data) + 1, int(i_size) - 1);
    if ((ip_data[0] & 1) == 0)
    {
        MemStream l_body;
        l_body.WriteBuffer(reinterpret_cast<const unsigned char*>(l_rest.constData()) + 1, l_rest.size() - 1);
        gp_session->HandleMessage(int(g_codes[quint8(l_rest.at(0)) % g_codeCount]), l_body);
        if (!gp_session->IsConnected())
            Fail("a message ended the session");
        // Lets the session's replies (acknowledgements, joins) go out, so its write buffer does not pile up.
        QCoreApplication::processEvents();
    }
    else
    {
        if (!gp_scripted->SendRaw(l_rest) || !gp_scripted->Flush(10000))
            Fail("the scripted server lost the session");
        gp_scripted->CloseClient();
        if (!ScriptedServer::SpinUntil([] { return gp_session->State() == 0; }, 10000))
            Fail("the session did not notice the server closing");
        if (!ScriptedServer::SpinUntil([] { return !gp_scripted->HasClient(); }, 10000))
            Fail("the session did not close its end");
        WriteAccount();
        LogIn();
    }
    if (gp_scripted->ShortFrameCount() != 0 || gp_scripted->SawOversizedFrame())
        Fail("the session sent a malformed frame");
    return 0;
}
