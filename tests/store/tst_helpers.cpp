/*
 * Runs the free text, number and path helpers against tables of inputs and expected results. Each
 * slot ending in _data fills a table, and the slot of the same name without that ending runs once
 * per row, fetching the columns by name; names and types must therefore agree between the two.
 * Texts that may hold NULs or bytes that are not valid UTF-8 travel as QByteArray and become
 * std::string at the call. Two checks go beyond tables: link conversion is compared with a regular
 * expression over random texts, and file name components are used to create real files. The slots
 * share no state, so each can run alone.
 */
#include "TestMain.h"
#include "store/GeneralFunctions.h"

#include <QRandomGenerator>
#include <QRegExp>

// QTest finds the tests through the meta-object, so a new one must be declared among the private
// slots. A _data slot is called to fill the table for its partner and does not count as a test
// itself.
class HelpersTest : public QObject
{
    Q_OBJECT

private slots:
    void getBit_data();
    void getBit();
    void stringReplace_data();
    void stringReplace();
    void findFirstOf_data();
    void findFirstOf();
    void commafyNumber_data();
    void commafyNumber();
    void formatSeconds_data();
    void formatSeconds();
    void escapeHtml();
    void convertLinks_data();
    void convertLinks();
    void convertLinksMatchesTheOldPattern();
    void pathParts_data();
    void pathParts();
    void getFileExtension_data();
    void getFileExtension();
    void reversePathname_data();
    void reversePathname();
    void getAbsoluteFileName_data();
    void getAbsoluteFileName();
    void getAbsoluteFileNameKey_data();
    void getAbsoluteFileNameKey();
    void safeFileNameComponent_data();
    void safeFileNameComponent();
    void safeFileNameComponentFitsTheLimit();
};

// Positions count from 1 at the low end: 5 is binary 101, so positions 1 and 3 are set and
// position 2 is not.
void HelpersTest::getBit_data()
{
    QTest::addColumn<uint>("value");
    QTest::addColumn<int>("n");
    QTest::addColumn<bool>("bit");
    QTest::newRow("5, 1") << 5u << 1 << true;
    QTest::newRow("5, 2") << 5u << 2 << false;
    QTest::newRow("5, 3") << 5u << 3 << true;
    // Position 32 is the highest one in range. The next row asks for 31 with the same value, so an
    // off-by-one in the shift fails one of the two rows.
    QTest::newRow("top bit") << 0x80000000u << 32 << true;
    QTest::newRow("top bit, 31") << 0x80000000u << 31 << false;
    // Out-of-range positions must give false even though every bit of the value is set. Position 0
    // would mean a shift by -1 and position 33 a shift by 32, both undefined for a 32-bit value in
    // C++, so the range has to be tested before shifting.
    QTest::newRow("n 0") << 0xFFFFFFFFu << 0 << false;
    QTest::newRow("n 33") << 0xFFFFFFFFu << 33 << false;
    QTest::newRow("n negative") << 0xFFFFFFFFu << -1 << false;
}

void HelpersTest::getBit()
{
    QFETCH(uint, value);
    QFETCH(int, n);
    QFETCH(bool, bit);
    QCOMPARE(GetBit(value, n), bit);
}

void HelpersTest::stringReplace_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QByteArray>("result");
    QTest::newRow("separators") << QByteArray("a\\b\\c") << QByteArray("\\") << QByteArray("/")
                                << QByteArray("a/b/c");
    // The search resumes after the inserted text, so two hits give four letters. Searching the
    // insertion again would find a new "a" each time and not end.
    QTest::newRow("inserted text not searched")
        << QByteArray("aa") << QByteArray("a") << QByteArray("aa") << QByteArray("aaaa");
    QTest::newRow("to empty") << QByteArray("a--b--") << QByteArray("--") << QByteArray() << QByteArray("ab");
    // Hits are taken from the left and do not overlap: the first two letters become "b" and the
    // third stays, which gives "ba" and not "ab".
    QTest::newRow("overlapping") << QByteArray("aaa") << QByteArray("aa") << QByteArray("b")
                                 << QByteArray("ba");
    QTest::newRow("no hit") << QByteArray("abc") << QByteArray("x") << QByteArray("y") << QByteArray("abc");
    // An empty search text would match at every position without moving on; the rule is that the
    // text comes back unchanged.
    QTest::newRow("empty from") << QByteArray("abc") << QByteArray() << QByteArray("y") << QByteArray("abc");
    QTest::newRow("empty text") << QByteArray() << QByteArray("a") << QByteArray("b") << QByteArray();
    // The length 3 is passed because the constructor would otherwise stop at the NUL and keep just
    // "a".
    QTest::newRow("NUL kept") << QByteArray("a\0b", 3) << QByteArray("b") << QByteArray("c")
                              << QByteArray("a\0c", 3);
}

