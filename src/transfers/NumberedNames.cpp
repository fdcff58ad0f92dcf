#include "transfers/NumberedNames.h"

#include "store/GeneralFunctions.h"

#include <algorithm>

namespace
{
// The longest file name, in UTF-8 bytes, that the safe-name rule lets through unchanged.
constexpr qsizetype c_nameBytes = 255;
} // namespace

QString NumberedNames::Numbered(const QString& i_name, int i_number)
{
    if (i_number <= 1)
        return i_name;
    const qsizetype l_dot = i_name.lastIndexOf(QLatin1Char('.'));
    QString l_stem = l_dot > 0 ? i_name.left(l_dot) : i_name;
    const QString l_tail =
        QStringLiteral(" (%1)").arg(i_number) + (l_dot > 0 ? i_name.mid(l_dot) : QString());
    // Without "/" and NUL only the length can make the safe-name rule change a name; without surrogates
    // each character cut takes off a known number of bytes, so the cut is counted instead of the rule being
    // applied once per character.
    const auto l_has = [&](const QString& i_text)
    {
        for (const QChar l_char : i_text)
            if (l_char == QLatin1Char('/') || l_char.isNull() || l_char.isSurrogate())
                return true;
        return false;
    };
    if (!l_has(l_stem) && !l_has(l_tail))
    {
        qsizetype l_bytes = l_stem.toUtf8().size() + l_tail.toUtf8().size();
        qsizetype l_keep = l_stem.size();
        while (l_keep > 0 && l_bytes > c_nameBytes)
        {
            const ushort l_code = l_stem.at(--l_keep).unicode();
            l_bytes -= l_code < 0x80 ? 1 : l_code < 0x800 ? 2 : 3;
        }
        l_stem.truncate(l_keep);
    }
    else
        while (!l_stem.isEmpty() && SafeFileNameComponent(l_stem + l_tail) != l_stem + l_tail)
            l_stem.chop(1);
    return SafeFileNameComponent(l_stem + l_tail);
}

size_t NumberedNames::KeyOf(const QString& i_name)
{
    const qsizetype l_dot = i_name.lastIndexOf(QLatin1Char('.'));
    QString l_stem = l_dot > 0 ? i_name.left(l_dot) : i_name;
    // Every " (digits)" at the end goes: "a (2) (3).txt" is a numbered name of "a (2).txt" and of "a.txt".
    for (;;)
    {
        qsizetype l_at = l_stem.size() - 1;
        if (l_at < 0 || l_stem.at(l_at) != QLatin1Char(')'))
            break;
        const qsizetype l_close = l_at;
        while (l_at > 0 && l_stem.at(l_at - 1).unicode() >= '0' && l_stem.at(l_at - 1).unicode() <= '9')
            --l_at;
        if (l_at == l_close || l_at < 2 || l_stem.at(l_at - 1) != QLatin1Char('(') ||
            l_stem.at(l_at - 2) != QLatin1Char(' '))
            break;
        l_stem.truncate(l_at - 2);
    }
    return qHash(l_stem + QChar(0) + (l_dot > 0 ? i_name.mid(l_dot) : QString()));
}

std::vector<size_t> NumberedNames::ContendingKeys(const QString& i_name, int i_limit)
{
    std::vector<size_t> l_keys{KeyOf(i_name)};
    if (i_limit < 2)
        return l_keys;
    // Uncut, "stem (k).ext" keeps the name's key for every k.
    bool l_plain = true;
    qsizetype l_bytes = 0;
    for (const QChar l_char : i_name)
    {
        if (l_char.isSurrogate())
            l_plain = false;
        const ushort l_code = l_char.unicode();
        l_bytes += l_code < 0x80 ? 1 : l_code < 0x800 ? 2 : 3;
    }
    if (l_plain && l_bytes + QStringLiteral(" (%1)").arg(i_limit).size() <= c_nameBytes)
        return l_keys;
    // Cut, the stem loses as many bytes for every number of as many digits: the first such number stands
    // for them all.
    for (qint64 l_number = 2; l_number <= i_limit; l_number = l_number == 2 ? 10 : l_number * 10)
    {
        const size_t l_key = KeyOf(Numbered(i_name, int(l_number)));
        if (std::find(l_keys.begin(), l_keys.end(), l_key) == l_keys.end())
            l_keys.push_back(l_key);
    }
    return l_keys;
}

