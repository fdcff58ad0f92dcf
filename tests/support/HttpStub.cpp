/*
 * Each accepted connection yields at most one recorded request and one scripted reply. Bytes
 * gather until the blank line that ends the head; the parsed request goes into m_requests, and
 * Answer then builds the reply from the mode, status, body and headers set at that moment. State
 * for a connection lives in the socket's own "head" and "answered" properties, so no table of
 * connections is kept. Everything is driven by signals and a timer, so nothing happens unless the
 * test runs the event loop.
 */
#include "HttpStub.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace
{
// A request head larger than this is no client of ours; the connection is dropped.
constexpr int c_maxHeadBytes = 16 * 1024;

QByteArray ReasonPhrase(int i_status)
{
    switch (i_status)
    {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}
} // namespace

HttpStub::HttpStub(QObject* ip_parent) : QObject(ip_parent), mp_listener(new QTcpServer(this))
{
    connect(mp_listener, &QTcpServer::newConnection, this, &HttpStub::OnNewConnection);
}

HttpStub::~HttpStub() = default;

bool HttpStub::Listen()
{
    return mp_listener->listen(QHostAddress::LocalHost, 0);
}

quint16 HttpStub::Port() const
{
    return mp_listener->serverPort();
}

QUrl HttpStub::Url(const QString& i_path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(Port()).arg(i_path));
}

void HttpStub::SetReply(int i_status, const QByteArray& i_body, const QByteArray& i_extraHeaders)
{
    m_status = i_status;
    m_body = i_body;
    m_extraHeaders = i_extraHeaders;
}

bool HttpStub::WaitForRequests(int i_count, int i_timeoutMs) const
{
    // Counts every request since construction, not just those that arrive during the wait.
    return QTest::qWaitFor([this, i_count] { return m_requests.size() >= i_count; }, i_timeoutMs);
}

void HttpStub::OnNewConnection()
{
    while (QTcpSocket* lp_socket = mp_listener->nextPendingConnection())
    {
        lp_socket->setParent(this);
        lp_socket->setProperty("answered", false);
        connect(lp_socket, &QTcpSocket::readyRead, this, [this, lp_socket] { OnReadyRead(lp_socket); });
        connect(lp_socket, &QTcpSocket::disconnected, this,
                [this, lp_socket]
                {
                    ++m_closed;
                    lp_socket->deleteLater();
                });
    }
}

void HttpStub::OnReadyRead(QTcpSocket* ip_socket)
{
    // One connection carries one request: anything sent after it is read and dropped.
    if (ip_socket->property("answered").toBool())
    {
        ip_socket->readAll();
        return;
    }
    // A head may arrive in several reads, so the part kept from earlier ones goes in front before
    // the search for its end.
    QByteArray l_head = ip_socket->property("head").toByteArray() + ip_socket->readAll();
    const qsizetype l_end = l_head.indexOf("\r\n\r\n");
    if (l_end < 0)
    {
        if (l_head.size() > c_maxHeadBytes)
            ip_socket->abort();
        else
            ip_socket->setProperty("head", l_head);
        return;
    }
    // Splitting at LF leaves a CR on each line, which trimmed() removes. "GET /a HTTP/1.1" gives
    // method "GET" and path "/a"; a missing part becomes an empty array.
    const QList<QByteArray> l_lines = l_head.left(l_end).split('\n');
    Request l_request;
    const QList<QByteArray> l_first = l_lines.value(0).trimmed().split(' ');
    l_request.method = l_first.value(0);
    l_request.path = l_first.value(1);
    for (const QByteArray& l_line : l_lines.mid(1))
        if (l_line.toLower().startsWith("host:"))
            l_request.host = l_line.mid(5).trimmed();
    m_requests << l_request;
    // Set in Silent mode too, where Answer writes nothing.
    ip_socket->setProperty("answered", true);
    Answer(ip_socket);
}

void HttpStub::Answer(QTcpSocket* ip_socket)
{
    if (m_mode == Mode::Silent)
        return;
    const QByteArray l_head =
        "HTTP/1.1 " + QByteArray::number(m_status) + ' ' + ReasonPhrase(m_status) +
        "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(m_body.size()) +
        "\r\nConnection: close\r\n" + m_extraHeaders + "\r\n";
    ip_socket->write(l_head);
    if (m_mode == Mode::CloseEarly)
    {
        // A body of 5 bytes is announced as 5 but only 2 are sent. disconnectFromHost still
        // delivers what was written, which abort would discard.
        ip_socket->write(m_body.left(m_body.size() / 2));
        ip_socket->disconnectFromHost();
        return;
    }
    WritePieces(ip_socket, m_body);
}

void HttpStub::WritePieces(QTcpSocket* ip_socket, QByteArray i_rest)
{
    // With 10 bytes and a piece size of 4, the writes are 4, 4 and 2, and the last one closes the
    // connection.
    if (m_pieceSize <= 0 || i_rest.size() <= m_pieceSize)
    {
        ip_socket->write(i_rest);
        ip_socket->disconnectFromHost();
        return;
    }
    ip_socket->write(i_rest.left(m_pieceSize));
    ip_socket->flush();
    // The client may hang up before the timer fires and the socket be deleted, so the pointer has
    // to turn null by itself.
    QPointer<QTcpSocket> lp_socket(ip_socket);
    QTimer::singleShot(1, this,
                       [this, lp_socket, l_rest = i_rest.mid(m_pieceSize)]
                       {
                           if (lp_socket && lp_socket->state() == QAbstractSocket::ConnectedState)
                               WritePieces(lp_socket, l_rest);
                       });
}