// toStdString and fromStdString copy by length, so a NUL inside a row survives the way in and the
// way out.
void HelpersTest::stringReplace()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(QByteArray, result);
    QCOMPARE(
        QByteArray::fromStdString(StringReplace(text.toStdString(), from.toStdString(), to.toStdString())),
        result);
}

// In "a/b\c" the slash is at index 1 and the backslash at 3. The result counts from the start of
// the text, not from the starting position: a search from 2 gives 3, not 1.
void HelpersTest::findFirstOf_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("characters");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("index");
    QTest::newRow("from 2") << "a/b\\c"
                            << "\\/" << 2 << 3;
    QTest::newRow("from 0") << "a/b\\c"
                            << "\\/" << 0 << 1;
    // The starting position itself is searched, so a caller looking for the next hit must pass the
    // last index plus one.
    QTest::newRow("at from") << "a/b\\c"
                             << "\\/" << 1 << 1;
    QTest::newRow("none after") << "a/b\\c"
                                << "\\/" << 4 << -1;
    // A start beyond the three characters finds nothing instead of reading past the end; the next
    // row shows that a negative start is accepted too.
    QTest::newRow("from past end") << "abc"
                                   << "c" << 10 << -1;
    QTest::newRow("negative from") << "abc"
                                   << "a" << -3 << 0;
    QTest::newRow("no characters") << "abc"
                                   << "" << 0 << -1;
    QTest::newRow("case-sensitive") << "abC"
                                    << "c" << 0 << -1;
}

void HelpersTest::findFirstOf()
{
    QFETCH(QString, text);
    QFETCH(QString, characters);
    QFETCH(int, from);
    QFETCH(int, index);
    // The leading :: picks the free function. Without it the name would resolve to this slot,
    // which takes no arguments.
    QCOMPARE(::findFirstOf(text, characters, from), index);
}

// Digits are grouped in threes from the right. 100 and 999999 have a digit count divisible by
// three, where a careless loop would put a comma in front.
void HelpersTest::commafyNumber_data()
{
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QString>("text");
    QTest::newRow("1234567") << qint64(1234567) << "1,234,567";
    QTest::newRow("100") << qint64(100) << "100";
    QTest::newRow("1000") << qint64(1000) << "1,000";
    QTest::newRow("1") << qint64(1) << "1";
    QTest::newRow("999999") << qint64(999999) << "999,999";
    QTest::newRow("max") << std::numeric_limits<qint64>::max() << "9,223,372,036,854,775,807";
    // Zero and negative numbers give an empty text, not "0" or "-5". The minimum is a case of its
    // own, because its negation does not fit into qint64.
    QTest::newRow("0") << qint64(0) << "";
    QTest::newRow("-5") << qint64(-5) << "";
    QTest::newRow("min") << std::numeric_limits<qint64>::min() << "";
}

void HelpersTest::commafyNumber()
{
    QFETCH(qint64, number);
    QFETCH(QString, text);
    QCOMPARE(CommafyNumber(number), text);
}

