// The port forwarder against a scripted gateway: the exact log lines of discovery and mapping, the choice of
// the local address, one discovery per run, renewal, and which thread does what.
#include "TestMain.h"
#include "server/PortForwarder.h"
#include "store/GeneralFunctions.h"
#include "store/TimerManager.h"

#include <QHostAddress>
#include <QMutex>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <atomic>
#include <memory>

namespace
{
const QString Category = QStringLiteral("Port Forwarding");
const QString GatewayUrl = QStringLiteral("http://192.168.1.1:5000/rootDesc.xml");
const QString ControlUrl = QStringLiteral("http://192.168.1.1:5000/ctl/IPConn");
const QString WanService = QStringLiteral("urn:schemas-upnp-org:service:WANIPConnection:1");
const QString IgdTarget = QStringLiteral("urn:schemas-upnp-org:device:InternetGatewayDevice:1");

// What the scripted gateway answers and what it was asked, shared between the test (GUI thread) and the
// backend (worker thread).
struct Script
{
    // Answers.
    bool discoverOk = true;
    // Handed out even when discovery succeeds, so a caller has to go by the return value and not
    // by this number.
    int discoverError = 0;
    // Like the other answers, read by the worker without the mutex, so it has to be set before the
    // work that reads it is queued.
    QList<QPair<QString, QString>> devices; // description URL, search target
    bool descriptionFound = true;
    QString controlUrl = ControlUrl; // filled in by a fetched description
    // Taken from the front: {718, 0} gives 718 to the first call and 0 to the retry.
    QList<int> addResults;           // one per call, 0 once used up
    QList<int> deleteResults;
    QList<QHostAddress> addresses;
    // Not owned. The semaphore has to outlive the worker, so the tests declare it before their
    // Fixture.
    QSemaphore* discoveryGate = nullptr; // when set, discovery waits for one release

    // Records.
    QMutex mutex;
    QStringList calls;
    // Threads that made recorded calls. Tests read this set without the lock, so only after
    // Drain() has stopped the worker.
    QSet<QThread*> threads;
    int addressListings = 0;
    // Atomic because the GUI thread polls it while the worker is held in Discover().
    std::atomic<bool> discovering{false};

    void Record(const QString& i_call)
    {
        QMutexLocker l_lock(&mutex);
        calls << i_call;
        threads << QThread::currentThread();
    }
    // Returns a copy made under the lock, so the caller can go through it while the worker goes on
    // recording.
    QStringList Calls()
    {
        QMutexLocker l_lock(&mutex);
        return calls;
    }
};

class ScriptedBackend : public UpnpBackend
{
public:
    // Script ownership is shared, so the test can still read the records after the forwarder and
    // its backend are gone.
    explicit ScriptedBackend(std::shared_ptr<Script> ip_script) : mp_script(std::move(ip_script)) {}

