/*
 * Checks the global log path: a line handed to Log reaches the installed sink, and FormatLogLine
 * turns a line into dated text. The capturing sink stores what it is given along with the
 * delivering thread, and the cases compare those records. Only one sink is installed at a time;
 * SetLogSink returns the one it replaces, and destroying the installed sink uninstalls it.
 */
#include "TestMain.h"
#include "store/GeneralFunctions.h"

#include <QThread>

namespace
{
struct Line
{
    QString category;
    int level;
    QString message;
    ItemPtr item;
    QThread* thread;
};

class CaptureSink : public LogSink
{
public:
    QList<Line> lines;
    void Log(const QString& i_category, int i_level, const QString& i_message, const ItemPtr& i_item) override
    {
        // The thread is read inside the call, so it tells where the line was delivered, not where
        // it was logged.
        lines.append({i_category, i_level, i_message, i_item, QThread::currentThread()});
    }
};
} // namespace

class LogTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void sinkReceivesTheArgumentsUnchanged();
    void withoutSinkTheLineIsDropped();
    void destroyedSinkUninstallsItself();
    void workerThreadLinesArriveOnTheGuiThread();
    void formatLogLine_data();
    void formatLogLine();
};

void LogTest::cleanup()
{
    // Runs after every case, even a failed one, so the next starts with no sink; the first case's
    // check for a null predecessor depends on that.
    SetLogSink(nullptr);
}

void LogTest::sinkReceivesTheArgumentsUnchanged()
{
    CaptureSink l_sink;
    QCOMPARE(SetLogSink(&l_sink), nullptr);
    QCOMPARE(GetLogSink(), &l_sink);
    // No Item lives at this address; the test only compares the pointer that comes back.
    Item* lp_fake = reinterpret_cast<Item*>(quintptr(0x1000));
    Log("server", 1, "Connected to <b>server</b> & more");
    Log("Port Forwarding", 3, "detail", ItemPtr(lp_fake));
    QCOMPARE(l_sink.lines.size(), 2);
    QCOMPARE(l_sink.lines[0].category, QStringLiteral("server"));
    QCOMPARE(l_sink.lines[0].level, 1);
    QCOMPARE(l_sink.lines[0].message, QStringLiteral("Connected to <b>server</b> & more"));
    QVERIFY(l_sink.lines[0].item.IsNull());
    QCOMPARE(l_sink.lines[1].category, QStringLiteral("Port Forwarding"));
    QCOMPARE(l_sink.lines[1].level, 3);
    QCOMPARE(l_sink.lines[1].item.Get(), lp_fake);
}

void LogTest::withoutSinkTheLineIsDropped()
{
    CaptureSink l_sink;
    SetLogSink(&l_sink);
    QCOMPARE(SetLogSink(nullptr), &l_sink);
    Log("Shared", 1, "nobody listens");
    QVERIFY(l_sink.lines.isEmpty());
}

void LogTest::destroyedSinkUninstallsItself()
{
    CaptureSink l_kept;
    {
        // The inner scope ends this sink's life while it is still installed.
        CaptureSink l_shortLived;
        SetLogSink(&l_shortLived);
    }
    QCOMPARE(GetLogSink(), nullptr);
    Log("Search", 1, "after the sink is gone");

    // A sink that is not the installed one leaves the installed one alone when it goes.
    SetLogSink(&l_kept);
    {
        CaptureSink l_other;
    }
    QCOMPARE(GetLogSink(), &l_kept);
}

void LogTest::workerThreadLinesArriveOnTheGuiThread()
{
    CaptureSink l_sink;
    SetLogSink(&l_sink);
    QThread* lp_worker = QThread::create([] { Log("MP3 Scanning", 2, "from a worker"); });
    lp_worker->start();
    // Waiting blocks this thread without running its event loop, so a line queued to it is
    // delivered only by the QTRY_COMPARE below, which does run the loop.
    QVERIFY(lp_worker->wait(5000));
    delete lp_worker;
    QTRY_COMPARE(l_sink.lines.size(), 1);
    QCOMPARE(l_sink.lines[0].thread, QThread::currentThread());
    QCOMPARE(l_sink.lines[0].category, QStringLiteral("MP3 Scanning"));
    QCOMPARE(l_sink.lines[0].level, 2);
    QCOMPARE(l_sink.lines[0].message, QStringLiteral("from a worker"));
}

void LogTest::formatLogLine_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("line");
    const QString l_stamp = QStringLiteral("[Sat Jul 21 09:05:07 2012] ");
    QTest::newRow("level 1") << 1 << "Logged in" << l_stamp + "Logged in";
    // Each level above 1 indents by three spaces: level 2 gets three, level 3 gets six, and level
    // 0 none.
    QTest::newRow("level 2") << 2 << "detail" << l_stamp + "   detail";
    QTest::newRow("level 3") << 3 << "deeper" << l_stamp + "      deeper";
    QTest::newRow("level 0") << 0 << "odd" << l_stamp + "odd";
    QTest::newRow("markup untouched") << 1 << "<i>x</i> &amp;" << l_stamp + "<i>x</i> &amp;";
}

void LogTest::formatLogLine()
{
    QFETCH(int, level);
    QFETCH(QString, message);
    QFETCH(QString, line);
    // Single-digit hours, minutes and seconds, to show the zero padding in 09:05:07.
    const QDateTime l_when(QDate(2012, 7, 21), QTime(9, 5, 7));
    QCOMPARE(FormatLogLine(level, message, l_when), line);
}

QUORVANE_TEST_MAIN(LogTest)
#include "tst_log.moc"
