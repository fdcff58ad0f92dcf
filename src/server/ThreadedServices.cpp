/*
 * Finds a UPnP gateway through the backend, then adds and removes TCP port mappings on it. Init
 * runs discovery and has the backend fetch the chosen device's description; the mapping methods
 * later ask the backend for the control URL and service type, so Init has to come first for them
 * to have a target. The flag that keeps discovery from repeating lives in the front object, not
 * here. Each operation gathers its log lines and hands them to PostLines, which queues them for
 * the front object.
 */
#include "server/ThreadedServices.h"

#include "server/PortForwarder.h"

#include <QRegularExpression>

namespace
{
constexpr int DiscoveryDelayMs = 2000;
constexpr int ConflictError = 718;
const char* const MappingDescription = "QuorvaneQT";
const char* const MappingProtocol = "TCP";

// fromStdString reads the bytes as UTF-8.
QString FromLibrary(const std::string& i_text)
{
    return QString::fromStdString(i_text);
}

// Whether the network part (the first three numbers) of an address appears in the URL as whole numbers
// followed by a dot. A bare substring test would take 192.168.1 for part of 192.168.10.1 and map the ports
// to an address on another network than the gateway's.
bool NetworkAppearsIn(const QString& i_network, const QString& i_url)
{
    for (qsizetype l_at = i_url.indexOf(i_network); l_at >= 0; l_at = i_url.indexOf(i_network, l_at + 1))
    {
        const qsizetype l_end = l_at + i_network.size();
        // A digit before the hit means it starts inside a number, and a dot means it starts in the
        // middle of an address; neither is the network part.
        const bool l_startsNumber =
            l_at == 0 || (!i_url.at(l_at - 1).isDigit() && i_url.at(l_at - 1) != QLatin1Char('.'));
        const bool l_endsAtDot = l_end < i_url.size() && i_url.at(l_end) == QLatin1Char('.');
        if (l_startsNumber && l_endsAtDot)
            return true;
    }
    return false;
}
} // namespace

// Takes over the backend but only borrows the front object, which must outlive this one because
// Init and PostLines use it unchecked.
ThreadedServices::ThreadedServices(PortForwarder* ip_front, std::unique_ptr<UpnpBackend> ip_backend,
                                   LocalAddressLister i_addresses)
    : mp_front(ip_front), mp_backend(std::move(ip_backend)), m_addresses(std::move(i_addresses))
{
}

ThreadedServices::~ThreadedServices() = default;

void ThreadedServices::Init()
{
    // Discovery runs once per run of the program, even when it found nothing.
    if (mp_front->m_initialised)
        return;
    QStringList l_lines;
    l_lines << QStringLiteral("Initializing UPnP");
    // Done before discovery, so that a search that finds nothing does not leave an earlier gateway
    // for the mapping methods.
    mp_backend->ClearGateway();

    std::vector<UpnpDevice> l_devices;
    int l_error = 0;
    if (!mp_backend->Discover(DiscoveryDelayMs, l_devices, l_error))
    {
        l_lines
            << QStringLiteral("No device list found during discovery. miniupnp error code: %1").arg(l_error);
    }
    else
    {
        l_lines << QStringLiteral("Device list found");
        // Points into l_devices, so the vector must not change before FetchDescription, and the
        // loop below must go on using references rather than copies.
        const UpnpDevice* lp_chosen = nullptr;
        for (const UpnpDevice& l_device : l_devices)
        {
            // A substring test, because the search target is a longer name with a version at its
            // end, such as one ending in "InternetGatewayDevice:1".
            const QString l_target = FromLibrary(l_device.searchTarget);
            if (l_target.contains(QLatin1String("InternetGatewayDevice")))
            {
                l_lines
                    << QStringLiteral("%1, InternetGatewayDevice, found").arg(FromLibrary(l_device.descUrl));
                lp_chosen = &l_device;
                break;
            }
            // One pass over both texts: a device's URL holding "%2" must not receive its search target.
            l_lines << QStringLiteral("%1, %2 skipping").arg(FromLibrary(l_device.descUrl), l_target);
        }
        // With no declared gateway the first device is tried anyway. An empty list leaves the
        // pointer null and skips the fetch.
        if (!lp_chosen && !l_devices.empty())
        {
            lp_chosen = &l_devices.front();
            l_lines << QStringLiteral("Defaulting to first device found, %1")
                           .arg(FromLibrary(lp_chosen->searchTarget));
        }
        if (lp_chosen)
        {
            if (mp_backend->FetchDescription(*lp_chosen))
                l_lines << QStringLiteral("Device XML found.");
            else
                l_lines << QStringLiteral("Device XML not found.");
        }
        // Freed only after the description was fetched for the chosen device, and only when
        // discovery succeeded.
        mp_backend->FreeDeviceList();
    }
    mp_front->m_initialised = true;
    PostLines(l_lines);
}

