// Feeds arbitrary bytes, in pieces, to the distributed frame reader and parses each frame by its code.
// Whatever the bytes: a length below 0 or above the limit is refused before anything waits or is
// allocated, nothing is consumed by a refusal or by a frame not yet whole, every frame relays as exactly the
// bytes it came in, and the scripted peer's cutter finds the same frames.
//
// Input: byte 0 seeds the piece sizes; the rest is the stream.
#include "GrowingDevice.h"
#include "PeerWire.h"
#include "peers/DistributedMessages.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void Require(bool i_condition, const char* ip_what)
{
    if (!i_condition)
    {
        std::fprintf(stderr, "distributed frame invariant broken: %s\n", ip_what);
        std::abort();
    }
}

void Parse(MemStream& io_message)
{
    quint8 l_code = 0;
    if (!ReadDistributedCode(io_message, l_code))
        return;
    qint32 l_number = 0;
    QString l_text;
    DistributedSearch l_search;
    switch (l_code)
    {
    case DN_SEARCH_REQUEST:
        ParseDistributedSearch(io_message, l_search);
        break;
    case DN_LEVEL:
        ParseDistributedLevel(io_message, l_number);
        break;
    case DN_GROUP_LEADER:
        ParseDistributedGroupLeader(io_message, l_text);
        break;
    case DN_CHILD_DEPTH:
        ParseDistributedChildDepth(io_message, l_number);
        break;
    default:
        break;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    if (i_size < 1)
        return 0;
    unsigned l_seed = ip_data[0];
    const QByteArray l_stream(reinterpret_cast<const char*>(ip_data + 1), static_cast<int>(i_size - 1));
    GrowingDevice l_device;
    MemStream l_buffer;
    QByteArray l_taken;
    QList<QByteArray> l_frames;
    bool l_refused = false;
    for (int l_offset = 0; l_offset < l_stream.size() && !l_refused;)
    {
        l_seed = l_seed * 1103515245u + 12345u;
        const int l_piece = 1 + static_cast<int>((l_seed >> 16) % 64);
        l_device.Add(l_stream.mid(l_offset, l_piece));
        l_offset += l_piece;
        for (;;)
        {
            const qint64 l_before = l_device.bytesAvailable();
            const DistributedFrameStep l_step = ReadDistributedFrame(l_device, l_buffer);
            if (l_step != DistributedFrameStep::Frame)
            {
                Require(l_device.bytesAvailable() == l_before, "a frame not taken consumed bytes");
                l_refused = l_step == DistributedFrameStep::Refused;
                break;
            }
            const QByteArray l_relay = BuildDistributedFrame(l_buffer);
            Require(l_before - l_device.bytesAvailable() == l_relay.size(), "consumed other than one frame");
            l_taken += l_relay;
            l_frames << QByteArray(l_buffer.GetBuffer(), static_cast<int>(l_buffer.GetWriteIndex()));
            Parse(l_buffer);
        }
    }
    Require(l_stream.startsWith(l_taken), "relayed bytes differ from those received");
    PeerWire::DistributedCutter l_cutter;
    const QList<QByteArray> l_expected = l_cutter.Append(l_stream);
    Require(l_expected == l_frames, "the independent cutter finds other frames");
    Require(l_refused == l_cutter.Broken(), "the two readers disagree on refusing");
    return 0;
}