    void ClearGateway() override
    {
        mp_script->Record("clear");
        m_controlUrl.clear();
        m_serviceType.clear();
    }
    // Records the call first and then waits at the gate, so a held discovery is already visible in
    // the records.
    bool Discover(int i_delayMs, std::vector<UpnpDevice>& o_devices, int& o_error) override
    {
        mp_script->Record(QString("discover %1").arg(i_delayMs));
        // Set before the wait: a test that sees true knows the worker has reached discovery, and
        // with a closed gate it stays true until the release.
        mp_script->discovering = true;
        if (mp_script->discoveryGate)
            mp_script->discoveryGate->acquire();
        mp_script->discovering = false;
        o_error = mp_script->discoverError;
        if (!mp_script->discoverOk)
            return false;
        for (const auto& l_device : mp_script->devices)
            o_devices.push_back(UpnpDevice{l_device.first.toStdString(), l_device.second.toStdString(), 0});
        return true;
    }
    // On failure the control URL and service type stay as ClearGateway() left them, so later add
    // calls are recorded with two empty fields.
    bool FetchDescription(const UpnpDevice& i_device) override
    {
        mp_script->Record("fetch " + QString::fromStdString(i_device.descUrl));
        if (!mp_script->descriptionFound)
            return false;
        m_controlUrl = mp_script->controlUrl.toStdString();
        m_serviceType = WanService.toStdString();
        return true;
    }
    // There is nothing to free here, since the devices were copied into the caller's vector. The
    // record lets a test check that the call comes after the fetch.
    void FreeDeviceList() override { mp_script->Record("free"); }
    // This getter and the next record nothing, so reading them does not disturb the call lists the
    // tests compare.
    std::string ControlUrl() const override { return m_controlUrl; }
    std::string ServiceType() const override { return m_serviceType; }
    // Joins its arguments with single spaces and keeps empty ones, so each argument has a fixed
    // position: field 1 is the control URL, field 5 the internal client.
    int AddPortMapping(const std::string& i_controlUrl, const std::string& i_serviceType,
                       const std::string& i_externalPort, const std::string& i_internalPort,
                       const std::string& i_internalClient, const std::string& i_description,
                       const std::string& i_protocol) override
    {
        mp_script->Record(
            QStringList{"add", QString::fromStdString(i_controlUrl), QString::fromStdString(i_serviceType),
                        QString::fromStdString(i_externalPort), QString::fromStdString(i_internalPort),
                        QString::fromStdString(i_internalClient), QString::fromStdString(i_description),
                        QString::fromStdString(i_protocol)}
                .join(' '));
        // An empty list means success, so a case lists codes only up to the last failure it needs.
        return mp_script->addResults.isEmpty() ? 0 : mp_script->addResults.takeFirst();
    }
    // Has fewer fields than an add: the internal port and the client are not part of a removal.
    int DeletePortMapping(const std::string& i_controlUrl, const std::string& i_serviceType,
                          const std::string& i_externalPort, const std::string& i_protocol) override
    {
        mp_script->Record(
            QStringList{"delete", QString::fromStdString(i_controlUrl), QString::fromStdString(i_serviceType),
                        QString::fromStdString(i_externalPort), QString::fromStdString(i_protocol)}
                .join(' '));
        return mp_script->deleteResults.isEmpty() ? 0 : mp_script->deleteResults.takeFirst();
    }

private:
    std::shared_ptr<Script> mp_script;
    std::string m_controlUrl;
    std::string m_serviceType;
};

struct Line
{
    QString category;
    int level;
    QString message;
    // The thread Log() was called on, noted at that moment so a test can check it later.
    QThread* thread;
};

// Has no lock, because it relies on Log() being called on the GUI thread; discoveryLogs() checks
// that for each line.
class CaptureSink : public LogSink
{
public:
    QList<Line> lines;
    void Log(const QString& i_category, int i_level, const QString& i_message, const ItemPtr&) override
    {
        lines.append({i_category, i_level, i_message, QThread::currentThread()});
    }
    QStringList Messages() const
    {
        QStringList l_messages;
        for (const Line& l_line : lines)
            l_messages << l_line.message;
        return l_messages;
    }
};

// One front with a scripted gateway and a log capture, for one case.
struct Fixture
{
    // Created with the fixture, before the forwarder, so a case can fill in the answers before
    // Start().
    std::shared_ptr<Script> script = std::make_shared<Script>();
    CaptureSink sink;
    std::unique_ptr<PortForwarder> forwarder;

