/*
 * Finds UPnP gateways on the local network and adds or removes port mappings on them through
 * miniupnpc. Discover copies the answers out, FetchDescription turns one of them into service data
 * and URLs, and ControlUrl and ServiceType read from these two of the values a mapping call needs.
 * ClearGateway belongs before each further fetch, because GetUPNPUrls overwrites the URL pointers
 * without freeing the old strings.
 */
#include "server/MiniUpnpBackend.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/miniwget.h>
#include <miniupnpc/upnpcommands.h>

#include <cstdlib>
#include <cstring>

struct MiniUpnpBackend::Gateway
{
    IGDdatas data;
    UPNPUrls urls;
    UPNPDev* devices = nullptr;
};

namespace
{
// Fixed by the library's API: how many router hops the discovery request may travel.
constexpr unsigned char DiscoveryTtl = 2;

std::string Text(const char* ip_text)
{
    return ip_text ? std::string(ip_text) : std::string();
}

// A fixed-size field the description parser filled: read no further than the field, terminated or not.
std::string Field(const char (&i_field)[MINIUPNPC_URL_MAXSIZE])
{
    return std::string(i_field, strnlen(i_field, MINIUPNPC_URL_MAXSIZE));
}
} // namespace

MiniUpnpBackend::MiniUpnpBackend() : mp_gateway(std::make_unique<Gateway>())
{
    // Zeroed so that ClearGateway and the destructor can run before any description was fetched:
    // FreeUPNPUrls frees the pointers it finds, and freeing null does nothing.
    std::memset(&mp_gateway->data, 0, sizeof mp_gateway->data);
    std::memset(&mp_gateway->urls, 0, sizeof mp_gateway->urls);
}

MiniUpnpBackend::~MiniUpnpBackend()
{
    FreeDeviceList();
    FreeUPNPUrls(&mp_gateway->urls);
}

void MiniUpnpBackend::ClearGateway()
{
    // The URLs are the library's allocations: release them before forgetting them.
    FreeUPNPUrls(&mp_gateway->urls);
    std::memset(&mp_gateway->data, 0, sizeof mp_gateway->data);
    std::memset(&mp_gateway->urls, 0, sizeof mp_gateway->urls);
}

bool MiniUpnpBackend::Discover(int i_delayMs, std::vector<UpnpDevice>& o_devices, int& o_error)
{
    FreeDeviceList();
    o_devices.clear();
    o_error = 0;
    mp_gateway->devices =
        upnpDiscover(i_delayMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, DiscoveryTtl, &o_error);
    if (!mp_gateway->devices)
        return false;
    // Of 100 answers only the first 64 are copied, but the library's whole list stays allocated
    // until FreeDeviceList; the copied strings outlive it.
    for (UPNPDev* lp_device = mp_gateway->devices; lp_device && o_devices.size() < MaxDevices;
         lp_device = lp_device->pNext)
        o_devices.push_back(UpnpDevice{Text(lp_device->descURL), Text(lp_device->st), lp_device->scope_id});
    return true;
}

bool MiniUpnpBackend::FetchDescription(const UpnpDevice& i_device)
{
    int l_size = 0;
    int l_status = 0;
    char* lp_text =
        static_cast<char*>(miniwget(i_device.descUrl.c_str(), &l_size, i_device.scopeId, &l_status));
    if (!lp_text)
        return false;
    // The library hands back the body of any answer; an error page is not a device description.
    if (l_status < 200 || l_status > 299 || l_size < 0)
    {
        std::free(lp_text);
        return false;
    }
    // The parser copies what it needs into fixed-size fields, so the text can be freed before the
    // URLs are built; the description's own address is passed on to complete relative paths.
    parserootdesc(lp_text, l_size, &mp_gateway->data);
    std::free(lp_text);
    GetUPNPUrls(&mp_gateway->urls, &mp_gateway->data, i_device.descUrl.c_str(), i_device.scopeId);
    return true;
}

void MiniUpnpBackend::FreeDeviceList()
{
    if (mp_gateway->devices)
        freeUPNPDevlist(mp_gateway->devices);
    // Reset so that a second call, such as the destructor's after an explicit release, does not
    // free the list twice.
    mp_gateway->devices = nullptr;
}

std::string MiniUpnpBackend::ControlUrl() const
{
    return Text(mp_gateway->urls.controlURL);
}

std::string MiniUpnpBackend::ServiceType() const
{
    return Field(mp_gateway->data.first.servicetype);
}

int MiniUpnpBackend::AddPortMapping(const std::string& i_controlUrl, const std::string& i_serviceType,
                                    const std::string& i_externalPort, const std::string& i_internalPort,
                                    const std::string& i_internalClient, const std::string& i_description,
                                    const std::string& i_protocol)
{
    // The two null arguments are the remote host and the lease duration: the mapping accepts any
    // remote host, and the library asks for a lease of 0, which does not expire. A result of 0 is
    // success, anything else an error code.
    return UPNP_AddPortMapping(i_controlUrl.c_str(), i_serviceType.c_str(), i_externalPort.c_str(),
                               i_internalPort.c_str(), i_internalClient.c_str(), i_description.c_str(),
                               i_protocol.c_str(), nullptr, nullptr);
}

int MiniUpnpBackend::DeletePortMapping(const std::string& i_controlUrl, const std::string& i_serviceType,
                                       const std::string& i_externalPort, const std::string& i_protocol)
{
    return UPNP_DeletePortMapping(i_controlUrl.c_str(), i_serviceType.c_str(), i_externalPort.c_str(),
                                  i_protocol.c_str(), nullptr);
}
