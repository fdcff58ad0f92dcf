/*
 * Checks how received bytes become text: valid UTF-8 is read as UTF-8, other bytes go through the
 * selected code page, and with no usable code page they are read as Latin-1. Cases select a code
 * page on the one shared translator and then mostly decode through the free function ToQString, so
 * they also show that it follows the translator's current choice. The chosen name is kept as a
 * setting too, which is why a save and load of the store can bring a code page back.
 */
#include "TestMain.h"
#include "store/DataSaver.h"
#include "store/ExtendedAsciiTranslator.h"
#include "store/Settings.h"

#include <QTextCodec>

// The translator watches an item of the store, so it is built once for the whole executable and every case
// sets the code page it needs instead of clearing the store.
class CodePagesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void decodesByCodePage_data();
    void decodesByCodePage();
    void byteOrderMarkStillMeansUtf8();
    void unknownNameIsStoredAndDecodesAsLatin1();
    void emptyNameReturnsToLatin1();
    void sameNameAgainKeepsTheCodec();
    void savedCodePageIsSelectedByTheLoad();

private:
    DataSaver* mp_saver = nullptr;
    ExtendedAsciiTranslator* mp_translator = nullptr;
};

void CodePagesTest::initTestCase()
{
    mp_saver = new DataSaver;
    DeclareSettingsTypes(mp_saver);
    mp_translator = new ExtendedAsciiTranslator;
    // Building the translator is enough to make it the global one; nothing here assigns the
    // pointer.
    QCOMPARE(extendedAsciiTranslator, mp_translator);
}

// Qt Test runs this before each test function and each data row, so no case inherits the code page
// of the one before.
void CodePagesTest::init()
{
    mp_translator->SetCodePage("");
}

void CodePagesTest::cleanupTestCase()
{
    delete mp_translator;
    QCOMPARE(extendedAsciiTranslator, nullptr);
    delete mp_saver;
}

void CodePagesTest::decodesByCodePage_data()
{
    QTest::addColumn<QByteArray>("codePage");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    const QString l_eAcute(QChar(0x00E9));
    const QString l_shortI(QChar(0x0439));
    // A lone E9 opens a three-byte UTF-8 sequence that never comes, so it falls to the code page:
    // U+00E9 in Latin-1, U+0439 in windows-1251. C3 A9 is complete UTF-8 for U+00E9 and stays so
    // under every code page.
    QTest::newRow("E9, none") << QByteArray() << QByteArray("\xE9") << l_eAcute;
    QTest::newRow("E9, Latin-1") << QByteArray("ISO-8859-1") << QByteArray("\xE9") << l_eAcute;
    QTest::newRow("E9, windows-1251") << QByteArray("windows-1251") << QByteArray("\xE9") << l_shortI;
    QTest::newRow("C3 A9, none") << QByteArray() << QByteArray("\xC3\xA9") << l_eAcute;
    QTest::newRow("C3 A9, windows-1251") << QByteArray("windows-1251") << QByteArray("\xC3\xA9") << l_eAcute;
    QTest::newRow("C3 A9, KOI8-R") << QByteArray("KOI8-R") << QByteArray("\xC3\xA9") << l_eAcute;
    QTest::newRow("ascii, windows-1251") << QByteArray("windows-1251") << QByteArray("plain") << "plain";
    QTest::newRow("empty") << QByteArray("windows-1251") << QByteArray() << QString();
    // The stray E9 at the end makes the whole text invalid, so the valid pair before it is decoded
    // by code page as well: three bytes give three characters, not two.
    QTest::newRow("mixed invalid, windows-1251") << QByteArray("windows-1251") << QByteArray("\xC3\xA9\xE9")
                                                 << QString::fromUtf8("\xD0\x93\xC2\xA9\xD0\xB9");
    // Bytes after a NUL are never shown, and the NUL alone makes the text "not UTF-8".
    QTest::newRow("NUL, none") << QByteArray() << QByteArray("ab\0\xC3\xA9", 5) << "ab";
    // The explicit length keeps the bytes behind the NUL in the input; without it the array would
    // end at the NUL.
    QTest::newRow("NUL, windows-1251")
        << QByteArray("windows-1251") << QByteArray("\xE9\0\xE9", 3) << l_shortI;
}

void CodePagesTest::decodesByCodePage()
{
    QFETCH(QByteArray, codePage);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    mp_translator->SetCodePage(codePage.toStdString());
    QCOMPARE(mp_translator->Codec() != nullptr, !codePage.isEmpty());
    QCOMPARE(ToQString(bytes.toStdString()), text);
}

void CodePagesTest::byteOrderMarkStillMeansUtf8()
{
    // A byte-order mark does not make UTF-8 "invalid": the text must not turn into code-page characters.
    mp_translator->SetCodePage("windows-1251");
    // EF BB BF is U+FEFF in UTF-8. Removing that character before comparing accepts a result with
    // or without the mark.
    const QString l_text = ToQString("\xEF\xBB\xBF\xC3\xA9");
    QCOMPARE(QString(l_text).remove(QChar(0xFEFF)), QString(QChar(0x00E9)));

    const QString l_ascii = ToQString("\xEF\xBB\xBFhello");
    QCOMPARE(QString(l_ascii).remove(QChar(0xFEFF)), QStringLiteral("hello"));
}

void CodePagesTest::unknownNameIsStoredAndDecodesAsLatin1()
{
    mp_translator->SetCodePage("windows-1251");
    QVERIFY(mp_translator->Codec());
    // Starting from a working codec shows that an unknown name drops it rather than leaving the
    // old one in use.
    mp_translator->SetCodePage("no-such-code-page");
    QCOMPARE(GetSetting("extended_ascii_codepage"), QStringLiteral("no-such-code-page"));
    QCOMPARE(mp_translator->Codec(), nullptr);
    QCOMPARE(ToQString("\xE9"), QString(QChar(0x00E9)));
}

void CodePagesTest::emptyNameReturnsToLatin1()
{
    mp_translator->SetCodePage("windows-1251");
    QCOMPARE(ToQString("\xE9"), QString(QChar(0x0439)));
    mp_translator->SetCodePage("");
    QCOMPARE(mp_translator->Codec(), nullptr);
    QCOMPARE(ToQString("\xE9"), QString(QChar(0x00E9)));
    QCOMPARE(mp_translator->Translate(std::string("\xE9\0\xE9", 3)), QString(QChar(0x00E9)));
}

void CodePagesTest::sameNameAgainKeepsTheCodec()
{
    mp_translator->SetCodePage("windows-1251");
    QTextCodec* lp_codec = mp_translator->Codec();
    QVERIFY(lp_codec);
    mp_translator->SetCodePage("windows-1251");
    QCOMPARE(mp_translator->Codec(), lp_codec);
    QCOMPARE(GetSetting("extended_ascii_codepage"), QStringLiteral("windows-1251"));
}

void CodePagesTest::savedCodePageIsSelectedByTheLoad()
{
    const QString l_path = QDir::homePath() + "/.Quorvane";
    mp_translator->SetCodePage("windows-1251");
    QVERIFY(mp_saver->Save(l_path));
    // Cleared after the save, so the codec found below can only come from the load.
    mp_translator->SetCodePage("");
    QCOMPARE(mp_translator->Codec(), nullptr);

    mp_saver->Load(l_path);
    QVERIFY(mp_translator->Codec());
    QCOMPARE(ToQString("\xE9"), QString(QChar(0x0439)));
    QFile::remove(l_path);
}

QUORVANE_TEST_MAIN(CodePagesTest)
#include "tst_code_pages.moc"