    // The log sink is global, so only one fixture can capture at a time.
    Fixture() { SetLogSink(&sink); }
    ~Fixture()
    {
        // A case that fails early can leave the worker held at the gate. The spare permits let it
        // go on before the forwarder is destroyed.
        if (script->discoveryGate)
            script->discoveryGate->release(100);
        // Destroyed while the sink is still installed, so a line logged on the way out still finds
        // a live object.
        forwarder.reset();
        SetLogSink(nullptr);
    }
    // Builds the forwarder but starts no discovery; the case calls Init() itself or through
    // WithGateway().
    PortForwarder& Start()
    {
        // The lambda keeps its own share of the script and does not point into the fixture.
        std::shared_ptr<Script> lp_script = script;
        forwarder = std::make_unique<PortForwarder>(std::make_unique<ScriptedBackend>(script),
                                                    [lp_script]
                                                    {
                                                        // Covers both the counter and the copy of the
                                                        // address list.
                                                        QMutexLocker l_lock(&lp_script->mutex);
                                                        ++lp_script->addressListings;
                                                        return lp_script->addresses;
                                                    });
        return *forwarder;
    }
    // Needs Start() first, as forwarder is null until then. Discovery with this one device logs
    // four lines, whether or not the description is found, which is why callers skip 4.
    void WithGateway()
    {
        script->devices = {{GatewayUrl, IgdTarget}};
        forwarder->Init();
    }
    // Waits for `i_count` lines, then ends the worker and delivers whatever else it posted, so that extra
    // lines show up in the comparison instead of arriving after it.
    QStringList Drain(int i_count)
    {
        // On a timeout the lines so far are returned, so the failed comparison shows which ones
        // are missing.
        if (!QTest::qWaitFor([&] { return sink.lines.size() >= i_count; }, 10000))
            return sink.Messages();
        // The worker has to end before the delivery below; the other way round it could still post
        // a line afterwards. It also means Drain() comes last in a case, since no further mapping
        // can run.
        if (!forwarder->Shutdown())
            return {"worker did not stop"};
        // Delivers only what was posted to the forwarder and does not run the event loop.
        QCoreApplication::sendPostedEvents(forwarder.get());
        return sink.Messages();
    }
    // Drops the lines of discovery, once they are in, so a case compares only its own.
    bool SkipLines(int i_count)
    {
        const bool l_arrived = QTest::qWaitFor([&] { return sink.lines.size() >= i_count; }, 10000);
        // Cleared after a timeout as well, so callers have to check the return value. The worker
        // keeps running, unlike after Drain().
        sink.lines.clear();
        return l_arrived;
    }
};
} // namespace

class PortForwarderTest : public QObject
{
    Q_OBJECT

private slots:
    void discoveryLogs_data();
    void discoveryLogs();
    void discoveryRunsOncePerRun();
    void mappingLogs_data();
    void mappingLogs();
    void localAddressChoice_data();
    void localAddressChoice();
    void socketAddressIsReadOnTheGuiThread();
    void hourlyRenewalAddsTheMappingsAgain();
    void guiThreadRunsWhileDiscoveryWaits();
    void shutdownWaitsOnlyAsLongAsAllowed();
};

