// The UPnP worker: its slots run on the port forwarder's worker thread, one request after another, talk to
// the gateway through the backend and send their log lines back to the front in one queued call each. It
// never touches the store, widgets or Log, and nothing but this thread touches the gateway state.
#pragma once

#include "server/UpnpBackend.h"

#include <QObject>
#include <QStringList>

#include <memory>

class PortForwarder;

class ThreadedServices : public QObject
{
    Q_OBJECT

public:
    ThreadedServices(PortForwarder* ip_front, std::unique_ptr<UpnpBackend> ip_backend,
                     LocalAddressLister i_addresses);
    ~ThreadedServices() override;

    // The address given as the mapping's internal client when the session's socket reports loopback: the
    // last-listed IPv4 non-loopback address whose first three numbers appear in the control URL, else the
    // first IPv4 non-loopback address, else "127.0.0.1".
    static QString ChooseLocalAddress(const QString& i_controlUrl, const QList<QHostAddress>& i_addresses);

public slots:
    void Init();
    void AddPortMapping(QString i_address, int i_port);
    void RemovePortMapping(int i_port);

private:
    void PostLines(const QStringList& i_lines);

    PortForwarder* mp_front;
    std::unique_ptr<UpnpBackend> mp_backend;
    LocalAddressLister m_addresses;
};
