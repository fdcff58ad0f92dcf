/*
 * Reads a search text once from left to right and sorts each word or quoted phrase by its prefix
 * into one of three sets, which IsMatch then tests as plain substrings. Words found before an
 * error stay in the sets, so these count only when Tokenize has returned true.
 */
#include "sharing/SearchParser.h"

#include <QByteArray>

namespace
{

bool IsBlank(char i_char)
{
    return i_char == ' ' || i_char == '\t';
}

} // namespace

bool SearchParser::Tokenize(QString i_text)
{
    QByteArray l_text = i_text.toLower().toUtf8();
    const qsizetype l_nul = l_text.indexOf('\0');
    if (l_nul >= 0)
        l_text.truncate(l_nul);
    const qsizetype l_size = l_text.size();
    bool l_produced = false;
    qsizetype l_at = 0;
    for (;;)
    {
        while (l_at < l_size && IsBlank(l_text.at(l_at)))
            ++l_at;
        // False for a blank text and for one with excluded words alone, such as "-live".
        if (l_at == l_size)
            return l_produced;
        std::set<QString>* lp_set = &m_included;
        // Only one prefix is taken: "--a" excludes "-a". In "- a" the word after the dash is
        // empty, which refuses the whole text.
        if (l_text.at(l_at) == '-' || l_text.at(l_at) == '*')
        {
            lp_set = l_text.at(l_at) == '-' ? &m_excluded : &m_includedParts;
            ++l_at;
            if (l_at == l_size)
                return false;
        }
        QByteArray l_word;
        if (l_text.at(l_at) == '"')
        {
            // Without a closing quote the phrase runs to the end of the text.
            const qsizetype l_close = l_text.indexOf('"', l_at + 1);
            const qsizetype l_end = l_close < 0 ? l_size : l_close;
            l_word = l_text.mid(l_at + 1, l_end - l_at - 1);
            l_at = l_close < 0 ? l_size : l_close + 1;
        }
        else
        {
            qsizetype l_end = l_at;
            while (l_end < l_size && !IsBlank(l_text.at(l_end)))
                ++l_end;
            l_word = l_text.mid(l_at, l_end - l_at);
            l_at = l_end;
        }
        // Refuses an empty phrase and a quote inside a word, as in ab"c.
        if (l_word.isEmpty() || l_word.contains('"'))
            return false;
        lp_set->insert(QString::fromUtf8(l_word));
        if (lp_set != &m_excluded)
            l_produced = true;
    }
}

bool SearchParser::IsMatch(QString i_text) const
{
    const QString l_text = i_text.toLower();
    for (const QString& l_word : m_included)
        if (!l_text.contains(l_word))
            return false;
    for (const QString& l_word : m_includedParts)
        if (!l_text.contains(l_word))
            return false;
    for (const QString& l_word : m_excluded)
        if (l_text.contains(l_word))
            return false;
    return true;
}