void HelpersTest::formatSeconds_data()
{
    // The column type is long, so the rows need the L suffix; QTest rejects a value whose type
    // differs from its column.
    QTest::addColumn<long>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0L << "0m0s";
    QTest::newRow("59") << 59L << "0m59s";
    // 3725 is 1 * 3600 + 2 * 60 + 5. Minutes and seconds show even when zero, while hours and days
    // appear once they are reached.
    QTest::newRow("3725") << 3725L << "1h2m5s";
    QTest::newRow("90061") << 90061L << "1d1h1m1s";
    // Once a larger unit shows, the smaller ones stay even at zero, so a full day reads 1d0h0m0s
    // and not 1d.
    QTest::newRow("86400") << 86400L << "1d0h0m0s";
    QTest::newRow("3600") << 3600L << "1h0m0s";
    // C++ division rounds toward zero: -5 / 60 is 0 and -5 % 60 is -5, hence the sign on the
    // seconds.
    QTest::newRow("-5") << -5L << "0m-5s";
}

void HelpersTest::formatSeconds()
{
    QFETCH(long, seconds);
    QFETCH(QString, text);
    QCOMPARE(FormatSeconds(seconds), text);
}

void HelpersTest::escapeHtml()
{
    // The ampersand has to be replaced before the angle brackets. In the other order the "&lt;"
    // just made from "<" would itself be escaped, giving "&amp;lt;".
    QCOMPARE(EscapeHTML("a<b>&c"), QStringLiteral("a&lt;b&gt;&amp;c"));
    // Text that is already escaped is escaped again, so the helper must be applied exactly once.
    QCOMPARE(EscapeHTML("&lt;"), QStringLiteral("&amp;lt;"));
    // Quotes pass through unchanged, so the result suits text between tags rather than a quoted
    // attribute value.
    QCOMPARE(EscapeHTML("\"it's\""), QStringLiteral("\"it's\""));
}

void HelpersTest::convertLinks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");
    // A full stop may stand inside a link but not end it: the link runs up to "a.b." and then
    // gives the last character back to the text.
    QTest::newRow("full stop outside")
        << "see http://example.org/a.b. now"
        << "see <a href=\"http://example.org/a.b\">http://example.org/a.b</a>. now";
    // The "&amp;" is copied as it stands into the address and the visible text, without a second
    // escaping.
    QTest::newRow("https, query") << "https://x.org/?q=1&amp;r=2"
                                  << "<a href=\"https://x.org/?q=1&amp;r=2\">https://x.org/?q=1&amp;r=2</a>";
    QTest::newRow("two links")
        << "http://a.b http://c.d"
        << "<a href=\"http://a.b\">http://a.b</a> <a href=\"http://c.d\">http://c.d</a>";
    QTest::newRow("no scheme") << "www.example.org"
                               << "www.example.org";
    QTest::newRow("upper case scheme") << "HTTP://x.org"
                                       << "HTTP://x.org";
    // The scheme must not follow a word character. The next row applies this to a letter outside
    // ASCII, so testing for a-z alone would not do; an opening bracket, two rows down, does allow
    // a link.
    QTest::newRow("inside a word") << "xhttp://x.org"
                                   << "xhttp://x.org";
    QTest::newRow("after a letter with accent")
        << QString::fromUtf8("\xC3\xA9http://x.org") << QString::fromUtf8("\xC3\xA9http://x.org");
    QTest::newRow("after punctuation") << "(http://x.org)"
                                       << "(<a href=\"http://x.org\">http://x.org</a>)";
    // At least one character that may end a link has to follow the scheme, otherwise the text is
    // left alone.
    QTest::newRow("nothing after scheme") << "http://"
                                          << "http://";
    // The double quote is not a link character. If it were, it would close the href attribute
    // early and the rest would be read as another attribute.
    QTest::newRow("quote ends it") << "http://x.org/\"onmouseover="
                                   << "<a href=\"http://x.org/\">http://x.org/</a>\"onmouseover=";
}

void HelpersTest::convertLinks()
{
    QFETCH(QString, text);
    QFETCH(QString, html);
    QCOMPARE(ConvertLinks(text), html);
}

