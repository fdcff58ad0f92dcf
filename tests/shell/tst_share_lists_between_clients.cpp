// Two real clients through the loopback network: "bob" is the program itself (its loopback build) sharing a
// folder with everyone, "alice" is this process's own session and messenger. Alice asks for bob's share list
// by user name and receives his folders, over the direct road and, with bob's direct port blocked, through
// the connection the server brokers.
#include "FileTreeFixture.h"
#include "FreePort.h"
#include "LoopbackServer.h"
#include "MainWindowFixture.h"
#include "PeerConnectionItems.h"
#include "ServerFixture.h"
#include "ShareListWait.h"
#include "TestMain.h"

#include "peers/PeerMessenger.h"

#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>

namespace
{

// Generous: the program starts under the sanitizers.
constexpr int c_waitMs = 60000;

} // namespace

// One data-driven case runs the whole exchange twice, and each row builds its own server, folders,
// bob process, session and messenger. The order within a row matters: bob's state file is written
// before he starts, his ports must have reached the server before one is replaced, and alice's
// settings are stored before her session connects. Settings and connection items belong to the
// process, not to the row, so cleanup() stands between the two runs.
class TestShareListsBetweenClients : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareServerSchemaOnce(); }
    // A messenger leaves its connections' items behind; the next case starts without them.
    void cleanup()
    {
        RemovePeerConnectionItems();
        // Both rows use the names bob and alice but draw their ports afresh, so addresses and
        // ports stored in one row would be stale in the next.
        RemoveItemsOfTypes({"user_address", "user_port", "user_obfuscated_port"});
    }

    void browseAnotherClient_data()
    {
        QTest::addColumn<bool>("direct");
        QTest::newRow("direct road") << true;
        QTest::newRow("direct port blocked") << false;
    }
    void browseAnotherClient()
    {
        QFETCH(bool, direct);
        LoopbackServer l_server;
        QVERIFY(l_server.Listen());

        // Bob: the program, sharing one folder with everyone and one with nobody.
        FileTreeFixture l_tree;
        // The byte counts come back in the expected list: "12345" gives Night.mp3 size 5 and "abc"
        // gives blue.txt size 3.
        QVERIFY(l_tree.AddFile("music/Night.mp3", "12345"));
        QVERIFY(l_tree.AddFile("music/jazz/blue.txt", "abc"));
        QVERIFY(l_tree.AddFile("private/secret.txt", "s"));
        QTemporaryDir l_home(QDir::tempPath() + QStringLiteral("/quorvane-bob-XXXXXX"));
        QVERIFY(l_home.isValid());
        QCOMPARE(StateFileTool({"write", l_home.path() + "/.Quorvane", "username=bob", "password=pw",
                                "use_upnp=no", "listening_port=" + QString::number(FreePort()),
                                "obfuscated_listening_port=" + QString::number(FreePort()),
                                "public_shared_folder=" + l_tree.Path("music"),
                                "shared_folder=" + l_tree.Path("private")}),
                 0);
        QProcessEnvironment l_environment = QProcessEnvironment::systemEnvironment();
        // Bob finds the state file written above through HOME, which also keeps him away from the
        // real home of whoever runs the test.
        l_environment.insert("HOME", l_home.path());
        l_environment.insert("XDG_RUNTIME_DIR", l_home.path());
        l_environment.insert("QT_QPA_PLATFORM", "offscreen");
        l_environment.insert("QUORVANE_TEST_SERVER_PORT", QString::number(l_server.Port()));
        // Declared after the folders, so when a failed check returns early this is destroyed
        // first: QProcess kills a running program before its home and shares go.
        QProcess l_bob;
        l_bob.setProcessEnvironment(l_environment);
        // Bob's error output, sanitizer reports included, appears in this test's own error output.
        l_bob.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        l_bob.start(QStringLiteral(QUORVANE_LOOPBACK_PROGRAM), QStringList());
        QVERIFY(l_bob.waitForStarted(c_waitMs));
        QVERIFY(l_server.WaitForPorts("bob", c_waitMs));
        // The wrong port is set only after bob has reported his real ones. It is a free port with
        // no listener, so a direct attempt cannot reach him.
        if (!direct)
            l_server.SetWrongPort("bob", FreePort());

        // Alice: this process's session and messenger.
        RecordingPortMapper l_mapper;
        // The mapper is declared before the session, so it outlives the session that is handed its
        // address.
        Server l_session(QStringLiteral("127.0.0.1"), l_server.Port());
        l_session.SetPortMapper(&l_mapper);
        SetSetting("username", Value("alice"));
        SetSetting("password", Value("pw"));
        SetSetting("listening_port", Value(int(FreePort())));
        SetSetting("obfuscated_listening_port", Value(int(FreePort())));
        PeerMessenger l_messenger;
        // This process loads no state file, so the messenger is told by hand that the data is
        // ready.
        l_messenger.DataLoaded();
        l_session.Connect();
        QVERIFY(l_server.WaitForPorts("alice", c_waitMs));

        QStringList l_shares;
        // Flattens each answer into one string that a single comparison can check, as
        // user:folder{name/size/extension }. Night.mp3 with 5 bytes becomes "Night.mp3/5/mp3 ".
        connect(&l_messenger, &PeerMessenger::UserShare, this,
                [&](QString i_user, FileInfoMap& i_share, AttributeTranslationTable&)
                {
                    QString l_text = i_user + QLatin1Char(':');
                    for (const auto& l_folder : i_share)
                    {
                        l_text += QString::fromStdString(l_folder.first) + QLatin1Char('{');
                        for (const FileInfo& l_file : l_folder.second)
                            l_text += QString::fromStdString(l_file.m_name) + QLatin1Char('/') +
                                      QString::number(l_file.m_size) + QLatin1Char('/') +
                                      QString::fromStdString(l_file.m_attributes.m_extension) +
                                      QLatin1Char(' ');
                        l_text += QLatin1Char('}');
                    }
                    l_shares << l_text;
                });
        AwaitShareList(l_messenger, QStringLiteral("bob"));
        l_messenger.GetUserSharedFiles(QStringLiteral("bob"));
        QTRY_COMPARE_WITH_TIMEOUT(l_shares.size(), 1, c_waitMs);
        // Folders travel with backslashes, so /tmp/t/music is expected as \tmp\t\music.
        const QString l_music = l_tree.Path("music").replace(QLatin1Char('/'), QLatin1Char('\\'));
        // The extension attribute is filled for the mp3 but empty for the txt file, hence
        // "blue.txt/3/ ". The private folder must not appear at all, which the exact comparison
        // enforces.
        QCOMPARE(l_shares.first(),
                 "bob:" + l_music + "{Night.mp3/5/mp3 }" + l_music + "\\jazz{blue.txt/3/ }");

        // Bob must end by his own shutdown with exit code 0, not merely disappear.
        QVERIFY(::kill(pid_t(l_bob.processId()), SIGTERM) == 0);
        QVERIFY(l_bob.waitForFinished(c_waitMs));
        QCOMPARE(l_bob.exitCode(), 0);
        l_session.Disconnect();
    }
};

QUORVANE_TEST_MAIN(TestShareListsBetweenClients)
#include "tst_share_lists_between_clients.moc"