void PortForwarderTest::discoveryLogs_data()
{
    QTest::addColumn<bool>("discoverOk");
    QTest::addColumn<QStringList>("devices"); // url, target, url, target...
    QTest::addColumn<bool>("descriptionFound");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("calls");

    const QString l_media = QStringLiteral("http://10.0.0.9:8200/rootDesc.xml");
    const QString l_mediaTarget = QStringLiteral("urn:schemas-upnp-org:device:MediaServer:1");

    // A failed discovery ends the sequence: nothing is fetched, and the device list is not freed
    // either.
    QTest::newRow("no device")
        << false << QStringList() << true
        << QStringList{"Initializing UPnP",
                       "No device list found during discovery. miniupnp error code: -101"}
        << QStringList{"clear", "discover 2000"};
    // The gateway is chosen by its search target and not by its place in the list; the media
    // server ahead of it is logged and passed over.
    QTest::newRow("second device is the gateway")
        << true << QStringList{l_media, l_mediaTarget, GatewayUrl, IgdTarget} << true
        << QStringList{"Initializing UPnP", "Device list found", l_media + ", " + l_mediaTarget + " skipping",
                       GatewayUrl + ", InternetGatewayDevice, found", "Device XML found."}
        << QStringList{"clear", "discover 2000", "fetch " + GatewayUrl, "free"};
    // With no match the first device is used, so the fetch goes to the media server's URL and not
    // to the one looked at last.
    QTest::newRow("no gateway among the devices")
        << true << QStringList{l_media, l_mediaTarget, GatewayUrl, "upnp:rootdevice"} << true
        << QStringList{"Initializing UPnP",
                       "Device list found",
                       l_media + ", " + l_mediaTarget + " skipping",
                       GatewayUrl + ", upnp:rootdevice skipping",
                       "Defaulting to first device found, " + l_mediaTarget,
                       "Device XML found."}
        << QStringList{"clear", "discover 2000", "fetch " + l_media, "free"};
    // Differs from the gateway's target only in letter case. The device is still fetched, but as
    // the default, so only the log lines tell the two ways apart.
    QTest::newRow("search target is matched case-sensitively")
        << true << QStringList{GatewayUrl, "urn:schemas-upnp-org:device:internetgatewaydevice:1"} << true
        << QStringList{"Initializing UPnP", "Device list found",
                       GatewayUrl + ", urn:schemas-upnp-org:device:internetgatewaydevice:1 skipping",
                       "Defaulting to first device found, "
                       "urn:schemas-upnp-org:device:internetgatewaydevice:1",
                       "Device XML found."}
        << QStringList{"clear", "discover 2000", "fetch " + GatewayUrl, "free"};
    // The device list is freed even though the fetch failed.
    QTest::newRow("description missing")
        << true << QStringList{GatewayUrl, IgdTarget} << false
        << QStringList{"Initializing UPnP", "Device list found",
                       GatewayUrl + ", InternetGatewayDevice, found", "Device XML not found."}
        << QStringList{"clear", "discover 2000", "fetch " + GatewayUrl, "free"};
    // Device texts come from the network: shown as they are, never taken for markup or placeholders.
    QTest::newRow("markup and placeholders in device texts")
        << true << QStringList{"http://10.0.0.9/%2<b>x</b>.xml", "<img src=x>%1", GatewayUrl, IgdTarget}
        << true
        << QStringList{"Initializing UPnP", "Device list found",
                       "http://10.0.0.9/%2<b>x</b>.xml, <img src=x>%1 skipping",
                       GatewayUrl + ", InternetGatewayDevice, found", "Device XML found."}
        << QStringList{"clear", "discover 2000", "fetch " + GatewayUrl, "free"};
}

void PortForwarderTest::discoveryLogs()
{
    QFETCH(bool, discoverOk);
    QFETCH(QStringList, devices);
    QFETCH(bool, descriptionFound);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, calls);

    Fixture l_f;
    l_f.script->discoverOk = discoverOk;
    // Set for all rows, though only "no device" expects it in a line; a successful discovery must
    // not log it.
    l_f.script->discoverError = -101;
    // Takes the flat list in pairs: four entries give the devices at 0 and 2. An entry without a
    // partner at the end is ignored.
    for (int l_i = 0; l_i + 1 < devices.size(); l_i += 2)
        l_f.script->devices.append({devices[l_i], devices[l_i + 1]});
    l_f.script->descriptionFound = descriptionFound;
    PortForwarder& l_forwarder = l_f.Start();

    l_forwarder.Init();
    // Comes before the checks on the script, because it stops the worker and so makes the records
    // final.
    QCOMPARE(l_f.Drain(lines.size()), lines);
    QCOMPARE(l_f.script->Calls(), calls);
    // Gateway state on the worker thread only; Log on the GUI thread only, under its category.
    QCOMPARE(l_f.script->threads, QSet<QThread*>{const_cast<QThread*>(l_forwarder.WorkerThread())});
    for (const Line& l_line : l_f.sink.lines)
    {
        // The worker produces the lines, but each has to be handed over to this thread before it
        // is logged.
        QCOMPARE(l_line.thread, QThread::currentThread());
        QCOMPARE(l_line.category, Category);
        QCOMPARE(l_line.level, 1);
    }
}