void HelpersTest::convertLinksMatchesTheOldPattern()
{
    // The links must be exactly those the QRegExp pattern finds, over texts built from the characters that
    // matter: link characters, the characters a link may not end in, word characters and a mark.
    QRegExp l_old(QStringLiteral("(\\bhttps?://[-a-zA-Z0-9+&@#/%?=~_|!:,.;]*[a-zA-Z0-9+&@#/%=~_|])"));
    // The pieces are chosen so that joining them hits the borders: a letter, digit, underscore,
    // accented or Cyrillic letter or combining mark right before a scheme tests the word boundary,
    // and a full stop, comma, question mark or hyphen at the end tests where the link stops.
    const QString l_pieces[] = {
        QStringLiteral("http://"), QStringLiteral("https://"), QStringLiteral("a"),      QStringLiteral("."),
        QStringLiteral(","),       QStringLiteral(" "),        QStringLiteral("/"),      QStringLiteral("_"),
        QStringLiteral("5"),       QStringLiteral("\u00e9"),   QStringLiteral("\u0301"), QStringLiteral("<"),
        QStringLiteral("&"),       QStringLiteral("?"),        QStringLiteral("\u0416"), QStringLiteral("-")};
    // The fixed seed yields the same texts on every run, so a failing round can be repeated.
    QRandomGenerator l_random(20120720);
    for (int l_round = 0; l_round < 5000; ++l_round)
    {
        QString l_text;
        // bounded(8) gives 0 to 7, so a text has one to eight pieces and is not empty.
        const int l_count = 1 + l_random.bounded(8);
        for (int l_i = 0; l_i < l_count; ++l_i)
            l_text += l_pieces[l_random.bounded(int(std::size(l_pieces)))];
        QString l_expected = l_text;
        // The outer bracket captures the whole link, so \1 can serve as both address and visible
        // text.
        l_expected = l_old.replaceIn(l_expected, QStringLiteral("<a href=\"\\1\">\\1</a>"));
        QCOMPARE(ConvertLinks(l_text), l_expected);
    }
}

void HelpersTest::pathParts_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("fileName");
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("parentFolder");
    QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray() << QByteArray();
    // One trailing separator is ignored: "a\b\" is treated like "a\b", with the name "b" in the
    // folder "a".
    QTest::newRow("a\\b\\") << QByteArray("a\\b\\") << QByteArray("b") << QByteArray("a") << QByteArray("a");
    // Without a separator there is nothing to split, and all three helpers return the whole text,
    // the folder ones included.
    QTest::newRow("file") << QByteArray("file") << QByteArray("file") << QByteArray("file")
                          << QByteArray("file");
    QTest::newRow("/") << QByteArray("/") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("a/b/c") << QByteArray("a/b/c") << QByteArray("c") << QByteArray("a/b")
                           << QByteArray("a/b");
    // The folder of a top-level name is empty, not "/".
    QTest::newRow("/c") << QByteArray("/c") << QByteArray("c") << QByteArray() << QByteArray();
    // One trailing separator is ignored, but a second remains and leaves an empty name. The parent
    // folder then drops a further level here, while the next row, with slashes, keeps "a/b/c"; the
    // two kinds are not interchangeable at the end of a path.
    QTest::newRow("a\\b\\c\\\\") << QByteArray("a\\b\\c\\\\") << QByteArray() << QByteArray("a\\b\\c")
                                 << QByteArray("a\\b");
    QTest::newRow("a/b/c//") << QByteArray("a/b/c//") << QByteArray() << QByteArray("a/b/c")
                             << QByteArray("a/b/c");
    // Whichever separator comes last splits the path, so both kinds may be mixed.
    QTest::newRow("mixed") << QByteArray("C:\\music/x.mp3") << QByteArray("x.mp3") << QByteArray("C:\\music")
                           << QByteArray("C:\\music");
    QTest::newRow("only backslashes") << QByteArray("\\\\") << QByteArray() << QByteArray("") << QByteArray();
}

void HelpersTest::pathParts()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, fileName);
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, parentFolder);
    QCOMPARE(QByteArray::fromStdString(GetFileName(path.toStdString())), fileName);
    QCOMPARE(QByteArray::fromStdString(GetFolder(path.toStdString())), folder);
    QCOMPARE(QByteArray::fromStdString(GetParentFolder(path.toStdString())), parentFolder);
}

