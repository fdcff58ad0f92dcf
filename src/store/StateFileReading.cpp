/*
 * Turns the bytes of a state file into checked values and type records for the loaders. FileWindow
 * sits at the bottom: its reads go through Peek, which serves them from memory or from a buffer
 * that Fill tops up, and a read past the given size throws DataLoadFailure. ReadTypeRecord builds
 * on it to read one record head and leaves the window at that record's items. The remaining
 * helpers reserve room, remember unknown types and unrelated pairs for the log, and hash values
 * ahead of their lookup.
 */
#include "store/StateFileReading.h"

#include "store/DataSaver.h"
#include "store/GeneralFunctions.h"
#include "store/ValueIndex.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace StateFileFormat
{

void LogLine(int i_level, const QString& i_message)
{
    Log(QStringLiteral("Configuration Data"), i_level, i_message, ItemPtr());
}

QString TypeNameText(const std::string& i_name)
{
    return QString::fromUtf8(i_name.data(), qsizetype(i_name.size()));
}

qint32 IntAt(const char* ip_bytes)
{
    const auto* l_bytes = reinterpret_cast<const unsigned char*>(ip_bytes);
    // Lowest byte first, whatever the machine's own order: bytes 2C 01 00 00 give 300. Going
    // through unsigned bytes keeps a byte above 127 from spreading its sign over the higher ones.
    return qint32(quint32(l_bytes[0]) | (quint32(l_bytes[1]) << 8) | (quint32(l_bytes[2]) << 16) |
                  (quint32(l_bytes[3]) << 24));
}

void ReserveForLoad(const std::map<Type*, size_t>& i_loadedCounts,
                    const std::vector<std::pair<Type*, Type*>>& i_reservedAlongside)
{
    for (const auto& l_count : i_loadedCounts)
        l_count.first->ReserveItems(l_count.first->ItemCount() + l_count.second);
    for (const auto& l_pair : i_reservedAlongside)
    {
        // A pair whose loaded type has no entry in the counts reserves nothing.
        const auto l_loaded = i_loadedCounts.find(l_pair.second);
        if (l_loaded != i_loadedCounts.end())
            l_pair.first->ReserveItems(l_pair.first->ItemCount() + l_loaded->second);
    }
}

void UnknownTypes::Note(const std::string& i_name)
{
    // Counting goes on past the limit because Log subtracts it: 25 unknown types give 20 names and
    // "5 more".
    if (++m_count > c_unknownTypesLogged)
        return;
    if (m_logAtOnce)
        LogLine(2, QStringLiteral("Skipping stored items of the unknown type %1").arg(TypeNameText(i_name)));
    else
        m_names.push_back(i_name);
}

void UnknownTypes::Log() const
{
    for (const std::string& l_name : m_names)
        LogLine(2, QStringLiteral("Skipping stored items of the unknown type %1").arg(TypeNameText(l_name)));
    if (m_count > c_unknownTypesLogged)
        LogLine(2, QStringLiteral("Skipped %1 more stored types that are unknown").arg(m_count - c_unknownTypesLogged));
}

bool RelatedTypes::AreRelated(Type* ip_first, Type* ip_second)
{
    // Pairs of the same two types tend to come one after another.
    const std::pair<Type*, Type*> l_types(ip_first, ip_second);
    if (l_types == m_last)
        return m_lastRelated;
    // The result for this pair must be set on both paths below, or the shortcut above would answer
    // with the previous pair's.
    m_last = l_types;
    const auto l_known = m_known.find(l_types);
    if (l_known != m_known.end())
        return m_lastRelated = l_known->second;
    m_lastRelated = ip_first->Relations().count(ip_second) > 0;
    m_known.emplace(l_types, m_lastRelated);
    // Reached only when a pair is first met, which keeps the list free of repeats. The order
    // within a pair counts, so the same two types swaped are another pair.
    if (!m_lastRelated)
        m_unrelated.push_back(l_types);
    return m_lastRelated;
}

void RelatedTypes::LogUnrelated() const
{
    for (const auto& l_pair : m_unrelated)
        LogLine(2, QStringLiteral("Skipping stored connections between %1 and %2, which are not related")
                       .arg(TypeNameText(l_pair.first->Name()), TypeNameText(l_pair.second->Name())));
}

void ValueLookAhead::Ask(Type* ip_type, size_t i_n, const char* ip_value, size_t i_length)
{
    // Item 18 shares slot 2 with item 2, so item 2 must be taken before item 18 is asked for, as
    // Run does.
    uint64_t& l_hash = m_hashes[i_n % c_ahead];
    l_hash = ValueIndex::Hash(ip_value, i_length);
    ip_type->PrefetchHash(l_hash);
    if (ip_type->loadAhead)
        ip_type->loadAhead(ip_value, i_length);
}

TypeRecord ReadTypeRecord(FileWindow& io_window, UnknownTypes& io_unknown)
{
    TypeRecord l_record;
    const qint32 l_nameLength = io_window.ReadLength();
    l_record.name.assign(io_window.Peek(l_nameLength), size_t(l_nameLength));
    io_window.Skip(l_nameLength);
    l_record.isNull = io_window.ReadBool();
    l_record.type = d.HasType(l_record.name);
    // The two kinds have item records of different layout, so reading on would misinterpret the
    // bytes that follow.
    if (l_record.type && l_record.type->IsNull() != l_record.isNull)
        throw DataLoadFailure();
    if (!l_record.type)
        io_unknown.Note(l_record.name);
    // An item record is its index, and for a value type the value's length.
    l_record.itemCount = io_window.ReadCount(l_record.isNull ? 4 : 8);
    return l_record;
}

} // namespace StateFileFormat

