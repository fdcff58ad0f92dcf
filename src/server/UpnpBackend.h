// The gateway side of port mapping as one small interface: each operation is one step of the library
// sequence (discover, fetch and parse the description, add and delete mappings), so the worker's logic and
// its log lines run unchanged against the real library or a scripted gateway. Used on the UPnP worker thread
// only; an implementation keeps the gateway state and never touches the store, widgets or Log.
#pragma once

#include <QHostAddress>
#include <QList>

#include <functional>
#include <string>
#include <vector>

// One answer to discovery: where the device's description lives and what the device said it is.
struct UpnpDevice
{
    std::string descUrl;
    std::string searchTarget;
    unsigned int scopeId = 0;
};

class UpnpBackend
{
public:
    virtual ~UpnpBackend() = default;

    // Sets the gateway description and its URLs back to nothing (no control URL, no service type).
    virtual void ClearGateway() = 0;

    // Waits up to `i_delayMs` for devices to answer on the local network. False with the library's error
    // code when there is no device list; true with the devices in the order the library listed them. The
    // list stays held until FreeDeviceList.
    virtual bool Discover(int i_delayMs, std::vector<UpnpDevice>& o_devices, int& o_error) = 0;

    // Fetches the device's description; on success parses it into the gateway description, derives the
    // gateway's URLs from it and returns true. False when the description could not be fetched.
    virtual bool FetchDescription(const UpnpDevice& i_device) = 0;

    // Releases the device list Discover held.
    virtual void FreeDeviceList() = 0;

    // The gateway's control URL and connection service type; empty when discovery left none.
    virtual std::string ControlUrl() const = 0;
    virtual std::string ServiceType() const = 0;

    // 0 on success, otherwise the gateway's or the library's error code (718: conflicts with a mapping).
    // No remote host and no lease duration are ever sent.
    virtual int AddPortMapping(const std::string& i_controlUrl, const std::string& i_serviceType,
                               const std::string& i_externalPort, const std::string& i_internalPort,
                               const std::string& i_internalClient, const std::string& i_description,
                               const std::string& i_protocol) = 0;
    virtual int DeletePortMapping(const std::string& i_controlUrl, const std::string& i_serviceType,
                                  const std::string& i_externalPort, const std::string& i_protocol) = 0;
};

// Lists every address of the machine's interfaces, in the order the system gives them. Called on the worker
// thread when the session's socket reports loopback.
using LocalAddressLister = std::function<QList<QHostAddress>()>;

// The real lister: QNetworkInterface::allAddresses().
QList<QHostAddress> MachineAddresses();
