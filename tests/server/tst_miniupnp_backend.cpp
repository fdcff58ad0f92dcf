// The miniupnpc adapter against a scripted gateway's web server on 127.0.0.1: what it makes of the device
// description it fetches, and what it sends and returns for a mapping. Discovery itself needs a multicast
// network and is covered by the real-gateway test.
#include "TestMain.h"
#include "server/MiniUpnpBackend.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <functional>
#include <thread>

namespace
{
// The control URLs are relative paths, because the server's port is only known at run time; the
// backend has to complete them from the address it fetched this text from. Two services offer a
// control URL, and the test expects the one of WANIPConnection, /ctl/IPConn, not /ctl/CmnIfCfg,
// which comes first.
const QByteArray Description = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId><controlURL>/ctl/CmnIfCfg</controlURL>
<eventSubURL>/evt/CmnIfCfg</eventSubURL><SCPDURL>/WANCfg.xml</SCPDURL></service></serviceList>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl/IPConn</controlURL>
<eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>
</device></deviceList></device></deviceList></device></root>
)";

const QByteArray MappingAccepted = R"(<?xml version="1.0"?>
<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:AddPortMappingResponse xmlns:u="urn:schemas-upnp-org:service:WANIPConnection:1"/></s:Body></s:Envelope>
)";

// Sent with HTTP status 500. The number that has to come back is the 718 inside the fault detail,
// not the 500 of the status line.
const QByteArray MappingConflict = R"(<?xml version="1.0"?>
<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>718</errorCode><errorDescription>ConflictInMappingEntry</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>
)";

// Answers every request with one scripted status and body, and keeps the requests it read.
class ScriptedWebServer : public QObject
{
public:
    // Read when an answer is written, so status and body have to be set before the request
    // arrives.
    int status = 200;
    QByteArray body;
    // Whole requests, headers and body. Filled on the thread that runs the event loop, which is
    // also the one that reads it, so it needs no lock.
    QList<QByteArray> requests;

    // Port 0 lets the system pick a free port, so Url() gives a usable address only after this has
    // succeeded.
    bool Listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QString Url(const QString& i_path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(i_path);
    }

    ScriptedWebServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this,
                [this]
                {
                    // Takes the queue down to empty; a null pointer ends the loop.
                    while (QTcpSocket* lp_socket = m_server.nextPendingConnection())
                    {
                        connect(lp_socket, &QTcpSocket::readyRead, lp_socket,
                                [this, lp_socket] { Read(lp_socket); });
                        // Deleted later, not at once, because the signal is still being emitted by
                        // this very socket.
                        connect(lp_socket, &QTcpSocket::disconnected, lp_socket, &QObject::deleteLater);
                    }
                });
    }

private:
    // Runs once per arriving chunk, as TCP may split a request anywhere. It gathers the bytes per
    // socket and answers only when headers and body are complete.
    void Read(QTcpSocket* ip_socket)
    {
        QByteArray& l_request = m_pending[ip_socket];
        l_request += ip_socket->readAll();
        const qsizetype l_headerEnd = l_request.indexOf("\r\n\r\n");
        if (l_headerEnd < 0)
            return;
        // Stays 0 for a GET without the header, which is then complete at the blank line.
        qsizetype l_length = 0;
        for (const QByteArray& l_header : l_request.left(l_headerEnd).split('\n'))
            if (l_header.toLower().startsWith("content-length:"))
                l_length = l_header.mid(15).trimmed().toLongLong();
        // The 4 is the blank line's "\r\n\r\n". With the headers ending at 200 and a length of 50,
        // the request is complete at 254 bytes.
        if (l_request.size() < l_headerEnd + 4 + l_length)
            return;
        // Copied before the entry is removed, because l_request refers into m_pending and dangles
        // afterwards.
        requests << l_request;
        m_pending.remove(ip_socket);
        ip_socket->write(
            "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\nContent-Type: text/xml\r\n" +
            "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Qt writes out the pending bytes before it closes, so the answer is not cut short.
        ip_socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

// Runs a blocking library call on a thread of its own while this thread's event loop serves the requests.
template <typename Result> bool RunBlocking(const std::function<Result()>& i_call, Result& o_result)
{
    std::atomic<bool> l_done{false};
    // The thread works on this function's locals and on o_result by reference, so it must be
    // joined before the function returns.
    std::thread l_thread(
        [&]
        {
            o_result = i_call();
            l_done = true;
        });
    // Waiting this way keeps processing events. A plain join here would deadlock: the web server
    // lives on this thread and could not answer the call being waited for.
    const bool l_finished = QTest::qWaitFor([&] { return l_done.load(); }, 20000);
    // Needed after a timeout too, since destroying a joinable std::thread terminates the program.
    l_thread.join();
    return l_finished;
}
} // namespace

class MiniUpnpBackendTest : public QObject
{
    Q_OBJECT

private slots:
    void description_data();
    void description();
    void mapping_data();
    void mapping();
};

void MiniUpnpBackendTest::description_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("found");

    QTest::newRow("gateway description") << 200 << Description << true;
    // The library hands back the body of any answer; an error page must not count as the description.
    QTest::newRow("not found page") << 404 << QByteArray("<html>Not Found</html>") << false;
    // The body is a valid description, so only the status can make this row fail to find a
    // gateway.
    QTest::newRow("server error carrying a description") << 500 << Description << false;
}