void HelpersTest::getFileExtension_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("extension");
    QTest::newRow("Song.MP3") << QByteArray("Song.MP3") << QByteArray("mp3");
    // The last dot counts wherever it stands, even in a folder name. Callers who want a true
    // extension must pass a bare file name.
    QTest::newRow("dot in folder") << QByteArray("dir.old\\file") << QByteArray("old\\file");
    QTest::newRow("none") << QByteArray("notes") << QByteArray();
    // A name ending in a dot and a name without one give the same empty result and cannot be told
    // apart.
    QTest::newRow("trailing dot") << QByteArray("a.") << QByteArray();
    QTest::newRow("last dot") << QByteArray("a.tar.GZ") << QByteArray("gz");
    // Lower-casing touches ASCII letters alone: the two bytes of the accented capital stay as they
    // are while X becomes x.
    QTest::newRow("non-ASCII kept") << QByteArray("a.\xC3\x89X") << QByteArray("\xC3\x89x");
}

void HelpersTest::getFileExtension()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, extension);
    QCOMPARE(QByteArray::fromStdString(GetFileExtension(name.toStdString())), extension);
}

// The parts are put in reverse order and joined with "/", whichever separator stood between them.
// Empty parts vanish: "/a//b/c/" has the parts a, b and c, and text made of separators alone gives
// nothing.
void HelpersTest::reversePathname_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reversed");
    QTest::newRow("mixed separators") << "a/b\\c"
                                      << "c/b/a";
    QTest::newRow("extra separators") << "/a//b/c/"
                                      << "c/b/a";
    QTest::newRow("one") << "a"
                         << "a";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("separators only") << "//\\"
                                     << "";
}

void HelpersTest::reversePathname()
{
    QFETCH(QString, path);
    QFETCH(QString, reversed);
    QCOMPARE(ReversePathname(path), reversed);
}

// The key is the lower-cased path less at most one trailing separator, so of two separators one
// remains. An empty path stays empty and does not become the current folder.
void HelpersTest::getAbsoluteFileName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("key");
    QTest::newRow("trailing slash") << "/Home/User/Music/"
                                    << "/home/user/music";
    QTest::newRow("two backslashes") << "C:\\Music\\\\"
                                     << "c:\\music\\";
    QTest::newRow("two slashes") << "/a//"
                                 << "/a/";
    QTest::newRow("none") << "/A"
                          << "/a";
    QTest::newRow("empty") << ""
                           << "";
}

void HelpersTest::getAbsoluteFileName()
{
    QFETCH(QString, path);
    QFETCH(QString, key);
    QCOMPARE(GetAbsoluteFileName(path), key);
}

