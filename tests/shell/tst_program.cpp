// The real program (its loopback build: the compiled server host is 127.0.0.1 and the test picks the port)
// against a scripted server: it logs in with the stored account, a termination signal or the window's close
// runs the normal shutdown, with the window off the screen, whose state file loads back, and a second start
// for the same user exits at once with status 0.
#include "MainWindowFixture.h"

#include "TestMain.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class TestProgram : public QObject
{
    Q_OBJECT

    // Generous: the program starts under the sanitizers.
    static constexpr int c_waitMs = 60000;

    struct Run
    {
        QTemporaryDir home{QDir::tempPath() + QStringLiteral("/quorvane-program-XXXXXX")};
        QProcessEnvironment environment;
        QString StateFile() const { return home.path() + QStringLiteral("/.Quorvane"); }
    };

    static void Prepare(Run& io_run, quint16 i_port)
    {
        QVERIFY(io_run.home.isValid());
        io_run.environment = QProcessEnvironment::systemEnvironment();
        io_run.environment.insert("HOME", io_run.home.path());
        // A runtime folder of this run alone (the temporary folder is private to the user), so the
        // single-instance lock of one run never meets another run's.
        io_run.environment.insert("XDG_RUNTIME_DIR", io_run.home.path());
        io_run.environment.insert("QT_QPA_PLATFORM", "offscreen");
        io_run.environment.insert("QUORVANE_TEST_SERVER_PORT", QString::number(i_port));
        QCOMPARE(
            StateFileTool({"write", io_run.StateFile(), "username=carol", "password=harbour", "use_upnp=no"}),
            0);
    }

    static void Start(QProcess& io_process, const Run& i_run)
    {
        io_process.setProcessEnvironment(i_run.environment);
        io_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        io_process.start(QStringLiteral(QUORVANE_LOOPBACK_PROGRAM), QStringList());
        QVERIFY(io_process.waitForStarted(c_waitMs));
    }

    static void Stop(QProcess& io_process, int i_signal)
    {
        QVERIFY(::kill(pid_t(io_process.processId()), i_signal) == 0);
        QVERIFY(io_process.waitForFinished(c_waitMs));
        QCOMPARE(io_process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(io_process.exitCode(), 0);
    }

private slots:
    // Ended by a termination signal or by the user closing the window: the window is off the screen before
    // the shutdown's work (a signal ends the event loop with the window still shown).
    void logsInAndSavesAtQuit_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("window closed") << 0;
    }

    void logsInAndSavesAtQuit()
    {
        QFETCH(int, signal);
        ScriptedServer l_server;
        QVERIFY(l_server.Listen());
        l_server.SetLoginReply(ScriptedServer::LoginReply::Accept);
        Run l_run;
        Prepare(l_run, l_server.Port());
        QProcess l_program;
        Start(l_program, l_run);

        QVERIFY(l_server.WaitForFrame(ScriptedServer::c_loginCode, c_waitMs));
        QCOMPARE(LastLoginUser(l_server), QStringLiteral("carol"));
        // The listening ports go out only after the server accepted the login.
        QVERIFY(l_server.WaitForFrame(2, c_waitMs));

        QVERIFY(QFile::remove(l_run.StateFile()));
        if (signal != 0)
            Stop(l_program, signal);
        else
        {
            l_program.write("close-window\n");
            QVERIFY(l_program.waitForFinished(c_waitMs));
            QCOMPARE(l_program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(l_program.exitCode(), 0);
        }
        QVERIFY(l_server.WaitForClientClosed(c_waitMs));
        // The session ends in the shutdown's first steps, before the push's rest, the save and the deletions.
        const QStringList l_reports =
            QString::fromUtf8(l_program.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(l_reports.filter(QRegularExpression(QStringLiteral("^disconnected "))),
                 QStringList{QStringLiteral("disconnected hidden")});

        QStringList l_stored;
        QCOMPARE(StateFileTool({"read", l_run.StateFile()}, &l_stored), 0);
        QCOMPARE(StoredSetting(l_stored, "username"), QStringLiteral("carol"));
        QCOMPARE(StoredSetting(l_stored, "listening_port"), QStringLiteral("2235"));
        QCOMPARE(StoredSetting(l_stored, "data_version"), QStringLiteral("1"));
        QCOMPARE(StoredSetting(l_stored, "enable_private_room_add"), QStringLiteral("no"));
    }

    void secondInstanceExitsAtOnce()
    {
        ScriptedServer l_server;
        QVERIFY(l_server.Listen());
        l_server.SetLoginReply(ScriptedServer::LoginReply::Accept);
        Run l_run;
        Prepare(l_run, l_server.Port());
        QProcess l_first;
        Start(l_first, l_run);
        QVERIFY(l_server.WaitForFrame(2, c_waitMs));
        const QByteArray l_stateBefore = [&]
        {
            QFile l_file(l_run.StateFile());
            return l_file.open(QIODevice::ReadOnly) ? l_file.readAll() : QByteArray();
        }();

        QProcess l_second;
        Start(l_second, l_run);
        QVERIFY(l_second.waitForFinished(c_waitMs));
        QCOMPARE(l_second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(l_second.exitCode(), 0);
        QVERIFY(l_second.readAllStandardOutput().isEmpty());

        // The second start neither connected nor touched the state file, and the first runs on.
        QCOMPARE(l_server.LoginCount(), 1);
        QFile l_file(l_run.StateFile());
        QVERIFY(l_file.open(QIODevice::ReadOnly));
        QCOMPARE(l_file.readAll(), l_stateBefore);
        QCOMPARE(l_first.state(), QProcess::Running);

        Stop(l_first, SIGTERM);
        // Once the first has ended, the lock is free again.
        QProcess l_third;
        Start(l_third, l_run);
        QVERIFY(l_server.WaitForFrameCount(ScriptedServer::c_loginCode, 2, c_waitMs));
        Stop(l_third, SIGTERM);
    }

    // Starts a private X server on a display of its own; its name, or empty when Xvfb or xwininfo is missing
    // or no display could be had. The number is chosen here, not by the server (-displayfd): servers that pick
    // their numbers at the same moment, in another build's tests beside this one, can meet on one socket path,
    // and a client then reaches the other server or none. With the number given, the server takes the
    // display's lock before it makes a socket and leaves at once when another holds it; the name is handed
    // out only once the display has answered a client. Without -noreset the server starts a new generation
    // when its last client leaves (our probe), and a client connecting during that is turned away.
    static QString StartDisplay(QProcess& io_display)
    {
        const QString l_xvfb = QStandardPaths::findExecutable("Xvfb");
        if (l_xvfb.isEmpty() || QStandardPaths::findExecutable("xwininfo").isEmpty())
            return QString();
        const int l_first = 100 + int(QCoreApplication::applicationPid() % 4000);
        for (int l_try = 0; l_try < 50; ++l_try)
        {
            const int l_number = 100 + (l_first - 100 + l_try * 97) % 4000;
            const QString l_name = ":" + QString::number(l_number);
            io_display.start(l_xvfb, {l_name, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
            if (!io_display.waitForStarted(c_waitMs))
                return QString();
            // The lock names the server that holds the display: an answer from another's is not ours.
            const auto l_ours = [&]
            {
                QFile l_lock(QStringLiteral("/tmp/.X%1-lock").arg(l_number));
                return l_lock.open(QIODevice::ReadOnly) &&
                       l_lock.readAll().trimmed().toLongLong() == io_display.processId();
            };
            const bool l_answered = ScriptedServer::SpinUntil(
                [&] { return io_display.state() != QProcess::Running || (l_ours() && DisplayAnswers(l_name)); },
                c_waitMs);
            if (l_answered && io_display.state() == QProcess::Running)
                return l_name;
            // Taken by another server (it left at once), or never ready: the next number.
            io_display.kill();
            io_display.waitForFinished(c_waitMs);
        }
        return QString();
    }

    static bool DisplayAnswers(const QString& i_display)
    {
        QProcess l_query;
        l_query.start(QStandardPaths::findExecutable("xwininfo"), {"-display", i_display, "-root"});
        return l_query.waitForFinished(c_waitMs) && l_query.exitStatus() == QProcess::NormalExit &&
               l_query.exitCode() == 0;
    }

    static QString WindowTree(const QString& i_display)
    {
        QProcess l_query;
        l_query.start(QStandardPaths::findExecutable("xwininfo"), {"-display", i_display, "-root", "-tree"});
        l_query.waitForFinished(c_waitMs);
        return QString::fromLocal8Bit(l_query.readAllStandardOutput());
    }

    static void StopDisplay(QProcess& io_display)
    {
        io_display.terminate();
        QVERIFY(io_display.waitForFinished(c_waitMs));
    }

    // On a real X display the window is shown with the build title.
    void windowShowsOnADisplay()
    {
        QProcess l_display;
        const QString l_name = StartDisplay(l_display);
        if (l_name.isEmpty())
            QSKIP("no private X display (Xvfb and xwininfo are needed)");
        ScriptedServer l_server;
        QVERIFY(l_server.Listen());
        l_server.SetLoginReply(ScriptedServer::LoginReply::Accept);
        Run l_run;
        Prepare(l_run, l_server.Port());
        l_run.environment.insert("QT_QPA_PLATFORM", "xcb");
        l_run.environment.insert("DISPLAY", l_name);
        QProcess l_program;
        Start(l_program, l_run);
        // The window is shown before start-up logs in.
        QVERIFY(l_server.WaitForFrame(2, c_waitMs));
        const QString l_tree = WindowTree(l_name);
        QVERIFY2(l_tree.contains("\"QuorvaneQt build 7/20/2012\""), qPrintable(l_tree));
        Stop(l_program, SIGTERM);
        StopDisplay(l_display);
    }

    // A signal while the first-run account dialog waits still ends the program through its shutdown.
    void signalDuringFirstRunDialogSaves()
    {
        QProcess l_display;
        const QString l_name = StartDisplay(l_display);
        if (l_name.isEmpty())
            QSKIP("no private X display (Xvfb and xwininfo are needed)");
        ScriptedServer l_server;
        QVERIFY(l_server.Listen());
        Run l_run;
        Prepare(l_run, l_server.Port());
        QVERIFY(QFile::remove(l_run.StateFile()));
        l_run.environment.insert("QT_QPA_PLATFORM", "xcb");
        l_run.environment.insert("DISPLAY", l_name);
        QProcess l_program;
        Start(l_program, l_run);
        QVERIFY(ScriptedServer::SpinUntil(
            [&] { return WindowTree(l_name).contains("\"Set Username/Password\""); }, c_waitMs));
        Stop(l_program, SIGTERM);
        QCOMPARE(l_server.LoginCount(), 0);
        QStringList l_stored;
        QCOMPARE(StateFileTool({"read", l_run.StateFile()}, &l_stored), 0);
        QCOMPARE(StoredSetting(l_stored, "minimize_to_tray"), QStringLiteral("yes"));
        QVERIFY(StoredSetting(l_stored, "username").isEmpty());
        StopDisplay(l_display);
    }

    void lockOfAKilledInstanceIsTakenOver()
    {
        ScriptedServer l_server;
        QVERIFY(l_server.Listen());
        l_server.SetLoginReply(ScriptedServer::LoginReply::Accept);
        Run l_run;
        Prepare(l_run, l_server.Port());
        QProcess l_killed;
        Start(l_killed, l_run);
        QVERIFY(l_server.WaitForFrame(2, c_waitMs));
        l_killed.kill();
        QVERIFY(l_killed.waitForFinished(c_waitMs));

        QProcess l_next;
        Start(l_next, l_run);
        QVERIFY(l_server.WaitForFrameCount(ScriptedServer::c_loginCode, 2, c_waitMs));
        Stop(l_next, SIGTERM);
    }

    // A large saved queue and a signal once logged in: the program ends through its shutdown and its file
    // loads with every download.
    void signalDuringStartUpKeepsALargeQueue_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::newRow("logged in") << true;
    }

    void signalDuringStartUpKeepsALargeQueue()
    {
        QFETCH(bool, loggedIn);
        constexpr int c_downloads = 3000;
        ScriptedServer l_server;
        QVERIFY(l_server.Listen());
        l_server.SetLoginReply(ScriptedServer::LoginReply::Accept);
        Run l_run;
        Prepare(l_run, l_server.Port());
        QCOMPARE(StateFileTool({"write", l_run.StateFile(), "username=carol", "password=harbour", "use_upnp=no",
                                QStringLiteral("downloads=%1|owner").arg(c_downloads)}),
                 0);
        QProcess l_program;
        Start(l_program, l_run);
        QByteArray l_output;
        if (loggedIn)
            QVERIFY(l_server.WaitForFrame(ScriptedServer::c_loginCode, c_waitMs));
        else
            QVERIFY(ScriptedServer::SpinUntil(
                [&]
                {
                    l_output += l_program.readAllStandardOutput();
                    return l_output.contains("ready\n");
                },
                c_waitMs));
        Stop(l_program, SIGTERM);

        QStringList l_stored;
        QCOMPARE(StateFileTool({"read", l_run.StateFile()}, &l_stored), 0);
        const QStringList l_downloads = l_stored.filter(QRegularExpression("^download="));
        QCOMPARE(l_downloads.size(), c_downloads);
        QVERIFY(l_downloads.contains(QStringLiteral("download=owner|Music\\Album %1|cover.jpg|1000|queued|%2|0")
                                         .arg(c_downloads / 2 - 1)
                                         .arg(c_downloads)));
    }
};

QUORVANE_TEST_MAIN(TestProgram)
#include "tst_program.moc"
