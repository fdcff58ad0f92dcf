// Decodes bytes that are not UTF-8 with the 8-bit code page the user chose ("extended_ascii_codepage"), or
// as Latin-1 while none is chosen; ToQString hands it every byte string that fails as UTF-8. It follows the
// setting through the store on the GUI thread and never reads the setting on its own.
#pragma once

#include "store/Data.h"

#include <QString>

#include <string>

class QTextCodec;

class ExtendedAsciiTranslator : public DataHandler
{
public:
    // Needs the settings types; publishes itself through `extendedAsciiTranslator`. No codec is chosen until
    // a value is connected to the setting (by the state-file load or SetCodePage).
    ExtendedAsciiTranslator();
    ~ExtendedAsciiTranslator() override;

    // Stores the code page by its toolkit name; an empty name means none. A name the toolkit does not know
    // is stored as given and decodes as Latin-1.
    void SetCodePage(const std::string& i_name);

    // The bytes up to the first NUL, decoded with the chosen code page, or as Latin-1.
    QString Translate(const std::string& i_bytes) const;

    // The codec in use, or null for Latin-1.
    QTextCodec* Codec() const { return mp_codec; }

    void OnCodePageChanges(ItemPtr i_setting);

private:
    QTextCodec* mp_codec = nullptr;
};

extern ExtendedAsciiTranslator* extendedAsciiTranslator;
