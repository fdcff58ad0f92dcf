/*
 * Decodes bytes with a codec that follows one stored setting. The constructor registers
 * OnCodePageChanges as the watcher, SetCodePage only stores a name, and Translate reads whatever
 * codec the last notification left.
 */
#include "store/ExtendedAsciiTranslator.h"

#include "store/Settings.h"

#include <QTextCodec>

#include <climits>

ExtendedAsciiTranslator* extendedAsciiTranslator = nullptr;

namespace
{
const char* const g_codePageKey = "extended_ascii_codepage";
}

ExtendedAsciiTranslator::ExtendedAsciiTranslator()
{
    extendedAsciiTranslator = this;
    // Relation 2: only a value being connected now selects a codec, which happens when the load reconnects
    // the saved setting and whenever a new name is stored.
    WatchSetting(this, g_codePageKey, &ExtendedAsciiTranslator::OnCodePageChanges, 2);
}

ExtendedAsciiTranslator::~ExtendedAsciiTranslator()
{
    // A newer instance may have replaced the pointer, which must then survive this one's end.
    if (extendedAsciiTranslator == this)
        extendedAsciiTranslator = nullptr;
}

void ExtendedAsciiTranslator::SetCodePage(const std::string& i_name)
{
    SetChosenSetting(g_codePageKey, Value(i_name));
}

void ExtendedAsciiTranslator::OnCodePageChanges(ItemPtr i_setting)
{
    const std::string l_name = i_setting["global_value"].AsStdString();
    // Qt owns the codec, so replacing the pointer frees nothing; an unknown name also yields null.
    mp_codec = l_name.empty() ? nullptr : QTextCodec::codecForName(QByteArray::fromStdString(l_name));
}

QString ExtendedAsciiTranslator::Translate(const std::string& i_bytes) const
{
    const size_t l_nul = i_bytes.find('\0');
    // "ab\0c" gives 2; without a NUL the whole size counts.
    const qsizetype l_length = qsizetype(l_nul == std::string::npos ? i_bytes.size() : l_nul);
    // toUnicode takes an int length, so it is capped before the cast could wrap it.
    if (mp_codec)
        return mp_codec->toUnicode(i_bytes.data(), int(qMin<qsizetype>(l_length, INT_MAX)));
    return QString::fromLatin1(i_bytes.data(), l_length);
}
