// Two real instances of the program download from each other on the loopback network: alice starts with a
// download of bob's shared file in her state file, and each case ends with both programs shut down cleanly
// and the files they left read back: the finished file, the incomplete one and both state files.
#include "FileTreeFixture.h"
#include "LoopbackInstance.h"
#include "LoopbackServer.h"
#include "MainWindowFixture.h"
#include "TestMain.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

namespace
{

constexpr qint64 c_fileSize = 8 * 1024 * 1024;
const QString c_folder = QStringLiteral("Shared Music");
const QString c_name = QStringLiteral("big file.bin");

QByteArray Sha256(const QString& i_path)
{
    QFile l_file(i_path);
    if (!l_file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash l_hash(QCryptographicHash::Sha256);
    l_hash.addData(&l_file);
    return l_hash.result().toHex();
}

// Incompressible and different every run, so a file pieced together from the wrong offsets cannot match.
QByteArray RandomBytes(qint64 i_size)
{
    QByteArray l_bytes(i_size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(l_bytes.data()), i_size / 4);
    return l_bytes;
}

QStringList ReadState(const LoopbackInstance& i_instance, const QString& i_prefix)
{
    QStringList l_lines;
    if (StateFileTool({"read", i_instance.StateFile()}, &l_lines) != 0)
        return {QStringLiteral("unreadable state file")};
    return l_lines.filter(QRegularExpression(QLatin1Char('^') + i_prefix));
}

// Every file below the folder, relative to it.
QStringList FilesBelow(const QString& i_folder)
{
    QStringList l_files;
    QDirIterator l_walk(i_folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (l_walk.hasNext())
        l_files << QDir(i_folder).relativeFilePath(l_walk.next());
    return l_files;
}

} // namespace

class TestTwoClientDownload : public QObject
{
    Q_OBJECT

    // Bob's shared folder with the one file, and what alice's side calls it.
    struct Share
    {
        FileTreeFixture tree;
        QByteArray hash;
        QString Folder() const { return tree.Path(c_folder); }
        QString RemoteFolder() const
        {
            return QString(Folder()).replace(QLatin1Char('/'), QLatin1Char('\\'));
        }
        QString DownloadLine(const QString& i_status) const
        {
            return QStringLiteral("download=bob|%1|%2|%3|%4|1|0")
                .arg(RemoteFolder(), c_name, QString::number(c_fileSize), i_status);
        }
        QString Report(const QString& i_status) const
        {
            return QStringLiteral("download bob|%1|%2|%3").arg(RemoteFolder(), c_name, i_status);
        }
    };

    static bool MakeShare(Share& o_share)
    {
        const QByteArray l_contents = RandomBytes(c_fileSize);
        o_share.hash = QCryptographicHash::hash(l_contents, QCryptographicHash::Sha256).toHex();
        return o_share.tree.AddFile(c_folder + QLatin1Char('/') + c_name, l_contents);
    }

    static QString Downloads(const LoopbackInstance& i_instance)
    {
        return i_instance.Home() + QStringLiteral("/Quorvane Downloads");
    }

    // Bob first, so his start-up scan is done before anybody asks; then alice with her one download.
    static bool StartBoth(LoopbackServer& io_network, const Share& i_share, LoopbackInstance& io_alice,
                          LoopbackInstance& io_bob, const QStringList& i_bobSettings)
    {
        return io_bob.Start(io_network.Port(),
                            QStringList{"public_shared_folder=" + i_share.Folder()} + i_bobSettings) &&
               io_network.WaitForPorts(QStringLiteral("bob"), LoopbackInstance::c_waitMs) &&
               io_alice.Start(io_network.Port(), {i_share.DownloadLine(QStringLiteral("queued"))});
    }

private slots:
    void completesWithTheUploadersBytes()
    {
        Share l_share;
        QVERIFY(MakeShare(l_share));
        LoopbackServer l_network;
        QVERIFY(l_network.Listen());
        LoopbackInstance l_alice(QStringLiteral("alice"));
        LoopbackInstance l_bob(QStringLiteral("bob"));
        QVERIFY(StartBoth(l_network, l_share, l_alice, l_bob, {}));

        QVERIFY(l_alice.WaitForReport(l_share.Report(QStringLiteral("complete"))));
        QVERIFY(l_alice.Stop());
        QVERIFY(l_bob.Stop());

        const QString l_target = Downloads(l_alice) + "/complete/" + c_folder + QLatin1Char('/') + c_name;
        QCOMPARE(Sha256(l_target), l_share.hash);
        QCOMPARE(FilesBelow(Downloads(l_alice)), QStringList({"complete/" + c_folder + '/' + c_name}));
        QCOMPARE(ReadState(l_alice, "download="),
                 QStringList({l_share.DownloadLine(QStringLiteral("complete"))}));
        const QStringList l_records = ReadState(l_alice, "complete_download=");
        QCOMPARE(l_records.size(), 1);
        const QString l_recordStart =
            QStringLiteral("complete_download=bob|%1\\complete\\%2|%2|%3|%4|")
                .arg(QString(Downloads(l_alice)).replace(QLatin1Char('/'), QLatin1Char('\\')), c_folder,
                     c_name, QString::number(c_fileSize));
        QVERIFY2(l_records.first().startsWith(l_recordStart), qPrintable(l_records.first()));
        QVERIFY(l_records.first().size() > l_recordStart.size());
    }

    void resumesAfterAProgramDies_data()
    {
        QTest::addColumn<bool>("uploaderDies");
        QTest::newRow("uploader dies") << true;
        QTest::newRow("downloader dies") << false;
    }
    void resumesAfterAProgramDies()
    {
        QFETCH(bool, uploaderDies);
        Share l_share;
        QVERIFY(MakeShare(l_share));
        LoopbackServer l_network;
        QVERIFY(l_network.Listen());
        LoopbackInstance l_alice(QStringLiteral("alice"));
        LoopbackInstance l_bob(QStringLiteral("bob"));
        // Slow enough that the test sees the incomplete file grow and can stop a program well before the end.
        QVERIFY(StartBoth(l_network, l_share, l_alice, l_bob,
                          {"upload_speed_limit=1000", "upload_speed_limit_enabled=yes"}));
        LoopbackInstance& l_dying = uploaderDies ? l_bob : l_alice;

        const QString l_incomplete =
            Downloads(l_alice) + "/downloading/" + c_folder + QLatin1Char('/') + c_name;
        qint64 l_largest = 0;
        QStringList l_shrinks;
        const auto l_sample = [&]
        {
            const QFileInfo l_info(l_incomplete);
            if (!l_info.exists())
                return l_largest;
            // The first shrink says it all; a file written from the start again would fill the log.
            if (l_info.size() < l_largest && l_shrinks.isEmpty())
                l_shrinks << QStringLiteral("%1 after %2").arg(l_info.size()).arg(l_largest);
            l_largest = qMax(l_largest, l_info.size());
            return l_largest;
        };
        QVERIFY(ScriptedServer::SpinUntil([&] { return l_sample() > 2 * 1024 * 1024; },
                                          LoopbackInstance::c_waitMs));
        QVERIFY(!l_alice.Reports().contains(l_share.Report(QStringLiteral("complete"))));
        QVERIFY(l_dying.Kill());

        // Alice keeps what she has; the broken connection only ends this attempt.
        if (uploaderDies)
            QVERIFY(l_alice.WaitForReport(l_share.Report(QStringLiteral("aborted"))));
        const qint64 l_kept = QFileInfo(l_incomplete).size();
        QVERIFY2(l_kept > 2 * 1024 * 1024 && l_kept < c_fileSize, qPrintable(QString::number(l_kept)));

        // Back on the state file it was started with: nothing of the first run was saved.
        QVERIFY(l_dying.Launch(l_network.Port()));
        QVERIFY(ScriptedServer::SpinUntil(
            [&]
            {
                l_sample();
                return l_alice.Reports().contains(l_share.Report(QStringLiteral("complete")));
            },
            LoopbackInstance::c_waitMs));
        QVERIFY2(l_shrinks.isEmpty(), qPrintable(l_shrinks.join(", ")));
        QVERIFY(l_alice.Stop());
        QVERIFY(l_bob.Stop());

        QCOMPARE(Sha256(Downloads(l_alice) + "/complete/" + c_folder + QLatin1Char('/') + c_name),
                 l_share.hash);
        QVERIFY(!QFileInfo::exists(l_incomplete));
        QCOMPARE(ReadState(l_alice, "download="),
                 QStringList({l_share.DownloadLine(QStringLiteral("complete"))}));
        QCOMPARE(ReadState(l_alice, "complete_download=").size(), 1);
    }

    void deniedWhenTheUploaderUnsharedTheUser()
    {
        Share l_share;
        QVERIFY(MakeShare(l_share));
        LoopbackServer l_network;
        QVERIFY(l_network.Listen());
        LoopbackInstance l_alice(QStringLiteral("alice"));
        LoopbackInstance l_bob(QStringLiteral("bob"));
        QVERIFY(StartBoth(l_network, l_share, l_alice, l_bob, {"unshared=alice"}));

        QVERIFY(l_alice.WaitForReport(l_share.Report(QStringLiteral("denied"))));
        QVERIFY(l_alice.Stop());
        QVERIFY(l_bob.Stop());

        QCOMPARE(ReadState(l_alice, "download="),
                 QStringList({l_share.DownloadLine(QStringLiteral("denied"))}));
        QCOMPARE(ReadState(l_alice, "complete_download="), QStringList());
        QCOMPARE(FilesBelow(Downloads(l_alice) + "/complete"), QStringList());
        // The flag outlives bob's run: he saved it back as it was seeded.
        QCOMPARE(ReadState(l_bob, "unshared="), QStringList({"unshared=alice"}));
    }
};

QUORVANE_TEST_MAIN(TestTwoClientDownload)
#include "tst_two_client_download.moc"