namespace
{
constexpr qint64 c_blockSize = 1 << 20;
}

FileWindow::FileWindow(int i_fd, qint64 i_size) : m_fd(i_fd), m_size(i_size) {}

FileWindow::FileWindow(const char* ip_bytes, qint64 i_size) : mp_bytes(ip_bytes), m_size(i_size) {}

FileWindow::~FileWindow() = default;

void FileWindow::Restart()
{
    m_position = 0;
    m_start = 0;
    m_used = 0;
}

const char* FileWindow::Peek(qint64 i_bytes)
{
    if (i_bytes > Remaining())
        throw DataLoadFailure();
    if (mp_bytes)
        return mp_bytes + m_position;
    // Skip moves only the position, so it may lie beyond the buffer by now.
    if (m_position < m_start || m_position + i_bytes > m_start + m_used)
        Fill(i_bytes);
    return m_buffer.get() + (m_position - m_start);
}

void FileWindow::Skip(qint64 i_bytes)
{
    if (i_bytes > Remaining())
        throw DataLoadFailure();
    m_position += i_bytes;
}

qint32 FileWindow::ReadInt()
{
    const qint32 l_value = StateFileFormat::IntAt(Peek(4));
    m_position += 4;
    return l_value;
}

bool FileWindow::ReadBool()
{
    const bool l_value = *Peek(1) != 0;
    m_position += 1;
    return l_value;
}

qint32 FileWindow::ReadLength()
{
    const qint32 l_length = ReadInt();
    // Unlike a count, a negative length is a failure.
    if (l_length < 0 || l_length > Remaining())
        throw DataLoadFailure();
    return l_length;
}

qint64 FileWindow::ReadCount(qint64 i_minimumRecordSize)
{
    const qint32 l_count = ReadInt();
    if (l_count <= 0)
        return 0;
    // Dividing avoids an overflowing product: with 90 bytes left and records of at least 9, a
    // count of 10 passes and 11 throws.
    if (qint64(l_count) > Remaining() / i_minimumRecordSize)
        throw DataLoadFailure();
    return l_count;
}

void FileWindow::Fill(qint64 i_bytes)
{
    // Unread bytes already buffered are kept: with 1048576 bytes buffered from offset 0 and the
    // position at 1048570, the last 6 move to the front.
    const qint64 l_kept =
        m_position >= m_start && m_position < m_start + m_used ? m_start + m_used - m_position : 0;
    const qint64 l_capacity = std::max(c_blockSize, i_bytes);
    if (l_capacity > m_capacity)
    {
        std::unique_ptr<char[]> l_larger(new char[size_t(l_capacity)]);
        if (l_kept > 0)
            std::memcpy(l_larger.get(), m_buffer.get() + (m_position - m_start), size_t(l_kept));
        m_buffer = std::move(l_larger);
        m_capacity = l_capacity;
    }
    else if (l_kept > 0)
        std::memmove(m_buffer.get(), m_buffer.get() + (m_position - m_start), size_t(l_kept));
    // Only now, as the copies above locate the kept bytes by the old start.
    m_start = m_position;
    m_used = l_kept;
    // A read may return less than asked, so it repeats until the request is covered, each time
    // asking for as much as the buffer and file allow.
    while (m_used < i_bytes)
    {
        const qint64 l_wanted = std::min(m_capacity - m_used, m_size - (m_start + m_used));
        const ssize_t l_read = ::pread(m_fd, m_buffer.get() + m_used, size_t(l_wanted), off_t(m_start + m_used));
        if (l_read < 0 && errno == EINTR)
            continue;
        if (l_read <= 0)
            throw DataLoadFailure(); // an error, or a file that shrank meanwhile
        m_used += l_read;
    }
}