void PortForwarderTest::discoveryRunsOncePerRun()
{
    Fixture l_f;
    // A failed discovery counts too: it is not repeated when a gateway could have appeared since.
    l_f.script->discoverOk = false;
    l_f.script->discoverError = -3;
    // The mapping is still tried after the failed discovery. It takes its own -3 from here, apart
    // from the discovery error above.
    l_f.script->addResults = {-3};
    PortForwarder& l_forwarder = l_f.Start();
    l_forwarder.Init();
    // Must neither log nor call the backend; a second "Initializing UPnP" would break the
    // comparison below.
    l_forwarder.Init();
    l_forwarder.AddPortMappingForAddress("192.168.1.20", 2235);
    QCOMPARE(l_f.Drain(4), (QStringList{"Initializing UPnP",
                                        "No device list found during discovery. miniupnp error code: -3",
                                        "Found own address to be 192.168.1.20",
                                        "Port 2235 mapping failure, miniupnp error: -3"}));
    QCOMPARE(l_f.script->Calls().count("discover 2000"), 1);
}

void PortForwarderTest::mappingLogs_data()
{
    QTest::addColumn<bool>("gateway");
    QTest::addColumn<QList<int>>("addResults");
    QTest::addColumn<QList<int>>("deleteResults");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("calls");

    // The port appears twice, as external and internal port, and the control URL and service come
    // from the fetched description.
    const QString l_add = "add " + ControlUrl + " " + WanService + " 2235 2235 192.168.1.20 QuorvaneQT TCP";
    const QString l_delete = "delete " + ControlUrl + " " + WanService + " 2235 TCP";
    const QString l_found = QStringLiteral("Found own address to be 192.168.1.20");
    const QString l_conflict =
        QStringLiteral("Port already mapped, attempting to remove existing mapping before retrying.");

    QTest::newRow("mapped") << true << QList<int>{0} << QList<int>{}
                            << QStringList{l_found, "Port 2235 successfully mapped."} << QStringList{l_add};
    // Only 718 counts as a conflict. Another code is reported at once, with no removal and no
    // second attempt.
    QTest::newRow("refused") << true << QList<int>{501} << QList<int>{}
                             << QStringList{l_found, "Port 2235 mapping failure, miniupnp error: 501"}
                             << QStringList{l_add};
    // The removal's lines are posted from inside the mapping, so they come first.
    QTest::newRow("conflict, then mapped")
        << true << QList<int>{718, 0} << QList<int>{}
        << QStringList{"Removing mapping for port 2235", "Port mapping successfully removed.", l_found,
                       l_conflict, "Second mapping attempt successful."}
        << QStringList{l_add, l_delete, l_add};
    // A second 718 ends the attempts: there is no third add, and no line is logged for that
    // result.
    QTest::newRow("conflict twice") << true << QList<int>{718, 718} << QList<int>{}
                                    << QStringList{"Removing mapping for port 2235",
                                                   "Port mapping successfully removed.", l_found, l_conflict}
                                    << QStringList{l_add, l_delete, l_add};
    QTest::newRow("conflict, then refused")
        << true << QList<int>{718, 500} << QList<int>{}
        << QStringList{"Removing mapping for port 2235", "Port mapping successfully removed.", l_found,
                       l_conflict, "Second mapping attempt failed, miniupnp error: 500"}
        << QStringList{l_add, l_delete, l_add};
    // The outcome of the removal does not matter to the retry, which is made even after a 606.
    QTest::newRow("conflict, removal refused")
        << true << QList<int>{718, 0} << QList<int>{606}
        << QStringList{"Removing mapping for port 2235", "Port mapping removal failed, miniupnp error: 606",
                       l_found, l_conflict, "Second mapping attempt successful."}
        << QStringList{l_add, l_delete, l_add};
    // Three spaces follow "add" because the control URL and service type are both empty.
    const QString l_addBlind = "add   2235 2235 192.168.1.20 QuorvaneQT TCP";
    // Without a control URL the removal stops before it reaches the backend, so no delete is
    // recorded, yet the add is still tried twice.
    QTest::newRow("conflict without a gateway")
        << false << QList<int>{718, 718} << QList<int>{}
        << QStringList{"Removing mapping for port 2235",
                       "UPnP appears to not have been initialized, aborting.", l_found, l_conflict}
        << QStringList{l_addBlind, l_addBlind};
}

