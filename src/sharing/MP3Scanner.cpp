#include "sharing/MP3Scanner.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <cstring>
#include <vector>

namespace
{

// Layer III bitrates in kbit/s by bitrate index 1 to 14 (index 0 unused).
constexpr int c_mpeg1Bitrates[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr int c_mpeg2Bitrates[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

const char* const c_channelModes[4] = {"stereo", "joint stereo", "dual mono", "mono"};

} // namespace

MP3Scanner::MP3Scanner() = default;

void MP3Scanner::Quit()
{
    QMutexLocker l_lock(&m_abortMutex);
    m_abortRequested = true;
}

bool MP3Scanner::AbortRequested()
{
    QMutexLocker l_lock(&m_abortMutex);
    return m_abortRequested;
}

void MP3Scanner::OnMP3ScanRequired(QString i_file)
{
    int l_version = 0;
    QString l_mode;
    int l_frequency = 0;
    bool l_isVBR = false;
    int l_bitrate = 0;
    if (ScanMP3(i_file, l_version, l_mode, l_frequency, l_isVBR, l_bitrate))
        emit MP3Scanned(i_file, l_version, l_mode, l_frequency, l_isVBR, l_bitrate);
}

void MP3Scanner::OnMP3BatchRequired(QStringList i_files)
{
    for (const QString& l_file : i_files)
    {
        if (AbortRequested())
            return;
        OnMP3ScanRequired(l_file);
    }
    emit MP3BatchScanned();
}

bool MP3Scanner::ScanMP3(QString i_file, int& o_mpegVersion, QString& o_channelMode, int& o_frequency,
                         bool& o_isVBR, int& o_bitrate)
{
    if (AbortRequested())
        return false;
    o_bitrate = -1;
    // Opening a FIFO (or a device) for reading blocks until someone writes, which would hang this thread
    // and with it the program's shutdown.
    if (!QFileInfo(i_file).isFile())
        return false;
    QFile l_file(i_file);
    if (!l_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    const qint64 l_size = l_file.size();
    if (l_size <= 0)
        return false;

    Votes l_votes;
    std::vector<unsigned char> l_buffer(c_blockSize);
    qint64 l_offset = 0;
    while (l_offset < l_size)
    {
        // Shutdown must not wait for the rest of a long file.
        if (AbortRequested())
            return false;
        const qint64 l_wanted = qMin<qint64>(c_blockSize, l_size - l_offset);
        const qint64 l_read = l_file.read(reinterpret_cast<char*>(l_buffer.data()), l_wanted);
        if (l_read < 0)
            return false;
        if (l_read == 0)
            break; // the file shrank while it was read
        // Only what was read: the rest of the buffer holds the previous block.
        l_votes.Feed(l_buffer.data(), l_read);
        l_offset += l_read;
    }
    return l_votes.Decide(o_mpegVersion, o_channelMode, o_frequency, o_isVBR, o_bitrate);
}

void MP3Scanner::Votes::Feed(const unsigned char* ip_bytes, qint64 i_length)
{
    // Every offset is tried, also inside frame data: a header found there votes like any other.
    const unsigned char* lp_end = ip_bytes + i_length;
    for (const unsigned char* lp = ip_bytes; lp + 4 < lp_end; ++lp)
    {
        // Most bytes cannot start a header: jump to the next 0xFF.
        if (*lp != 0xFF)
        {
            lp = static_cast<const unsigned char*>(std::memchr(lp, 0xFF, static_cast<size_t>(lp_end - lp)));
            if (!lp || lp + 4 >= lp_end)
                break;
        }
        if (lp[1] < 0xE0)
            continue;
        int l_version = 0;
        switch ((lp[1] >> 3) & 3)
        {
        case 3:
            l_version = 0;
            break;
        case 2:
            l_version = 1;
            break;
        case 0:
            l_version = 2;
            break;
        default:
            continue; // reserved
        }
        ++m_version[l_version];
        if (((lp[1] >> 1) & 3) != 1)
            continue; // not Layer III
        const int l_protection = lp[1] & 1;
        ++m_protection[l_protection];
        const int l_sampleRate = (lp[2] >> 2) & 3;
        if (l_sampleRate == 3)
            continue;
        ++m_sampleRate[l_sampleRate];
        const int l_mode = (lp[3] >> 6) & 3;
        ++m_mode[l_mode];
        const int l_bitrateIndex = lp[2] >> 4;
        if (l_bitrateIndex == 0 || l_bitrateIndex == 15)
            continue; // free format or forbidden
        ++m_headers[l_version][l_protection][l_sampleRate][l_mode][l_bitrateIndex];
    }
}

bool MP3Scanner::Votes::Decide(int& o_mpegVersion, QString& o_channelMode, int& o_frequency, bool& o_isVBR,
                               int& o_bitrate) const
{
    // MPEG-2.5 never wins; a tie between MPEG-1 and MPEG-2 goes to MPEG-2.
    int l_version = 0;
    if (m_version[1] >= m_version[0])
    {
        if (m_version[1] <= m_version[2])
            return false;
        l_version = 1;
    }
    else
    {
        if (m_version[0] <= m_version[2])
            return false;
        l_version = 0;
    }
    const int l_protection = m_protection[1] > m_protection[0] ? 1 : 0;
    // Ties go to the higher index.
    int l_sampleRate = 0;
    for (int l_i = 1; l_i < 3; ++l_i)
        if (m_sampleRate[l_i] >= m_sampleRate[l_sampleRate])
            l_sampleRate = l_i;
    int l_mode = 0;
    for (int l_i = 1; l_i < 4; ++l_i)
        if (m_mode[l_i] >= m_mode[l_mode])
            l_mode = l_i;

    const int* lp_table = l_version == 0 ? c_mpeg1Bitrates : c_mpeg2Bitrates;
    uint64_t l_histogram[321] = {};
    uint64_t l_sum = 0;
    uint64_t l_count = 0;
    for (int l_index = 1; l_index <= 14; ++l_index)
    {
        const uint64_t l_frames = m_headers[l_version][l_protection][l_sampleRate][l_mode][l_index];
        l_histogram[lp_table[l_index]] += l_frames;
        l_sum += l_frames * static_cast<uint64_t>(lp_table[l_index]);
        l_count += l_frames;
    }
    if (l_count == 0)
        return false;

    o_mpegVersion = l_version == 0 ? 1 : 2;
    o_channelMode = QString::fromLatin1(c_channelModes[l_mode]);
    o_frequency = l_sampleRate;
    o_bitrate = static_cast<int>(l_sum / l_count);
    o_isVBR = true;
    // Constant bitrate: one bitrate holds at least 99 % of the counted headers.
    for (int l_kbps = 1; l_kbps <= 320; ++l_kbps)
        if (l_histogram[l_kbps] * 100 / l_count > 98)
        {
            o_isVBR = false;
            o_bitrate = l_kbps;
        }
    return true;
}
