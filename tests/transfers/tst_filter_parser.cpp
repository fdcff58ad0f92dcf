// Filter expressions: the grammar, the three results, file attributes and the folder remainder.
#include "TestMain.h"
#include "transfers/FilterParser.h"

#include <limits>

namespace
{
// A file as the result and share trees hold it: a null item with optional attribute partners.
ItemPtr MakeFile(const char* i_mode, const char* i_bitrate, const char* i_size)
{
    ItemPtr l_file = d.GetType("test_file")->NewItem();
    // A null pointer leaves the partner out altogether, which is not the same as a partner with a
    // nonsensical text: the rows of matchFile_data cover both an absent bitrate and one of "-1".
    if (i_mode)
        l_file += d.GetType("bitrate_mode")->GetItem(i_mode);
    if (i_bitrate)
        l_file += d.GetType("bitrate")->GetItem(i_bitrate);
    if (i_size)
        l_file += d.GetType("file_size")->GetItem(i_size);
    return l_file;
}

// Each call starts from a fresh filter, because Parse adds to what a filter already holds. Reusing
// one object would carry words from one row into the next.
FilterParser Parsed(const QString& i_expression)
{
    FilterParser l_filter;
    l_filter.Parse(i_expression);
    return l_filter;
}
} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus "_data". The numbers
// expected of IsMatching are 0 for a match, 1 when an include word is missing and 2 when the text
// or the file is excluded.
class TestFilterParser : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The types have to exist before the first MakeFile, which asks for them by name, and
        // before a filter with attribute conditions is parsed, since parsing is when it finds
        // them.
        Type* lp_file = d.NewType("test_file", 0, true, true);
        for (const char* l_name : {"bitrate_mode", "bitrate", "file_size"})
            lp_file->RelateToType(d.NewType(l_name, 2, false, true), 1, 0, false);
    }
    // Runs before every slot and every data row. Only the items go; the types declared once in
    // initTestCase must stay for the rows that follow.
    void init() { d.RemoveAllItems(); }

    void parse_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QStringList>("include");
        QTest::addColumn<QStringList>("exclude");
        QTest::addColumn<int>("minBitrate");
        // Qt Test checks each value's type against its column, so the rows write qint64(0) here: a
        // plain 0 is an int and would be refused. The values must also follow the order of the
        // columns.
        QTest::addColumn<qint64>("minFileSize");
        QTest::addColumn<int>("minFiles");
        QTest::addColumn<bool>("vbr");
        QTest::addColumn<bool>("cbr");
        QTest::addColumn<bool>("attributes");

        const QStringList l_none;
        QTest::newRow("empty") << "" << l_none << l_none << 0 << qint64(0) << 0 << false << false << false;
        QTest::newRow("spaces only") << "    " << l_none << l_none << 0 << qint64(0) << 0 << false << false
                                     << false;
        // Two spaces in a row give no empty word between them: the result is just "rock" and the
        // excluded "live".
        QTest::newRow("runs of spaces") << "rock  -live" << QStringList{"rock"} << QStringList{"live"} << 0
                                        << qint64(0) << 0 << false << false << false;
        // Only the space separates words, so the tab remains part of "a\tb".
        QTest::newRow("tab stays inside") << "a\tb c" << QStringList{"a\tb", "c"} << l_none << 0 << qint64(0)
                                          << 0 << false << false << false;
        QTest::newRow("lone dash ignored")
            << "- x" << QStringList{"x"} << l_none << 0 << qint64(0) << 0 << false << false << false;
        // Just the first dash is taken off. What is left of "--" is "-", a word to exclude, while
        // the single dash above leaves nothing and is dropped.
        QTest::newRow("double dash excludes dash")
            << "--" << l_none << QStringList{"-"} << 0 << qint64(0) << 0 << false << false << false;
        // The dash is looked at before the keywords, so a keyword behind it is an ordinary word to
        // exclude and sets neither a flag nor a minimum.
        QTest::newRow("dash before keyword") << "-isvbr -mbr:128" << l_none << QStringList{"isvbr", "mbr:128"}
                                             << 0 << qint64(0) << 0 << false << false << false;
        QTest::newRow("vbr and cbr") << "isvbr iscbr" << l_none << l_none << 0 << qint64(0) << 0 << true
                                     << true << true;
        // File sizes are given in units of 1,000,000 bytes, not 1,048,576: 10 becomes 10000000.
        // Bitrate and file count are taken as they stand.
        QTest::newRow("long keywords") << "minbitrate:192 minfilesize:10 minfilesinfolder:8" << l_none
                                       << l_none << 192 << qint64(10000000) << 8 << false << false << true;
        QTest::newRow("shorthands") << "mbr:320 mfs:3 mfif:2" << l_none << l_none << 320 << qint64(3000000)
                                    << 2 << false << false << true;
        // The prefix alone makes this an attribute condition. The unreadable value counts as 0,
        // yet HasAttributes is true and "mbr:abc" does not end up among the include words.
        QTest::newRow("not a number")
            << "mbr:abc" << l_none << l_none << 0 << qint64(0) << 0 << false << false << true;
        QTest::newRow("empty value") << "mfs:" << l_none << l_none << 0 << qint64(0) << 0 << false << false
                                     << true;
        // Short and long form write to the same minimum, so the last one in the expression counts,
        // even where an earlier one was different.
        QTest::newRow("later keyword wins") << "mbr:128 minbitrate:256" << l_none << l_none << 256
                                            << qint64(0) << 0 << false << false << true;
        // The file count describes a folder and not a file, so it leaves HasAttributes false.
        QTest::newRow("files in folder only")
            << "mfif:8" << l_none << l_none << 0 << qint64(0) << 8 << false << false << false;
        // Keywords are compared with their exact case and from the start of the word. Anything
        // else becomes a word to search for, with its colon and number kept.
        QTest::newRow("case and prefix matter")
            << "MBR:128 IsVbr xmbr:128" << QStringList{"MBR:128", "IsVbr", "xmbr:128"} << l_none << 0
            << qint64(0) << 0 << false << false << false;
        // The number itself fits a qint64, but times 1,000,000 it is about 10^23, far above the
        // maximum of about 9.2 * 10^18. The minimum stops at that maximum instead of wrapping
        // round to some smaller or negative size.
        QTest::newRow("huge size saturates")
            << "mfs:99999999999999999" << l_none << l_none << 0 << std::numeric_limits<qint64>::max() << 0
            << false << false << true;
    }
    void parse()
    {
        QFETCH(QString, expression);
        const FilterParser l_filter = Parsed(expression);
        QTEST(l_filter.IncludeWords(), "include");
        QTEST(l_filter.ExcludeWords(), "exclude");
        QTEST(l_filter.MinBitrate(), "minBitrate");
        QTEST(l_filter.MinFileSize(), "minFileSize");
        QTEST(l_filter.MinFilesInFolder(), "minFiles");
        QTEST(l_filter.IsVbr(), "vbr");
        QTEST(l_filter.IsCbr(), "cbr");
        QTEST(l_filter.HasAttributes(), "attributes");
    }

    // A second Parse extends both lists: "a" from the first call is still there beside "b".
    void parseAdds()
    {
        FilterParser l_filter;
        l_filter.Parse("a");
        l_filter.Parse("b -c");
        QCOMPARE(l_filter.IncludeWords(), (QStringList{"a", "b"}));
        QCOMPARE(l_filter.ExcludeWords(), QStringList{"c"});
    }

    void matchText_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("result");

        QTest::newRow("empty filter") << ""
                                      << "anything at all" << 0;
        // The text holds both words, and the excluded one decides.
        QTest::newRow("excluded") << "rock  -live"
                                  << "Live at the Rock" << 2;
        QTest::newRow("included") << "rock  -live"
                                  << "Rocksteady" << 0;
        QTest::newRow("word missing") << "rock  -live"
                                      << "Jazz" << 1;
        QTest::newRow("substring any case") << "art"
                                            << "PARTY" << 0;
        // "blue" is found but "sky" is not, and one missing word is enough for 1.
        QTest::newRow("every word needed") << "blue sky"
                                           << "blue water" << 1;
        QTest::newRow("exclude beats include") << "blue -sky"
                                               << "blue sky" << 2;
        QTest::newRow("double dash") << "--"
                                     << "a-b" << 2;
        QTest::newRow("double dash, no dash") << "--"
                                              << "ab" << 0;
        // Attribute conditions are judged only when a file is passed in. With text alone they
        // neither exclude nor count as missing.
        QTest::newRow("attributes without a file") << "isvbr iscbr mbr:320 mfs:10"
                                                   << "x" << 0;
    }
    void matchText()
    {
        QFETCH(QString, expression);
        QFETCH(QString, text);
        QTEST(Parsed(expression).IsMatching(text), "result");
    }

    void matchFile_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("bitrate");
        QTest::addColumn<QString>("size");
        QTest::addColumn<int>("result");

        const QString l_absent; // a null QString: no such partner
        QTest::newRow("vbr wanted, vbr") << "isvbr"
                                         << "vbr"
                                         << "192"
                                         << "1" << 0;
        QTest::newRow("vbr wanted, cbr") << "isvbr"
                                         << "cbr"
                                         << "192"
                                         << "1" << 2;
        // An unknown attribute fails a condition that needs it; the same holds for the unknown
        // bitrate further down.
        QTest::newRow("vbr wanted, no mode") << "isvbr" << l_absent << "192"
                                             << "1" << 2;
        QTest::newRow("cbr wanted, cbr") << "iscbr"
                                         << "cbr"
                                         << "192"
                                         << "1" << 0;
        // Each flag demands its own mode, so a file with the single mode "vbr" meets isvbr and
        // fails iscbr.
        QTest::newRow("vbr and cbr exclude all") << "isvbr iscbr"
                                                 << "vbr"
                                                 << "192"
                                                 << "1" << 2;
        QTest::newRow("bitrate below") << "mbr:320"
                                       << "cbr"
                                       << "319"
                                       << "1" << 2;
        // The minimum is inclusive: 320 passes where 319 in the row above does not.
        QTest::newRow("bitrate at") << "mbr:320"
                                    << "cbr"
                                    << "320"
                                    << "1" << 0;
        QTest::newRow("bitrate unknown") << "mbr:320"
                                         << "cbr" << l_absent << "1" << 2;
        QTest::newRow("size below") << "mfs:10" << l_absent << l_absent << "9999999" << 2;
        QTest::newRow("size at") << "mfs:10" << l_absent << l_absent << "10000000" << 0;
        QTest::newRow("mbr:0 keeps all") << "mbr:0" << l_absent << l_absent << l_absent << 0;
        QTest::newRow("mbr:abc keeps all") << "mbr:abc" << l_absent << "-1" << l_absent << 0;
        // The text "x" lacks "nothere", which alone would give 1. The bitrate of 128 gives 2,
        // which shows that the file's attributes are judged before the words.
        QTest::newRow("attribute before words") << "mbr:320 nothere"
                                                << "cbr"
                                                << "128"
                                                << "1" << 2;
        // The minimum has saturated at 9223372036854775807 and is inclusive, so a file of exactly
        // that size still matches; one byte less, in the next row, is excluded.
        QTest::newRow("huge size excludes all")
            << "mfs:99999999999999999" << l_absent << l_absent << "9223372036854775807" << 0;
        QTest::newRow("huge size, large file")
            << "mfs:99999999999999999" << l_absent << l_absent << "9223372036854775806" << 2;
        // An empty filter asks for nothing, so files of unknown or nonsensical size and bitrate still show.
        QTest::newRow("empty, nothing known") << "" << l_absent << l_absent << l_absent << 0;
        QTest::newRow("empty, negative size") << "" << l_absent << l_absent << "-5" << 0;
        QTest::newRow("empty, negative bitrate") << ""
                                                 << "cbr"
                                                 << "-1"
                                                 << "100" << 0;
        QTest::newRow("words only, negative size") << "x" << l_absent << "-1"
                                                   << "-1" << 0;
        // A minimum below zero sets no condition: the bitrate of -7 is lower than -3 and the file
        // still matches.
        QTest::newRow("negative minimum ignored") << "mfs:-5 mbr:-3" << l_absent << "-7"
                                                  << "-9" << 0;
    }
    void matchFile()
    {
        QFETCH(QString, expression);
        QFETCH(QString, mode);
        QFETCH(QString, bitrate);
        QFETCH(QString, size);
        // Absence is read from the QString and not from these arrays, because constData() gives a
        // valid pointer to an empty text even for a null array, and MakeFile would then add a
        // partner.
        const QByteArray l_mode = mode.toUtf8(), l_bitrate = bitrate.toUtf8(), l_size = size.toUtf8();
        ItemPtr l_file = MakeFile(mode.isNull() ? nullptr : l_mode.constData(),
                                  bitrate.isNull() ? nullptr : l_bitrate.constData(),
                                  size.isNull() ? nullptr : l_size.constData());
        QTEST(Parsed(expression).IsMatching("x", nullptr, l_file), "result");
    }

    // A word the folder's text lacks is looked for in each file's text instead.
    void folderRemainder()
    {
        const FilterParser l_filter = Parsed("rock best -demo mbr:192 mfif:8");
        FilterParser l_remainder;
        // The remainder starts with words of its own to show that matching replaces its content,
        // where Parse would have added to it.
        l_remainder.Parse("stale -old");
        // "rock" is found and dropped, "best" is missing and handed on, hence the 1. Exclude words
        // and minimums go along unchanged, since each file still has to be checked against them.
        QCOMPARE(l_filter.IsMatching("Rock Live Recordings", &l_remainder), 1);
        QCOMPARE(l_remainder.IncludeWords(), QStringList{"best"});
        QCOMPARE(l_remainder.ExcludeWords(), QStringList{"demo"});
        QCOMPARE(l_remainder.MinBitrate(), 192);
        QCOMPARE(l_remainder.MinFilesInFolder(), 8);
        QVERIFY(l_remainder.HasAttributes());

        // This matches although the remainder asks for 8 files in the folder: IsMatching does not
        // apply that minimum itself.
        QCOMPARE(l_remainder.IsMatching("Best of"), 0);
        QCOMPARE(l_remainder.IsMatching("Worst of"), 1);
        QCOMPARE(l_remainder.IsMatching("Best of (demo)"), 2);
        QCOMPARE(l_remainder.IsMatching("Best of", nullptr, MakeFile("cbr", "128", "1")), 2);
        QCOMPARE(l_remainder.IsMatching("Best of", nullptr, MakeFile("cbr", "192", "1")), 0);
    }

    // A filter with attribute conditions reads each file's attributes through types it found when it was
    // parsed, directly or handed on in a folder's remainder: matching asks the store for no type by name,
    // whatever the number of files.
    void attributesLookNoTypeUpPerFile_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<bool>("throughRemainder");
        QTest::addColumn<int>("matching");
        for (const bool l_remainder : {false, true})
        {
            const char* l_how = l_remainder ? ", through a folder's remainder" : "";
            QTest::newRow(qPrintable(QStringLiteral("vbr%1").arg(l_how))) << "isvbr" << l_remainder << 1;
            QTest::newRow(qPrintable(QStringLiteral("bitrate%1").arg(l_how))) << "mbr:192" << l_remainder << 2;
            QTest::newRow(qPrintable(QStringLiteral("size%1").arg(l_how))) << "mfs:2" << l_remainder << 1;
            // The bare "cbr" is a search word and not a keyword. Of the three kinds the first
            // fails on its mode and the last on its size, 1 byte against 1000000, which leaves one
            // match.
            QTest::newRow(qPrintable(QStringLiteral("all three%1").arg(l_how)))
                << "cbr mbr:128 mfs:1 iscbr" << l_remainder << 1;
        }
    }
    void attributesLookNoTypeUpPerFile()
    {
        QFETCH(QString, expression);
        QFETCH(bool, throughRemainder);
        QFETCH(int, matching);
        // Three kinds of file, so each condition both passes and fails some of them.
        const ItemPtr l_kinds[] = {MakeFile("vbr", "256", "1000000"), MakeFile("cbr", "320", "3000000"),
                                   MakeFile("cbr", "128", "1")};
        // Both counts are multiples of three, so each kind comes up equally often and the expected
        // total divides evenly: for "mbr:192", 2 * 30 / 3 = 20.
        for (const int l_files : {30, 3000})
        {
            const FilterParser l_parsed = Parsed(expression);
            FilterParser l_remainder;
            if (throughRemainder)
                QCOMPARE(l_parsed.IsMatching("cbr folder", &l_remainder), 0);
            const FilterParser& l_filter = throughRemainder ? l_remainder : l_parsed;
            // Read only after the files are made, the expression is parsed and the remainder is
            // filled, because MakeFile and parsing look types up themselves. The difference then
            // covers the matching loop alone.
            const uint64_t l_before = Data::TypeLookups();
            int l_matched = 0;
            for (int l_file = 0; l_file < l_files; ++l_file)
                l_matched += l_filter.IsMatching("cbr", nullptr, l_kinds[l_file % 3]) == FilterParser::Match;
            QCOMPARE(Data::TypeLookups() - l_before, uint64_t(0));
            QCOMPARE(l_matched, matching * l_files / 3);
        }
    }

    void folderRemainderAllFound()
    {
        const FilterParser l_filter = Parsed("rock");
        FilterParser l_remainder;
        QCOMPARE(l_filter.IsMatching("Rock Anthems", &l_remainder), 0);
        QVERIFY(l_remainder.IncludeWords().isEmpty());
        // Everything the folder held passes every file.
        QCOMPARE(l_remainder.IsMatching("track01"), 0);
    }

    void folderExcludedLeavesRemainderWithoutWords()
    {
        const FilterParser l_filter = Parsed("best -live isvbr");
        FilterParser l_remainder;
        l_remainder.Parse("old");
        // The excluded word ends the match with 2, and both word lists come back empty, the
        // earlier "old" included. The attribute conditions have been copied all the same.
        QCOMPARE(l_filter.IsMatching("Live", &l_remainder), 2);
        QVERIFY(l_remainder.IncludeWords().isEmpty());
        QVERIFY(l_remainder.ExcludeWords().isEmpty());
        QVERIFY(l_remainder.IsVbr());
    }

    void fileExcludedBeforeRemainderCopy()
    {
        const FilterParser l_filter = Parsed("best mbr:320");
        FilterParser l_remainder;
        l_remainder.Parse("old mbr:1");
        // The file fails on its bitrate, 128 against 320, before the conditions are copied: the
        // include words are already emptied but the minimum is still the earlier 1. After such a 2
        // the remainder is a mixture and does not stand for the filter.
        QCOMPARE(l_filter.IsMatching("Best", &l_remainder, MakeFile("cbr", "128", "1")), 2);
        QVERIFY(l_remainder.IncludeWords().isEmpty());
        QCOMPARE(l_remainder.MinBitrate(), 1);
    }
};

QUORVANE_TEST_MAIN(TestFilterParser)
#include "tst_filter_parser.moc"
