// Decodes arbitrary bytes as a connection's first frame. Whatever the bytes: the decoder answers with one
// of its results; an accepted direct message encodes again to bytes that decode to the same fields and that
// the scripted peer's own reader agrees with; a refused one leaves the caller's record alone.
#include "FrameReader.h"
#include "peers/PeerInit.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void Require(bool i_condition, const char* ip_what)
{
    if (!i_condition)
    {
        std::fprintf(stderr, "init invariant broken: %s\n", ip_what);
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    MemStream l_body;
    l_body.WriteBuffer(ip_data, i_size);
    PeerInit l_init;
    l_init.m_user = QStringLiteral("sentinel");
    const PeerInitResult l_result = DecodePeerInit(l_body, l_init);
    const QByteArray l_bytes(reinterpret_cast<const char*>(ip_data), static_cast<int>(i_size));
    FrameReader l_independent(l_bytes);
    const quint8 l_direction = l_independent.ReadU8();
    if (l_result != PeerInitResult::Ok && l_result != PeerInitResult::UnknownType)
    {
        Require(l_init.m_user == QStringLiteral("sentinel"), "a refused message changed the record");
        return 0;
    }
    Require(l_init.m_direction == l_direction, "direction differs");
    if (!l_init.IsDirect())
    {
        Require(l_init.m_token == l_independent.ReadU32() && !l_independent.Failed(), "token differs");
        return 0;
    }
    l_independent.ReadString();
    l_independent.ReadString();
    l_independent.ReadU32();
    Require(!l_independent.Failed(), "accepted what the independent reader finds cut");
    MemStream l_again = BuildDirectInit(l_init.m_user, l_init.m_type);
    PeerInit l_back;
    const PeerInitResult l_backResult = DecodePeerInit(l_again, l_back);
    Require(l_backResult == l_result, "the re-encoded message decodes differently");
    Require(l_back.m_user == l_init.m_user && l_back.m_type == l_init.m_type, "the fields do not survive");
    return 0;
}
