#include "store/PartnerChunks.h"

#include <algorithm>
#include <new>

PartnerChunks::PartnerChunks(const uint32_t* ip_refs, size_t i_count)
{
    m_chunks.reserve((i_count + s_room - 1) / s_room + 1);
    for (size_t l_done = 0; l_done < i_count;)
    {
        Chunk* lp_chunk = NewChunk();
        const size_t l_take = std::min<size_t>(s_room, i_count - l_done);
        std::copy(ip_refs + l_done, ip_refs + l_done + l_take, lp_chunk->refs);
        lp_chunk->size = uint32_t(l_take);
        m_chunks.push_back(lp_chunk);
        l_done += l_take;
    }
}

PartnerChunks::~PartnerChunks()
{
    for (Chunk* lp_chunk : m_chunks)
        FreeChunk(lp_chunk);
}

PartnerChunks::Chunk* PartnerChunks::NewChunk()
{
    Chunk* lp_chunk = static_cast<Chunk*>(::operator new(sizeof(Chunk)));
    lp_chunk->size = 0;
    return lp_chunk;
}

void PartnerChunks::FreeChunk(Chunk* ip_chunk)
{
    ::operator delete(ip_chunk);
}

size_t PartnerChunks::ChunkFor(uint32_t i_ref) const
{
    auto l_after = std::upper_bound(m_chunks.begin(), m_chunks.end(), i_ref,
                                    [](uint32_t i_key, const Chunk* ip_chunk) { return i_key < ip_chunk->refs[0]; });
    return l_after == m_chunks.begin() ? 0 : size_t(l_after - m_chunks.begin()) - 1;
}

bool PartnerChunks::Contains(uint32_t i_ref) const
{
    const Chunk* lp_chunk = m_chunks[ChunkFor(i_ref)];
    const uint32_t* lp_end = lp_chunk->refs + lp_chunk->size;
    const uint32_t* lp_at = std::lower_bound(lp_chunk->refs, lp_end, i_ref);
    return lp_at != lp_end && *lp_at == i_ref;
}

bool PartnerChunks::Insert(uint32_t i_ref)
{
    Chunk* lp_last = m_chunks.back();
    if (lp_last->refs[lp_last->size - 1] < i_ref)
    {
        // An append, the common case: a full last chunk is left full and a new one started, so that a group
        // that only ever grows at its end keeps its chunks full.
        if (lp_last->size == s_room)
        {
            lp_last = NewChunk();
            m_chunks.push_back(lp_last);
        }
        lp_last->refs[lp_last->size++] = i_ref;
        return true;
    }
    const size_t l_index = ChunkFor(i_ref);
    Chunk* lp_chunk = m_chunks[l_index];
    uint32_t* lp_at = std::lower_bound(lp_chunk->refs, lp_chunk->refs + lp_chunk->size, i_ref);
    if (lp_at != lp_chunk->refs + lp_chunk->size && *lp_at == i_ref)
        return false;
    size_t l_position = size_t(lp_at - lp_chunk->refs);
    if (lp_chunk->size == s_room)
    {
        const uint32_t l_half = s_room / 2;
        Chunk* lp_upper = NewChunk();
        std::copy(lp_chunk->refs + l_half, lp_chunk->refs + s_room, lp_upper->refs);
        lp_upper->size = s_room - l_half;
        lp_chunk->size = l_half;
        m_chunks.insert(m_chunks.begin() + std::ptrdiff_t(l_index) + 1, lp_upper);
        if (l_position > l_half)
        {
            lp_chunk = lp_upper;
            l_position -= l_half;
        }
    }
    std::copy_backward(lp_chunk->refs + l_position, lp_chunk->refs + lp_chunk->size,
                       lp_chunk->refs + lp_chunk->size + 1);
    lp_chunk->refs[l_position] = i_ref;
    ++lp_chunk->size;
    return true;
}

bool PartnerChunks::Erase(uint32_t i_ref)
{
    const size_t l_index = ChunkFor(i_ref);
    Chunk* lp_chunk = m_chunks[l_index];
    uint32_t* lp_end = lp_chunk->refs + lp_chunk->size;
    uint32_t* lp_at = std::lower_bound(lp_chunk->refs, lp_end, i_ref);
    if (lp_at == lp_end || *lp_at != i_ref)
        return false;
    std::copy(lp_at + 1, lp_end, lp_at);
    --lp_chunk->size;
    if (lp_chunk->size == 0 && m_chunks.size() > 1)
    {
        FreeChunk(lp_chunk);
        m_chunks.erase(m_chunks.begin() + std::ptrdiff_t(l_index));
        return true;
    }
    MergeAround(l_index);
    return true;
}

void PartnerChunks::MergeAround(size_t i_chunk)
{
    // Two neighbours that fit in half a chunk become one, so that a group thinned out by erasures does not
    // keep a chunk for every few members; half, so that the next insert does not split it again at once.
    size_t l_lower = 0;
    if (i_chunk + 1 < m_chunks.size() && m_chunks[i_chunk]->size + m_chunks[i_chunk + 1]->size <= s_room / 2)
        l_lower = i_chunk;
    else if (i_chunk > 0 && m_chunks[i_chunk - 1]->size + m_chunks[i_chunk]->size <= s_room / 2)
        l_lower = i_chunk - 1;
    else
        return;
    Chunk* lp_into = m_chunks[l_lower];
    Chunk* lp_from = m_chunks[l_lower + 1];
    std::copy(lp_from->refs, lp_from->refs + lp_from->size, lp_into->refs + lp_into->size);
    lp_into->size += lp_from->size;
    FreeChunk(lp_from);
    m_chunks.erase(m_chunks.begin() + std::ptrdiff_t(l_lower) + 1);
}

void PartnerChunks::CopyTo(uint32_t* op_refs) const
{
    for (const Chunk* lp_chunk : m_chunks)
        op_refs = std::copy(lp_chunk->refs, lp_chunk->refs + lp_chunk->size, op_refs);
}
