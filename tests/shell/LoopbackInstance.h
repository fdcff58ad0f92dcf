// One real instance of the program's loopback build for end-to-end tests: its own HOME, XDG_RUNTIME_DIR and
// listening ports, a state file seeded with its account, and the line channel of LoopbackControl.h to drive
// it and hear what it reports. It starts and stops only the process it made and never reaches beyond
// 127.0.0.1.
//
//   LoopbackServer l_network;  l_network.Listen();
//   LoopbackInstance l_alice("alice"), l_bob("bob");
//   QVERIFY(l_alice.Start(l_network.Port()) && l_bob.Start(l_network.Port()));
//   QVERIFY(l_network.WaitForPorts("alice", LoopbackInstance::c_waitMs)); (the same for bob)
//   l_alice.Command("peer-message bob <hex>");
//   QVERIFY(l_bob.WaitForReport("peer-message alice <hex>"));
#pragma once

#include "FreePort.h"
#include "ScriptedServer.h"

#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

class LoopbackInstance
{
public:
    // Generous: the program starts under the sanitizers, and other tests run beside it.
    static constexpr int c_waitMs = 60000;

    explicit LoopbackInstance(const QString& i_user) : m_user(i_user) {}
    ~LoopbackInstance() { Stop(); }

    // Seeds the state file (account, no port mapping, two free listening ports, then `i_settings` as
    // key=value) and starts the program against the loopback server at `i_serverPort`.
    bool Start(quint16 i_serverPort, const QStringList& i_settings = QStringList())
    {
        return Seed(i_settings) && Launch(i_serverPort);
    }

    // Writes a new state file; the program must not be running.
    bool Seed(const QStringList& i_settings = QStringList())
    {
        if (!m_home.isValid())
            return false;
        QStringList l_arguments = {QStringLiteral("write"),
                                   StateFile(),
                                   "username=" + m_user,
                                   QStringLiteral("password=pw"),
                                   QStringLiteral("use_upnp=no"),
                                   "listening_port=" + QString::number(FreePort()),
                                   "obfuscated_listening_port=" + QString::number(FreePort())};
        QProcess l_tool;
        l_tool.start(QStringLiteral(QUORVANE_STATEFILE_TOOL), l_arguments + i_settings);
        return l_tool.waitForFinished(c_waitMs) && l_tool.exitStatus() == QProcess::NormalExit &&
               l_tool.exitCode() == 0;
    }

    // Starts the program on the state file as it is (seeded, or left by an earlier run); what an earlier
    // run reported is forgotten.
    bool Launch(quint16 i_serverPort)
    {
        m_output.clear();
        m_reports.clear();
        QProcessEnvironment l_environment = QProcessEnvironment::systemEnvironment();
        l_environment.insert("HOME", m_home.path());
        // A runtime folder of this instance alone, so the single-instance locks never meet.
        l_environment.insert("XDG_RUNTIME_DIR", m_home.path());
        // Offscreen unless a benchmark run by hand asks for a real display (under an X server, say).
        l_environment.insert("QT_QPA_PLATFORM",
                             qEnvironmentVariable("QUORVANE_LOOPBACK_PLATFORM", QStringLiteral("offscreen")));
        l_environment.insert("QUORVANE_TEST_SERVER_PORT", QString::number(i_serverPort));
        m_process.setProcessEnvironment(l_environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const rlim_t l_fileLimit = m_fileLimit;
        if (l_fileLimit > 0)
            m_process.setChildProcessModifier(
                [l_fileLimit]
                {
                    struct rlimit l_limit;
                    if (::getrlimit(RLIMIT_NOFILE, &l_limit) == 0 && l_fileLimit <= l_limit.rlim_max)
                    {
                        l_limit.rlim_cur = l_fileLimit;
                        ::setrlimit(RLIMIT_NOFILE, &l_limit);
                    }
                });
        m_process.start(QStringLiteral(QUORVANE_LOOPBACK_PROGRAM), QStringList());
        return m_process.waitForStarted(c_waitMs) && WaitForReport(QStringLiteral("ready"));
    }

    void Command(const QString& i_line) { m_process.write(i_line.toUtf8() + '\n'); }

    // Spins until the instance reported exactly this line (one reported earlier counts).
    bool WaitForReport(const QString& i_line, int i_timeoutMs = c_waitMs)
    {
        return ScriptedServer::SpinUntil(
            [&]
            {
                TakeOutput();
                return m_reports.contains(i_line);
            },
            i_timeoutMs);
    }
    // Spins until the instance reported a line that starts with the prefix; that line, or an empty one when
    // none came in time.
    QString WaitForReportStartingWith(const QString& i_prefix, int i_timeoutMs = c_waitMs)
    {
        QString l_found;
        ScriptedServer::SpinUntil(
            [&]
            {
                TakeOutput();
                for (const QString& l_report : m_reports)
                    if (l_report.startsWith(i_prefix))
                    {
                        l_found = l_report;
                        return true;
                    }
                return false;
            },
            i_timeoutMs);
        return l_found;
    }
    QStringList Reports()
    {
        TakeOutput();
        return m_reports;
    }

    // The lines reported since `io_seen` of them were taken, for a caller that follows many reports without
    // going over the earlier ones again; `io_seen` moves past them.
    QStringList ReportsSince(qsizetype& io_seen)
    {
        TakeOutput();
        const QStringList l_new = m_reports.mid(io_seen);
        io_seen = m_reports.size();
        return l_new;
    }

    // Ends the program with the normal shutdown; true when it exited cleanly (or never ran).
    bool Stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        ::kill(pid_t(m_process.processId()), SIGTERM);
        return m_process.waitForFinished(c_waitMs) && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == 0;
    }

    // Ends the program at once, as a crash would: nothing is saved and its sockets just close.
    bool Kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        m_process.kill();
        return m_process.waitForFinished(c_waitMs);
    }

    QString Home() const { return m_home.path(); }
    qint64 Pid() const { return m_process.processId(); }
    // The soft limit of open files the program starts with (0: inherited); for a caller that raised its own.
    void SetOpenFileLimit(rlim_t i_limit) { m_fileLimit = i_limit; }
    QString StateFile() const { return m_home.path() + QStringLiteral("/.Quorvane"); }

private:
    void TakeOutput()
    {
        m_output += m_process.readAllStandardOutput();
        qsizetype l_end = 0;
        while ((l_end = m_output.indexOf('\n')) >= 0)
        {
            m_reports << QString::fromUtf8(m_output.left(l_end));
            m_output.remove(0, l_end + 1);
        }
    }

    QString m_user;
    QTemporaryDir m_home{QDir::tempPath() + QStringLiteral("/quorvane-instance-XXXXXX")};
    QProcess m_process;
    QByteArray m_output;
    QStringList m_reports;
    rlim_t m_fileLimit = 0;
};
