// The reading side of every wire message: typed readers for integers, bool, text, byte strings, records and
// containers, all built on one ReadBuffer call. A reader never allocates by a length or count it has not
// bounded first, and a failed read of a fixed-width value consumes nothing.
#pragma once

#include "store/Limits.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <list>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class StreamReadable;

class InputStream
{
public:
    virtual ~InputStream();
    // Copies exactly `i_len` bytes out, or returns false and consumes nothing.
    virtual bool ReadBuffer(void* ip_dst, unsigned long i_len) = 0;

    // Integers little-endian at their natural width; bool is one byte, any non-zero byte reading as true.
    bool Read(bool& o_value);
    bool Read(char& o_value) { return ReadBuf(o_value); }
    bool Read(signed char& o_value) { return ReadBuf(o_value); }
    bool Read(unsigned char& o_value) { return ReadBuf(o_value); }
    bool Read(short& o_value) { return ReadBuf(o_value); }
    bool Read(unsigned short& o_value) { return ReadBuf(o_value); }
    bool Read(int& o_value) { return ReadBuf(o_value); }
    bool Read(unsigned int& o_value) { return ReadBuf(o_value); }
    bool Read(long& o_value) { return ReadBuf(o_value); }
    bool Read(unsigned long& o_value) { return ReadBuf(o_value); }
    bool Read(long long& o_value) { return ReadBuf(o_value); }
    bool Read(unsigned long long& o_value) { return ReadBuf(o_value); }

    // A uint32 byte count, then the bytes; the value ends at the first NUL. On failure the target keeps its
    // old value; once the count was read, its 4 bytes stay consumed.
    bool Read(std::string& o_bytes);
    bool Read(QByteArray& o_bytes);
    // As a byte string, then decoded: UTF-8 when the bytes are exactly UTF-8, else through ToQString (the
    // user's code page, else Latin-1).
    bool Read(QString& o_text);

    bool Read(StreamReadable& io_record);

    template <class A, class B> bool Read(std::pair<A, B>& o_pair)
    {
        return Read(o_pair.first) && Read(o_pair.second);
    }

    // Containers: cleared first, then a uint32 count (above Limits::streamReadLength, which takes in every count that
    // is negative as int32, fails before any element is read), then the elements. A failing element stops
    // the read; the elements read before it stay.
    template <class T, class A> bool Read(std::vector<T, A>& o_list) { return ReadSequence(o_list); }
    template <class T, class A> bool Read(std::list<T, A>& o_list) { return ReadSequence(o_list); }
    template <class T> bool Read(QList<T>& o_list) { return ReadSequence(o_list); }
    // Equal elements collapse into one.
    template <class T, class C, class A> bool Read(std::set<T, C, A>& o_set)
    {
        o_set.clear();
        quint32 l_count = 0;
        if (!ReadCount(l_count))
            return false;
        for (quint32 l_index = 0; l_index < l_count; ++l_index)
        {
            T l_element{};
            if (!Read(l_element))
                return false;
            o_set.insert(std::move(l_element));
        }
        return true;
    }
    // Per entry the key, then the value; a key read twice takes the later value.
    template <class K, class V, class C, class A> bool Read(std::map<K, V, C, A>& o_map)
    {
        return ReadMap<K, V>(o_map);
    }
    template <class K, class V> bool Read(QMap<K, V>& o_map) { return ReadMap<K, V>(o_map); }

private:
    // Both map kinds: a key read twice takes the later value.
    template <class K, class V, class MAP> bool ReadMap(MAP& o_map)
    {
        o_map.clear();
        quint32 l_count = 0;
        if (!ReadCount(l_count))
            return false;
        for (quint32 l_index = 0; l_index < l_count; ++l_index)
        {
            K l_key{};
            V l_value{};
            if (!Read(l_key) || !Read(l_value))
                return false;
            o_map[std::move(l_key)] = std::move(l_value);
        }
        return true;
    }

    template <class T> bool ReadBuf(T& o_value)
    {
        static_assert(std::is_integral_v<T>, "fixed-width reads are for integers");
        unsigned char l_bytes[sizeof(T)];
        if (!ReadBuffer(l_bytes, sizeof(T)))
            return false;
        // Composed byte by byte, so the wire stays little-endian whatever the host's byte order.
        using Unsigned = std::make_unsigned_t<T>;
        Unsigned l_value = 0;
        for (size_t l_index = sizeof(T); l_index-- > 0;)
            l_value =
                static_cast<Unsigned>((static_cast<unsigned long long>(l_value) << 8) | l_bytes[l_index]);
        o_value = static_cast<T>(l_value);
        return true;
    }
    // Reads a uint32 count and fails when it is above Limits::streamReadLength.
    bool ReadCount(quint32& o_count);
    // The bounded count and its bytes, whole (NULs included).
    bool ReadCountedBytes(std::string& o_bytes);

    template <class C> bool ReadSequence(C& o_list)
    {
        o_list.clear();
        quint32 l_count = 0;
        if (!ReadCount(l_count))
            return false;
        // No reserve by the count: a hostile count must not cost memory that the data never fills.
        for (quint32 l_index = 0; l_index < l_count; ++l_index)
        {
            typename C::value_type l_element{};
            if (!Read(l_element))
                return false;
            o_list.push_back(std::move(l_element));
        }
        return true;
    }
};