// The byte key of a stored value must be exactly what the text path gives: the name and folder keys the
// share index builds from it are looked up later by that text path.
void HelpersTest::getAbsoluteFileNameKey_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("key");
    // With size -1 QByteArray measures up to the first NUL. Rows that hold a NUL must therefore
    // pass their length, as "AB\0CD/" does with 6.
    const auto l_bytes = [](const char* ip_text, int i_size = -1) { return QByteArray(ip_text, i_size); };
    QTest::newRow("upper and lower") << l_bytes("Track One.MP3") << l_bytes("track one.mp3");
    QTest::newRow("whole alphabet") << l_bytes("ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz")
                                    << l_bytes("abcdefghijklmnopqrstuvwxyz abcdefghijklmnopqrstuvwxyz");
    QTest::newRow("digits") << l_bytes("01 - 2023 Mix 9") << l_bytes("01 - 2023 mix 9");
    // '@' and '[' sit just outside 'A'..'Z', '`' and '{' just outside 'a'..'z'.
    QTest::newRow("punctuation") << l_bytes("!\"#$%&'()*+,-.:;<=>?@[]^_`{|}~")
                                 << l_bytes("!\"#$%&'()*+,-.:;<=>?@[]^_`{|}~");
    QTest::newRow("control bytes") << l_bytes("\x01Q\x1f\x7f") << l_bytes("\x01q\x1f\x7f");
    QTest::newRow("trailing slash") << l_bytes("/Home/User/Music/") << l_bytes("/home/user/music");
    QTest::newRow("trailing backslash") << l_bytes("C:\\Music\\") << l_bytes("c:\\music");
    QTest::newRow("two backslashes") << l_bytes("C:\\Music\\\\") << l_bytes("c:\\music\\");
    // Just the last character is dropped, whichever kind it is; this row and the next show that
    // the other separator stays.
    QTest::newRow("slash then backslash") << l_bytes("A/\\") << l_bytes("a/");
    QTest::newRow("backslash then slash") << l_bytes("A\\/") << l_bytes("a\\");
    QTest::newRow("separator only") << l_bytes("/") << l_bytes("");
    QTest::newRow("empty") << l_bytes("") << l_bytes("");
    QTest::newRow("inner separators") << l_bytes("Dir\\Sub/File.TXT") << l_bytes("dir\\sub/file.txt");
    QTest::newRow("long") << l_bytes("/Srv/Share/Artist 12/Album 123 (Live)/07 - Track 7 TITLE_868.MP3")
                          << l_bytes("/srv/share/artist 12/album 123 (live)/07 - track 7 title_868.mp3");
    // The trailing separator goes first and the cut at the NUL follows: "AB\0CD/" becomes "AB\0CD"
    // and then "ab". In the next row the NUL is the last byte, so the slash before it is not
    // trailing and survives the cut.
    QTest::newRow("nul cut after the separator") << l_bytes("AB\0CD/", 6) << l_bytes("ab");
    QTest::newRow("nul before the separator") << l_bytes("AB/\0", 4) << l_bytes("ab/");
    // The literal is split before E because a hex escape takes in every hex digit that follows,
    // and E would become part of \x9c.
    QTest::newRow("latin") << l_bytes("M\xc3\xb6tley CR\xc3\x9c"
                                      "E/")
                           << l_bytes("m\xc3\xb6tley cr\xc3\xbc"
                                      "e");
    // Both capital sigmas become the ordinary small sigma, even at the end of the word, so
    // lower-casing goes letter by letter without regard to position.
    QTest::newRow("greek") << l_bytes("\xce\xa3\xce\x91\xce\xa3.TXT")
                           << l_bytes("\xcf\x83\xce\xb1\xcf\x83.txt");
    QTest::newRow("y diaeresis") << l_bytes("\xc5\xb8") << l_bytes("\xc3\xbf");
    QTest::newRow("cjk") << l_bytes("\xe9\x9f\xb3\xe6\xa5\xbd ABC")
                         << l_bytes("\xe9\x9f\xb3\xe6\xa5\xbd abc");
    // A lone E9 byte is not valid UTF-8 and decodes to the replacement character, three bytes
    // long. A key can thus be longer than its value.
    QTest::newRow("invalid utf-8") << l_bytes("Caf\xe9") << l_bytes("caf\xef\xbf\xbd");
    QTest::newRow("non-ascii with nul") << l_bytes("\xc3\x84\0B", 4) << l_bytes("\xc3\xa4");
}

// Both ways of making a key are held against the same expected bytes, so a failure shows which of
// the two has changed.
void HelpersTest::getAbsoluteFileNameKey()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, key);
    const std::string l_value(value.constData(), size_t(value.size()));
    const std::string l_textPath = Value(GetAbsoluteFileName(QString::fromStdString(l_value))).Bytes();
    QCOMPARE(QByteArray::fromStdString(l_textPath), key);
    // The string is reused from key to key: whatever it held before must not show through.
    std::string l_key = "left over from a longer earlier key";
    GetAbsoluteFileNameKey(l_value.data(), l_value.size(), l_key);
    QCOMPARE(QByteArray::fromStdString(l_key), key);
}

