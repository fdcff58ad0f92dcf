// The client's peer codec against the scripted peer over real loopback sockets: init messages both ways,
// peer messages and compressed bodies in both framings, a file connection's token and raw bytes, distributed
// frames, and the hostile input the scripted peer sends on demand.
#include "FrameReader.h"
#include "ScriptedPeer.h"
#include "TestMain.h"
#include "WireHex.h"
#include "peers/DistributedMessages.h"
#include "peers/PeerFrameReader.h"
#include "peers/PeerFraming.h"
#include "peers/PeerInit.h"
#include "peers/PeerMessages.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace
{

// The client's end of one connection, read the way the messenger reads: the byte count once per signal,
// then every step the reader can take.
class ClientEnd : public QObject
{
public:
    // The socket is borrowed and must outlive this object, or at least its last read or Send. The
    // framing is fixed before any bytes are read. Passing this as the connect context ends the
    // connection when the object is destroyed, so a test can drop the client and read the same
    // socket itself.
    explicit ClientEnd(QTcpSocket* ip_socket, bool i_obfuscated) : mp_socket(ip_socket)
    {
        m_reader.SetObfuscated(i_obfuscated);
        connect(ip_socket, &QTcpSocket::readyRead, this, [this] { OnReadyRead(); });
    }

    // Runs on each readyRead and keeps stepping until the reader needs more bytes, refuses the
    // input or yields a file token. One signal can therefore add several frames, and a frame split
    // over several signals is added by the last of them.
    void OnReadyRead()
    {
        // After the token the bytes belong to the file transfer, so later signals must leave them
        // in the socket. Reading on would take file data for frames.
        if (m_handedOver)
            return;
        qint64 l_available = mp_socket->bytesAvailable();
        for (;;)
        {
            const PeerFrameReader::Step l_step = m_reader.Next(*mp_socket, l_available);
            if (l_step == PeerFrameReader::Step::NeedMore)
                return;
            if (l_step == PeerFrameReader::Step::Refused)
            {
                m_refused = true;
                return;
            }
            if (l_step == PeerFrameReader::Step::FileToken)
            {
                m_tokens << m_reader.FileToken();
                m_handedOver = true;
                return;
            }
            MemStream l_message = m_reader.Message();
            // The QByteArray makes its own copy, so the stored frame stays valid after l_message
            // is gone and the reader moves on to the next one.
            m_frames << QByteArray(l_message.GetReadBuffer(), int(l_message.GetPendingReadLength()));
            // The frame has just been appended, so a size of 1 means this is the first. The switch
            // must happen before the next pass of the loop: init and token may arrive in one
            // signal, and the token 2a000000 would otherwise be read as the start of another
            // frame.
            if (m_frames.size() == 1 && m_firstFrameIsInit)
            {
                PeerInit l_init;
                MemStream l_body = m_reader.Message();
                if (DecodePeerInit(l_body, l_init) == PeerInitResult::Ok &&
                    l_init.m_type == QLatin1String("F"))
                    m_reader.SetAwaitingFileToken(true);
            }
        }
    }

    // Succeeds on i_count frames or more, counted from the start of the connection, not from this
    // call. A test that cares about extra frames has to check m_frames itself.
    bool WaitForFrames(int i_count)
    {
        return ScriptedPeer::SpinUntil([&] { return m_frames.size() >= i_count; }, 5000);
    }
    // Takes the framing from the reader, so both directions of the connection use the same one. A
    // short write counts as failure.
    bool Send(const MemStream& i_message)
    {
        const QByteArray l_frame = BuildPeerFrame(i_message, m_reader.IsObfuscated());
        return mp_socket->write(l_frame) == l_frame.size() && mp_socket->flush();
    }

    QTcpSocket* mp_socket;
    PeerFrameReader m_reader;
    // Has to be set before the peer sends its first frame. While it is false, an init frame is
    // stored like any other and no file token is expected.
    bool m_firstFrameIsInit = false;
    // Each entry begins with the message code. Compressed bodies are kept as they came, so
    // unpacking them is left to the parser under test.
    QList<QByteArray> m_frames;
    QList<quint32> m_tokens;
    bool m_refused = false;
    bool m_handedOver = false;
};

// Gives the parsers a fresh stream positioned at the first byte. Reading moves the position in
// that stream and leaves the stored frame as it was.
MemStream Stream(const QByteArray& i_bytes)
{
    MemStream l_stream;
    l_stream.WriteBuffer(i_bytes.constData(), static_cast<unsigned long>(i_bytes.size()));
    return l_stream;
}

} // namespace

