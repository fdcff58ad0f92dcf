// Two real instances of the program on the loopback network: alice opens her browse tab on bob, and bob's
// messaging connection to her closes after her request arrived and before his list is ready. Bob sends the
// list as he sends any message to a user he has no connection with (kept unsent while a connection is asked
// for), and alice's tab ends with his folders rather than waiting for ever.
#include "FileTreeFixture.h"
#include "LoopbackInstance.h"
#include "LoopbackServer.h"
#include "MessageBuilder.h"
#include "TestMain.h"

#include <QtTest>

namespace
{
// A list of several folders, kept small: at a sanitized program's shutdown the leak checker takes the store's
// larger partner blocks, still in use, for leaks.
constexpr int c_folders = 12;
constexpr int c_filesPerFolder = 4;

QString FolderName(int i_index)
{
    return QStringLiteral("set%1").arg(i_index, 2, 10, QLatin1Char('0'));
}
} // namespace

class ShareListAfterDropTest : public QObject
{
    Q_OBJECT

private slots:
    void listReachesAnAskerWhoseConnectionClosed()
    {
        FileTreeFixture l_files;
        for (int l_folder = 0; l_folder < c_folders; ++l_folder)
            for (int l_file = 0; l_file < c_filesPerFolder; ++l_file)
                QVERIFY(l_files.AddFile(
                    QStringLiteral("Records/%1/track%2.mp3").arg(FolderName(l_folder)).arg(l_file), "x"));

        LoopbackServer l_network;
        QVERIFY(l_network.Listen());
        LoopbackInstance l_bob(QStringLiteral("bob"));
        QVERIFY(l_bob.Start(l_network.Port(),
                            {"public_shared_folder=" + l_files.Path(QStringLiteral("Records"))}));
        QVERIFY(l_network.WaitForPorts(QStringLiteral("bob"), LoopbackInstance::c_waitMs));
        LoopbackInstance l_alice(QStringLiteral("alice"));
        QVERIFY(l_alice.Start(l_network.Port()));
        QVERIFY(l_network.WaitForPorts(QStringLiteral("alice"), LoopbackInstance::c_waitMs));
        // Bob's list is asked for once his scan has indexed every file.
        QVERIFY(ScriptedServer::SpinUntil(
            [&]
            {
                const QList<QByteArray> l_counts = l_network.Bodies(QStringLiteral("bob"), 35);
                return !l_counts.isEmpty() &&
                       l_counts.last().mid(4) == MessageBuilder().U32(c_folders * c_filesPerFolder).Body();
            },
            LoopbackInstance::c_waitMs));

        // Code 4: the share-list request.
        l_bob.Command(QStringLiteral("close-after alice 4"));
        l_alice.Command(QStringLiteral("browse bob"));
        const QString l_closed = l_bob.WaitForReportStartingWith(QStringLiteral("closed alice "));
        QVERIFY2(!l_closed.isEmpty() && l_closed != QStringLiteral("closed alice 0"), qPrintable(l_closed));

        const QString l_shown = l_alice.WaitForReportStartingWith(QStringLiteral("browse-shown bob "));
        QVERIFY2(!l_shown.isEmpty(), qPrintable(l_alice.Reports().join(QLatin1Char('\n')).right(2000)));
        const QStringList l_rows =
            l_shown.mid(QStringLiteral("browse-shown bob ").size()).split(QLatin1Char('|'));
        QVERIFY(l_rows.contains(QStringLiteral("Records")));
        for (int l_folder = 0; l_folder < c_folders; ++l_folder)
            QVERIFY2(l_rows.contains(FolderName(l_folder)), qPrintable(FolderName(l_folder)));
        QCOMPARE(l_alice.Reports().filter(QStringLiteral("browse-message bob")), QStringList());

        QVERIFY(l_alice.Stop());
        QVERIFY(l_bob.Stop());
    }
};

QUORVANE_TEST_MAIN(ShareListAfterDropTest)
#include "tst_share_list_after_drop.moc"