QString ThreadedServices::ChooseLocalAddress(const QString& i_controlUrl,
                                             const QList<QHostAddress>& i_addresses)
{
    static const QRegularExpression l_network(QStringLiteral("\\d+\\.\\d+\\.\\d+"));
    QString l_address = QStringLiteral("127.0.0.1");
    for (qsizetype l_i = i_addresses.size() - 1; l_i >= 0; --l_i)
    {
        const QHostAddress& l_candidate = i_addresses.at(l_i);
        if (l_candidate.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const QString l_text = l_candidate.toString();
        if (l_text == QLatin1String("127.0.0.1"))
            continue;
        l_address = l_text;
        const QRegularExpressionMatch l_match = l_network.match(l_text);
        if (l_match.hasMatch() && NetworkAppearsIn(l_match.captured(0), i_controlUrl))
            break;
    }
    return l_address;
}

// Maps the port to the same number on this machine. A conflict leads to one removal and one retry,
// never a loop.
void ThreadedServices::AddPortMapping(QString i_address, int i_port)
{
    QStringList l_lines;
    const std::string l_port = std::to_string(i_port);
    const std::string l_controlUrl = mp_backend->ControlUrl();
    const std::string l_serviceType = mp_backend->ServiceType();

    QString l_address = i_address;
    if (l_address == QLatin1String("127.0.0.1"))
    {
        l_lines << QStringLiteral("Own address is reported as 127.0.0.1, checking all addresses.");
        // A missing lister counts as an empty list, which leaves the address at 127.0.0.1.
        l_address = ChooseLocalAddress(FromLibrary(l_controlUrl),
                                       m_addresses ? m_addresses() : QList<QHostAddress>());
    }
    l_lines << QStringLiteral("Found own address to be %1").arg(l_address);

    // No check that discovery succeeded: without a gateway the library's own error code is what gets logged.
    const std::string l_client = l_address.toStdString();
    // Both attempts go through this one call, so the retry cannot differ from the first in its
    // arguments.
    const auto l_add = [&]
    {
        return mp_backend->AddPortMapping(l_controlUrl, l_serviceType, l_port, l_port, l_client,
                                          MappingDescription, MappingProtocol);
    };
    const int l_result = l_add();
    if (l_result == 0)
    {
        l_lines << QStringLiteral("Port %1 successfully mapped.").arg(i_port);
    }
    else if (l_result == ConflictError)
    {
        l_lines << QStringLiteral(
            "Port already mapped, attempting to remove existing mapping before retrying.");
        // Runs here, not queued, and posts its own lines at once: they reach the log before these.
        RemovePortMapping(i_port);
        // Tried whatever the removal reported, since RemovePortMapping returns no result.
        const int l_second = l_add();
        if (l_second == 0)
            l_lines << QStringLiteral("Second mapping attempt successful.");
        else if (l_second != ConflictError)
            l_lines << QStringLiteral("Second mapping attempt failed, miniupnp error: %1").arg(l_second);
    }
    else
    {
        // Chaining arg is fine here because both values are numbers and cannot contain a
        // placeholder.
        l_lines << QStringLiteral("Port %1 mapping failure, miniupnp error: %2").arg(i_port).arg(l_result);
    }
    PostLines(l_lines);
}

// An empty control URL is taken as the sign that there is no gateway, and the backend is then not
// called.
void ThreadedServices::RemovePortMapping(int i_port)
{
    QStringList l_lines;
    l_lines << QStringLiteral("Removing mapping for port %1").arg(i_port);
    const std::string l_controlUrl = mp_backend->ControlUrl();
    if (l_controlUrl.empty())
    {
        l_lines << QStringLiteral("UPnP appears to not have been initialized, aborting.");
    }
    else
    {
        // The mapping is named by port and protocol alone, so both must be the ones AddPortMapping
        // used; the client address plays no part.
        const int l_result = mp_backend->DeletePortMapping(l_controlUrl, mp_backend->ServiceType(),
                                                           std::to_string(i_port), MappingProtocol);
        if (l_result == 0)
            l_lines << QStringLiteral("Port mapping successfully removed.");
        else
            l_lines << QStringLiteral("Port mapping removal failed, miniupnp error: %1").arg(l_result);
    }
    PostLines(l_lines);
}

void ThreadedServices::PostLines(const QStringList& i_lines)
{
    // The lambda copies the pointer and the lines and does not capture this object, because it
    // runs later from the event loop of the front object's thread. Batches posted from one thread
    // arrive in the order they were posted. Qt drops a queued call if its receiver is destroyed
    // first.
    PortForwarder* lp_front = mp_front;
    QMetaObject::invokeMethod(
        lp_front, [lp_front, i_lines] { lp_front->LogLines(i_lines); }, Qt::QueuedConnection);
}
