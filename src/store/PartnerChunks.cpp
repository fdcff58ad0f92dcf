#include "store/PartnerChunks.h"

#include "store/LeakChecker.h"
#include "store/SmallBlocks.h"

#include <algorithm>
#include <cstring>

PartnerChunks::PartnerChunks(const uint32_t* ip_refs, size_t i_count) : m_size(i_count)
{
    // A partner group holds its chunks through a tagged word.
    ShowToLeakChecker(this);
    m_slots.push_back(NewSlot(ip_refs[0]));
    for (size_t l_i = 1; l_i < i_count; ++l_i)
        if (!Append(m_slots.back(), ip_refs[l_i]))
            m_slots.push_back(NewSlot(ip_refs[l_i]));
}

bool PartnerChunks::Insert(uint32_t i_ref)
{
    if (!Add(i_ref))
        return false;
    ++m_size;
    return true;
}

bool PartnerChunks::Erase(uint32_t i_ref)
{
    if (!Drop(i_ref))
        return false;
    --m_size;
    return true;
}

PartnerChunks::~PartnerChunks()
{
    for (Slot& l_slot : m_slots)
        FreeSlot(l_slot);
}

PartnerChunks::Slot PartnerChunks::NewSlot(uint32_t i_first)
{
    Slot l_slot;
    l_slot.bytes = static_cast<uint8_t*>(SmallBlocks::Allocate(s_blockBytes));
    l_slot.first = i_first;
    l_slot.last = i_first;
    l_slot.used = uint32_t(Encode(i_first, l_slot.bytes) - l_slot.bytes);
    return l_slot;
}

void PartnerChunks::FreeSlot(Slot& io_slot)
{
    SmallBlocks::Free(io_slot.bytes, s_blockBytes);
    io_slot.bytes = nullptr;
}

bool PartnerChunks::Append(Slot& io_slot, uint32_t i_ref)
{
    const uint32_t l_gap = i_ref - io_slot.last;
    if (io_slot.used + CodeLength(l_gap) > s_room)
        return false;
    io_slot.used = uint32_t(Encode(l_gap, io_slot.bytes + io_slot.used) - io_slot.bytes);
    io_slot.last = i_ref;
    return true;
}

size_t PartnerChunks::ChunkFor(uint32_t i_ref) const
{
    auto l_after = std::upper_bound(m_slots.begin(), m_slots.end(), i_ref,
                                    [](uint32_t i_key, const Slot& i_slot) { return i_key < i_slot.first; });
    return l_after == m_slots.begin() ? 0 : size_t(l_after - m_slots.begin()) - 1;
}

bool PartnerChunks::Contains(uint32_t i_ref) const
{
    const Slot& l_slot = m_slots[ChunkFor(i_ref)];
    if (i_ref < l_slot.first || i_ref > l_slot.last)
        return false;
    if (i_ref == l_slot.last)
        return true;
    // The reference lies at or below the last member, so the walk stops inside the chunk.
    const uint8_t* lp_at = l_slot.bytes;
    uint32_t l_value = 0;
    do
        l_value += Decode(lp_at);
    while (l_value < i_ref);
    return l_value == i_ref;
}

PartnerChunks::Place PartnerChunks::Seek(Slot& io_slot, uint32_t i_ref)
{
    // The reference lies at or below the chunk's last member, so the walk stops inside the chunk.
    Place l_place{io_slot.bytes, io_slot.bytes, 0, 0};
    const uint8_t* lp_after = l_place.at;
    l_place.value = Decode(lp_after);
    while (l_place.value < i_ref)
    {
        l_place.before = l_place.value;
        l_place.at = const_cast<uint8_t*>(lp_after);
        l_place.value += Decode(lp_after);
    }
    l_place.after = const_cast<uint8_t*>(lp_after);
    return l_place;
}

bool PartnerChunks::Add(uint32_t i_ref)
{
    if (m_slots.back().last < i_ref)
    {
        // An append, the common case: a full last chunk is left full and a new one started, so that a group
        // that only ever grows at its end keeps its chunks full.
        if (!Append(m_slots.back(), i_ref))
            m_slots.push_back(NewSlot(i_ref));
        return true;
    }
    const size_t l_index = ChunkFor(i_ref);
    Slot& l_slot = m_slots[l_index];
    if (i_ref > l_slot.last)
    {
        // Between this chunk and the next one.
        if (Append(l_slot, i_ref))
            return true;
        Split(l_index);
        return Add(i_ref);
    }
    const auto [lp_at, lp_after, l_before, l_value] = Seek(l_slot, i_ref);
    uint8_t* lp_end = l_slot.bytes + l_slot.used;
    if (l_value == i_ref)
        return false;
    // The one gap becomes two: before -> reference -> that member.
    const uint32_t l_lower = CodeLength(i_ref - l_before);
    const uint32_t l_upper = CodeLength(l_value - i_ref);
    const uint32_t l_old = uint32_t(lp_after - lp_at);
    const uint32_t l_growth = l_lower + l_upper - l_old;
    if (l_slot.used + l_growth > s_room)
    {
        Split(l_index);
        return Add(i_ref);
    }
    std::memmove(lp_at + l_lower + l_upper, lp_after, size_t(lp_end - lp_after));
    Encode(l_value - i_ref, Encode(i_ref - l_before, lp_at));
    l_slot.used += l_growth;
    if (lp_at == l_slot.bytes)
        l_slot.first = i_ref;
    return true;
}

