#include "server/PortForwarder.h"

#include "server/MiniUpnpBackend.h"
#include "server/ThreadedServices.h"
#include "store/GeneralFunctions.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>

PortForwarder* portForwarder = nullptr;

namespace
{
// Runs while the application object is destroyed, after the event loop has ended: the worker may be inside a
// discovery or a gateway exchange, and a process that ends under it races the library's sockets.
void StopPortForwarderAtExit()
{
    if (portForwarder)
        portForwarder->Shutdown();
}
} // namespace

PortForwarder::PortForwarder() : PortForwarder(std::make_unique<MiniUpnpBackend>(), &MachineAddresses) {}

PortForwarder::PortForwarder(std::unique_ptr<UpnpBackend> ip_backend, LocalAddressLister i_addresses)
    : m_threadedServices(
          std::make_unique<ThreadedServices>(this, std::move(ip_backend), std::move(i_addresses)))
{
    m_thread.setObjectName(QStringLiteral("UPnP worker"));
    m_threadedServices->moveToThread(&m_thread);
    m_thread.start(QThread::InheritPriority);
    portForwarder = this;

    static bool s_stopRegistered = false;
    if (!s_stopRegistered && QCoreApplication::instance())
    {
        qAddPostRoutine(StopPortForwarderAtExit);
        s_stopRegistered = true;
    }
}

PortForwarder::~PortForwarder()
{
    if (portForwarder == this)
        portForwarder = nullptr;
    if (!Shutdown())
    {
        // Only reached when a gateway exchange outlasts the bound while this object is destroyed (never in
        // the program, which keeps its front to the end); a QThread destroyed while running aborts.
        m_thread.terminate();
        m_thread.wait();
    }
    // The worker's thread has ended, so no slot of it can be running while it is deleted here.
    m_threadedServices.reset();
}

void PortForwarder::Init()
{
    ThreadedServices* lp_worker = m_threadedServices.get();
    QMetaObject::invokeMethod(
        lp_worker, [lp_worker] { lp_worker->Init(); }, Qt::QueuedConnection);
}

void PortForwarder::AddPortMapping(QTcpSocket* ip_socket, int i_port)
{
    AddPortMappingForAddress(ip_socket ? ip_socket->localAddress().toString() : QString(), i_port);
}

void PortForwarder::AddPortMappingForAddress(const QString& i_address, int i_port)
{
    ThreadedServices* lp_worker = m_threadedServices.get();
    QMetaObject::invokeMethod(
        lp_worker, [lp_worker, i_address, i_port] { lp_worker->AddPortMapping(i_address, i_port); },
        Qt::QueuedConnection);
}

bool PortForwarder::Shutdown(int i_timeoutMs)
{
    m_thread.quit();
    return m_thread.wait(QDeadlineTimer(i_timeoutMs));
}

void PortForwarder::LogLines(QStringList i_lines)
{
    for (const QString& l_line : i_lines)
        Log(QStringLiteral("Port Forwarding"), 1, l_line);
}