class ScriptedPeerTest : public QObject
{
    Q_OBJECT

public:
    // The client connects to a listening scripted peer; both ends share one framing.
    bool Open(bool i_obfuscated)
    {
        // The peer must be listening before its port is asked for. Failures come back as a bool
        // because a QVERIFY in a helper would only leave the helper, so callers wrap the call in
        // QVERIFY instead.
        mp_peer = std::make_unique<ScriptedPeer>(i_obfuscated);
        if (!mp_peer->Listen())
            return false;
        mp_socket = std::make_unique<QTcpSocket>();
        mp_client = std::make_unique<ClientEnd>(mp_socket.get(), i_obfuscated);
        mp_socket->connectToHost(QHostAddress::LocalHost, mp_peer->Port());
        // Both ends are awaited: the first call covers the client's side of the connection, the
        // second the peer's. After that a test may send from either end.
        return mp_socket->waitForConnected(5000) && mp_peer->WaitForConnection();
    }

private slots:
    void init()
    {
        SetObfuscationKeySource([] { return 0x12345678u; });
    }
    void cleanup()
    {
        // The client goes first because it holds a bare pointer to the socket. Tests that already
        // dropped it are fine, since resetting an empty unique_ptr does nothing.
        mp_client.reset();
        mp_socket.reset();
        mp_peer.reset();
        SetObfuscationKeySource({});
    }

    // The rows are shared: the data slots of indirectInit, fileConnection and oversizedLength call
    // this one, so a row added here runs in all four tests.
    void messaging_data()
    {
        QTest::addColumn<bool>("obfuscated");
        QTest::newRow("plain") << false;
        QTest::newRow("obfuscated") << true;
    }
    void messaging()
    {
        QFETCH(bool, obfuscated);
        QVERIFY(Open(obfuscated));
        QVERIFY(mp_client->Send(BuildDirectInit(QStringLiteral("alice"), QStringLiteral("P"))));
        QVERIFY(mp_client->Send(BuildGetSharedFileList()));
        QVERIFY(mp_client->Send(BuildTransferRequest(3, QStringLiteral("a\\b.mp3"), 99)));
        QVERIFY(mp_peer->WaitForInit());
        // Little-endian throughout: the byte 01, then length 5 and "alice", then length 1 and 50
        // for "P", then a zero of four bytes. The frame's own length is not part of the body.
        QCOMPARE(Spaced(mp_peer->InitBody()), Spaced(Hex("01 05000000 616c696365 01000000 50 00000000")));
        QVERIFY(mp_peer->WaitForMessages(2));
        QCOMPARE(Spaced(mp_peer->Messages().at(0)), Spaced(Hex("04000000")));
        FrameReader l_request(mp_peer->Messages().at(1));
        // 40 is the message code. The 1 after it is written by the builder itself, while 3, the
        // path and 99 are the arguments given above.
        QCOMPARE(l_request.ReadU32(), 40u);
        QCOMPARE(l_request.ReadU32(), 1u);
        QCOMPARE(l_request.ReadU32(), 3u);
        QCOMPARE(l_request.ReadText(), QStringLiteral("a\\b.mp3"));
        QCOMPARE(l_request.ReadI64(), qint64(99));
        // Nothing may follow the size, so a field added by mistake at the end of the request fails
        // here.
        QVERIFY(l_request.AtEnd());

        // The answers: a share list, packed by the scripted peer, and a place in line.
        const QByteArray l_share = MessageBuilder()
                                       .U32(1)
                                       .Str("Music")
                                       .U32(1)
                                       .Bytes(PeerWire::FileRecord({"song.mp3", 4096, "mp3", {{0, 192}}}))
                                       .U32(0)
                                       .Body();
        QVERIFY(mp_peer->SendCompressed(PM_SHARED_FILE_LIST, l_share));
        QVERIFY(mp_peer->SendMessage(PM_UPLOAD_PLACE_IN_LINE, MessageBuilder().Str("a\\b.mp3").U32(4)));
        QVERIFY(mp_client->WaitForFrames(2));

        // The code must be read first, because the parser expects the stream to stand at the body.
        // The list is still packed at this point, so ParseSharedFileList is tested on unpacking as
        // well as on reading the fields.
        MemStream l_list = Stream(mp_client->m_frames.at(0));
        quint32 l_code = 0;
        QVERIFY(ReadMessageCode(l_list, l_code));
        QCOMPARE(l_code, quint32(PM_SHARED_FILE_LIST));
        FileInfoMap l_folders;
        AttributeTranslationTable l_table;
        QVERIFY(ParseSharedFileList(l_list, l_folders, l_table));
        QCOMPARE(l_folders.size(), size_t(1));
        const FileInfo& l_song = *l_folders.at("Music").begin();
        QCOMPARE(l_song.m_name, std::string("song.mp3"));
        QCOMPARE(l_song.m_size, qint64(4096));
        QCOMPARE(l_song.m_attributes.m_attributes, (std::vector<AttributeMap::Attribute>{{0, 192}}));

        MemStream l_place = Stream(mp_client->m_frames.at(1));
        PlaceInLine l_answer;
        QVERIFY(ReadMessageCode(l_place, l_code) && ParseUploadPlaceInLine(l_place, l_answer));
        QCOMPARE(l_answer.m_place, 4u);
    }

