// The partners of a hub item (a common word linked to most files, say): sorted 32-bit arena references in
// a row of sorted chunks. The files of one folder are created one after the other, so a hub's members lie
// close together in the arena; a chunk therefore keeps its first reference whole and each next one as the
// gap from the one before, all as unsigned LEB128 varints, which makes a member cost one or two bytes
// instead of four. Internal to PartnerGroup; it never orders anything by heap address, only by the
// references it is given, and never holds an empty chunk. It always holds at least one reference: its owner
// goes back to a plain array long before the last one leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class PartnerChunks
{
public:
    // A chunk is the largest small block, so that a look-up decodes at most that much after its binary
    // search over the chunks, and a chunk costs no allocator header. Its last byte stays unused: the place
    // past a chunk's last code, which ends a walk, then lies inside its own block and can never be the
    // place of a member of a chunk whose block happens to follow.
    static constexpr uint32_t s_blockBytes = 256;
    static constexpr uint32_t s_room = s_blockBytes - 1;
    // A 32-bit value takes at most five bytes.
    static constexpr uint32_t s_longestCode = 5;

    struct Slot
    {
        uint8_t* bytes; // s_blockBytes of them: the first member from zero, then each gap to the next one
        uint32_t first; // kept beside the bytes so that the search over the chunks reads no chunk
        uint32_t last;  // so that an append needs no decoding
        uint32_t used;  // bytes in use
    };

    // Takes the references, sorted and distinct, at least one.
    PartnerChunks(const uint32_t* ip_refs, size_t i_count);
    PartnerChunks(const PartnerChunks&) = delete;
    PartnerChunks& operator=(const PartnerChunks&) = delete;
    ~PartnerChunks();

    bool Contains(uint32_t i_ref) const;
    // False when the reference was there already.
    bool Insert(uint32_t i_ref);
    // False when the reference was not there.
    bool Erase(uint32_t i_ref);
    // Writes every reference in order; the target has room for all of them.
    void CopyTo(uint32_t* op_refs) const;

    size_t Size() const { return m_size; }
    uint32_t Front() const { return m_slots.front().first; }
    const Slot* FirstSlot() const { return m_slots.data(); }
    const Slot* LastSlot() const { return m_slots.data() + m_slots.size() - 1; }
    size_t ChunkCount() const { return m_slots.size(); }
    // The chunk that holds the reference if any does: the last one starting at or below it, else the first.
    const Slot* SlotFor(uint32_t i_ref) const { return m_slots.data() + ChunkFor(i_ref); }

    // Reads one varint and steps past it. Only ever reads what Encode wrote.
    static uint32_t Decode(const uint8_t*& iop_at)
    {
        uint32_t l_value = *iop_at++;
        if (l_value < 0x80)
            return l_value;
        l_value &= 0x7f;
        for (unsigned l_shift = 7;; l_shift += 7)
        {
            const uint32_t l_byte = *iop_at++;
            l_value |= (l_byte & 0x7f) << l_shift;
            if (l_byte < 0x80)
                return l_value;
        }
    }
    // Writes one varint; returns the place after it.
    static uint8_t* Encode(uint32_t i_value, uint8_t* op_at)
    {
        while (i_value >= 0x80)
        {
            *op_at++ = uint8_t(i_value | 0x80);
            i_value >>= 7;
        }
        *op_at++ = uint8_t(i_value);
        return op_at;
    }
    static uint32_t CodeLength(uint32_t i_value)
    {
        uint32_t l_length = 1;
        while (i_value >= 0x80)
        {
            i_value >>= 7;
            ++l_length;
        }
        return l_length;
    }

private:
    bool Add(uint32_t i_ref);
    bool Drop(uint32_t i_ref);
    static Slot NewSlot(uint32_t i_first);
    static void FreeSlot(Slot& io_slot);
    // Adds a reference above every member of the chunk; false when it does not fit.
    static bool Append(Slot& io_slot, uint32_t i_ref);
    // The chunk that holds the reference if any does: the last one starting at or below it, else the first.
    size_t ChunkFor(uint32_t i_ref) const;
    // The first member of the chunk at or above a reference no greater than its last member: its code lies
    // at [at, after), and before is the member ahead of it (0 for none).
    struct Place
    {
        uint8_t* at;
        uint8_t* after;
        uint32_t before;
        uint32_t value;
    };
    static Place Seek(Slot& io_slot, uint32_t i_ref);
    // Cuts a chunk in two near its middle byte.
    void Split(size_t i_chunk);
    void MergeAround(size_t i_chunk);

    std::vector<Slot> m_slots; // in order of their references, none empty
    size_t m_size;             // references held, kept here since the owner's record has no room for it
};
