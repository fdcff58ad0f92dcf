// Drives the typed stream readers over arbitrary bytes. Whatever the bytes, a read returns true or false: it
// never crashes, never allocates by a count it has not bounded, never loops without consuming data; a failed
// fixed-width read consumes nothing; and whatever a reader accepts, written again and read back, is the same.
//
// Input layout: byte 0 is the number of reads (0 to 16); each of the next bytes picks one reader from
// g_readers (an index past the end wraps around); everything after that is the stream's content. A protocol
// component adds its readers at the end of g_readers (so the seeds keep their meaning), with
// ReadAndRewrite<ItsRecord> for any record that has operator== and a default constructor.
//
// One limit of the read-back check: a text accepted from more than 65536 bytes that are not UTF-8 can
// re-encode past the 131072-byte read limit. Inputs stay far below that (CTest passes -max_len=4096).
#include "store/MemStream.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace
{

void Require(bool i_condition, const char* ip_what)
{
    if (!i_condition)
    {
        std::fprintf(stderr, "stream invariant broken: %s\n", ip_what);
        std::abort();
    }
}

// The shape of a shared-file record: a raw name, a size and a list of attributes.
struct SampleRecord : Persistent
{
    bool Read(InputStream& io_stream) override
    {
        return io_stream.Read(m_name) && io_stream.Read(m_size) && io_stream.Read(m_attributes);
    }
    bool Write(OutputStream& io_stream) const override
    {
        return io_stream.Write(m_name) && io_stream.Write(m_size) && io_stream.Write(m_attributes);
    }
    bool operator<(const SampleRecord& i_other) const { return m_name < i_other.m_name; }
    bool operator==(const SampleRecord& i_other) const
    {
        return m_name == i_other.m_name && m_size == i_other.m_size && m_attributes == i_other.m_attributes;
    }

    std::string m_name;
    quint64 m_size = 0;
    QList<std::pair<quint32, qint32>> m_attributes;
};

// Reads one T; when the read succeeds, writes the value to a fresh stream and checks that it reads back
// equal and whole. Fixed-width reads that fail must leave the stream untouched.
template <class T> bool ReadAndRewrite(MemStream& io_stream)
{
    const size_t l_before = io_stream.GetPendingReadLength();
    T l_value{};
    const bool l_read = io_stream.Read(l_value);
    Require(io_stream.GetPendingReadLength() <= l_before, "a read grew the unread data");
    if (!l_read)
    {
        if constexpr (std::is_integral_v<T>)
            Require(io_stream.GetPendingReadLength() == l_before, "a failed fixed-width read consumed bytes");
        return false;
    }
    MemStream l_again;
    Require(l_again.Write(l_value), "writing an accepted value failed");
    T l_back{};
    Require(l_again.Read(l_back), "an accepted value did not read back");
    Require(l_back == l_value, "an accepted value read back different");
    Require(l_again.GetPendingReadLength() == 0, "an accepted value read back short");
    return true;
}

struct Reader
{
    const char* mp_name;
    bool (*mp_read)(MemStream&);
};

const Reader g_readers[] = {
    {"bool", ReadAndRewrite<bool>},
    {"int8", ReadAndRewrite<qint8>},
    {"uint8", ReadAndRewrite<quint8>},
    {"int16", ReadAndRewrite<qint16>},
    {"uint16", ReadAndRewrite<quint16>},
    {"int32", ReadAndRewrite<qint32>},
    {"uint32", ReadAndRewrite<quint32>},
    {"int64", ReadAndRewrite<qint64>},
    {"uint64", ReadAndRewrite<quint64>},
    {"byte string", ReadAndRewrite<std::string>},
    {"byte array", ReadAndRewrite<QByteArray>},
    {"text", ReadAndRewrite<QString>},
    {"list of int32", ReadAndRewrite<QList<qint32>>},
    {"list of text", ReadAndRewrite<QList<QString>>},
    {"set of text", ReadAndRewrite<std::set<QString>>},
    {"pair of uint32 and int32", ReadAndRewrite<std::pair<quint32, qint32>>},
    {"map of int32 to byte string", ReadAndRewrite<std::map<qint32, std::string>>},
    {"map of byte string to set of records", ReadAndRewrite<std::map<std::string, std::set<SampleRecord>>>},
    {"record", ReadAndRewrite<SampleRecord>},
    {"QMap of int32 to byte string", ReadAndRewrite<QMap<qint32, std::string>>},
};
constexpr size_t c_readerCount = sizeof(g_readers) / sizeof(g_readers[0]);
constexpr size_t c_maxReads = 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    if (i_size == 0)
        return 0;
    const size_t l_reads = ip_data[0] % (c_maxReads + 1);
    if (i_size < 1 + l_reads)
        return 0;
    const uint8_t* lp_choices = ip_data + 1;

    MemStream l_stream;
    const size_t l_contentLength = i_size - 1 - l_reads;
    Require(l_stream.WriteBuffer(lp_choices + l_reads, l_contentLength), "filling the stream failed");

    // Reads go on after a failure on purpose: a reader must leave the stream usable whatever happened.
    for (size_t l_index = 0; l_index < l_reads; ++l_index)
        g_readers[lp_choices[l_index] % c_readerCount].mp_read(l_stream);

    Require(l_stream.GetBufferLength() == l_contentLength, "reading changed the written length");
    return 0;
}