    // The scripted peer connects back with the token of a relayed request.
    void indirectInit_data() { messaging_data(); }
    // The roles are turned round: the test listens and the peer connects, so Open and the member
    // objects are not used. The client end is declared after the accepted socket and is therefore
    // destroyed before it.
    void indirectInit()
    {
        QFETCH(bool, obfuscated);
        QTcpServer l_listener;
        QVERIFY(l_listener.listen(QHostAddress::LocalHost, 0));
        ScriptedPeer l_peer(obfuscated);
        l_peer.SetKey(0x0badcafe);
        QVERIFY(l_peer.ConnectTo(l_listener.serverPort()));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_listener.hasPendingConnections(); }, 5000));
        std::unique_ptr<QTcpSocket> lp_accepted(l_listener.nextPendingConnection());
        ClientEnd l_client(lp_accepted.get(), obfuscated);
        l_peer.SetIncoming(ScriptedPeer::Incoming::PeerFrames);
        QVERIFY(l_peer.SendIndirectInit(7));
        QVERIFY(l_client.WaitForFrames(1));
        MemStream l_body = Stream(l_client.m_frames.first());
        PeerInit l_init;
        QCOMPARE(DecodePeerInit(l_body, l_init), PeerInitResult::Ok);
        QVERIFY(!l_init.IsDirect());
        QCOMPARE(l_init.m_token, 7u);
    }

    // A file connection: the token after the init frame is taken raw, and the bytes after it stay in the
    // socket for the transfer; in the other direction the scripted peer records the raw bytes.
    void fileConnection_data() { messaging_data(); }
    void fileConnection()
    {
        QFETCH(bool, obfuscated);
        QVERIFY(Open(obfuscated));
        mp_client->m_firstFrameIsInit = true;
        mp_peer->SetIncoming(ScriptedPeer::Incoming::Raw);
        QVERIFY(mp_peer->SendDirectInit("bob", "F"));
        QVERIFY(mp_peer->SendRaw(Hex("2a000000 0102030405")));
        // Token and data may arrive in separate pieces, so both conditions are awaited before the
        // socket is read.
        QVERIFY(ScriptedPeer::SpinUntil(
            [&] { return mp_client->m_handedOver && mp_socket->bytesAvailable() >= 5; }, 5000));
        QCOMPARE(mp_client->m_tokens, QList<quint32>{42});
        QCOMPARE(Spaced(mp_socket->readAll()), Spaced(Hex("0102030405")));

        QVERIFY(mp_socket->write(Hex("0700000048454c4c4f")) == 9 && mp_socket->flush());
        QVERIFY(mp_peer->WaitForRaw(9));
        QCOMPARE(Spaced(mp_peer->RawBytes()), Spaced(Hex("0700000048454c4c4f")));
    }

    void distributed()
    {
        QVERIFY(Open(false));
        QVERIFY(mp_client->Send(BuildDirectInit(QStringLiteral("alice"), QStringLiteral("D"))));
        // Written straight to the socket, because ClientEnd::Send would wrap it as a peer frame.
        // The peer must change to distributed framing after an init of type "D".
        const QByteArray l_level = BuildDistributedFrame(BuildDistributedLevel(8));
        QVERIFY(mp_socket->write(l_level) == l_level.size() && mp_socket->flush());
        QVERIFY(mp_peer->WaitForDistributed(1));
        QCOMPARE(Spaced(mp_peer->DistributedMessages().first()), Spaced(Hex("04 08000000")));

        // From here on the client reads distributed frames from the socket itself.
        mp_client.reset();
        QVERIFY(mp_peer->SendDistributed(DN_SEARCH_REQUEST,
                                         MessageBuilder().U32(49).Str("carol").U32(11).Str("jazz")));
        QVERIFY(mp_peer->SendDistributed(DN_GROUP_LEADER, MessageBuilder().Str("bob")));
        MemStream l_buffer;
        QList<QByteArray> l_messages;
        QVERIFY(ScriptedPeer::SpinUntil(
            [&]
            {
                // The two frames may arrive together or apart, so each pass takes every whole
                // frame there is before counting. The code in these messages is one byte, not the
                // four of peer messages.
                while (ReadDistributedFrame(*mp_socket, l_buffer) == DistributedFrameStep::Frame)
                    l_messages << QByteArray(l_buffer.GetReadBuffer(), int(l_buffer.GetPendingReadLength()));
                return l_messages.size() == 2;
            },
            5000));
        MemStream l_search = Stream(l_messages.at(0));
        quint8 l_code = 0;
        DistributedSearch l_request;
        QVERIFY(ReadDistributedCode(l_search, l_code) && ParseDistributedSearch(l_search, l_request));
        QCOMPARE(l_code, quint8(DN_SEARCH_REQUEST));
        QCOMPARE(l_request.m_user, QStringLiteral("carol"));
        QCOMPARE(l_request.m_ticket, 11u);
        QCOMPARE(l_request.m_text, QStringLiteral("jazz"));
        MemStream l_leader = Stream(l_messages.at(1));
        QString l_name;
        QVERIFY(ReadDistributedCode(l_leader, l_code) && ParseDistributedGroupLeader(l_leader, l_name));
        QCOMPARE(l_name, QStringLiteral("bob"));
    }

    void oversizedLength_data() { messaging_data(); }
    void oversizedLength()
    {
        QFETCH(bool, obfuscated);
        QVERIFY(Open(obfuscated));
        QVERIFY(mp_peer->SendOversizedLength());
        QVERIFY(ScriptedPeer::SpinUntil([&] { return mp_client->m_refused; }, 5000));
        QVERIFY(mp_client->m_frames.isEmpty());
    }

    // A cut frame is never handed on; its rest completes it.
    void cutFrame()
    {
        QVERIFY(Open(true));
        QVERIFY(mp_peer->SendCutFrame(PM_UPLOAD_FAILED, MessageBuilder().Str("a\\b.mp3"), 10));
        // The condition is never true, so this always waits the full 200 ms and its result is
        // ignored. It gives the client time to see the first ten bytes; without it the empty list
        // below would prove nothing.
        ScriptedPeer::SpinUntil([] { return false; }, 200);
        QVERIFY(mp_client->m_frames.isEmpty());
        QVERIFY(!mp_client->m_refused);
        // Builds the same frame again and sends it from byte 10 on. Message and key must match
        // those of the first piece, or the joined bytes would not decode.
        QVERIFY(mp_peer->SendRaw(
            PeerWire::ObfuscatedFrame(
                PeerWire::Message(PM_UPLOAD_FAILED, MessageBuilder().Str("a\\b.mp3").Body()), 0x12345678)
                .mid(10)));
        QVERIFY(mp_client->WaitForFrames(1));
        MemStream l_message = Stream(mp_client->m_frames.first());
        quint32 l_code = 0;
        std::string l_file;
        QVERIFY(ReadMessageCode(l_message, l_code) && ParsePathFile(l_message, l_file));
        QCOMPARE(l_file, std::string("a\\b.mp3"));
    }

    // The frame itself is complete, so the reader hands it on and the code can be read. It is the
    // parser that must notice that a field runs past the end.
    void truncatedField()
    {
        QVERIFY(Open(false));
        QVERIFY(mp_peer->SendTruncatedField(PM_TRANSFER_REQUEST,
                                            MessageBuilder().U32(1).U32(3).Str("f").I64(5), 3));
        QVERIFY(mp_client->WaitForFrames(1));
        MemStream l_message = Stream(mp_client->m_frames.first());
        quint32 l_code = 0;
        TransferRequest l_request;
        QVERIFY(ReadMessageCode(l_message, l_code));
        QVERIFY(!ParseTransferRequest(l_message, l_request));
    }

    // The reader passes the frame on still packed. The limit is applied when ParseSearchReply
    // unpacks the ten million bytes, and it must fail there.
    void zlibBomb()
    {
        QVERIFY(Open(false));
        QVERIFY(mp_peer->SendZlibBomb(PM_FILE_SEARCH_RESULT, 10 * 1000 * 1000));
        QVERIFY(mp_client->WaitForFrames(1));
        MemStream l_message = Stream(mp_client->m_frames.first());
        mp_client->m_frames.clear();
        quint32 l_code = 0;
        SearchReply l_reply;
        QVERIFY(ReadMessageCode(l_message, l_code));
        QVERIFY(!ParseSearchReply(l_message, l_reply));
    }

    void negativeDistributedLength()
    {
        QVERIFY(Open(false));
        // Without this the client's own slot would take the bytes first and read them as peer
        // frames.
        mp_client.reset();
        QVERIFY(mp_peer->SendNegativeDistributedLength());
        MemStream l_buffer;
        QVERIFY(ScriptedPeer::SpinUntil(
            [&] { return ReadDistributedFrame(*mp_socket, l_buffer) == DistributedFrameStep::Refused; },
            5000));
    }

private:
    // Declared in order of dependence. Members are destroyed in reverse, so the client goes before
    // the socket it points to, as in cleanup.
    std::unique_ptr<ScriptedPeer> mp_peer;
    std::unique_ptr<QTcpSocket> mp_socket;
    std::unique_ptr<ClientEnd> mp_client;
};

QUORVANE_TEST_MAIN(ScriptedPeerTest)
#include "tst_scripted_peer.moc"
