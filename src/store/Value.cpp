#include "store/Value.h"

#include "store/ExtendedAsciiTranslator.h"

#include <QStringDecoder>
#include <algorithm>

Value::Value(const QString& i_text)
{
    const QByteArray l_utf8 = i_text.toUtf8();
    const qsizetype l_nul = l_utf8.indexOf('\0');
    const qsizetype l_length = l_nul < 0 ? l_utf8.size() : l_nul;
    m_bytes.assign(l_utf8.constData(), static_cast<size_t>(l_length));
}

QString ToQString(const std::string& i_bytes)
{
    const size_t l_nul = i_bytes.find('\0');
    const size_t l_length = l_nul == std::string::npos ? i_bytes.size() : l_nul;
    // A leading byte-order mark stays in the text (as U+FEFF), so BOM-prefixed UTF-8 still round-trips.
    QStringDecoder l_decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QString l_text = l_decoder(QByteArrayView(i_bytes.data(), static_cast<qsizetype>(l_length)));
    const QByteArray l_again = l_text.toUtf8();
    if (static_cast<size_t>(l_again.size()) == i_bytes.size() &&
        std::equal(i_bytes.begin(), i_bytes.end(), l_again.constData()))
        return l_text;
    // Not exactly UTF-8 (an invalid sequence or an embedded NUL): the user's code page, or one character per
    // byte (Latin-1), up to the NUL.
    if (extendedAsciiTranslator)
        return extendedAsciiTranslator->Translate(i_bytes);
    return QString::fromLatin1(i_bytes.data(), static_cast<qsizetype>(l_length));
}
