// After each login the server hears how many folders and files are shared, then is asked for the own
// statistics, whose average speed becomes the `upload_speed` setting.
#include "FileTreeFixture.h"
#include "FrameReader.h"
#include "ScriptedServer.h"
#include "ServerMessages.h"
#include "ShareFixture.h"
#include "TestMain.h"

// Plays one login between a client session and a scripted server on the loopback address. The
// share is indexed and the settings are stored before the connection opens; the frames the server
// received are then decoded, and statistics frames go back the other way. Settings carry the login
// data in and the resulting speed out.
class TestShareLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareSharingSchemaOnce(); }

    void countsAndOwnStatisticsAfterLogin()
    {
        FileTreeFixture l_tree;
        QVERIFY(l_tree.AddFile(QStringLiteral("share/a.txt")));
        QVERIFY(l_tree.AddFile(QStringLiteral("share/sub/b.txt")));
        QVERIFY(l_tree.AddFile(QStringLiteral("share/sub/c.txt")));
        ScriptedServer l_scripted;
        QVERIFY(l_scripted.Listen());
        Server l_session(QStringLiteral("127.0.0.1"), l_scripted.Port());
        l_session.SetPortMapper(nullptr);
        SharedFoldersManager l_manager;
        // Scans before it returns, so the counts are complete when the login sends them.
        l_manager.AddSharedFolder(l_tree.Path(QStringLiteral("share")));
        SetSetting("username", "alice");
        SetSetting("password", "pw");
        // Differs from the speed sent below, so the last comparison cannot pass before the
        // statistics are handled.
        SetSetting("upload_speed", "7");

        l_session.Connect();
        QVERIFY(l_scripted.WaitForFrame(36));
        const QList<quint32> l_codes = l_scripted.Codes();
        // A missing code gives -1, which would pass the order check on the next line.
        QVERIFY(l_codes.indexOf(35) >= 0);
        QVERIFY(l_codes.indexOf(35) < l_codes.indexOf(36));
        QCOMPARE(l_scripted.FrameCount(35), 1);
        FrameReader l_counts(l_scripted.Frames(35).at(0).body);
        // The shared root counts too: share and share/sub.
        QCOMPARE(l_counts.ReadU32(), 2u); // folders
        QCOMPARE(l_counts.ReadU32(), 3u); // files
        QVERIFY(l_counts.AtEnd());
        FrameReader l_request(l_scripted.Frames(36).at(0).body);
        QCOMPARE(l_request.ReadText(), QStringLiteral("alice"));
        QVERIFY(l_request.AtEnd());

        // Other users' statistics, also a name differing only in case, leave the setting alone.
        ServerMessages::Stats l_stats;
        l_stats.speed = 999;
        QVERIFY(l_scripted.SendRaw(ServerMessages::UserStats(QStringLiteral("bob"), l_stats)));
        QVERIFY(l_scripted.SendRaw(ServerMessages::UserStats(QStringLiteral("Alice"), l_stats)));
        l_stats.speed = 12345;
        QVERIFY(l_scripted.SendRaw(ServerMessages::UserStats(QStringLiteral("alice"), l_stats)));
        // Polls, because the frames arrive through the event loop.
        QTRY_COMPARE(GetSetting("upload_speed"), QStringLiteral("12345"));
    }
};

QUORVANE_TEST_MAIN(TestShareLogin)
#include "tst_share_login.moc"
