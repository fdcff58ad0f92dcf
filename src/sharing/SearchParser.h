// The parsed form of one search text: included words and phrases, part words ("*") and excluded words
// ("-"), all lower case. Used to answer other users' searches and to filter the answers to the user's own;
// a plain value that touches neither the store nor the network.
#pragma once

#include <QString>

#include <set>

class SearchParser
{
public:
    // True when the text is a valid search. The sets are added to, never emptied: one parser per text.
    bool SetSearchText(QString i_text) { return Tokenize(i_text); }
    bool Tokenize(QString i_text);

    const std::set<QString>& GetIncludedTokenSet() const { return m_included; }
    const std::set<QString>& GetIncludedPartTokenSet() const { return m_includedParts; }
    const std::set<QString>& GetExcludedTokenSet() const { return m_excluded; }

    // Whether the text, lower-cased, holds every included and part word and no excluded word.
    bool IsMatch(QString i_text) const;

    // The characters that separate the words of a search text.
    static QString Whitespace() { return QStringLiteral(" \t"); }

private:
    std::set<QString> m_included;
    std::set<QString> m_includedParts;
    std::set<QString> m_excluded;
};
