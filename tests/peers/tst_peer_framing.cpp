// Peer frames: the plain and obfuscated layouts against hand-computed bytes and the scripted peer's own
// encoder, the key source, the frame reader's behaviour at header, body and token boundaries, and what a
// socket read to its end still holds.
#include "PeerWire.h"
#include "ProcessFigures.h"
#include "TestMain.h"
#include "WireHex.h"
#include "peers/PeerFrameReader.h"
#include "peers/PeerFraming.h"
#include "store/MemStream.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#if defined(SANITIZED_ALLOCATOR)
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

#include <memory>
#include <vector>

namespace
{

// Heap bytes in use: the sanitizers' own count where they replace the allocator.
qint64 HeapBytesInUse()
{
#if defined(SANITIZED_ALLOCATOR)
    // Bytes the program has allocated and not yet freed; freed memory held by the allocator is not
    // meant to count, so a drop between two calls means blocks were really freed.
    return static_cast<qint64>(__sanitizer_get_current_allocated_bytes());
#else
    // uordblks covers blocks in use inside the arenas and hblkhd the blocks mapped directly from
    // the system. A large allocation may land in either, so only their sum follows all of them.
    const struct mallinfo2 l_info = mallinfo2();
    return static_cast<qint64>(l_info.uordblks + l_info.hblkhd);
#endif
}

// One step of the reader as the tests record it. The body is filled only for a Frame step and the
// token only for a FileToken step; otherwise they stay empty and 0.
struct Event
{
    PeerFrameReader::Step step;
    QByteArray body;
    quint32 token = 0;
};

// One read signal as the messenger handles it: the byte count taken once, then every step until the reader
// needs more; the handler's answer to a frame is modelled by `i_onFrame`.
QList<Event> Drain(PeerFrameReader& io_reader, QIODevice& io_device,
                   const std::function<void(PeerFrameReader&, const QByteArray&)>& i_onFrame = {})
{
    QList<Event> l_events;
    // Not refreshed inside the loop: bytes that arrive later belong to the next call.
    qint64 l_available = io_device.bytesAvailable();
    for (;;)
    {
        const PeerFrameReader::Step l_step = io_reader.Next(io_device, l_available);
        if (l_step == PeerFrameReader::Step::NeedMore)
            break;
        Event l_event{l_step, QByteArray(), 0};
        if (l_step == PeerFrameReader::Step::Frame)
        {
            MemStream l_message = io_reader.Message();
            // A deep copy, since the reader reuses its body buffer for the next frame and several
            // events may be collected before a test looks at them.
            l_event.body =
                QByteArray(l_message.GetReadBuffer(), static_cast<int>(l_message.GetPendingReadLength()));
            // Must run before the next Next(): a handler that switches the reader to the file
            // token changes how the very next bytes are taken.
            if (i_onFrame)
                i_onFrame(io_reader, l_event.body);
        }
        if (l_step == PeerFrameReader::Step::FileToken)
            l_event.token = io_reader.FileToken();
        l_events.append(l_event);
        // A token or a refusal ends the pass, so whatever follows a token is left unread in the
        // device. Only frames let the loop go on.
        if (l_step != PeerFrameReader::Step::Frame)
            break;
    }
    return l_events;
}

// Joins the bodies as hex, each closed by '|', so frame boundaries show in the comparison:
// 04000000 then an empty body gives "04000000||". The kind of step is not recorded, so a token or
// a refusal also leaves a bare '|'.
QByteArray Bodies(const QList<Event>& i_events)
{
    QByteArray l_all;
    for (const Event& l_event : i_events)
        l_all += l_event.body.toHex() + '|';
    return l_all;
}

// Byte i is (7i + 3) mod 256, so the run starts 03 0a 11. As 7 is odd, values repeat only after
// 256 bytes, and a lost, doubled or shifted byte changes the comparison. The array starts
// uninitialized, so the loop has to write every position.
QByteArray Pattern(int i_length)
{
    QByteArray l_bytes(i_length, Qt::Uninitialized);
    for (int l_i = 0; l_i < i_length; ++l_i)
        l_bytes[l_i] = static_cast<char>((l_i * 7 + 3) & 0xFF);
    return l_bytes;
}

} // namespace

