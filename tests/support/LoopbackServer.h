// A minimal central server for several clients at once on 127.0.0.1, so that real client instances (the
// loopback build of the program, or a session in the test process) find and reach each other: it accepts
// every login, remembers the ports each client announces, answers address requests with 127.0.0.1 and those
// ports, relays brokered connection requests and their failures, relays private chat, and tells watchers
// when a user comes or goes. It lives in the test tree only and never listens beyond the loopback interface.
//
// Usage: construct, Listen(), and give Port() to each client (QUORVANE_TEST_SERVER_PORT for the loopback
// program). WaitForPorts("alice") waits until alice is logged in and has announced her ports;
// SetWrongPort("bob", port) makes every later address of bob carry that port and no obfuscated one, so a
// direct connection to him fails and only the brokered road is left.
#pragma once

#include "FrameAssembler.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

class QTcpServer;
class QTcpSocket;

class LoopbackServer : public QObject
{
    Q_OBJECT

public:
    // A frame a client sent, with the name it had logged in with (empty before its login).
    struct Received
    {
        QString user;
        WireFrame frame;
    };

    explicit LoopbackServer(QObject* ip_parent = nullptr);
    ~LoopbackServer() override;

    bool Listen();
    quint16 Port() const { return m_port; }

    // Every later address of the user (code 3 answers and relayed requests naming him) carries this port and
    // no obfuscated port; 0 lifts it.
    void SetWrongPort(const QString& i_user, quint16 i_port);
    // Whether addresses carry the obfuscated port a client announced (they do unless turned off).
    void SetOfferObfuscatedPorts(bool i_offer) { m_offerObfuscated = i_offer; }

    bool IsOnline(const QString& i_user) const;
    QStringList OnlineUsers() const;
    // The ports the user announced with code 2 (0 until then).
    quint16 ListeningPort(const QString& i_user) const;
    quint16 ObfuscatedListeningPort(const QString& i_user) const;
    bool WaitForLogin(const QString& i_user, int i_timeoutMs = 5000);
    // Logged in and both ports announced.
    bool WaitForPorts(const QString& i_user, int i_timeoutMs = 5000);

    QList<Received> Frames() const { return m_frames; }
    // What the user sent with this code, bodies only, in arrival order.
    QList<QByteArray> Bodies(const QString& i_user, quint32 i_code) const;
    int FrameCount(const QString& i_user, quint32 i_code) const;
    bool WaitForFrameCount(const QString& i_user, quint32 i_code, int i_count, int i_timeoutMs = 5000);
    void ClearFrames() { m_frames.clear(); }

    // Ends the user's connection at once (a drop, as the client sees it).
    void Drop(const QString& i_user);
    // Sends a whole frame to the user; false when the user is not online.
    bool SendTo(const QString& i_user, const QByteArray& i_frame);

signals:
    void LoggedIn(const QString& i_user);
    void LoggedOut(const QString& i_user);

private:
    struct Client
    {
        QTcpSocket* socket = nullptr;
        FrameAssembler assembler;
        QString user;
        quint16 port = 0;
        quint16 obfuscatedPort = 0;
        // Users this client asked to be told about.
        QSet<QString> watched;
    };

    void OnNewConnection();
    void OnReadyRead(Client* ip_client);
    void OnClosed(Client* ip_client);
    void Handle(Client* ip_client, const WireFrame& i_frame);
    void HandleLogin(Client* ip_client, const QByteArray& i_body);
    void HandleAddressRequest(Client* ip_client, const QByteArray& i_body);
    void HandleWatch(Client* ip_client, const QByteArray& i_body);
    void HandleConnectRequest(Client* ip_client, const QByteArray& i_body);
    void HandleCantConnect(Client* ip_client, const QByteArray& i_body);
    void HandlePrivateChat(Client* ip_client, const QByteArray& i_body);
    // The status (2 online, 0 offline) to everyone who watches the user.
    void TellWatchers(const QString& i_user, qint32 i_status);
    // The port and obfuscated port others are told for this client.
    void AdvertisedPorts(const Client* ip_client, qint32& o_port, quint16& o_obfuscatedPort) const;
    Client* Find(const QString& i_user) const;
    void Write(Client* ip_client, const QByteArray& i_frame);

    QTcpServer* mp_listener = nullptr;
    quint16 m_port = 0;
    QList<Client*> m_clients;
    QList<Received> m_frames;
    QHash<QString, quint16> m_wrongPorts;
    bool m_offerObfuscated = true;
    quint32 m_nextChatId = 1;
};
