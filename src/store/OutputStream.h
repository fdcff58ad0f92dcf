// The writing side of every wire message: typed writers for integers, bool, text, byte strings, records and
// containers, all built on WriteBuffer. A writer stops at the first WriteBuffer that fails, leaving what it
// wrote in place, and never writes a count that does not fit its uint32 field.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <limits>
#include <list>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class StreamWritable;

class OutputStream
{
public:
    virtual ~OutputStream();
    virtual bool WriteBuffer(const void* ip_src, unsigned long i_len) = 0;

    // Integers little-endian at their natural width; bool as one byte, 1 or 0.
    bool Write(bool i_value);
    bool Write(char i_value) { return WriteBuf(i_value); }
    bool Write(signed char i_value) { return WriteBuf(i_value); }
    bool Write(unsigned char i_value) { return WriteBuf(i_value); }
    bool Write(short i_value) { return WriteBuf(i_value); }
    bool Write(unsigned short i_value) { return WriteBuf(i_value); }
    bool Write(int i_value) { return WriteBuf(i_value); }
    bool Write(unsigned int i_value) { return WriteBuf(i_value); }
    bool Write(long i_value) { return WriteBuf(i_value); }
    bool Write(unsigned long i_value) { return WriteBuf(i_value); }
    bool Write(long long i_value) { return WriteBuf(i_value); }
    bool Write(unsigned long long i_value) { return WriteBuf(i_value); }
    // A pointer would otherwise quietly become a bool; say QString or std::string.
    template <class T> bool Write(const T* ip_value) = delete;

    // A uint32 byte count, then the UTF-8 bytes up to the text's first NUL; the count matches what is sent.
    bool Write(const QString& i_text);
    // A uint32 byte count, then every byte as stored, NULs included.
    bool Write(const std::string& i_bytes);
    bool Write(const QByteArray& i_bytes);

    bool Write(const StreamWritable& i_record);

    template <class A, class B> bool Write(const std::pair<A, B>& i_pair)
    {
        return Write(i_pair.first) && Write(i_pair.second);
    }

    // A uint32 count, then the elements in iteration order (sets and maps: in their sort order).
    template <class T, class A> bool Write(const std::vector<T, A>& i_list) { return WriteSequence(i_list); }
    template <class T, class A> bool Write(const std::list<T, A>& i_list) { return WriteSequence(i_list); }
    template <class T> bool Write(const QList<T>& i_list) { return WriteSequence(i_list); }
    template <class T, class C, class A> bool Write(const std::set<T, C, A>& i_set)
    {
        return WriteSequence(i_set);
    }
    // Per entry the key, then the value.
    template <class K, class V, class C, class A> bool Write(const std::map<K, V, C, A>& i_map)
    {
        return WriteSequence(i_map);
    }
    template <class K, class V> bool Write(const QMap<K, V>& i_map)
    {
        if (!WriteCount(static_cast<size_t>(i_map.size())))
            return false;
        for (auto l_entry = i_map.cbegin(); l_entry != i_map.cend(); ++l_entry)
            if (!Write(l_entry.key()) || !Write(l_entry.value()))
                return false;
        return true;
    }

private:
    template <class T> bool WriteBuf(T i_value)
    {
        static_assert(std::is_integral_v<T>, "fixed-width writes are for integers");
        using Unsigned = std::make_unsigned_t<T>;
        Unsigned l_value = static_cast<Unsigned>(i_value);
        unsigned char l_bytes[sizeof(T)];
        for (size_t l_index = 0; l_index < sizeof(T); ++l_index)
            l_bytes[l_index] =
                static_cast<unsigned char>(static_cast<unsigned long long>(l_value) >> (8 * l_index));
        return WriteBuffer(l_bytes, sizeof(T));
    }
    // False for a count that does not fit 32 bits: truncating it would desynchronise every reader.
    bool WriteCount(size_t i_count);
    bool WriteCountedBytes(const char* ip_bytes, size_t i_length);

    template <class C> bool WriteSequence(const C& i_container)
    {
        if (!WriteCount(static_cast<size_t>(i_container.size())))
            return false;
        for (const auto& l_element : i_container)
            if (!Write(l_element))
                return false;
        return true;
    }
};
