// A stand-in for the operator's web host: it listens on 127.0.0.1 at an ephemeral port, records the method,
// path and Host of every request, and answers each with the scripted status and body, whole or in pieces,
// or closes mid-body, or stays silent. It runs on the calling thread's event loop and never reaches beyond
// the loopback interface.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

class HttpStub : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QByteArray host;
    };

    enum class Mode
    {
        Answer,     // the status line, headers and the whole body
        CloseEarly, // headers announcing the whole body, half of it, then the connection closes
        Silent      // reads the request and never answers
    };

    explicit HttpStub(QObject* ip_parent = nullptr);
    ~HttpStub() override;

    bool Listen();
    quint16 Port() const;
    // "http://127.0.0.1:<port><path>".
    QUrl Url(const QString& i_path = QStringLiteral("/qtversion.txt")) const;

    // The answer to every request from now on. Extra header lines end with CRLF ("Location: x\r\n").
    void SetReply(int i_status, const QByteArray& i_body, const QByteArray& i_extraHeaders = QByteArray());
    void SetMode(Mode i_mode) { m_mode = i_mode; }
    // Writes the body in pieces of this many bytes, one per turn of the event loop (0: all at once).
    void SetPieceSize(int i_bytes) { m_pieceSize = i_bytes; }

    QList<Request> Requests() const { return m_requests; }
    // Connections the client closed or that the stub closed after answering.
    int ClosedConnections() const { return m_closed; }
    bool WaitForRequests(int i_count, int i_timeoutMs = 5000) const;

private:
    void OnNewConnection();
    void OnReadyRead(QTcpSocket* ip_socket);
    void Answer(QTcpSocket* ip_socket);
    void WritePieces(QTcpSocket* ip_socket, QByteArray i_rest);

    QTcpServer* mp_listener = nullptr;
    QList<Request> m_requests;
    int m_status = 200;
    QByteArray m_body;
    QByteArray m_extraHeaders;
    Mode m_mode = Mode::Answer;
    int m_pieceSize = 0;
    int m_closed = 0;
};