void PortForwarderTest::mappingLogs()
{
    QFETCH(bool, gateway);
    QFETCH(QList<int>, addResults);
    QFETCH(QList<int>, deleteResults);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, calls);

    Fixture l_f;
    l_f.script->addResults = addResults;
    l_f.script->deleteResults = deleteResults;
    PortForwarder& l_forwarder = l_f.Start();
    if (gateway)
    {
        l_f.WithGateway();
        // Waits for discovery's four lines before the mapping is queued, so that they cannot mix
        // with the lines compared below.
        QVERIFY(l_f.SkipLines(4));
    }
    l_forwarder.AddPortMappingForAddress("192.168.1.20", 2235);
    QCOMPARE(l_f.Drain(lines.size()), lines);
    QStringList l_calls = l_f.script->Calls();
    // Drops the discovery calls, which rows with a gateway have and the row without one does not.
    l_calls.removeIf([](const QString& i_call)
                     { return !i_call.startsWith("add") && !i_call.startsWith("delete"); });
    QCOMPARE(l_calls, calls);
    QCOMPARE(l_f.script->threads, QSet<QThread*>{const_cast<QThread*>(l_forwarder.WorkerThread())});
    // An address the socket reports is used as it is: no look at the interfaces.
    QCOMPARE(l_f.script->addressListings, 0);
}

void PortForwarderTest::localAddressChoice_data()
{
    QTest::addColumn<QString>("controlUrl");
    QTest::addColumn<QStringList>("interfaces");
    QTest::addColumn<QString>("chosen");

    const QStringList l_two{"10.0.0.5", "192.168.1.20"};
    QTest::newRow("interface on the gateway's network") << ControlUrl << l_two << "192.168.1.20";
    QTest::newRow("gateway on no interface's network: first address")
        << "http://172.16.0.1:5000/ctl/IPConn" << l_two << "10.0.0.5";
    // The address after the match must not replace it.
    QTest::newRow("gateway's network listed first")
        << ControlUrl << QStringList{"192.168.1.20", "10.0.0.5"} << "192.168.1.20";
    // Both .20 and .30 are on the gateway's network; the later one replaces the earlier.
    QTest::newRow("last-listed match wins")
        << ControlUrl << QStringList{"192.168.1.20", "192.168.1.30", "10.0.0.5"} << "192.168.1.30";
    QTest::newRow("loopback and IPv6 are skipped")
        << "http://10.0.0.1:5000/ctl" << QStringList{"::1", "10.0.0.5", "127.0.0.1", "fe80::1", "2001:db8::1"}
        << "10.0.0.5";
    // Loopback is skipped as a candidate but remains the answer when nothing else is left.
    QTest::newRow("no other IPv4 address") << ControlUrl << QStringList{"127.0.0.1", "::1"} << "127.0.0.1";
    QTest::newRow("no interfaces at all") << ControlUrl << QStringList{} << "127.0.0.1";
    // The empty URL makes the test script a missing description, so there is no gateway network to
    // compare with.
    QTest::newRow("no gateway found: first address") << QString() << l_two << "10.0.0.5";
    // 192.168.1 is a prefix of 192.168.10: not the gateway's network.
    QTest::newRow("network that only prefixes the gateway's")
        << "http://192.168.10.1:5000/ctl/IPConn" << QStringList{"10.0.0.5", "192.168.1.20"} << "10.0.0.5";
    // 92.168.1 is found inside 192.168.1.1 but is another network.
    QTest::newRow("network that only ends the gateway's")
        << ControlUrl << QStringList{"192.168.1.20", "92.168.1.7"} << "192.168.1.20";
}

