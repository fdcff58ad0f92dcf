// Feeds arbitrary bytes to the peer frame reader, plain or obfuscated, in pieces of arbitrary sizes, and
// compares what it cuts with the scripted peer's independent cutter. Whatever the bytes: no announced
// length over the limit is accepted, every frame's body is exactly what the independent decoder finds, the
// reader never takes more bytes than it was told were there, a file token is taken raw and leaves the rest
// unread, and nothing allocates by an unbounded length.
//
// Input: byte 0 holds the flags (bit 0 obfuscated, bit 1: after the first frame, a file token follows);
// byte 1 seeds the piece sizes; the rest is the stream.
#include "GrowingDevice.h"
#include "PeerWire.h"
#include "peers/PeerFrameReader.h"
#include "peers/PeerFraming.h"
#include "store/Limits.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void Require(bool i_condition, const char* ip_what)
{
    if (!i_condition)
    {
        std::fprintf(stderr, "peer frame invariant broken: %s\n", ip_what);
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    if (i_size < 2)
        return 0;
    const bool l_obfuscated = ip_data[0] & 1;
    const bool l_token = ip_data[0] & 2;
    unsigned l_seed = ip_data[1];
    const QByteArray l_stream(reinterpret_cast<const char*>(ip_data + 2), static_cast<int>(i_size - 2));

    GrowingDevice l_device;
    PeerFrameReader l_reader;
    l_reader.SetObfuscated(l_obfuscated);
    QList<QByteArray> l_frames;
    bool l_refused = false;
    bool l_handedOver = false;
    int l_offset = 0;
    while (l_offset < l_stream.size() && !l_refused && !l_handedOver)
    {
        l_seed = l_seed * 1103515245u + 12345u;
        const int l_piece = 1 + static_cast<int>((l_seed >> 16) % 64);
        l_device.Add(l_stream.mid(l_offset, l_piece));
        l_offset += l_piece;
        qint64 l_available = l_device.bytesAvailable();
        for (;;)
        {
            const qint64 l_before = l_available;
            const PeerFrameReader::Step l_step = l_reader.Next(l_device, l_available);
            Require(l_available >= 0 && l_available <= l_before, "read more than was there");
            Require(l_device.bytesAvailable() == l_available, "the count and the device disagree");
            if (l_step == PeerFrameReader::Step::NeedMore)
                break;
            if (l_step == PeerFrameReader::Step::Refused)
            {
                Require(l_reader.MessageLength() > Limits::peerFrameLength, "refused a length within the limit");
                l_refused = true;
                break;
            }
            if (l_step == PeerFrameReader::Step::FileToken)
            {
                l_handedOver = true;
                break;
            }
            const MemStream l_message = l_reader.Message();
            Require(l_message.GetPendingReadLength() == l_reader.MessageLength(),
                    "a frame of the wrong length");
            l_frames << QByteArray(l_message.GetReadBuffer(),
                                   static_cast<int>(l_message.GetPendingReadLength()));
            if (l_token && l_frames.size() == 1)
                l_reader.SetAwaitingFileToken(true);
        }
    }

    // The independent cutter finds the same frames in the bytes the reader took as frames.
    PeerWire::FrameCutter l_cutter(l_obfuscated);
    QList<QByteArray> l_expected;
    l_cutter.Feed(l_stream);
    QByteArray l_body;
    while (l_expected.size() < (l_token ? 1 : l_frames.size() + 1) && l_cutter.TakeFrame(l_body))
        l_expected << l_body;
    if (l_token && l_handedOver)
        Require(l_frames.size() == 1 && l_expected.size() == 1, "the token came at the wrong place");
    for (int l_index = 0; l_index < l_frames.size(); ++l_index)
        Require(l_index < l_expected.size() && l_frames.at(l_index) == l_expected.at(l_index),
                "a body differs from the independent decoder's");
    if (!l_token && !l_refused)
        Require(l_expected.size() == l_frames.size(), "a whole frame was held back");
    if (l_refused)
        Require(l_cutter.Broken() || l_token, "refused what the independent decoder accepts");
    return 0;
}
