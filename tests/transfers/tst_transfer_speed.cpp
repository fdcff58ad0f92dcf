// The speed a transfer reports: the average since its measurement started, but never more than the bytes that
// arrived within a second or more, so that a burst from the kernel's buffers does not read as hundreds of
// megabytes per second. Checked on the rule itself and on a download worker resuming over loopback.
#include "TestMain.h"
#include "transfers/DownloadThread.h"
#include "transfers/TransferSpeed.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>

class TransferSpeedTest : public QObject
{
    Q_OBJECT

private slots:
    void rule_data()
    {
        QTest::addColumn<qint64>("moved");
        QTest::addColumn<qint64>("elapsedNs");
        QTest::addColumn<int>("speed");
        const qint64 l_second = 1000000000;
        // One piece, or a whole small file, read from the buffers within a microsecond: what arrived in that
        // second, not 8 GB/s.
        QTest::newRow("burst within a microsecond") << qint64(8192) << qint64(1000) << 8192;
        QTest::newRow("small file at once") << qint64(40000) << qint64(0) << 40000;
        QTest::newRow("just under a second") << qint64(2621440) << l_second - 1 << 2621440;
        // The link's true rate once a second has passed.
        QTest::newRow("steady 2.5 MB/s") << qint64(26214400) << 10 * l_second << 2621440;
        QTest::newRow("steady 24 KB/s") << qint64(24576 * 30) << 30 * l_second << 24576;
        // A burst, then a long stall: the average over the whole time, not the burst's rate.
        QTest::newRow("burst then long stall") << qint64(1048576) << 100 * l_second << 10485;
        // A resumed download counts only the bytes of this connection; whatever lay on disk before the
        // offset was not moved now.
        QTest::newRow("resume, first piece") << qint64(8192) << qint64(2000) << 8192;
        QTest::newRow("resume, later") << qint64(24576 * 4) << 4 * l_second << 24576;
        QTest::newRow("nothing moved") << qint64(0) << 5 * l_second << 0;
        QTest::newRow("moved, but slower than a byte a second") << qint64(1) << 10 * l_second << 1;
        QTest::newRow("one byte at once") << qint64(1) << qint64(0) << 1;
        QTest::newRow("capped") << (qint64(1) << 40) << l_second << INT_MAX;
    }
    void rule()
    {
        QFETCH(qint64, moved);
        QFETCH(qint64, elapsedNs);
        QTEST(BytesPerSecond(moved, elapsedNs), "speed");
    }

    // A worker resuming at a large offset gets the rest of the file in one go: its reports never claim more
    // than the bytes it moved in a second, whatever the offset and however fast the loopback is.
    void resumedBurstReportsNoMoreThanItMoved()
    {
        QTemporaryDir l_dir;
        QVERIFY(l_dir.isValid());
        const qint64 l_offset = 5000000;
        const QByteArray l_rest(3 * DownloadThread::c_pieceBytes + 100, 'x');
        QFile l_file(l_dir.filePath("partial"));
        QVERIFY(l_file.open(QIODevice::WriteOnly));
        QVERIFY(l_file.resize(l_offset));
        QVERIFY(l_file.seek(l_offset));

        QTcpServer l_listener;
        QVERIFY(l_listener.listen(QHostAddress::LocalHost, 0));
        QTcpSocket l_uploader;
        l_uploader.connectToHost(QHostAddress::LocalHost, l_listener.serverPort());
        QVERIFY(l_listener.waitForNewConnection(5000));
        QVERIFY(l_uploader.waitForConnected(5000));
        QTcpSocket* lp_socket = l_listener.nextPendingConnection();
        // Everything is in the downloader's buffers before the worker starts.
        l_uploader.write(l_rest);
        QVERIFY(l_uploader.waitForBytesWritten(5000));
        QTRY_COMPARE(lp_socket->bytesAvailable(), qint64(l_rest.size()));

        DownloadThread l_thread(lp_socket, &l_file, l_offset + l_rest.size(), l_offset, thread());
        lp_socket->setParent(nullptr);
        lp_socket->moveToThread(&l_thread);
        QSignalSpy l_progress(&l_thread, &DownloadThread::DownloadProgress);
        QSignalSpy l_complete(&l_thread, &DownloadThread::DownloadComplete);
        l_thread.start();
        QVERIFY(l_thread.wait(10000));
        QTRY_COMPARE(l_complete.count(), 1);
        QVERIFY(!l_progress.isEmpty());
        for (const QList<QVariant>& l_report : l_progress)
        {
            const qint64 l_moved = l_report.at(0).toLongLong() - l_offset;
            QVERIFY2(
                l_report.at(1).toInt() <= l_moved,
                qPrintable(QStringLiteral("%1 B/s after %2 bytes").arg(l_report.at(1).toInt()).arg(l_moved)));
            QVERIFY(l_report.at(1).toInt() > 0);
        }
        QCOMPARE(l_progress.last().at(0).toLongLong(), l_offset + l_rest.size());
        delete lp_socket;
    }
};

QUORVANE_TEST_MAIN(TransferSpeedTest)
#include "tst_transfer_speed.moc"