const QString& NumberedNames::NameOf(Search& io_search, const QString& i_name, int i_number)
{
    while (int(io_search.names.size()) < i_number)
        io_search.names.push_back(Numbered(i_name, int(io_search.names.size()) + 1));
    return io_search.names[size_t(i_number - 1)];
}

NumberedNames::Holder NumberedNames::Test(const HolderOf& i_holderOf, int i_number, const QString& i_name)
{
    ++m_tested;
    return i_holderOf(i_number, i_name);
}

std::pair<int, QString> NumberedNames::FirstFree(const QString& i_group, const QString& i_kind,
                                                 const QString& i_diskFolder, const QString& i_name,
                                                 int i_limit, const HolderOf& i_holderOf,
                                                 const StampOf& i_diskStampOf)
{
    // Most names are free at once: they leave nothing behind to remember.
    const QString l_key = i_kind + QChar(0) + i_name;
    auto l_group = m_groups.find(i_group);
    if (l_group == m_groups.end() || !l_group->contains(l_key))
    {
        if (i_limit < 1)
            return {0, i_name};
        if (Test(i_holderOf, 1, i_name) == Holder::none)
            return {1, i_name};
        l_group = m_groups.insert(i_group, {});
        Search& l_new = (*l_group)[l_key];
        l_new.diskFolder = i_diskFolder;
        l_new.names.push_back(i_name);
    }
    Search& l_search = (*l_group)[l_key];
    // Read after the first test: a file that went since is either seen by the tests below or leaves the
    // folder a change too recent to be trusted.
    qint64 l_diskStamp = c_unknownStamp;
    if (i_diskStampOf)
    {
        ++m_stampsRead;
        l_diskStamp = i_diskStampOf();
    }

    // A name held only on disk is free again once its file is gone, and then it is the first free one:
    // everything below it is still held. Starting again from 1 finds it the way a plain walk would.
    // Testing them all on every search made each one cost as much as the files already there; a folder
    // whose stamp has not moved lost none of them.
    bool l_again = l_search.diskFolder != i_diskFolder;
    const bool l_unchanged = l_diskStamp != c_unknownStamp && l_search.diskStamp == l_diskStamp;
    for (size_t l_index = 0; !l_again && !l_unchanged && l_index < l_search.diskOnly.size(); ++l_index)
    {
        const int l_number = l_search.diskOnly[l_index];
        l_again = Test(i_holderOf, l_number, NameOf(l_search, i_name, l_number)) == Holder::none;
    }
    l_search.diskStamp = l_diskStamp;
    if (l_again)
    {
        l_search.diskFolder = i_diskFolder;
        l_search.next = 1;
        l_search.diskOnly.clear();
    }

    for (int l_number = l_search.next; l_number <= i_limit; ++l_number)
    {
        const QString& l_name = NameOf(l_search, i_name, l_number);
        const Holder l_holder = Test(i_holderOf, l_number, l_name);
        if (l_holder == Holder::none)
        {
            // Not past it: the caller may not take the name after all, and the next search tests it first.
            l_search.next = l_number;
            return {l_number, l_name};
        }
        if (l_holder == Holder::diskOnly)
            l_search.diskOnly.push_back(l_number);
        l_search.next = l_number + 1;
    }
    return {0, i_name};
}

void NumberedNames::Forget(const QString& i_group)
{
    const auto l_group = m_groups.find(i_group);
    if (l_group == m_groups.end())
        return;
    for (Search& l_search : *l_group)
    {
        l_search.next = 1;
        l_search.diskOnly.clear();
    }
}
