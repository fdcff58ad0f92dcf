// The production port forwarder against a real UPnP gateway (miniupnpd) in network namespaces the test
// builds: a client namespace and a gateway namespace joined by a veth pair, and an upstream namespace behind
// the gateway's WAN side, all on private addresses. Nothing outside the namespaces is ever addressed. Needs
// root; the test re-runs itself inside the client namespace to do the discovery and the mapping.
#include "TestMain.h"
#include "server/PortForwarder.h"
#include "store/GeneralFunctions.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace
{
// Set, to the file the lines go to, only in the copy of this test that runs inside the client namespace.
const char* const ChildEnvironment = "QUORVANE_GATEWAY_CHILD_OUTPUT";

const QString GatewayLan = QStringLiteral("10.201.0.1");
const QString ClientLan = QStringLiteral("10.201.0.2");
const QString GatewayWan = QStringLiteral("10.202.0.2");
const QString UpstreamWan = QStringLiteral("10.202.0.1");

class CaptureSink : public LogSink
{
public:
    QStringList lines;
    void Log(const QString& i_category, int, const QString& i_message, const ItemPtr&) override
    {
        if (i_category == QLatin1String("Port Forwarding"))
            lines << i_message;
    }
};

// The system tools live in sbin, which a test runner's PATH may lack.
QString Tool(const QString& i_name)
{
    const QString l_found = QStandardPaths::findExecutable(i_name);
    return l_found.isEmpty()
               ? QStandardPaths::findExecutable(i_name, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
               : l_found;
}

bool RunIp(const QStringList& i_arguments, QString* op_error = nullptr)
{
    QProcess l_ip;
    l_ip.start(Tool("ip"), i_arguments);
    const bool l_ok =
        l_ip.waitForFinished(10000) && l_ip.exitStatus() == QProcess::NormalExit && l_ip.exitCode() == 0;
    if (!l_ok && op_error)
        *op_error =
            "ip " + i_arguments.join(' ') + ": " + QString::fromLocal8Bit(l_ip.readAllStandardError());
    return l_ok;
}

bool ProcessAlive(pid_t i_pid)
{
    return i_pid > 0 && ::kill(i_pid, 0) == 0;
}

// The namespaces, the veth pairs inside them and the gateway daemon; whatever was made is taken down when
// this goes out of scope, however the test ended.
class Lab
{
public:
    explicit Lab(const QString& i_folder)
        : m_folder(i_folder), m_suffix(QString::number(::getpid())), m_gateway("qvgw" + m_suffix),
          m_client("qvcl" + m_suffix), m_upstream("qvup" + m_suffix)
    {
    }
    ~Lab() { TearDown(); }

    const QString& ClientNamespace() const { return m_client; }
    const QStringList& Namespaces() const { return m_made; }
    pid_t DaemonPid() const { return m_daemonPid; }
    int HttpPort() const { return m_httpPort; }
    QString DaemonLog() const { return m_daemonLog; }

    bool Build(QString& o_error)
    {
        for (const QString& l_name : {m_gateway, m_client, m_upstream})
        {
            if (!RunIp({"netns", "add", l_name}, &o_error))
                return false;
            m_made << l_name;
        }
        const QList<QStringList> l_steps = {
            {"-n", m_gateway, "link", "add", "lan0", "type", "veth", "peer", "name", "lan1", "netns",
             m_client},
            {"-n", m_gateway, "link", "add", "wan0", "type", "veth", "peer", "name", "wan1", "netns",
             m_upstream},
            {"-n", m_gateway, "addr", "add", GatewayLan + "/24", "dev", "lan0"},
            {"-n", m_gateway, "addr", "add", GatewayWan + "/24", "dev", "wan0"},
            {"-n", m_client, "addr", "add", ClientLan + "/24", "dev", "lan1"},
            {"-n", m_upstream, "addr", "add", UpstreamWan + "/24", "dev", "wan1"},
            {"-n", m_gateway, "link", "set", "lo", "up"},
            {"-n", m_gateway, "link", "set", "lan0", "up"},
            {"-n", m_gateway, "link", "set", "wan0", "up"},
            {"-n", m_client, "link", "set", "lo", "up"},
            {"-n", m_client, "link", "set", "lan1", "up"},
            {"-n", m_upstream, "link", "set", "lo", "up"},
            {"-n", m_upstream, "link", "set", "wan1", "up"},
            {"-n", m_gateway, "route", "add", "default", "via", UpstreamWan},
            // Discovery is a multicast search: it leaves the client through its LAN link only.
            {"-n", m_client, "route", "add", "default", "via", GatewayLan},
        };
        for (const QStringList& l_step : l_steps)
            if (!RunIp(l_step, &o_error))
                return false;
        return true;
    }

    bool StartGateway(QString& o_error)
    {
        const QString l_config = m_folder + "/miniupnpd.conf";
        QFile l_file(l_config);
        if (!l_file.open(QIODevice::WriteOnly))
        {
            o_error = "cannot write " + l_config;
            return false;
        }
        l_file.write(QStringLiteral("ext_ifname=wan0\n"
                                    "listening_ip=lan0\n"
                                    "port=0\n"
                                    "enable_natpmp=no\n"
                                    "enable_upnp=yes\n"
                                    "secure_mode=yes\n"
                                    "system_uptime=yes\n"
                                    "lease_file=%1/leases\n"
                                    "uuid=3bd4b1e2-0a1b-4c2d-9e8f-0123456789ab\n"
                                    "allow 1024-65535 10.201.0.0/24 1024-65535\n"
                                    "deny 0-65535 0.0.0.0/0 0-65535\n")
                         .arg(m_folder)
                         .toUtf8());
        l_file.close();

        m_daemon.setProcessChannelMode(QProcess::MergedChannels);
        // "ip netns exec" enters the namespace and then becomes the daemon, so the daemon keeps this pid;
        // the pid file confirms it.
        m_daemon.start(Tool("ip"), {"netns", "exec", m_gateway, Tool("miniupnpd"), "-f", l_config, "-d", "-P",
                                    m_folder + "/miniupnpd.pid"});
        if (!m_daemon.waitForStarted(10000))
        {
            o_error = "miniupnpd did not start: " + m_daemon.errorString();
            return false;
        }
        m_daemonPid = static_cast<pid_t>(m_daemon.processId());
        static const QRegularExpression l_listening(QStringLiteral("HTTP listening on port (\\d+)"));
        const bool l_ready = QTest::qWaitFor(
            [&]
            {
                m_daemonLog += QString::fromLocal8Bit(m_daemon.readAll());
                const QRegularExpressionMatch l_match = l_listening.match(m_daemonLog);
                if (l_match.hasMatch())
                    m_httpPort = l_match.captured(1).toInt();
                return m_httpPort > 0 || m_daemon.state() == QProcess::NotRunning;
            },
            10000);
        if (!l_ready || m_httpPort <= 0)
        {
            o_error = "miniupnpd did not come up:\n" + m_daemonLog;
            return false;
        }
        QFile l_pidFile(m_folder + "/miniupnpd.pid");
        if (l_pidFile.open(QIODevice::ReadOnly))
        {
            const pid_t l_written = static_cast<pid_t>(l_pidFile.readAll().trimmed().toLongLong());
            if (l_written > 0 && l_written != m_daemonPid)
            {
                o_error = QStringLiteral("pid file names %1, started %2").arg(l_written).arg(m_daemonPid);
                return false;
            }
        }
        return true;
    }

    void TearDown()
    {
        if (m_daemonPid > 0 && m_daemon.state() != QProcess::NotRunning)
        {
            ::kill(m_daemonPid, SIGTERM);
            if (!m_daemon.waitForFinished(5000))
            {
                ::kill(m_daemonPid, SIGKILL);
                m_daemon.waitForFinished(5000);
            }
        }
        m_daemonLog += QString::fromLocal8Bit(m_daemon.readAll());
        // Deleting a namespace takes its veth pairs with it.
        while (!m_made.isEmpty())
            RunIp({"netns", "del", m_made.takeLast()});
    }

private:
    QString m_folder;
    QString m_suffix;
    QString m_gateway;
    QString m_client;
    QString m_upstream;
    QStringList m_made;
    QProcess m_daemon;
    pid_t m_daemonPid = 0;
    int m_httpPort = 0;
    QString m_daemonLog;
};
} // namespace

class UpnpGatewayTest : public QObject
{
    Q_OBJECT

private slots:
    void realGatewayAnswers();
    void discoverAndMapInsideClientNamespace();
};

void UpnpGatewayTest::realGatewayAnswers()
{
    if (!qEnvironmentVariableIsEmpty(ChildEnvironment))
        QSKIP("the namespace copy runs only the discovery");
    if (::geteuid() != 0)
        QSKIP("needs root to build network namespaces and run miniupnpd; run the tests as root (CI does)");
    if (Tool("miniupnpd").isEmpty() || Tool("ip").isEmpty())
        QSKIP("needs miniupnpd and ip (iproute2) installed");

    QTemporaryDir l_folder;
    QVERIFY(l_folder.isValid());
    QStringList l_namespaces;
    pid_t l_daemonPid = 0;
    QStringList l_lines;
    int l_httpPort = 0;
    int l_mappedPort = 0;
    {
        Lab l_lab(l_folder.path());
        QString l_error;
        if (!l_lab.Build(l_error))
        {
            if (l_lab.Namespaces().isEmpty())
                QSKIP(qPrintable("this machine refuses to create network namespaces: " + l_error));
            QFAIL(qPrintable(l_error));
        }
        l_namespaces = l_lab.Namespaces();
        QVERIFY2(l_lab.StartGateway(l_error), qPrintable(l_error));
        l_daemonPid = l_lab.DaemonPid();
        l_httpPort = l_lab.HttpPort();

        const QString l_output = l_folder.path() + "/lines.txt";
        QProcess l_child;
        l_child.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment l_environment = QProcessEnvironment::systemEnvironment();
        l_environment.insert(ChildEnvironment, l_output);
        l_child.setProcessEnvironment(l_environment);
        l_child.start(Tool("ip"),
                      {"netns", "exec", l_lab.ClientNamespace(), QCoreApplication::applicationFilePath(),
                       "discoverAndMapInsideClientNamespace"});
        QVERIFY(l_child.waitForFinished(60000));
        const QString l_childOutput = QString::fromLocal8Bit(l_child.readAll());
        QVERIFY2(l_child.exitStatus() == QProcess::NormalExit && l_child.exitCode() == 0,
                 qPrintable(l_childOutput + "\n" + l_lab.DaemonLog()));

        QFile l_file(l_output);
        QVERIFY(l_file.open(QIODevice::ReadOnly));
        const QStringList l_content = QString::fromUtf8(l_file.readAll()).split('\n', Qt::SkipEmptyParts);
        QVERIFY(!l_content.isEmpty());
        l_mappedPort = l_content.first().toInt();
        l_lines = l_content.mid(1);
        qInfo().noquote() << "The gateway's answers, as logged:\n  " + l_lines.join("\n  ");
    }

    // What miniupnpd answers: its root description at the discovered URL, the WAN connection's control URL
    // on its LAN address (so the client's own LAN address is chosen), and a refusal of the mapping (501)
    // because its WAN side has a private address.
    const QStringList l_expected{
        "Initializing UPnP",
        "Device list found",
        QStringLiteral("http://%1:%2/rootDesc.xml, InternetGatewayDevice, found")
            .arg(GatewayLan)
            .arg(l_httpPort),
        "Device XML found.",
        "Own address is reported as 127.0.0.1, checking all addresses.",
        "Found own address to be " + ClientLan,
        QStringLiteral("Port %1 mapping failure, miniupnp error: 501").arg(l_mappedPort),
    };
    QCOMPARE(l_lines, l_expected);

    // Nothing left behind: the daemon is gone and so are the namespaces.
    QVERIFY(!ProcessAlive(l_daemonPid));
    QProcess l_list;
    l_list.start(Tool("ip"), {"netns", "list"});
    QVERIFY(l_list.waitForFinished(10000));
    const QString l_remaining = QString::fromLocal8Bit(l_list.readAllStandardOutput());
    for (const QString& l_name : l_namespaces)
        QVERIFY2(!l_remaining.contains(l_name), qPrintable(l_name + " still exists"));
}

void UpnpGatewayTest::discoverAndMapInsideClientNamespace()
{
    const QString l_output = qEnvironmentVariable(ChildEnvironment);
    if (l_output.isEmpty())
        QSKIP("runs only inside the client namespace that realGatewayAnswers builds");

    // The mapped port is one this copy really listens on, reached the way the session's socket is: through
    // a connected socket whose local address (loopback here) the worker must replace by the LAN address.
    QTcpServer l_server;
    QVERIFY(l_server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket l_socket;
    l_socket.connectToHost(QHostAddress::LocalHost, l_server.serverPort());
    QVERIFY(l_socket.waitForConnected(5000));

    CaptureSink l_sink;
    SetLogSink(&l_sink);
    PortForwarder l_forwarder;
    l_forwarder.Init();
    l_forwarder.AddPortMapping(&l_socket, l_server.serverPort());
    // Discovery waits 2 seconds for answers; the mapping is one HTTP exchange after it.
    const bool l_done = QTest::qWaitFor(
        [&] { return l_sink.lines.filter(QRegularExpression("^Port \\d+ |^Second mapping")).size() > 0; },
        30000);
    QVERIFY(l_forwarder.Shutdown());
    QCoreApplication::sendPostedEvents(&l_forwarder);
    SetLogSink(nullptr);

    QFile l_file(l_output);
    QVERIFY(l_file.open(QIODevice::WriteOnly));
    l_file.write((QString::number(l_server.serverPort()) + '\n' + l_sink.lines.join('\n') + '\n').toUtf8());
    QVERIFY2(l_done, qPrintable(l_sink.lines.join('\n')));
}

QUORVANE_TEST_MAIN(UpnpGatewayTest)
#include "tst_upnp_gateway.moc"
