// The session's link to the UPnP port forwarder: the forwarder is created once, with the first session,
// and lives for the rest of the process.
#include "server/Server.h"

#include "server/PortForwarder.h"

namespace
{

class ForwarderPortMapper : public PortMapper
{
public:
    ForwarderPortMapper()
    {
        if (!portForwarder)
            new PortForwarder();
    }
    void Init() override { portForwarder->Init(); }
    void AddPortMapping(QTcpSocket* ip_socket, int i_port) override
    {
        portForwarder->AddPortMapping(ip_socket, i_port);
    }
};

} // namespace

std::unique_ptr<PortMapper> CreateDefaultPortMapper()
{
    return std::make_unique<ForwarderPortMapper>();
}