void PortForwarderTest::localAddressChoice()
{
    QFETCH(QString, controlUrl);
    QFETCH(QStringList, interfaces);
    QFETCH(QString, chosen);

    Fixture l_f;
    l_f.script->controlUrl = controlUrl;
    // An empty URL stands for a gateway whose description could not be fetched.
    l_f.script->descriptionFound = !controlUrl.isEmpty();
    for (const QString& l_address : interfaces)
        l_f.script->addresses << QHostAddress(l_address);
    PortForwarder& l_forwarder = l_f.Start();
    l_f.WithGateway();
    // Holds for both kinds of row: the fourth line says that the description was either found or
    // not found.
    QVERIFY(l_f.SkipLines(4));

    // A loopback address is of no use to the gateway, so it makes the forwarder go through the
    // interface list.
    l_forwarder.AddPortMappingForAddress("127.0.0.1", 2236);
    QCOMPARE(l_f.Drain(3),
             (QStringList{"Own address is reported as 127.0.0.1, checking all addresses.",
                          "Found own address to be " + chosen, "Port 2236 successfully mapped."}));
    const QStringList l_calls = l_f.script->Calls();
    // The log line alone would not prove what was sent. Fields count from 0 and empty ones count
    // too, so field 5 is the internal client even in the row without a control URL.
    QCOMPARE(l_calls.last().section(' ', 5, 5), chosen);
}

