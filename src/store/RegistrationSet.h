// A set of handler pointers that is walked in the order the handlers were registered. Handlers live on the
// heap, and the order in which components hear of one store change must not follow where the allocator
// happened to put them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <unordered_map>
#include <utility>

// Two maps kept in step: m_sequence finds a handler's number, m_order finds the handler for a
// number. Numbers only go up, so walking m_order by key gives registration order. Insert, erase
// and clear must change both maps.
template <class Pointer> class RegistrationSet
{
    typedef std::map<uint64_t, Pointer> Order;

public:
    // Wraps an iterator of m_order and shows the handler without its number. As a map iterator it
    // stays valid while other handlers are added or erased, but not once its own handler is
    // erased.
    class const_iterator
    {
    public:
        typedef std::bidirectional_iterator_tag iterator_category;
        typedef Pointer value_type;
        typedef std::ptrdiff_t difference_type;
        typedef const Pointer* pointer;
        typedef const Pointer& reference;

        const_iterator() = default;
        explicit const_iterator(typename Order::const_iterator i_at) : m_at(i_at) {}
        reference operator*() const { return m_at->second; }
        pointer operator->() const { return &m_at->second; }
        const_iterator& operator++()
        {
            ++m_at;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator l_before(*this);
            ++m_at;
            return l_before;
        }
        const_iterator& operator--()
        {
            --m_at;
            return *this;
        }
        bool operator==(const const_iterator& i_other) const { return m_at == i_other.m_at; }
        bool operator!=(const const_iterator& i_other) const { return m_at != i_other.m_at; }

    private:
        typename Order::const_iterator m_at;
    };
    typedef const_iterator iterator;

    // Registering a handler already there keeps its first place.
    std::pair<const_iterator, bool> insert(Pointer ip_handler)
    {
        // With A and B registered as 0 and 1, inserting A again returns its place at 0 with false
        // and uses up no number.
        const auto l_known = m_sequence.find(ip_handler);
        if (l_known != m_sequence.end())
            return {const_iterator(m_order.find(l_known->second)), false};
        const uint64_t l_sequence = m_next++;
        m_sequence.emplace(ip_handler, l_sequence);
        // The new number is above every key present, so the end is the right hint and no search is
        // needed.
        return {const_iterator(m_order.emplace_hint(m_order.end(), l_sequence, ip_handler)), true};
    }
    size_t erase(Pointer ip_handler)
    {
        const auto l_known = m_sequence.find(ip_handler);
        if (l_known == m_sequence.end())
            return 0;
        // m_order goes first, because the number is read from the m_sequence entry that the next
        // step destroys.
        m_order.erase(l_known->second);
        m_sequence.erase(l_known);
        return 1;
    }
    size_t count(Pointer ip_handler) const { return m_sequence.count(ip_handler); }
    bool empty() const { return m_order.empty(); }
    size_t size() const { return m_order.size(); }
    void clear()
    {
        m_order.clear();
        m_sequence.clear();
    }
    const_iterator begin() const { return const_iterator(m_order.begin()); }
    const_iterator end() const { return const_iterator(m_order.end()); }

private:
    Order m_order;
    std::unordered_map<Pointer, uint64_t> m_sequence;
    // The next number to give out. Neither erase nor clear sets it back, so a handler erased and
    // registered again moves to the end of the walk.
    uint64_t m_next = 0;
};
