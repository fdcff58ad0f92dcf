// A standard hash set or map whose growth is spread over the insertions that follow it: where the standard
// table relinks every entry in the one insertion that outgrows it, this one starts a doubled table beside
// the full one and moves a couple of entries across with each later insertion. For records that grow to
// millions inside a sliced task (a moment's changes), where one insertion must stay one small unit of work.
// It never moves more than `MovesPerInsertion` entries, nor relinks the whole table, in one call.
#pragma once

#include <cstddef>
#include <utility>

template <class Table> class SpreadHashTable
{
public:
    using key_type = typename Table::key_type;
    // Enough that the old table is empty before the new one, made for twice as many, fills.
    static constexpr size_t MovesPerInsertion = 2;

    size_t Size() const { return m_table.size() + m_old.size(); }
    bool Empty() const { return m_table.empty() && m_old.empty(); }
    bool Contains(const key_type& i_key) const { return m_table.count(i_key) > 0 || m_old.count(i_key) > 0; }

    // The entry of the key, or null.
    auto* Find(const key_type& i_key)
    {
        auto l_found = m_table.find(i_key);
        if (l_found == m_table.end())
        {
            l_found = m_old.find(i_key);
            if (l_found == m_old.end())
                return decltype(&*l_found)(nullptr);
        }
        return &*l_found;
    }
    const auto* Find(const key_type& i_key) const { return const_cast<SpreadHashTable*>(this)->Find(i_key); }

    // As the table's emplace: the entry of the key and whether it was made now.
    template <class... Arguments> auto Emplace(const key_type& i_key, Arguments&&... i_arguments)
    {
        if (auto* lp_found = Find(i_key))
            return std::make_pair(lp_found, false);
        MakeRoom();
        return std::make_pair(&*m_table.emplace(i_key, std::forward<Arguments>(i_arguments)...).first, true);
    }

    // Erases any one entry: for freeing a table a few entries at a time.
    void EraseOne()
    {
        if (!m_old.empty())
            m_old.erase(m_old.begin());
        else if (!m_table.empty())
            m_table.erase(m_table.begin());
    }

    // Entries moved from the old table so far (for tests).
    size_t MovedCount() const { return m_moved; }

private:
    void MakeRoom()
    {
        for (size_t l_moves = 0; l_moves < MovesPerInsertion && !m_old.empty(); ++l_moves)
            Move();
        if (double(m_table.size() + 1) <= double(m_table.bucket_count()) * double(m_table.max_load_factor()))
            return;
        // Should the old table still hold entries, they go now rather than be rehashed with the new one.
        while (!m_old.empty())
            Move();
        const size_t l_count = m_table.size();
        m_old = std::move(m_table);
        m_table = Table();
        // Fresh buckets, no entry relinked: the entries follow a few per insertion.
        m_table.reserve(2 * (l_count + 1));
    }

    void Move()
    {
        m_table.insert(m_old.extract(m_old.begin()));
        ++m_moved;
    }

    Table m_table;
    // The table the last growth left, emptied into m_table as insertions come.
    Table m_old;
    size_t m_moved = 0;
};
