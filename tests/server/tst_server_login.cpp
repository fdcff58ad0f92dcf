// The session's connection, login, framing, keep-alive and reconnection against a scripted server.
#include "ServerFixture.h"
#include "TestMain.h"
#include "store/GeneralFunctions.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>

// Keeps the lines logged while it is installed.
class CapturingSink : public LogSink
{
public:
    // SetLogSink hands back the sink it replaces, and the destructor installs that one again. Two
    // of these must therefore be destroyed in reverse order of creation, which local variables do
    // by themselves.
    CapturingSink() { mp_previous = SetLogSink(this); }
    ~CapturingSink() override { SetLogSink(mp_previous); }
    void Log(const QString& i_category, int i_level, const QString& i_message, const ItemPtr&) override
    {
        // The message is substituted last, so a percent sign inside it can't be taken for one of
        // the placeholders. A "server" line of level 1 reads "server/1/text".
        m_lines << QStringLiteral("%1/%2/%3").arg(i_category).arg(i_level).arg(i_message);
    }

    QStringList m_lines;

private:
    LogSink* mp_previous = nullptr;
};

class TestServerLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareServerSchemaOnce(); }
    // Qt Test calls this before each test function and again before each data row, so settings
    // stored by one row don't reach the next.
    void init() { ResetServerStore(); }

    void digestFollowsRfc1321_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("digest");
        // The RFC's test suite, split between user name and password: nothing comes between the two.
        QTest::newRow("empty") << ""
                               << ""
                               << "d41d8cd98f00b204e9800998ecf8427e";
        QTest::newRow("a") << "a"
                           << ""
                           << "0cc175b9c0f1b6a831c399e269772661";
        // The split falls inside the text on purpose: "ab" and "c" must hash as "abc". A separator
        // or a swapped order would change the digest.
        QTest::newRow("abc") << "ab"
                             << "c"
                             << "900150983cd24fb0d6963f7d28e17f72";
        QTest::newRow("message digest") << "message "
                                        << "digest"
                                        << "f96b697d7cb7938d525a2f31aaf161d0";
        QTest::newRow("alphabet") << "abcdefghijklm"
                                  << "nopqrstuvwxyz"
                                  << "c3fcd3d76192e4007dfb496cca67e13b";
        QTest::newRow("alphanumeric") << "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                      << "abcdefghijklmnopqrstuvwxyz0123456789"
                                      << "d174ab98d277d9f5a5611c2c9f419d9f";
        QTest::newRow("digits") << "1234567890123456789012345678901234567890"
                                << "1234567890123456789012345678901234567890"
                                << "57edf4a22be3c955ac49da2e2107b67a";
        // UTF-8, not Latin-1: "é" is the two bytes C3 A9.
        QTest::newRow("utf-8") << QString::fromUtf8("\xC3\xA9") << ""
                               << QString::fromLatin1(
                                      QCryptographicHash::hash("\xC3\xA9", QCryptographicHash::Md5).toHex());
    }
    void digestFollowsRfc1321()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, digest);
        QCOMPARE(Server::LoginDigest(user, password), digest);
    }

    void loginFrameByteForByte()
    {
        Session l_session;
        // With no reply coming, the session stays in the state that the last check reads, instead
        // of moving on to logged in or failed.
        l_session.Scripted().SetLoginReply(ScriptedServer::LoginReply::Silent);
        SetSetting("username", "alice");
        SetSetting("password", "secret");
        l_session.Client().Connect();
        QVERIFY(l_session.Scripted().WaitForFrame(1));
        // The digest made here independently of the session's own code.
        const QString l_digest =
            QString::fromLatin1(QCryptographicHash::hash("alicesecret", QCryptographicHash::Md5).toHex());
        // The order on the wire is user name, password, 157, digest of both, 100, all in a frame
        // with code 1. The digest travels in addition to the plain password, not in place of it.
        const QByteArray l_expected =
            MessageBuilder().Str("alice").Str("secret").U32(157).Str(l_digest).U32(100).Frame(1);
        // Compared as hex so that a mismatch prints readable bytes.
        QCOMPARE(l_session.Scripted().Frames(1).first().Bytes().toHex(), l_expected.toHex());
        QCOMPARE(l_session.Client().State(), 1);
    }

    void defaultAccountWhenAKeyIsMissing()
    {
        Session l_session;
        l_session.Scripted().SetLoginReply(ScriptedServer::LoginReply::Silent);
        // Only one half of the account is stored. The next line makes sure the password item is
        // truly absent, not merely empty, since that absence is what the test is about.
        SetSetting("username", "bob");
        QVERIFY(d.GetType("global")->HasItem(Value("password")).IsNull());
        l_session.Client().Connect();
        QVERIFY(l_session.Scripted().WaitForFrame(1));
        FrameReader l_reader(l_session.Scripted().Frames(1).first().body);
        // The pair is replaced as a whole: "bob" is dropped too, because a stored name without its
        // password is no usable account.
        QCOMPARE(l_reader.ReadText(), QStringLiteral("QuorvaneQT"));
        QCOMPARE(l_reader.ReadText(), QStringLiteral("TidemarkLanternKey"));
        QCOMPARE(l_reader.ReadU32(), 157u);
        QCOMPARE(l_reader.ReadText(), Server::LoginDigest("QuorvaneQT", "TidemarkLanternKey"));
        QCOMPARE(l_reader.ReadU32(), 100u);
        // Nothing may follow the last number; an extra field would leave bytes in the reader.
        QVERIFY(l_reader.AtEnd());
        // The replacement is also written back to the settings, so the stored account matches the
        // one that was sent.
        QCOMPARE(Setting("username"), QStringLiteral("QuorvaneQT"));
        QCOMPARE(Setting("password"), QStringLiteral("TidemarkLanternKey"));
    }

    void connectNeedsAStoredUserName()
    {
        Session l_session;
        QSignalSpy l_connecting(&l_session.Client(), &Server::Connecting);
        l_session.Client().Connect();
        // Checked without spinning the event loop, which works because Connecting is emitted
        // inside Connect(), as the count of 1 further down shows.
        QCOMPARE(l_connecting.count(), 0);
        QCOMPARE(l_session.Client().State(), 0);

        // An empty text is a value.
        CapturingSink l_log;
        SetSetting("username", "");
        l_session.Scripted().SetLoginReply(ScriptedServer::LoginReply::Silent);
        l_session.Client().Connect();
        // The second call finds an attempt under way in state 1 and must do nothing: one signal,
        // one log line and one connection for the two calls.
        l_session.Client().Connect();
        QCOMPARE(l_connecting.count(), 1);
        QCOMPARE(l_session.Client().State(), 1);
        // The whole list is compared, so a repeated line, or any other line logged since the sink
        // was installed, fails the test.
        QCOMPARE(l_log.m_lines, QStringList{QStringLiteral("server/1/Attempting connection on port %1")
                                                .arg(l_session.Scripted().Port())});
        QVERIFY(l_session.Scripted().WaitForFrame(1));
        // Gives a wrongly opened second connection time to reach the server before the connections
        // are counted.
        ScriptedServer::Spin(50);
        QCOMPARE(l_session.Scripted().ConnectionCount(), 1);
    }

    void acceptedLoginAndKeepAliveOnlyWhileLoggedIn()
    {
        Session l_session;
        l_session.Scripted().SetLoginReply(ScriptedServer::LoginReply::Silent);
        QSignalSpy l_connected(&l_session.Client(), &Server::Connected);
        SetSetting("username", "alice");
        l_session.Client().Connect();
        QVERIFY(l_session.Scripted().WaitForFrame(1));
        // Login sent, no reply yet: not logged in, no keep-alive.
        timerManager->Fire5Minutes();
        // The tick just fired must have sent nothing. That is proved further down, where the count
        // of code 32 frames is 1 after the tick that follows the login.
        QVERIFY(!l_session.Client().IsConnected());

        l_session.Scripted().SendRaw(ServerMessages::LoginAccepted());
        QVERIFY(ScriptedServer::SpinUntil([&] { return l_session.Client().IsConnected(); }, 5000));
        QCOMPARE(l_connected.count(), 1);
        timerManager->Fire5Minutes();
        QVERIFY(l_session.Scripted().WaitForFrame(32));
        // Both numbers are little-endian: length 4, which counts the code but not the length field
        // itself, then code 0x20, which is 32. The message has no body.
        QCOMPARE(l_session.Scripted().Frames(32).first().Bytes(), QByteArray::fromHex("0400000020000000"));
        QCOMPARE(l_session.Scripted().FrameCount(32), 1);

        // A second login reply while logged in is ignored.
        QVERIFY(l_session.Deliver(ServerMessages::LoginRefused("INVALIDPASS")));
        // A refusal would end an attempt that is still waiting for its reply; here the state and
        // the count of Connected must stay as they were.
        QVERIFY(l_session.Client().IsConnected());
        QCOMPARE(l_connected.count(), 1);

        l_session.Client().Disconnect();
        timerManager->Fire5Minutes();
        l_session.Client().SendCantConnectToPeer(c_sentinelToken, "after");
        // A missing frame can only be checked after it has had time to arrive. Both the tick and
        // the peer message were issued after Disconnect(), so neither may reach the server.
        ScriptedServer::Spin(100);
        QCOMPARE(l_session.Scripted().FrameCount(32), 1);
        QCOMPARE(l_session.Scripted().FrameCount(1001), 0);
    }

    void dropThenReconnectOnTheHalfMinuteTick()
    {
        Session l_session;
        l_session.Scripted().SetLoginReply(ScriptedServer::LoginReply::AcceptThenClose);
        QSignalSpy l_disconnected(&l_session.Client(), &Server::Disconnected);
        QSignalSpy l_connecting(&l_session.Client(), &Server::Connecting);
        QSignalSpy l_failed(&l_session.Client(), &Server::ConnectionFailed);
        const ItemPtr l_carol = d.GetType("user")->GetItem(Value("carol"));
        // Marks the user as online, so that the check after the drop can show that the session
        // clears the marker when the connection is lost.
        l_carol.NewItem("is_online");
        SetSetting("username", "alice");
        l_session.Client().Connect();
        QVERIFY(ScriptedServer::SpinUntil([&] { return l_disconnected.count() == 1; }, 5000));
        QCOMPARE(l_session.Client().State(), 0);
        QVERIFY(l_session.Client().IsAbruptlyDisconnected());
        QVERIFY(!l_carol.IsConnected("is_online"));
        // A drop after an accepted login is reported through Disconnected alone; ConnectionFailed
        // is kept for attempts that never got that far.
        QCOMPARE(l_failed.count(), 0);

        // Nothing listens: the attempt fails, and is made again on the next tick.
        l_session.Scripted().StopListening();
        timerManager->Fire30Seconds();
        // One Connecting came from Connect() and one from the tick, which starts its attempt
        // before Fire30Seconds() returns.
        QCOMPARE(l_connecting.count(), 2);
        QVERIFY(ScriptedServer::SpinUntil([&] { return l_failed.count() == 1; }, 5000));
        QCOMPARE(l_failed.first().first().toString(), QStringLiteral("socket error"));
        QCOMPARE(l_session.Client().State(), 0);

        // Set before listening again; with the earlier reply the server would accept and close
        // once more.
        l_session.Scripted().SetLoginReply(ScriptedServer::LoginReply::Accept);
        QVERIFY(l_session.Scripted().Listen());
        timerManager->Fire30Seconds();
        QVERIFY(ScriptedServer::SpinUntil([&] { return l_session.Client().IsConnected(); }, 5000));
        // The first login and this one. The attempt made while nothing listened never reached the
        // server, so it adds nothing.
        QCOMPARE(l_session.Scripted().LoginCount(), 2);
        // A successful login clears the mark of the drop, which otherwise is what makes the tick
        // reconnect.
        QVERIFY(!l_session.Client().IsAbruptlyDisconnected());
        QCOMPARE(l_disconnected.count(), 1);
    }

    void disconnectOnRequestDoesNotReconnect()
    {
        Session l_session;
        QSignalSpy l_failed(&l_session.Client(), &Server::ConnectionFailed);
        QSignalSpy l_disconnected(&l_session.Client(), &Server::Disconnected);
        QVERIFY(l_session.Login());
        l_session.Client().Disconnect();
        // Counted right after the call: Disconnected is emitted inside Disconnect(), not when the
        // socket reports its close later.
        QCOMPARE(l_disconnected.count(), 1);
        QVERIFY(l_session.Scripted().WaitForClientClosed());
        // The same tick that reconnects after a drop must leave a requested disconnection alone.
        timerManager->Fire30Seconds();
        ScriptedServer::Spin(100);
        QCOMPARE(l_session.Scripted().ConnectionCount(), 1);
        QCOMPARE(l_failed.count(), 0);
        QCOMPARE(l_disconnected.count(), 1);
    }

    // A close the session asked for must not swallow the next attempt's failure.
    void connectAfterDisconnectStartsClean()
    {
        Session l_session;
        QSignalSpy l_failed(&l_session.Client(), &Server::ConnectionFailed);
        QVERIFY(l_session.Login());
        l_session.Client().Disconnect();
        l_session.Scripted().StopListening();
        // Follows the disconnection with no Spin in between, so anything remembered about the
        // requested close is still fresh when the new attempt begins. The failure must be reported
        // all the same.
        l_session.Client().Connect();
        QVERIFY(ScriptedServer::SpinUntil([&] { return l_failed.count() == 1; }, 5000));
        QCOMPARE(l_session.Client().State(), 0);

        QVERIFY(l_session.Scripted().Listen());
        QVERIFY(l_session.Reconnect());
        // The login at the start and the one just made; the failed attempt in the middle never
        // reached a listening server.
        QCOMPARE(l_session.Scripted().LoginCount(), 2);
    }

    void refusalFailsOnceEvenWithANestedEventLoop_data()
    {
        QTest::addColumn<bool>("serverCloses");
        QTest::newRow("server keeps the connection") << false;
        QTest::newRow("server closes") << true;
    }
    void refusalFailsOnceEvenWithANestedEventLoop()
    {
        QFETCH(bool, serverCloses);
        Session l_session;
        l_session.Scripted().SetLoginReply(serverCloses ? ScriptedServer::LoginReply::RefuseAndClose
                                                        : ScriptedServer::LoginReply::Refuse,
                                           "INVALIDPASS");
        QStringList l_reasons;
        // Starts at a value that is not the expected 0, so a handler that never ran can't pass for
        // one that saw the right state.
        int l_stateDuringFailure = -1;
        // A receiver that shows a modal box runs an event loop of its own.
        connect(&l_session.Client(), &Server::ConnectionFailed, &l_session.Client(),
                [&](QString i_reason)
                {
                    l_reasons << i_reason;
                    // The state must already be 0 when the signal is emitted, so that a receiver
                    // asking the session during the signal doesn't find it still connecting.
                    l_stateDuringFailure = l_session.Client().State();
                    QEventLoop l_loop;
                    // For 300 ms the socket's events are handled inside the signal. In the "server
                    // closes" row the server's close can arrive here, and it must not be reported
                    // as a second failure.
                    QTimer::singleShot(300, &l_loop, &QEventLoop::quit);
                    l_loop.exec();
                });
        SetSetting("username", "alice");
        l_session.Client().Connect();
        QVERIFY(ScriptedServer::SpinUntil([&] { return !l_reasons.isEmpty(); }, 5000));
        ScriptedServer::Spin(200);
        QCOMPARE(l_reasons, QStringList{"INVALIDPASS"});
        QCOMPARE(l_stateDuringFailure, 0);
        QCOMPARE(l_session.Client().State(), 0);
        // A refusal is an answer, not a drop. Trying again with the same account on the tick would
        // be refused again, so the connection count below stays at 1.
        QVERIFY(!l_session.Client().IsAbruptlyDisconnected());
        timerManager->Fire30Seconds();
        ScriptedServer::Spin(100);
        QCOMPARE(l_session.Scripted().ConnectionCount(), 1);
        QCOMPARE(l_reasons.size(), 1);
    }

    void framingFailuresEndTheCurrentState_data()
    {
        QTest::addColumn<bool>("loggedIn");
        // The same bad frame must end an attempt as a failure and a login as a disconnection, with
        // exactly one of the two signals.
        QTest::newRow("connecting") << false;
        QTest::newRow("logged in") << true;
    }
    void framingFailuresEndTheCurrentState()
    {
        QFETCH(bool, loggedIn);
        Session l_session;
        QSignalSpy l_failed(&l_session.Client(), &Server::ConnectionFailed);
        QSignalSpy l_disconnected(&l_session.Client(), &Server::Disconnected);
        if (loggedIn)
            QVERIFY(l_session.Login());
        else
        {
            l_session.Scripted().SetLoginReply(ScriptedServer::LoginReply::Silent);
            SetSetting("username", "alice");
            l_session.Client().Connect();
            QVERIFY(l_session.Scripted().WaitForFrame(1));
        }
        // A length far over the bound, announced before any body: nothing may be allocated for it.
        l_session.Scripted().SendRaw(QByteArray::fromHex("ffffffff01000000"));
        // State 0 is reached from both starting points, so this wait serves both rows; the signals
        // then tell them apart.
        QVERIFY(ScriptedServer::SpinUntil([&] { return l_session.Client().State() == 0; }, 5000));
        QVERIFY(l_session.Scripted().WaitForClientClosed());
        ScriptedServer::Spin(50);
        if (loggedIn)
        {
            QCOMPARE(l_disconnected.count(), 1);
            QCOMPARE(l_failed.count(), 0);
            // Ending the connection over a bad frame counts as a drop, not as a requested close.
            QVERIFY(l_session.Client().IsAbruptlyDisconnected());
        }
        else
        {
            QCOMPARE(l_failed.count(), 1);
            QCOMPARE(l_failed.first().first().toString(), QStringLiteral("socket error"));
            QCOMPARE(l_disconnected.count(), 0);
        }
    }

    void lengthAtTheBoundIsNoFailure()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        QByteArray l_prefix(4, '\0');
        // The bound itself is still allowed, so the check on the length must reject only what is
        // greater. The prefix is written little-endian, like each length on this connection.
        qToLittleEndian<quint32>(Limits::serverMessageLength, l_prefix.data());
        // Only the prefix and a few bytes: the session waits for the rest and stays.
        l_session.Scripted().SendRaw(l_prefix + QByteArray::fromHex("02000000"));
        // Long enough for the prefix to be read and, if the bound were exclusive, for the session
        // to close.
        ScriptedServer::Spin(100);
        QVERIFY(l_session.Client().IsConnected());
    }

    void framesTooShortForACodeAreDropped()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        QSignalSpy l_privileges(&l_session.Client(), &Server::ReceivedOwnPrivilegesStatus);
        // Lengths 0, 2 and 3 are all less than the four bytes of a code. Each such frame must
        // still be consumed by its stated length: skipping too little or too much would misalign
        // the valid frame behind them, and 77 would not be read.
        QVERIFY(l_session.Deliver(QByteArray::fromHex("00000000") + QByteArray::fromHex("02000000abcd") +
                                  QByteArray::fromHex("030000005c0000") + ServerMessages::OwnPrivileges(77)));
        QCOMPARE(l_privileges.count(), 1);
        QCOMPARE(l_privileges.first().first().toInt(), 77);
        QVERIFY(l_session.Client().IsConnected());
    }

    void newConnectionStartsWithAnEmptyReader()
    {
        Session l_session;
        l_session.Scripted().SetLoginReply(ScriptedServer::LoginReply::Accept);
        QSignalSpy l_disconnected(&l_session.Client(), &Server::Disconnected);
        QVERIFY(l_session.Login());
        // Half a frame, then the connection goes.
        const QByteArray l_frame = ServerMessages::OwnPrivileges(5);
        // Six bytes are the whole length field and two of the four code bytes, so the reader is
        // left waiting in the middle of a frame.
        l_session.Scripted().SendRaw(l_frame.left(6));
        QVERIFY(l_session.Scripted().Flush());
        // Lets the partial frame reach the session before the close does.
        ScriptedServer::Spin(50);
        l_session.Scripted().CloseClient();
        QVERIFY(ScriptedServer::SpinUntil([&] { return l_disconnected.count() == 1; }, 5000));

        timerManager->Fire30Seconds();
        QVERIFY(ScriptedServer::SpinUntil([&] { return l_session.Client().IsConnected(); }, 5000));
        QSignalSpy l_privileges(&l_session.Client(), &Server::ReceivedOwnPrivilegesStatus);
        QVERIFY(l_session.Deliver(ServerMessages::OwnPrivileges(9)));
        QCOMPARE(l_privileges.count(), 1);
        // Had the six old bytes survived, the new connection's first bytes would have been taken
        // as the rest of that frame, and 9 would not come out.
        QCOMPARE(l_privileges.first().first().toInt(), 9);
    }

    // Bytes that arrive while a receiver runs a nested event loop raise no new notification; the reader
    // must take them before it returns.
    void framesArrivingDuringANestedLoopAreHandled()
    {
        Session l_session;
        QVERIFY(l_session.Login());
        QList<int> l_seen;
        connect(&l_session.Client(), &Server::ReceivedOwnPrivilegesStatus, &l_session.Client(),
                [&](int i_seconds)
                {
                    l_seen << i_seconds;
                    // Only the first value sends more and nests a loop. Without this return, 2 and
                    // 3 would each send two further frames, and so on without end.
                    if (i_seconds != 1)
                        return;
                    l_session.Scripted().SendRaw(ServerMessages::OwnPrivileges(2) +
                                                 ServerMessages::OwnPrivileges(3));
                    // Pushes the bytes out now, so that they arrive while the nested loop below is
                    // running.
                    l_session.Scripted().Flush();
                    QEventLoop l_loop;
                    QTimer::singleShot(200, &l_loop, &QEventLoop::quit);
                    l_loop.exec();
                });
        l_session.Scripted().SendRaw(ServerMessages::OwnPrivileges(1));
        QVERIFY(ScriptedServer::SpinUntil([&] { return l_seen.size() == 3; }, 3000));
        // Order matters as well as number: the late frames are handled after the one that was in
        // progress, none lost or repeated.
        QCOMPARE(l_seen, (QList<int>{1, 2, 3}));
    }

    void portMappingAfterFirstLoginAndHourly_data()
    {
        QTest::addColumn<QString>("useUpnp");
        QTest::addColumn<QString>("obfuscatedPort");
        QTest::addColumn<QList<int>>("mapped");
        QTest::newRow("both ports") << "yes"
                                    << "4001" << QList<int>{4000, 4001};
        QTest::newRow("no obfuscated port") << "yes"
                                            << "0" << QList<int>{4000};
        QTest::newRow("upnp off") << "no"
                                  << "4001" << QList<int>{};
    }
    void portMappingAfterFirstLoginAndHourly()
    {
        QFETCH(QString, useUpnp);
        QFETCH(QString, obfuscatedPort);
        QFETCH(QList<int>, mapped);
        Session l_session;
        SetSetting("use_upnp", Value(useUpnp));
        SetSetting("listening_port", "4000");
        SetSetting("obfuscated_listening_port", Value(obfuscatedPort));
        timerManager->FireHour();
        // The hourly tick maps nothing before the first login, even with the ports already
        // configured.
        QCOMPARE(l_session.Mapper().m_ports, QList<int>{});

        QVERIFY(l_session.Login());
        // With UPnP off the mapper isn't even initialised, rather than initialised and left
        // without ports.
        QCOMPARE(l_session.Mapper().m_inits, useUpnp == "yes" ? 1 : 0);
        QCOMPARE(l_session.Mapper().m_ports, mapped);
        if (!mapped.isEmpty())
            QVERIFY(l_session.Mapper().m_sockets.first() != nullptr);

        // A second login of the same run maps nothing; the hourly renewal does.
        l_session.Client().Disconnect();
        QVERIFY(l_session.Reconnect());
        QCOMPARE(l_session.Mapper().m_ports, mapped);
        CapturingSink l_log;
        timerManager->FireHour();
        // One more round of the same ports: for "both ports" the list is now 4000, 4001, 4000,
        // 4001. With UPnP off both sides are empty.
        QCOMPARE(l_session.Mapper().m_ports, mapped + mapped);
        QCOMPARE(l_log.m_lines.contains("server/1/Renewing UPnP port mapping."), useUpnp == "yes");
        l_session.Client().Disconnect();
        timerManager->FireHour();
        // The renewal needs a logged-in session, so this tick adds nothing to the list.
        QCOMPARE(l_session.Mapper().m_ports, mapped + mapped);
    }

    void dataLoadedDefaultsUpnpOnlyWhenAbsent()
    {
        Session l_session;
        // Empties the store so that use_upnp is truly absent when DataLoaded() runs; only then is
        // the default written.
        d.RemoveAllItems();
        l_session.Client().DataLoaded();
        QCOMPARE(Setting("use_upnp"), QStringLiteral("yes"));
        SetSetting("use_upnp", "no");
        // A second load must keep the user's "no". Writing the default each time would turn UPnP
        // back on at every start.
        l_session.Client().DataLoaded();
        QCOMPARE(Setting("use_upnp"), QStringLiteral("no"));
    }
};

// The moc output is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
QUORVANE_TEST_MAIN(TestServerLogin)
#include "store/Limits.h"
#include "tst_server_login.moc"
