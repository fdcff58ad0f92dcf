// The search words of shared files: what other users' searches are matched against.
#include "sharing/SharedFoldersManager.h"

#include <QSet>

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