// Qt Test runs each private slot as a test, once for each row of the slot with the same name plus
// _data. Tests build their own reader and device; the key source is the state that would outlive a
// test.
class PeerFramingTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test row. Without it the fixed key installed by goldenFrames
    // would still be in force in keyDraws, which needs keys that differ.
    void cleanup() { SetObfuscationKeySource({}); }

    void goldenFrames_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("obfuscated");
        QTest::addColumn<quint32>("key");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("code 4, plain") << Hex("04000000") << false << 0u << Hex("04000000 04000000");
        // The key goes first, low byte first. It is rotated left by one bit for each four bytes
        // that follow: 0x2468acf0 turns the length 04000000 into f4ac6824, and 0x48d159e0 turns
        // the body 04000000 into e459d148.
        QTest::newRow("code 4, key 0x12345678")
            << Hex("04000000") << true << 0x12345678u << Hex("78563412 f4ac6824 e459d148");
        // Six bytes: K2 for the first four, the first two bytes of K3 (0x91a2b3c0) for the rest.
        QTest::newRow("six bytes, key 0x12345678")
            << Hex("04000000 0102") << true << 0x12345678u << Hex("78563412 f6ac6824 e459d148 c1b1");
        QTest::newRow("empty body, plain") << QByteArray() << false << 0u << Hex("00000000");
        // The top bit of this key is set, which tells a rotation from a shift: 0x80000001 rotated
        // left by one is 0x00000003, while a shift would give 0x00000002. The length is 0, so the
        // rotated key itself shows on the wire.
        QTest::newRow("empty body, key 0x80000001")
            << QByteArray() << true << 0x80000001u << Hex("01000080 03000000");
    }
    void goldenFrames()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, obfuscated);
        QFETCH(quint32, key);
        QFETCH(QByteArray, expected);
        // The key is captured by value, so the installed source does not depend on this function's
        // locals.
        SetObfuscationKeySource([key] { return key; });
        QCOMPARE(Spaced(BuildPeerFrame(body.constData(), size_t(body.size()), obfuscated)), Spaced(expected));
        // The second encoder is given the key directly and is held to the same hand-computed
        // bytes, so the two cannot pass merely by agreeing with each other.
        const QByteArray l_independent =
            obfuscated ? PeerWire::ObfuscatedFrame(body, key) : PeerWire::PlainFrame(body);
        QCOMPARE(Spaced(l_independent), Spaced(expected));
    }

    void keyDraws()
    {
        // Only the low byte of the last three draws counts, and r1 is cut to 32 bits after its shift.
        QCOMPARE(CombineKeyDraws(0x112u, 0x1FFu, 0x280u, 0x3ABu), 0x12FF80ABu);
        // The generator's keys differ from frame to frame.
        QSet<quint32> l_keys;
        // One differing key among eight is enough, so a chance repeat cannot fail the test.
        for (int l_i = 0; l_i < 8; ++l_i)
            l_keys.insert(DrawObfuscationKey());
        QVERIFY(l_keys.size() > 1);
    }

    void messageIsSentWhole()
    {
        MemStream l_message;
        l_message.Write(quint32(4));
        l_message.Write(quint32(9));
        quint32 l_code = 0;
        // Moves the read position past the first four bytes. The frame must still carry all eight,
        // hence the length 08000000 and not 04000000.
        QVERIFY(l_message.Read(l_code));
        QCOMPARE(Spaced(BuildPeerFrame(l_message, false)), Spaced(Hex("08000000 04000000 09000000")));
    }

    void roundTrip_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("obfuscated");
        QTest::addColumn<int>("piece");
        // Lengths on both sides of the four-byte key step and of the 128-byte key period, the
        // empty body, and one long body.
        for (int l_length : {0, 1, 3, 4, 5, 7, 8, 9, 127, 128, 129, 256, 257, 300000})
        {
            // A piece of 0 means the whole frame is delivered at once.
            QTest::addRow("%d bytes plain", l_length) << l_length << false << 0;
            QTest::addRow("%d bytes obfuscated", l_length) << l_length << true << 0;
        }
        // The key's period is 128 bytes: pieces that never line up with it.
        QTest::newRow("1000 bytes obfuscated in 7-byte pieces") << 1000 << true << 7;
        // 4099 is 32 periods and 3 bytes, so each further piece starts 3 bytes later in the key's
        // period, and no piece but the first starts where a key step does.
        QTest::newRow("70000 bytes obfuscated in 4099-byte pieces") << 70000 << true << 4099;
    }
    void roundTrip()
    {
        QFETCH(int, length);
        QFETCH(bool, obfuscated);
        QFETCH(int, piece);
        const QByteArray l_body = Pattern(length);
        const QByteArray l_frame = BuildPeerFrame(l_body.constData(), size_t(length), obfuscated);
        // The scripted peer must read the client's frame the same way.
        PeerWire::FrameCutter l_cutter(obfuscated);
        const QList<QByteArray> l_cut = l_cutter.Append(l_frame);
        QCOMPARE(l_cut.size(), 1);
        QVERIFY(l_cut.first() == l_body);

        GrowingDevice l_device;
        PeerFrameReader l_reader;
        l_reader.SetObfuscated(obfuscated);
        QList<Event> l_events;
        // Even an empty body has a header, so the step is never 0 and the loop below advances.
        const int l_step = piece > 0 ? piece : l_frame.size();
        for (int l_offset = 0; l_offset < l_frame.size(); l_offset += l_step)
        {
            l_device.Add(l_frame.mid(l_offset, l_step));
            l_events += Drain(l_reader, l_device);
        }
        // Counted over all the pieces: the frame comes out once, and no earlier piece may yield a
        // step of its own.
        QCOMPARE(l_events.size(), 1);
        QVERIFY(l_events.first().step == PeerFrameReader::Step::Frame);
        QVERIFY(l_events.first().body == l_body);
        QCOMPARE(l_device.bytesAvailable(), 0);
    }

    void partialHeaderConsumesNothing_data()
    {
        QTest::addColumn<bool>("obfuscated");
        QTest::newRow("three bytes of a plain header") << false;
        QTest::newRow("seven bytes of an obfuscated header") << true;
    }
    void partialHeaderConsumesNothing()
    {
        QFETCH(bool, obfuscated);
        const QByteArray l_frame = obfuscated ? PeerWire::ObfuscatedFrame(Hex("04000000"), 0x0badf00d)
                                              : PeerWire::PlainFrame(Hex("04000000"));
        const int l_short = obfuscated ? 7 : 3;
        GrowingDevice l_device;
        PeerFrameReader l_reader;
        l_reader.SetObfuscated(obfuscated);
        l_device.Add(l_frame.left(l_short));
        QVERIFY(Drain(l_reader, l_device).isEmpty());
        // The short header must stay in the device, so the next signal sees it again from its
        // first byte.
        QCOMPARE(l_device.bytesAvailable(), qint64(l_short));
        l_device.Add(l_frame.mid(l_short));
        QCOMPARE(Bodies(Drain(l_reader, l_device)), QByteArray("04000000|"));
    }

    void everyWholeFrameInOneRead_data()
    {
        QTest::addColumn<bool>("obfuscated");
        QTest::newRow("plain") << false;
        QTest::newRow("obfuscated") << true;
    }
    void everyWholeFrameInOneRead()
    {
        QFETCH(bool, obfuscated);
        auto l_frame = [obfuscated](const QByteArray& i_body)
        { return obfuscated ? PeerWire::ObfuscatedFrame(i_body, 0xcafe1234) : PeerWire::PlainFrame(i_body); };
        const QByteArray l_third = l_frame(Hex("33000000 aabbccdd ee"));
        GrowingDevice l_device;
        l_device.Add(l_frame(Hex("04000000")) + l_frame(Hex("05000000 0102")) + l_third.left(6));
        PeerFrameReader l_reader;
        l_reader.SetObfuscated(obfuscated);
        QCOMPARE(Bodies(Drain(l_reader, l_device)), QByteArray("04000000|050000000102|"));
        l_device.Add(l_third.mid(6, 4));
        QVERIFY(Drain(l_reader, l_device).isEmpty());
        l_device.Add(l_third.mid(10));
        QCOMPARE(Bodies(Drain(l_reader, l_device)), QByteArray("33000000aabbccddee|"));
    }

    // An empty frame is whole with its header; it must not wait for the peer's next bytes.
    void emptyFrameIsHandledAtOnce_data()
    {
        QTest::addColumn<bool>("obfuscated");
        QTest::newRow("plain") << false;
        QTest::newRow("obfuscated") << true;
    }
    void emptyFrameIsHandledAtOnce()
    {
        QFETCH(bool, obfuscated);
        GrowingDevice l_device;
        l_device.Add(obfuscated ? PeerWire::ObfuscatedFrame(QByteArray(), 77)
                                : PeerWire::PlainFrame(QByteArray()));
        PeerFrameReader l_reader;
        l_reader.SetObfuscated(obfuscated);
        // The only pass over the device. Nothing is added afterwards, so a reader that waited for
        // body bytes would leave the list empty.
        const QList<Event> l_events = Drain(l_reader, l_device);
        QCOMPARE(l_events.size(), 1);
        QVERIFY(l_events.first().step == PeerFrameReader::Step::Frame);
        QVERIFY(l_events.first().body.isEmpty());
    }

    // The init frame of a file connection and its raw token in one read: the token is taken in the same
    // call, never deobfuscated, and the bytes after it stay for the new owner.
    void fileTokenAfterInit_data()
    {
        QTest::addColumn<bool>("obfuscated");
        QTest::newRow("plain") << false;
        QTest::newRow("obfuscated") << true;
    }
    void fileTokenAfterInit()
    {
        QFETCH(bool, obfuscated);
        const QByteArray l_init = PeerWire::DirectInit("alice", "F");
        GrowingDevice l_device;
        l_device.Add(
            (obfuscated ? PeerWire::ObfuscatedFrame(l_init, 0x11223344) : PeerWire::PlainFrame(l_init)) +
            Hex("2a000000") + Hex("deadbeef"));
        PeerFrameReader l_reader;
        l_reader.SetObfuscated(obfuscated);
        const QList<Event> l_events = Drain(l_reader, l_device,
                                            [](PeerFrameReader& io_reader, const QByteArray&)
                                            {
                                                // Set while the init frame is being handled, so the
                                                // reader takes the next four bytes as a token and
                                                // not as the start of another header.
                                                io_reader.SetAwaitingFileToken(true);
                                                io_reader.SetUser(QStringLiteral("alice"));
                                            });
        QCOMPARE(l_events.size(), 2);
        QVERIFY(l_events.at(0).body == l_init);
        QVERIFY(l_events.at(1).step == PeerFrameReader::Step::FileToken);
        QCOMPARE(l_events.at(1).token, 42u);
        QCOMPARE(Spaced(l_device.Unread()), Spaced(Hex("deadbeef")));
    }

    void tokenWaitsForFourBytes()
    {
        GrowingDevice l_device;
        l_device.Add(Hex("010203"));
        PeerFrameReader l_reader;
        // Awaiting a token from the start, with no init frame before it, so the first bytes are
        // the token itself.
        l_reader.SetAwaitingFileToken(true);
        QVERIFY(Drain(l_reader, l_device).isEmpty());
        l_device.Add(Hex("04"));
        const QList<Event> l_events = Drain(l_reader, l_device);
        QCOMPARE(l_events.size(), 1);
        // The bytes 01 02 03 04 arrive in two parts and are read low byte first.
        QCOMPARE(l_events.first().token, 0x04030201u);
    }

    // A refused header is final: later bytes are never taken as a frame.
    void refusalIsFinal()
    {
        GrowingDevice l_device;
        // Read low byte first this length is 0x00a00001, or 10,485,761: one byte more than 10 MiB.
        l_device.Add(Hex("0100a000"));
        PeerFrameReader l_reader;
        const QList<Event> l_events = Drain(l_reader, l_device);
        QCOMPARE(l_events.size(), 1);
        QVERIFY(l_events.first().step == PeerFrameReader::Step::Refused);
        l_device.Add(PeerWire::PlainFrame(Hex("04000000")));
        qint64 l_available = l_device.bytesAvailable();
        // The eight bytes now waiting are a well-formed frame, so this refusal comes from what the
        // reader remembers and not from the new bytes.
        QVERIFY(l_reader.Next(l_device, l_available) == PeerFrameReader::Step::Refused);
    }

    void activityDuringLongBody_data()
    {
        QTest::addColumn<int>("piece");
        QTest::addColumn<int>("marks");
        // The body comes in 30 pieces but must raise only two marks: activity is reported now and
        // then during a long body, not at each read.
        QTest::newRow("10,000-byte pieces") << 10000 << 2;
        QTest::newRow("one piece") << 300000 << 1;
    }
    void activityDuringLongBody()
    {
        QFETCH(int, piece);
        QFETCH(int, marks);
        const QByteArray l_frame = PeerWire::PlainFrame(Pattern(300000));
        GrowingDevice l_device;
        PeerFrameReader l_reader;
        l_device.Add(l_frame.left(4));
        // Takes the header alone, so the loop starts at offset 4 and its pieces are purely body
        // bytes.
        Drain(l_reader, l_device);
        int l_marks = 0;
        int l_frames = 0;
        for (int l_offset = 4; l_offset < l_frame.size(); l_offset += piece)
        {
            l_device.Add(l_frame.mid(l_offset, piece));
            l_frames += Drain(l_reader, l_device).size();
            // Asked after each piece, so the sum counts the pieces that raised a mark. A mark that
            // stayed set once taken would be counted again at the following pieces.
            l_marks += l_reader.TakeActivityMark() ? 1 : 0;
        }
        QCOMPARE(l_frames, 1);
        QCOMPARE(l_marks, marks);
    }

    // The body buffer grows to the largest frame and is reused for smaller ones.
    void bufferGrowsToLargestFrame()
    {
        GrowingDevice l_device;
        PeerFrameReader l_reader;
        l_device.Add(PeerWire::PlainFrame(Pattern(5000)) + PeerWire::PlainFrame(Pattern(100)) +
                     PeerWire::PlainFrame(Pattern(3000)));
        QCOMPARE(Drain(l_reader, l_device).size(), 3);
        // Exactly the largest body: not the 8,100 bytes of all three together, and not cut back to
        // the 3,000 of the last.
        QCOMPARE(l_reader.BufferCapacity(), size_t(5000));
    }

    // A stranger's connection that sent its few bytes and stays open must not keep the block its socket read
    // them into: a flood of such connections would hold one for each.
    void drainedSocketsKeepNoReadBlock_data()
    {
        QTest::addColumn<bool>("obfuscated");
        QTest::newRow("plain") << false;
        QTest::newRow("obfuscated") << true;
    }
    void drainedSocketsKeepNoReadBlock()
    {
        QFETCH(bool, obfuscated);
        constexpr int c_connections = 64;
        QTcpServer l_server;
        // Port 0 lets the system pick a free port, which the clients then ask the server for.
        QVERIFY(l_server.listen(QHostAddress::LocalHost, 0));
        const QByteArray l_body = Pattern(60);
        const QByteArray l_frame =
            obfuscated ? PeerWire::ObfuscatedFrame(l_body, 0x5eed0001) : PeerWire::PlainFrame(l_body);
        // Holds the client ends open to the end of the test, so the accepted sockets are measured
        // while still connected.
        std::vector<std::unique_ptr<QTcpSocket>> l_peers;
        // nextPendingConnection returns a child of the server. This vector is declared after the
        // server and so is destroyed first; each socket then leaves its parent before the server
        // deletes its remaining children.
        std::vector<std::unique_ptr<QTcpSocket>> l_accepted;
        for (int l_i = 0; l_i < c_connections; ++l_i)
        {
            auto lp_peer = std::make_unique<QTcpSocket>();
            lp_peer->connectToHost(QHostAddress::LocalHost, l_server.serverPort());
            QVERIFY(lp_peer->waitForConnected(5000));
            lp_peer->write(l_frame);
            QVERIFY(lp_peer->waitForBytesWritten(5000));
            // The connection may already be queued, and then there is nothing to wait for.
            QVERIFY(l_server.hasPendingConnections() || l_server.waitForNewConnection(5000));
            l_accepted.emplace_back(l_server.nextPendingConnection());
            QTcpSocket& l_socket = *l_accepted.back();
            // TCP may deliver the frame in parts. Waiting until all of it is in the socket's own
            // buffer makes sure the read block exists before the heap is first counted.
            while (l_socket.bytesAvailable() < l_frame.size())
                QVERIFY(l_socket.waitForReadyRead(5000));
            l_peers.push_back(std::move(lp_peer));
        }
        std::vector<PeerFrameReader> l_readers(c_connections);
        for (PeerFrameReader& l_reader : l_readers)
            l_reader.SetObfuscated(obfuscated);
        // The readers' buffers are sized before the count starts: only the sockets' blocks are weighed.
        for (PeerFrameReader& l_reader : l_readers)
        {
            GrowingDevice l_warm;
            l_warm.Add(l_frame);
            QCOMPARE(Drain(l_reader, l_warm).size(), 1);
        }
        const qint64 l_before = HeapBytesInUse();
        for (int l_i = 0; l_i < c_connections; ++l_i)
        {
            // The event list dies at the end of each round, so its copies of the bodies do not
            // weigh on the second count.
            const QList<Event> l_events = Drain(l_readers[size_t(l_i)], *l_accepted[size_t(l_i)]);
            QCOMPARE(l_events.size(), 1);
            QVERIFY(l_events.first().body == l_body);
            // The block can go only once the socket has been read to its end.
            QCOMPARE(l_accepted[size_t(l_i)]->bytesAvailable(), 0);
        }
        // Positive when memory was freed. All 64 blocks come to 1,048,576 bytes; the check asks
        // for half, 524,288, which leaves room for small allocations made meanwhile.
        const qint64 l_released = l_before - HeapBytesInUse();
        // Each socket read its bytes into a block of 16 KiB; kept, the count would not fall at all.
        QVERIFY2(l_released >= qint64(c_connections) * 8 * 1024,
                 qPrintable(QStringLiteral("%1 bytes released by %2 drained sockets")
                                .arg(l_released)
                                .arg(c_connections)));
    }
};

// The class is defined in this source file, so its generated moc code has to be included here,
// after the definition.
QUORVANE_TEST_MAIN(PeerFramingTest)
#include "tst_peer_framing.moc"
