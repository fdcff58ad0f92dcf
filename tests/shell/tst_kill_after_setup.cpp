// A real kill a few seconds after the user set something up: the program, killed with SIGKILL long before its
// first five-minute save, has already written the download the user added, so the next start knows it (and
// its partial file has an owner). The wait is for the new state file to appear, never for a time.
#include "LoopbackInstance.h"
#include "LoopbackServer.h"
#include "MainWindowFixture.h"
#include "TestMain.h"

#include <QtTest>

#include <sys/stat.h>

namespace
{

// The file the path names now: a save replaces it by renaming a new file over it.
ino_t FileAt(const QString& i_path)
{
    struct stat l_status;
    return ::stat(QFile::encodeName(i_path).constData(), &l_status) == 0 ? l_status.st_ino : 0;
}

} // namespace

class TestKillAfterSetup : public QObject
{
    Q_OBJECT

private slots:
    void downloadAddedSurvivesAKill()
    {
        LoopbackServer l_network;
        QVERIFY(l_network.Listen());
        LoopbackInstance l_alice(QStringLiteral("alice"));
        QVERIFY(l_alice.Start(l_network.Port()));
        const ino_t l_seeded = FileAt(l_alice.StateFile());
        QVERIFY(l_seeded != 0);

        l_alice.Command(QStringLiteral("add-download carol 4096 Music song.mp3"));
        QVERIFY(l_alice.WaitForReport(QStringLiteral("download carol|Music|song.mp3|queued")));
        QVERIFY(ScriptedServer::SpinUntil(
            [&]
            {
                const ino_t l_now = FileAt(l_alice.StateFile());
                return l_now != 0 && l_now != l_seeded;
            },
            LoopbackInstance::c_waitMs));
        QVERIFY(l_alice.Kill());

        QStringList l_stored;
        QCOMPARE(StateFileTool({"read", l_alice.StateFile()}, &l_stored), 0);
        const QStringList l_downloads =
            l_stored.filter(QStringLiteral("download=carol|Music|song.mp3|4096|queued|"));
        QCOMPARE(l_downloads.size(), 1);
        QCOMPARE(StoredSetting(l_stored, "username"), QStringLiteral("alice"));
    }
};

QUORVANE_TEST_MAIN(TestKillAfterSetup)
#include "tst_kill_after_setup.moc"