void MiniUpnpBackendTest::description()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, found);

    ScriptedWebServer l_web;
    l_web.status = status;
    l_web.body = body;
    QVERIFY(l_web.Listen());
    MiniUpnpBackend l_backend;
    l_backend.ClearGateway();
    const UpnpDevice l_device{l_web.Url("/rootDesc.xml").toStdString(),
                              "urn:schemas-upnp-org:device:InternetGatewayDevice:1", 0};
    // Starts as the opposite of the expected value, so a result that was never written cannot
    // pass.
    bool l_found = !found;
    QVERIFY(RunBlocking<bool>([&] { return l_backend.FetchDescription(l_device); }, l_found));
    QCOMPARE(l_found, found);
    // One request means no retry, and no fetch of the service documents named by the SCPDURL
    // entries.
    QCOMPARE(l_web.requests.size(), 1);
    QVERIFY(l_web.requests.first().startsWith("GET /rootDesc.xml "));
    if (found)
    {
        QCOMPARE(QString::fromStdString(l_backend.ControlUrl()), l_web.Url("/ctl/IPConn"));
        QCOMPARE(l_backend.ServiceType(), std::string("urn:schemas-upnp-org:service:WANIPConnection:1"));
    }
    else
    {
        // A refused answer must leave no trace, not even when its body held a usable control URL.
        QCOMPARE(l_backend.ControlUrl(), std::string());
        QCOMPARE(l_backend.ServiceType(), std::string());
    }

    // Discovery starts from nothing again.
    l_backend.ClearGateway();
    QCOMPARE(l_backend.ControlUrl(), std::string());
}

void MiniUpnpBackendTest::mapping_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("result");

    QTest::newRow("accepted") << 200 << MappingAccepted << 0;
    QTest::newRow("conflict") << 500 << MappingConflict << 718;
}

// No description is fetched here: the control URL and service type are passed in, so the call has
// to work from its arguments alone.
void MiniUpnpBackendTest::mapping()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, result);

    ScriptedWebServer l_web;
    l_web.status = status;
    l_web.body = body;
    QVERIFY(l_web.Listen());
    MiniUpnpBackend l_backend;
    const std::string l_control = l_web.Url("/ctl/IPConn").toStdString();
    const std::string l_service = "urn:schemas-upnp-org:service:WANIPConnection:1";
    // Neither 0 nor 718, so it matches no row if the call leaves it untouched.
    int l_result = -1;
    QVERIFY(RunBlocking<int>(
        [&]
        {
            return l_backend.AddPortMapping(l_control, l_service, "40123", "40123", "10.201.0.2",
                                            "QuorvaneQT", "TCP");
        },
        l_result));
    QCOMPARE(l_result, result);
    // A conflict is reported and not retried at this level; the second attempt belongs to the port
    // forwarder.
    QCOMPARE(l_web.requests.size(), 1);
    const QByteArray& l_request = l_web.requests.first();
    QVERIFY(l_request.startsWith("POST /ctl/IPConn "));
    QVERIFY(l_request.contains("#AddPortMapping"));
    // The lease duration is not an argument of the call, so the 0 checked here is supplied below
    // this test.
    for (const char* lp_field :
         {"<NewExternalPort>40123</NewExternalPort>", "<NewInternalPort>40123</NewInternalPort>",
          "<NewProtocol>TCP</NewProtocol>", "<NewInternalClient>10.201.0.2</NewInternalClient>",
          "<NewPortMappingDescription>QuorvaneQT</NewPortMappingDescription>",
          "<NewLeaseDuration>0</NewLeaseDuration>"})
        QVERIFY2(l_request.contains(lp_field), lp_field);
}

QUORVANE_TEST_MAIN(MiniUpnpBackendTest)
#include "tst_miniupnp_backend.moc"