void HelpersTest::safeFileNameComponent_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("component");
    QTest::newRow("ordinary") << "Music Lovers"
                              << "Music Lovers";
    QTest::newRow("non-ASCII") << QString::fromUtf8("K\xC3\xB6ln \xD0\x96")
                               << QString::fromUtf8("K\xC3\xB6ln \xD0\x96");
    QTest::newRow("dots inside") << "a..b"
                                 << "a..b";
    QTest::newRow("leading dot") << ".hidden"
                                 << ".hidden";
    QTest::newRow("backslash") << "a\\b"
                               << "a\\b";
    // Slashes alone are replaced. Once they are gone the dots cannot climb, since ".._.._x" is a
    // single name.
    QTest::newRow("climb") << "../../x"
                           << ".._.._x";
    QTest::newRow("slash") << "/"
                           << "_";
    QTest::newRow("absolute") << "/etc/passwd"
                              << "_etc_passwd";
    // An empty component would name the folder itself. For the same reason "." and ".." get an
    // underscore in front, while names that merely contain or start with dots stay as they are.
    QTest::newRow("empty") << ""
                           << "_";
    QTest::newRow("dot") << "."
                         << "_.";
    QTest::newRow("dot dot") << ".."
                             << "_..";
    // System calls end a name at the NUL, so "a\0b" would otherwise create a file called "a".
    QTest::newRow("NUL") << QString::fromLatin1("a\0b", 3) << "a_b";
}

void HelpersTest::safeFileNameComponent()
{
    QFETCH(QString, name);
    QFETCH(QString, component);
    const QString l_component = SafeFileNameComponent(name);
    QCOMPARE(l_component, component);

    // Whatever the name, the component stays inside the folder it is appended to.
    QTemporaryDir l_folder;
    QVERIFY(l_folder.isValid());
    const QString l_path = l_folder.path() + "/" + l_component;
    // absolutePath gives the folder part of the path; a separator left in the component would make
    // it differ from the temporary folder.
    QCOMPARE(QFileInfo(l_path).absolutePath(), QFileInfo(l_folder.path()).absoluteFilePath());
    QFile l_file(l_path);
    QVERIFY2(l_file.open(QIODevice::WriteOnly), qPrintable(l_path));
}

void HelpersTest::safeFileNameComponentFitsTheLimit()
{
    // 300 characters of two UTF-8 bytes each, with a surrogate pair at the cut.
    const QString l_long =
        QString(126, QChar(0x00E9)) + QString::fromUtf8("\xF0\x9F\x8E\xB5") + QString(200, 'x');
    // 126 letters of two bytes make 252, and the four-byte character after them would end at 256.
    // It does not fit into 255 and has to go as a whole.
    const QString l_component = SafeFileNameComponent(l_long);
    QVERIFY(l_component.toUtf8().size() <= 255);
    QVERIFY(l_long.startsWith(l_component));
    // Cutting between the two halves of the pair would leave a high surrogate, which has no valid
    // UTF-8 form.
    QVERIFY(!l_component.back().isHighSurrogate());
    QTemporaryDir l_folder;
    QFile l_file(l_folder.path() + "/" + l_component);
    QVERIFY(l_file.open(QIODevice::WriteOnly));

    // Room left for a suffix.
    const QString l_withSuffix = SafeFileNameComponent(QString(400, 'r'), 255 - 4) + ".log";
    // The second argument is the limit in bytes: 400 letters are cut to 251, and the four of
    // ".log" bring the name to 255.
    QCOMPARE(l_withSuffix.size(), 255);
    // 254 letters and the slash are exactly 255 bytes, so nothing is cut and the slash is replaced
    // one for one.
    QCOMPARE(SafeFileNameComponent(QString(254, 'r') + "/"), QString(254, 'r') + "_");
    // A cut never leaves an empty name or a bare "..".
    QCOMPARE(SafeFileNameComponent(QString::fromUtf8("\xF0\x9F\x8E\xB5"), 3), QStringLiteral("_"));
    // The text takes 4 bytes, and cutting it to 3 leaves "..", so the check for special names has
    // to come after the cut. The added underscore still fits the limit.
    QCOMPARE(SafeFileNameComponent(QString::fromUtf8("..\xC3\xA9"), 3), QStringLiteral("_.."));
}

QUORVANE_TEST_MAIN(HelpersTest)
#include "tst_helpers.moc"
