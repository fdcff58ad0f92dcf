// The key of an item within its type: a byte string, compared bytewise. Numbers and object addresses become
// plain decimal text; a value is never normalised, so "7" and "07" key different items.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string>

class Value
{
public:
    Value() = default;
    Value(const char* ip_text) : m_bytes(ip_text ? ip_text : "") {}
    Value(char* ip_text) : m_bytes(ip_text ? ip_text : "") {}
    Value(const std::string& i_bytes) : m_bytes(i_bytes) {}
    Value(std::string&& i_bytes) : m_bytes(std::move(i_bytes)) {}
    Value(const QByteArray& i_bytes) : m_bytes(i_bytes.constData(), static_cast<size_t>(i_bytes.size())) {}
    // UTF-8, cut at the first NUL: a QString never smuggles a NUL into a key.
    Value(const QString& i_text);
    Value(int i_number) : m_bytes(std::to_string(i_number)) {}
    Value(unsigned int i_number) : m_bytes(std::to_string(i_number)) {}
    Value(long i_number) : m_bytes(std::to_string(i_number)) {}
    Value(unsigned long i_number) : m_bytes(std::to_string(i_number)) {}
    Value(long long i_number) : m_bytes(std::to_string(i_number)) {}
    Value(unsigned long long i_number) : m_bytes(std::to_string(i_number)) {}
    // An object's address, read back with ItemPtr::AsPtr.
    template <class T>
    Value(T* ip_object) : m_bytes(std::to_string(reinterpret_cast<std::uintptr_t>(ip_object)))
    {
    }

    const std::string& Bytes() const { return m_bytes; }
    operator const std::string&() const { return m_bytes; }

    bool operator<(const Value& i_other) const { return m_bytes < i_other.m_bytes; }
    bool operator==(const Value& i_other) const { return m_bytes == i_other.m_bytes; }
    bool operator!=(const Value& i_other) const { return m_bytes != i_other.m_bytes; }

private:
    std::string m_bytes;
};

// Bytes from the store or the network as display text: UTF-8 when the bytes are exactly valid UTF-8,
// otherwise the user's code page (Latin-1 while none is chosen).
QString ToQString(const std::string& i_bytes);