void PortForwarderTest::socketAddressIsReadOnTheGuiThread()
{
    QTcpServer l_server;
    QVERIFY(l_server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket l_socket;
    l_socket.connectToHost(QHostAddress::LocalHost, l_server.serverPort());
    // Needs no event loop on the server side, as the system completes the connection for a
    // listening port.
    QVERIFY(l_socket.waitForConnected(5000));

    Fixture l_f;
    l_f.script->addresses = {QHostAddress("127.0.0.1"), QHostAddress("192.168.1.20")};
    PortForwarder& l_forwarder = l_f.Start();
    l_f.WithGateway();
    QVERIFY(l_f.SkipLines(4));
    // The address has to be read before this returns, because the socket is aborted straight
    // afterwards and then no longer has one.
    l_forwarder.AddPortMapping(&l_socket, 2235);
    // The session's socket is gone before the worker runs: the address travelled as text.
    l_socket.abort();
    QCOMPARE(l_f.Drain(3),
             (QStringList{"Own address is reported as 127.0.0.1, checking all addresses.",
                          "Found own address to be 192.168.1.20", "Port 2235 successfully mapped."}));
    // One mapping looks at the interfaces once.
    QCOMPARE(l_f.script->addressListings, 1);
}

void PortForwarderTest::hourlyRenewalAddsTheMappingsAgain()
{
    TimerManager l_timers;
    Fixture l_f;
    PortForwarder& l_forwarder = l_f.Start();
    l_f.WithGateway();
    QVERIFY(l_f.SkipLines(4));
    // As the session renews: both listening ports on every hourly tick.
    QObject l_session;
    // Connects through the global timerManager while FireHour() is called on l_timers, so the case
    // relies on both being the same object. With l_session as context, the connection ends before
    // the forwarder it uses is destroyed.
    QObject::connect(timerManager, &TimerManager::everyHour, &l_session,
                     [&]
                     {
                         l_forwarder.AddPortMappingForAddress("192.168.1.20", 2235);
                         l_forwarder.AddPortMappingForAddress("192.168.1.20", 2236);
                     });
    // No events are processed between the two ticks, so four mappings are queued in order behind
    // each other.
    l_timers.FireHour();
    l_timers.FireHour();
    const QString l_found = QStringLiteral("Found own address to be 192.168.1.20");
    // Two ticks with two ports and two lines each give 8 lines.
    QCOMPARE(
        l_f.Drain(8),
        (QStringList{l_found, "Port 2235 successfully mapped.", l_found, "Port 2236 successfully mapped.",
                     l_found, "Port 2235 successfully mapped.", l_found, "Port 2236 successfully mapped."}));
    // Renewal is adding again: no removal, no second discovery.
    const QStringList l_calls = l_f.script->Calls();
    // Both port fields are in the pattern, so the external and the internal port have to match.
    QCOMPARE(l_calls.filter(QRegularExpression("^add .* 2235 2235 ")).size(), 2);
    QCOMPARE(l_calls.filter(QRegularExpression("^add .* 2236 2236 ")).size(), 2);
    QCOMPARE(l_calls.filter("delete").size(), 0);
    QCOMPARE(l_calls.filter("discover").size(), 1);
}

void PortForwarderTest::guiThreadRunsWhileDiscoveryWaits()
{
    // Starts without permits, so discovery is held until the release below.
    QSemaphore l_gate;
    Fixture l_f;
    l_f.script->discoveryGate = &l_gate;
    // The error code stays at its default, hence the 0 in the expected line.
    l_f.script->discoverOk = false;
    PortForwarder& l_forwarder = l_f.Start();
    l_forwarder.Init();
    // Queued behind the held discovery, so its lines have to come after those of discovery.
    l_forwarder.AddPortMappingForAddress("192.168.1.20", 2235);

    int l_ticks = 0;
    QTimer l_timer;
    QObject::connect(&l_timer, &QTimer::timeout, [&] { ++l_ticks; });
    l_timer.start(10);
    // The discovery holds the worker until released; the GUI thread's timer keeps firing meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(l_f.script->discovering.load(), 10000);
    // Five ticks of 10 ms can only be counted if neither Init() nor the mapping call blocks this
    // thread.
    QTRY_VERIFY_WITH_TIMEOUT(l_ticks >= 5, 10000);
    // Checked again after the ticks, to show that discovery had not ended while they were counted.
    QVERIFY(l_f.script->discovering.load());
    // The event loop has been running, so even "Initializing UPnP" does not arrive until the held
    // discovery goes on.
    QVERIFY(l_f.sink.lines.isEmpty());
    l_gate.release();
    QCOMPARE(
        l_f.Drain(4),
        (QStringList{"Initializing UPnP", "No device list found during discovery. miniupnp error code: 0",
                     "Found own address to be 192.168.1.20", "Port 2235 successfully mapped."}));
}

void PortForwarderTest::shutdownWaitsOnlyAsLongAsAllowed()
{
    QSemaphore l_gate;
    Fixture l_f;
    l_f.script->discoveryGate = &l_gate;
    PortForwarder& l_forwarder = l_f.Start();
    l_forwarder.Init();
    QTRY_VERIFY_WITH_TIMEOUT(l_f.script->discovering.load(), 10000);
    // The worker is still held at the gate when the allowance of 50 runs out, so this has to
    // report failure instead of waiting on.
    QVERIFY(!l_forwarder.Shutdown(50));
    l_gate.release();
    // A shutdown that ran out of time can be repeated, and succeeds once the worker is free.
    QVERIFY(l_forwarder.Shutdown());
    // The thread object has to outlive the shutdown for this to be asked.
    QVERIFY(l_forwarder.WorkerThread()->isFinished());
}

QUORVANE_TEST_MAIN(PortForwarderTest)
#include "tst_port_forwarder.moc"
