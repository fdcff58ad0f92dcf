// How an item records its partners: one group per partner type, each group the partners in address order.
// Internal to the store; components see partners only through ItemPtr and ItemSet.
#pragma once

#include "store/ItemSet.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

// The partners of one type. Most groups hold one partner (every One end does), so a lone partner is kept
// inline and a set is allocated only from the second partner on.
class PartnerGroup
{
public:
    class const_iterator
    {
    public:
        typedef std::forward_iterator_tag iterator_category;
        typedef ItemPtr value_type;
        typedef std::ptrdiff_t difference_type;
        typedef const ItemPtr* pointer;
        typedef const ItemPtr& reference;

        const_iterator() = default;
        explicit const_iterator(const ItemPtr* ip_single) : mp_single(ip_single) {}
        explicit const_iterator(ItemSet::const_iterator i_inSet) : m_inSet(i_inSet), m_usesSet(true) {}

        reference operator*() const { return m_usesSet ? *m_inSet : *mp_single; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++()
        {
            if (m_usesSet)
                ++m_inSet;
            else
                mp_single = nullptr;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator l_before(*this);
            ++*this;
            return l_before;
        }
        bool operator==(const const_iterator& i_other) const
        {
            return m_usesSet ? m_inSet == i_other.m_inSet : mp_single == i_other.mp_single;
        }
        bool operator!=(const const_iterator& i_other) const { return !(*this == i_other); }

    private:
        const ItemPtr* mp_single = nullptr;
        ItemSet::const_iterator m_inSet;
        bool m_usesSet = false;
    };
    typedef const_iterator iterator;

    PartnerGroup() = default;
    PartnerGroup(PartnerGroup&&) = default;
    PartnerGroup& operator=(PartnerGroup&&) = default;

    bool empty() const { return !mp_many && m_single.IsNull(); }
    size_t size() const { return mp_many ? mp_many->size() : (m_single.IsNull() ? 0 : 1); }
    size_t count(const ItemPtr& i_item) const
    {
        if (mp_many)
            return mp_many->count(i_item);
        return i_item.IsNotNull() && m_single == i_item ? 1 : 0;
    }
    const_iterator begin() const
    {
        if (mp_many)
            return const_iterator(mp_many->begin());
        return const_iterator(m_single.IsNull() ? nullptr : &m_single);
    }
    const_iterator end() const { return mp_many ? const_iterator(mp_many->end()) : const_iterator(nullptr); }

    void insert(const ItemPtr& i_item)
    {
        if (mp_many)
            mp_many->insert(i_item);
        else if (m_single.IsNull())
            m_single = i_item;
        else if (m_single != i_item)
        {
            mp_many.reset(new ItemSet{m_single, i_item});
            m_single = ItemPtr();
        }
    }
    void erase(const ItemPtr& i_item)
    {
        if (!mp_many)
        {
            if (m_single == i_item)
                m_single = ItemPtr();
            return;
        }
        mp_many->erase(i_item);
        if (mp_many->size() == 1)
        {
            m_single = *mp_many->begin();
            mp_many.reset();
        }
    }
    ItemSet ToSet() const { return mp_many ? *mp_many : (m_single.IsNull() ? ItemSet() : ItemSet{m_single}); }

private:
    ItemPtr m_single;
    std::unique_ptr<ItemSet> mp_many;
};

// An item's partner groups by partner type, in address order of the types. A sorted vector rather than a
// map: an item has partners of only a few types, and this saves a node allocation per group.
class ConnectionTable : public std::vector<std::pair<Type*, PartnerGroup>>
{
public:
    iterator find(Type* ip_type)
    {
        auto l_at = LowerBound(begin(), end(), ip_type);
        return l_at != end() && l_at->first == ip_type ? l_at : end();
    }
    const_iterator find(Type* ip_type) const
    {
        auto l_at = LowerBound(begin(), end(), ip_type);
        return l_at != end() && l_at->first == ip_type ? l_at : end();
    }
    size_t count(Type* ip_type) const { return find(ip_type) == end() ? 0 : 1; }
    // The group of that type, created empty when missing. Invalidates references to other groups.
    PartnerGroup& operator[](Type* ip_type)
    {
        auto l_at = LowerBound(begin(), end(), ip_type);
        if (l_at == end() || l_at->first != ip_type)
            l_at = insert(l_at, std::make_pair(ip_type, PartnerGroup()));
        return l_at->second;
    }

private:
    template <class Iterator> static Iterator LowerBound(Iterator i_begin, Iterator i_end, Type* ip_type)
    {
        return std::lower_bound(i_begin, i_end, ip_type,
                                [](const std::pair<Type*, PartnerGroup>& i_group, Type* ip_key)
                                { return std::less<Type*>()(i_group.first, ip_key); });
    }
};
