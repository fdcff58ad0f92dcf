// The partners of a hub item (a common word linked to most files, say): sorted 32-bit arena references in
// a row of sorted chunks, about four bytes a member. Internal to PartnerGroup; it never orders anything by
// heap address, only by the references it is given, and never holds an empty chunk. It always holds at
// least one reference: its owner goes back to a plain array long before the last one leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class PartnerChunks
{
public:
    // Room of one chunk: a chunk is then 2 KB, so that moving its tail on an insert stays short.
    static constexpr uint32_t s_room = 511;

    struct Chunk
    {
        uint32_t size;
        uint32_t refs[s_room];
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

    uint32_t Front() const { return m_chunks.front()->refs[0]; }
    Chunk* const* FirstChunk() const { return m_chunks.data(); }
    Chunk* const* LastChunk() const { return m_chunks.data() + m_chunks.size() - 1; }
    size_t ChunkCount() const { return m_chunks.size(); }

private:
    static Chunk* NewChunk();
    static void FreeChunk(Chunk* ip_chunk);
    // The chunk that holds the reference if any does: the last one starting at or below it, else the first.
    size_t ChunkFor(uint32_t i_ref) const;
    void MergeAround(size_t i_chunk);

    std::vector<Chunk*> m_chunks; // in order of their references, none empty
};
