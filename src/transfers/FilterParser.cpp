#include "transfers/FilterParser.h"

#include "store/TypeHandles.h"

#include <limits>

namespace
{
// The megabytes a user typed, in bytes. A count too large for 64 bits asks for more than any file can hold,
// so it saturates rather than wrapping into a small or negative minimum that would let everything through.
qint64 MegabytesToBytes(qint64 i_megabytes)
{
    const qint64 l_factor = 1000000;
    if (i_megabytes > std::numeric_limits<qint64>::max() / l_factor)
        return std::numeric_limits<qint64>::max();
    if (i_megabytes < std::numeric_limits<qint64>::min() / l_factor)
        return std::numeric_limits<qint64>::min();
    return i_megabytes * l_factor;
}

bool TakeValue(const QString& i_token, const QString& i_keyword, QString& o_rest)
{
    if (!i_token.startsWith(i_keyword))
        return false;
    o_rest = i_token.mid(i_keyword.size());
    return true;
}
} // namespace

void FilterParser::Parse(const QString& i_text)
{
    // Only the plain space separates: a tab stays inside its word, as users of the box expect from the
    // way results are searched.
    const QStringList l_tokens = i_text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& l_token : l_tokens)
    {
        QString l_rest;
        // The dash comes first, so "-isvbr" and "-mbr:128" are excluded words, not keywords.
        if (l_token.startsWith(QLatin1Char('-')))
        {
            if (l_token.size() > 1)
                m_excludeWords.append(l_token.mid(1));
        }
        else if (l_token == QLatin1String("isvbr"))
        {
            m_isVbr = true;
            m_hasAttributes = true;
        }
        else if (l_token == QLatin1String("iscbr"))
        {
            m_isCbr = true;
            m_hasAttributes = true;
        }
        else if (TakeValue(l_token, QStringLiteral("minbitrate:"), l_rest) ||
                 TakeValue(l_token, QStringLiteral("mbr:"), l_rest))
        {
            m_minBitrate = l_rest.toInt(nullptr, 10);
            m_hasAttributes = true;
        }
        else if (TakeValue(l_token, QStringLiteral("minfilesize:"), l_rest) ||
                 TakeValue(l_token, QStringLiteral("mfs:"), l_rest))
        {
            m_minFileSize = MegabytesToBytes(l_rest.toLongLong(nullptr, 10));
            m_hasAttributes = true;
        }
        else if (TakeValue(l_token, QStringLiteral("minfilesinfolder:"), l_rest) ||
                 TakeValue(l_token, QStringLiteral("mfif:"), l_rest))
        {
            m_minFilesInFolder = l_rest.toInt(nullptr, 10);
        }
        else
        {
            m_includeWords.append(l_token);
        }
    }
    if (m_hasAttributes)
        FindAttributeTypes();
}

void FilterParser::FindAttributeTypes()
{
    if (mp_bitrateModeType && mp_bitrateType && mp_fileSizeType)
        return;
    mp_bitrateModeType = d.HasType("bitrate_mode");
    mp_bitrateType = d.HasType("bitrate");
    mp_fileSizeType = d.HasType("file_size");
}

void FilterParser::TakeAttributes(const FilterParser& i_from)
{
    m_isVbr = i_from.m_isVbr;
    m_isCbr = i_from.m_isCbr;
    m_minBitrate = i_from.m_minBitrate;
    m_minFileSize = i_from.m_minFileSize;
    m_minFilesInFolder = i_from.m_minFilesInFolder;
    m_hasAttributes = i_from.m_hasAttributes;
    mp_bitrateModeType = i_from.mp_bitrateModeType;
    mp_bitrateType = i_from.mp_bitrateType;
    mp_fileSizeType = i_from.mp_fileSizeType;
}

int FilterParser::IsMatching(const QString& i_text, FilterParser* ip_remainder, ItemPtr i_file) const
{
    if (ip_remainder)
    {
        ip_remainder->m_includeWords.clear();
        ip_remainder->m_excludeWords.clear();
    }

    if (i_file.IsNotNull())
    {
        if (m_isVbr || m_isCbr)
        {
            const std::string l_mode = PartnerOf(i_file, mp_bitrateModeType).AsStdString();
            if (m_isVbr && l_mode != "vbr")
                return Excluded;
            if (m_isCbr && l_mode != "cbr")
                return Excluded;
        }
        // A minimum applies only when one was asked for: a file whose bitrate or size is unknown (read as
        // 0) or reported negative must still pass a filter that sets no minimum.
        if (m_minBitrate > 0 && PartnerOf(i_file, mp_bitrateType).AsInt() < m_minBitrate)
            return Excluded;
        if (m_minFileSize > 0 && PartnerOf(i_file, mp_fileSizeType).AsInt64() < m_minFileSize)
            return Excluded;
    }

    if (ip_remainder)
        ip_remainder->TakeAttributes(*this);

    for (const QString& l_word : m_excludeWords)
        if (i_text.contains(l_word, Qt::CaseInsensitive))
            return Excluded;

    if (ip_remainder)
        ip_remainder->m_excludeWords = m_excludeWords;

    for (const QString& l_word : m_includeWords)
    {
        if (i_text.contains(l_word, Qt::CaseInsensitive))
            continue;
        if (!ip_remainder)
            return IncludeWordMissing;
        ip_remainder->m_includeWords.append(l_word);
    }

    if (ip_remainder && !ip_remainder->m_includeWords.isEmpty())
        return IncludeWordMissing;
    return Match;
}
