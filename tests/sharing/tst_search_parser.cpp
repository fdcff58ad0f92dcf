// Search texts: included words, phrases, part and excluded words, the texts that are no search, and
// matching a path against a parsed search.
#include "TestMain.h"

#include "sharing/SearchParser.h"

#include <QStringList>

namespace
{

// The set iterates in ascending QString order, so the joined text doesn't depend on where the
// words stood in the search. An expected value with several words must therefore list them sorted,
// with a bar between them, as in "a b|c". An empty set gives an empty string.
QString Joined(const std::set<QString>& i_words)
{
    QStringList l_words(i_words.begin(), i_words.end());
    return l_words.join(QLatin1Char('|'));
}

} // namespace

// Qt Test runs each private slot as a test and pairs it with the slot of the same name plus
// "_data", calling the test once per row. Every row gets a newly built parser, so no words carry
// over from one row to the next.
class TestSearchParser : public QObject
{
    Q_OBJECT

private slots:
    void tokenize_data()
    {
        // Each row streams its values in the order the columns are added here. The names and types
        // must also agree with the QFETCH calls in tokenize().
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("included");
        QTest::addColumn<QString>("parts");
        QTest::addColumn<QString>("excluded");
        QTest::newRow("three kinds") << "river -live *moo" << true << "river"
                                     << "moo"
                                     << "live";
        QTest::newRow("upper case and tabs") << "\tRiver  -LIVE\t" << true << "river"
                                             << ""
                                             << "live";
        QTest::newRow("phrase") << "\"blue moon\"" << true << "blue moon"
                                << ""
                                << "";
        // The closing quote ends the phrase, so c becomes a word of its own without a space before
        // it.
        QTest::newRow("phrase followed by a word") << "\"a b\"c" << true << "a b|c"
                                                   << ""
                                                   << "";
        QTest::newRow("unclosed phrase") << "\"blue" << true << "blue"
                                         << ""
                                         << "";
        // Only the first mark counts; the star after it is kept as part of the excluded word,
        // giving "*moo".
        QTest::newRow("marks do not combine: minus star") << "x -*moo" << true << "x"
                                                          << ""
                                                          << "*moo";
        QTest::newRow("marks do not combine: star minus") << "*-moo" << true << ""
                                                          << "-moo"
                                                          << "";
        QTest::newRow("minus inside a phrase") << "\"a -b\"" << true << "a -b"
                                               << ""
                                               << "";
        QTest::newRow("excluded phrase") << "x -\"live show\"" << true << "x"
                                         << ""
                                         << "live show";
        // Words are lowercased before they are stored, so a, a and A leave one entry in the set.
        QTest::newRow("repeated word held once") << "a a A" << true << "a"
                                                 << ""
                                                 << "";
        QTest::newRow("part word alone is valid") << "*moo" << true << ""
                                                  << "moo"
                                                  << "";
        // The explicit length of 9 carries the NUL and the five characters after it into the
        // QString. Without it the conversion would stop at the NUL, and the row would no longer
        // show that -def is ignored.
        QTest::newRow("text ends at its NUL") << QString::fromUtf8("abc\0 -def", 9) << true << "abc"
                                              << ""
                                              << "";
        QTest::newRow("accented letters")
            << QString::fromUtf8("CAF\xc3\x89") << true << QString::fromUtf8("caf\xc3\xa9") << ""
            << "";
        QTest::newRow("lone minus") << "-" << false << ""
                                    << ""
                                    << "";
        QTest::newRow("lone star") << "*" << false << ""
                                   << ""
                                   << "";
        // A failed parse still leaves the words read before the fault, so river is expected here
        // although the text is invalid.
        QTest::newRow("star ends the text") << "river *" << false << "river"
                                            << ""
                                            << "";
        QTest::newRow("empty phrase") << "\"\"" << false << ""
                                      << ""
                                      << "";
        // Reading stops at the bare minus: river is kept, but live reaches none of the sets.
        QTest::newRow("mark followed by a space") << "river - live" << false << "river"
                                                  << ""
                                                  << "";
        QTest::newRow("quote inside a word") << "ab\"c" << false << ""
                                             << ""
                                             << "";
        QTest::newRow("empty") << "" << false << ""
                               << ""
                               << "";
        QTest::newRow("blank") << " \t " << false << ""
                               << ""
                               << "";
        // The excluded word is stored, yet the text is invalid because there is no included or
        // part word to search for.
        QTest::newRow("only excluded words") << "-live" << false << ""
                                             << ""
                                             << "live";
    }
    void tokenize()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, included);
        QFETCH(QString, parts);
        QFETCH(QString, excluded);
        SearchParser l_parser;
        // The sets are filled by this call, so it must come before the getters. They are compared
        // for invalid rows too.
        QCOMPARE(l_parser.SetSearchText(text), valid);
        QCOMPARE(Joined(l_parser.GetIncludedTokenSet()), included);
        QCOMPARE(Joined(l_parser.GetIncludedPartTokenSet()), parts);
        QCOMPARE(Joined(l_parser.GetExcludedTokenSet()), excluded);
        // A separate parser checks the result of a direct Tokenize call, unaffected by the words
        // already held in l_parser.
        SearchParser l_again;
        QCOMPARE(l_again.Tokenize(text), valid);
    }

    void isMatch_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("match");
        QTest::newRow("word as substring, any case") << "river"
                                                     << "Music\\RIVERS.mp3" << true;
        // Every included word has to occur: river is in the path but moon is not, so there is no
        // match.
        QTest::newRow("missing word") << "river moon"
                                      << "Music\\river.mp3" << false;
        // The path is tested as a whole, so Live in the folder rules out a file whose own name
        // fits.
        QTest::newRow("excluded word in the folder") << "river -live"
                                                     << "Live\\river.mp3" << false;
        QTest::newRow("part word") << "*moo"
                                   << "Music\\Smooth.mp3" << true;
        QTest::newRow("phrase") << "\"blue moon\""
                                << "Blue Moon.mp3" << true;
        // A phrase must occur as one unbroken text; having both words in the right order is not
        // enough.
        QTest::newRow("phrase words apart") << "\"blue moon\""
                                            << "Blue Big Moon.mp3" << false;
    }
    void isMatch()
    {
        QFETCH(QString, search);
        QFETCH(QString, path);
        QFETCH(bool, match);
        SearchParser l_parser;
        l_parser.SetSearchText(search);
        QCOMPARE(l_parser.IsMatch(path), match);
    }
};

QUORVANE_TEST_MAIN(TestSearchParser)
#include "tst_search_parser.moc"
