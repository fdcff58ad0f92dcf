// The GUI-thread front of UPnP port mapping: it posts discovery and mapping requests to its one worker thread
// and hands the worker's log lines to Log. It never waits for the worker (beyond the bounded stop at
// shutdown) and never touches the gateway state, which lives on the worker thread only.
#pragma once

#include "server/UpnpBackend.h"

#include <QObject>
#include <QStringList>
#include <QThread>

#include <memory>

class QTcpSocket;
class ThreadedServices;

class PortForwarder : public QObject
{
    Q_OBJECT

public:
    // The production front: the miniupnpc adapter and the machine's interface addresses. Starts the worker
    // thread at once and publishes itself through `portForwarder`.
    PortForwarder();
    // The same with another gateway and address list (tests). The backend is used on the worker thread only.
    PortForwarder(std::unique_ptr<UpnpBackend> ip_backend, LocalAddressLister i_addresses);
    // Stops the worker thread (bounded, see Shutdown). The program never destroys its front; tests do.
    ~PortForwarder() override;

    // Each of these only posts a request to the worker and returns at once. Requests are carried out one
    // after another in the order posted.

    // Discovers the gateway; only the first request of a run does anything.
    void Init();
    // Maps the TCP port to this machine. The internal client is the socket's local address, read here on the
    // GUI thread because the socket belongs to it; pass the server session's socket, so that the address is
    // that of the interface through which the server is reached. A null socket gives an empty address.
    void AddPortMapping(QTcpSocket* ip_socket, int i_port);
    // The same with the local address given as text.
    void AddPortMappingForAddress(const QString& i_address, int i_port);

    // Asks the worker thread to end after its current request and waits for it up to `i_timeoutMs`. Mappings
    // stay on the gateway. True when the thread has ended. Also run when the application object goes away,
    // so the process never ends with the worker inside a gateway exchange.
    bool Shutdown(int i_timeoutMs = ShutdownWaitMs);

    // The thread the worker runs on, for checks that the gateway is touched only there.
    const QThread* WorkerThread() const { return &m_thread; }

    static constexpr int ShutdownWaitMs = 5000;

public slots:
    // Called by the worker, queued, at the end of each of its operations: logs each line in order under
    // "Port Forwarding", level 1, as plain text.
    void LogLines(QStringList i_lines);

private:
    friend class ThreadedServices;

    // Set by the worker when its first discovery ends, successful or not; read and written by the worker
    // only.
    bool m_initialised = false;
    QThread m_thread;
    std::unique_ptr<ThreadedServices> m_threadedServices;
};

extern PortForwarder* portForwarder;
