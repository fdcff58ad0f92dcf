// The filter expressions of the result, browse and upload trees: parses one expression and tells whether a
// text, and optionally a file item, passes it. A plain value class with no widget and no store writes; it
// only reads the file's attribute items.
#pragma once

#include "store/Data.h"

#include <QString>
#include <QStringList>

class FilterParser
{
public:
    // Every result of IsMatching.
    enum
    {
        Match = 0,
        IncludeWordMissing = 1,
        Excluded = 2
    };

    FilterParser() = default;

    // Adds the conditions of the expression to what the filter already holds.
    void Parse(const QString& i_text);

    // 0 when the text (and the file, when given) passes; 1 when nothing excludes it but an include word does
    // not occur; 2 when an attribute of the file or an exclude word rules it out. With a remainder, words the
    // text lacks are collected there instead of failing at once, together with every other condition, so
    // the files of a folder can be matched against what the folder's own text left open.
    int IsMatching(const QString& i_text, FilterParser* ip_remainder = nullptr,
                   ItemPtr i_file = ItemPtr()) const;

    bool HasAttributes() const { return m_hasAttributes; }
    int MinFilesInFolder() const { return m_minFilesInFolder; }

    const QStringList& IncludeWords() const { return m_includeWords; }
    const QStringList& ExcludeWords() const { return m_excludeWords; }
    int MinBitrate() const { return m_minBitrate; }
    bool IsVbr() const { return m_isVbr; }
    bool IsCbr() const { return m_isCbr; }
    qint64 MinFileSize() const { return m_minFileSize; }

private:
    QStringList m_includeWords;
    QStringList m_excludeWords;
    int m_minBitrate = 0;
    bool m_isVbr = false;
    bool m_isCbr = false;
    qint64 m_minFileSize = 0;
    int m_minFilesInFolder = 0;
    bool m_hasAttributes = false;
    // The attribute types a file is read by, found once when an attribute condition is parsed rather than
    // by name for every file matched; null where this store has no such type, which reads as unknown.
    const Type* mp_bitrateModeType = nullptr;
    const Type* mp_bitrateType = nullptr;
    const Type* mp_fileSizeType = nullptr;

    void FindAttributeTypes();
    void TakeAttributes(const FilterParser& i_from);
};
