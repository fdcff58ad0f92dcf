// A termination signal that comes while start-up loads a large saved queue, before the event loop could
// hear it: start-up goes no further than the load (no login is begun), and the shutdown leaves a state file
// that loads with every download. One start per process: the window declares every type once.
#include "MainWindowFixture.h"

#include "TestMain.h"
#include "shell/MainWindow.h"
#include "shell/TerminationSignals.h"
#include "store/Data.h"

#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <memory>

class TestStartupSignal : public QObject
{
    Q_OBJECT

    ScriptedServer m_server;
    FakeDesktop m_desktop;
    NoPortMapper m_mapper;

private slots:
    void signalDuringTheLoadEndsStartUpThere()
    {
        constexpr int c_downloads = 3000;
        QCOMPARE(StateFileTool({"write", StateFile(), "username=alice", "password=pw", "use_upnp=no",
                                QStringLiteral("downloads=%1|owner").arg(c_downloads)}),
                 0);
        QVERIFY(m_server.Listen());
        auto lp_signals = std::make_unique<TerminationSignals>();
        QVERIFY(lp_signals->IsInstalled());
        // As a desktop logout's signal while the file is read: the handler only notes it.
        QCOMPARE(::raise(SIGTERM), 0);
        MainWindow* lp_window = StartWindow(m_server, &m_mapper);
        // The load is never cut short (part of a file is no state to save), but nothing after it ran.
        QCOMPARE(d.GetType("download_entry")->ItemCount(), size_t(c_downloads));
        QCOMPARE(lp_window->Session()->State(), 0);

        delete lp_window;
        lp_signals.reset();
        QCOMPARE(m_server.ConnectionCount(), 0);
        QStringList l_stored;
        QCOMPARE(StateFileTool({"read", StateFile()}, &l_stored), 0);
        const QStringList l_downloads = l_stored.filter(QRegularExpression("^download="));
        QCOMPARE(l_downloads.size(), c_downloads);
        QVERIFY(l_downloads.contains("download=owner|Music\\Album 0|01 track.mp3|1000|queued|1|0"));
        QVERIFY(l_downloads.contains(QStringLiteral("download=owner|Music\\Album %1|cover.jpg|1000|queued|%2|0")
                                         .arg(c_downloads / 2 - 1)
                                         .arg(c_downloads)));
        // The store outlives the window; its large partner lists go before the process ends (the Transfers
        // page's row items outlive their rows by design).
        for (const char* lp_type :
             {"download_entry", "download_list_user_node", "download_list_folder_node", "download_list_node"})
            d.GetType(lp_type)->GetItems().Remove();
        d.RemoveDisconnectedItems();
    }
};

QUORVANE_TEST_MAIN(TestStartupSignal)
#include "tst_startup_signal.moc"
