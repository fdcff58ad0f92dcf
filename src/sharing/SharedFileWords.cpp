// The search words of shared files: what other users' searches are matched against.
#include "sharing/SharedFoldersManager.h"

#include <QSet>

#include <cstring>

bool SharedFoldersManager::IsSearchTokenSeparator(QChar i_char)
{
    const char16_t l_code = i_char.unicode();
    if ((l_code >= u'0' && l_code <= u'9') || (l_code >= u'a' && l_code <= u'z') ||
        (l_code >= u'A' && l_code <= u'Z'))
        return false;
    return l_code < 0x80 || l_code > 0xFF;
}

QStringList SharedFoldersManager::SearchWords(const QString& i_text)
{
    const QString l_text = i_text.toLower();
    QStringList l_words;
    QSet<QString> l_seen;
    const auto l_add = [&](qsizetype i_begin, qsizetype i_end)
    {
        if (i_end <= i_begin)
            return;
        const QString l_word = l_text.mid(i_begin, i_end - i_begin);
        if (!l_seen.contains(l_word))
        {
            l_seen.insert(l_word);
            l_words << l_word;
        }
    };
    const auto l_split = [&](const auto& i_isSeparator)
    {
        qsizetype l_begin = 0;
        for (qsizetype l_i = 0; l_i < l_text.size(); ++l_i)
            if (i_isSeparator(l_text.at(l_i)))
            {
                l_add(l_begin, l_i);
                l_begin = l_i + 1;
            }
        l_add(l_begin, l_text.size());
    };
    l_split([](QChar i_char) { return IsSearchTokenSeparator(i_char); });
    l_split(
        [](QChar i_char)
        { return i_char == QLatin1Char(' ') || i_char == QLatin1Char('/') || i_char == QLatin1Char('\\'); });
    return l_words;
}

std::vector<ItemPtr> SharedFoldersManager::WordItems(const QString& i_text)
{
    Type* lp_token = d.GetType("search_token");
    std::vector<ItemPtr> l_items;
    for (const QString& l_word : SearchWords(i_text))
        l_items.push_back(lp_token->GetItem(Value(l_word)));
    return l_items;
}

void SharedFoldersManager::LinkTextWords(const ItemPtr& i_file, const QString& i_text)
{
    // Nearly every name is ASCII: its words are found in place and looked up without a string per word on
    // the heap. Anything else takes the general way, whose lower-casing covers every script.
    const QChar* lp_text = i_text.constData();
    const size_t l_size = static_cast<size_t>(i_text.size());
    std::string& l_lower = m_wordText;
    l_lower.resize(l_size);
    for (size_t l_index = 0; l_index < l_size; ++l_index)
    {
        const char16_t l_code = lp_text[l_index].unicode();
        if (l_code >= 0x80)
        {
            LinkWords(i_file, WordItems(i_text));
            return;
        }
        l_lower[l_index] = static_cast<char>(l_code >= u'A' && l_code <= u'Z' ? l_code + 32 : l_code);
    }
    std::vector<std::pair<size_t, size_t>>& l_words = m_wordSpans;
    l_words.clear();
    const auto l_add = [&](size_t i_begin, size_t i_end)
    {
        if (i_end <= i_begin)
            return;
        const size_t l_length = i_end - i_begin;
        for (const auto& l_word : l_words)
            if (l_word.second - l_word.first == l_length &&
                std::memcmp(l_lower.data() + l_word.first, l_lower.data() + i_begin, l_length) == 0)
                return;
        l_words.emplace_back(i_begin, i_end);
    };
    const auto l_split = [&](const auto& i_isSeparator)
    {
        size_t l_begin = 0;
        for (size_t l_index = 0; l_index < l_size; ++l_index)
            if (i_isSeparator(l_lower[l_index]))
            {
                l_add(l_begin, l_index);
                l_begin = l_index + 1;
            }
        l_add(l_begin, l_size);
    };
    // The same two passes as `SearchWords`, for text below 0x80.
    l_split([](char i_char)
            { return !((i_char >= '0' && i_char <= '9') || (i_char >= 'a' && i_char <= 'z')); });
    l_split([](char i_char) { return i_char == ' ' || i_char == '/' || i_char == '\\'; });
    Type* lp_token = d.GetType("search_token");
    for (const auto& l_word : l_words)
        i_file += lp_token->GetItem(Value(l_lower.substr(l_word.first, l_word.second - l_word.first)));
}

void SharedFoldersManager::LinkWords(const ItemPtr& i_file, const std::vector<ItemPtr>& i_words)
{
    for (const ItemPtr& l_word : i_words)
        i_file += l_word;
}

void SharedFoldersManager::TokenizeSharedFile(ItemPtr i_file)
{
    // The separator between folder and name splits words in both passes, so the words of the whole path
    // are those of the folder and those of the name; the scan relies on this to find a folder's words once.
    const QString l_path = QString::fromStdString(i_file["shared_file_folder"].AsStdString()) +
                           QLatin1Char('\\') +
                           QString::fromStdString(i_file["shared_file_name"].AsStdString());
    LinkWords(i_file, WordItems(l_path));
}