void PartnerChunks::Split(size_t i_chunk)
{
    Slot& l_slot = m_slots[i_chunk];
    const uint8_t* lp_end = l_slot.bytes + l_slot.used;
    const uint8_t* lp_middle = l_slot.bytes + l_slot.used / 2;
    // Walk to the first member whose code starts at or past the middle byte, though never past the last
    // member, and never taking the first: both halves keep at least one member.
    const uint8_t* lp_at = l_slot.bytes;
    uint32_t l_before = Decode(lp_at);
    const uint8_t* lp_after = lp_at;
    uint32_t l_value = l_before + Decode(lp_after);
    while (lp_at < lp_middle && lp_after != lp_end)
    {
        l_before = l_value;
        lp_at = lp_after;
        l_value += Decode(lp_after);
    }
    Slot l_upper = NewSlot(l_value);
    std::memcpy(l_upper.bytes + l_upper.used, lp_after, size_t(lp_end - lp_after));
    l_upper.used += uint32_t(lp_end - lp_after);
    l_upper.last = l_slot.last;
    l_slot.used = uint32_t(lp_at - l_slot.bytes);
    l_slot.last = l_before;
    m_slots.insert(m_slots.begin() + std::ptrdiff_t(i_chunk) + 1, l_upper);
}

bool PartnerChunks::Drop(uint32_t i_ref)
{
    const size_t l_index = ChunkFor(i_ref);
    Slot& l_slot = m_slots[l_index];
    if (i_ref < l_slot.first || i_ref > l_slot.last)
        return false;
    const auto [lp_at, lp_after, l_before, l_value] = Seek(l_slot, i_ref);
    uint8_t* lp_end = l_slot.bytes + l_slot.used;
    if (l_value != i_ref)
        return false;
    if (lp_after == lp_end)
    {
        // The chunk's last member.
        if (lp_at == l_slot.bytes)
        {
            if (m_slots.size() > 1)
            {
                FreeSlot(l_slot);
                m_slots.erase(m_slots.begin() + std::ptrdiff_t(l_index));
            }
            return true;
        }
        l_slot.used = uint32_t(lp_at - l_slot.bytes);
        l_slot.last = l_before;
    }
    else
    {
        // Its gap and the next one's become one gap, which never takes more bytes than the two did.
        const uint8_t* lp_next = lp_after;
        const uint32_t l_next = l_value + Decode(lp_next);
        uint8_t* lp_written = Encode(l_next - l_before, lp_at);
        std::memmove(lp_written, lp_next, size_t(lp_end - lp_next));
        l_slot.used -= uint32_t(lp_next - lp_written);
        if (lp_at == l_slot.bytes)
            l_slot.first = l_next;
    }
    MergeAround(l_index);
    return true;
}

void PartnerChunks::MergeAround(size_t i_chunk)
{
    // Two neighbours that fit in half a chunk become one, so that a group thinned out by erasures does not
    // keep a chunk for every few members; half, so that the next insert does not split it again at once.
    auto l_mergedBytes = [this](size_t i_lower)
    {
        const Slot& l_into = m_slots[i_lower];
        const Slot& l_from = m_slots[i_lower + 1];
        return l_into.used + CodeLength(l_from.first - l_into.last) + l_from.used - CodeLength(l_from.first);
    };
    size_t l_lower = 0;
    if (i_chunk + 1 < m_slots.size() && l_mergedBytes(i_chunk) <= s_room / 2)
        l_lower = i_chunk;
    else if (i_chunk > 0 && l_mergedBytes(i_chunk - 1) <= s_room / 2)
        l_lower = i_chunk - 1;
    else
        return;
    Slot& l_into = m_slots[l_lower];
    Slot& l_from = m_slots[l_lower + 1];
    const uint32_t l_skip = CodeLength(l_from.first);
    uint8_t* lp_at = Encode(l_from.first - l_into.last, l_into.bytes + l_into.used);
    std::memcpy(lp_at, l_from.bytes + l_skip, l_from.used - l_skip);
    l_into.used = uint32_t(lp_at - l_into.bytes) + l_from.used - l_skip;
    l_into.last = l_from.last;
    FreeSlot(l_from);
    m_slots.erase(m_slots.begin() + std::ptrdiff_t(l_lower) + 1);
}

void PartnerChunks::CopyTo(uint32_t* op_refs) const
{
    for (const Slot& l_slot : m_slots)
    {
        const uint8_t* lp_at = l_slot.bytes;
        const uint8_t* lp_end = lp_at + l_slot.used;
        uint32_t l_value = 0;
        while (lp_at != lp_end)
        {
            l_value += Decode(lp_at);
            *op_refs++ = l_value;
        }
    }
}
