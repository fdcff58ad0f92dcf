// The production gateway: the miniupnpc library behind the backend interface, holding the process's one
// gateway description and URL set. The only file that includes the library; used on the UPnP worker thread
// only.
#pragma once

#include "server/UpnpBackend.h"

#include <memory>

class MiniUpnpBackend : public UpnpBackend
{
public:
    MiniUpnpBackend();
    ~MiniUpnpBackend() override;

    void ClearGateway() override;
    bool Discover(int i_delayMs, std::vector<UpnpDevice>& o_devices, int& o_error) override;
    bool FetchDescription(const UpnpDevice& i_device) override;
    void FreeDeviceList() override;
    std::string ControlUrl() const override;
    std::string ServiceType() const override;
    int AddPortMapping(const std::string& i_controlUrl, const std::string& i_serviceType,
                       const std::string& i_externalPort, const std::string& i_internalPort,
                       const std::string& i_internalClient, const std::string& i_description,
                       const std::string& i_protocol) override;
    int DeletePortMapping(const std::string& i_controlUrl, const std::string& i_serviceType,
                          const std::string& i_externalPort, const std::string& i_protocol) override;

    // A local network can answer discovery with any number of devices; only this many are looked at.
    static constexpr std::size_t MaxDevices = 64;

private:
    struct Gateway;
    std::unique_ptr<Gateway> mp_gateway;
};
