// The answers to other clients, from a share on disk with folders seen by everyone, the user list, a group
// and nobody: the share list (code 5) per user, kept per set of visible folders and rebuilt when the index
// changes; the contents of one folder (36 -> 37), exact and visible only; and search answers (code 9)
// against a naive reference, with the 200-file limit and the searchers who get nothing.
#include "FrameReader.h"
#include "PeerWire.h"
#include "ShareListAnswer.h"
#include "TestMain.h"
#include "VisibleShareFixture.h"

#include "sharing/SearchParser.h"

#include <QRegularExpression>

namespace
{

// The code and the unpacked body of a packed message.
bool Unpack(const QByteArray& i_message, quint32 i_code, QByteArray& o_body)
{
    // The length test comes first so that left(4) holds a whole code, and the body is unpacked
    // only when the code matches. After a false return o_body may still hold the bytes of an
    // earlier message, which is why the callers wrap this in QVERIFY before they read a reused
    // l_body.
    return i_message.size() >= 4 && FrameReader(i_message.left(4)).ReadU32() == i_code &&
           PeerWire::Uncompress(i_message.mid(4), o_body);
}

// The extension defaults to empty because the same file is described differently by the answers:
// the share list and the search reply expect "mp3" for an MP3 file, while a folder's contents
// expect no extension even then. Text files are expected without one everywhere.
QByteArray Record(const QByteArray& i_name, qint64 i_size, const QByteArray& i_extension = QByteArray(),
                  QList<QPair<qint32, qint32>> i_attributes = {})
{
    return PeerWire::FileRecord({i_name, i_size, i_extension, i_attributes});
}

// The rules of an answer written out the slow way: every word of the lower-cased full path by both passes,
// part and excluded words against the bare name, visibility file by file.
QStringList NaiveAnswer(SharedFoldersManager& i_manager, const QString& i_user, const QString& i_search)
{
    // The reference uses the same parser as the code under test, so a parsing mistake would show
    // on both sides alike. The fixed counts in the data table are what would catch it.
    SearchParser l_parser;
    // Text that does not parse and text without a whole included word both end here, so "*night"
    // alone finds nothing although its part word would fit several names.
    if (!l_parser.SetSearchText(i_search) || l_parser.GetIncludedTokenSet().empty())
        return {};
    // Word characters are digits, a to z and U+0080 to U+00FF; capitals are missing because the
    // path is lower-cased first. Cyrillic letters lie above U+00FF and count as separators here,
    // so a Cyrillic word can come only from the second pass.
    static const QRegularExpression s_nonWord(QStringLiteral("[^0-9a-z\\x{80}-\\x{ff}]+"));
    static const QRegularExpression s_separators(QStringLiteral("[ /\\\\]+"));
    QStringList l_paths;
    for (const ItemPtr& l_file : d.GetType("shared_file")->GetItems())
    {
        const QString l_folder = l_file["shared_file_folder"].AsString();
        const QString l_name = l_file["shared_file_name"].AsString();
        const QString l_path = (l_folder + QLatin1Char('\\') + l_name).toLower();
        // For the name "up-town - night.mp3" the first pass gives up, town, night and mp3, and the
        // second gives up-town, a lone hyphen and night.mp3. Both sets go into one list, so a
        // search may mix words from either pass.
        QStringList l_words = l_path.split(s_nonWord, Qt::SkipEmptyParts);
        l_words << l_path.split(s_separators, Qt::SkipEmptyParts);
        bool l_match = i_manager.IsFileSharedWithUser(l_file, i_user);
        for (const QString& l_word : l_parser.GetIncludedTokenSet())
            l_match = l_match && l_words.contains(l_word);
        // Part words are looked for inside the bare name, not the path: "night *tow" finds
        // "Up-Town - Night.mp3", while "night *jazz" finds nothing because Jazz is just a folder.
        for (const QString& l_word : l_parser.GetIncludedPartTokenSet())
            l_match = l_match && l_name.toLower().contains(l_word);
        for (const QString& l_word : l_parser.GetExcludedTokenSet())
            l_match = l_match && !l_name.toLower().contains(l_word);
        if (l_match)
            l_paths
                << QString(l_folder + QLatin1Char('/') + l_name).replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
    // Too many matches give no answer at all, not the first 200. The test comes after the
    // visibility check, so files the user may not see do not use up the limit.
    if (l_paths.size() > 200)
        return {};
    // Comparing the UTF-8 bytes matters because QString's own order goes by UTF-16 units, which
    // can place characters outside the basic plane differently. Capitals come before small letters
    // in this order.
    std::sort(l_paths.begin(), l_paths.end(),
              [](const QString& i_a, const QString& i_b) { return i_a.toUtf8() < i_b.toUtf8(); });
    return l_paths;
}

} // namespace

// The tests share nothing but the schema. Each one that needs a share builds its own
// VisibleShareFixture, drives its manager directly and reads what was sent from the fixture's
// replies, a list of pairs of receiving user and packed message.
class TestShareAnswers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareSharingSchemaOnce(); }

    void shareListPerUser()
    {
        VisibleShareFixture l_share;
        VisibleShareFixture::MakeUsers();
        LogRecorder l_log;
        SharedFoldersManager& l_manager = l_share.Manager();

        QByteArray l_body;
        const QByteArray l_first = AnsweredShareList(l_manager, "x");
        QVERIFY(Unpack(l_first, 5, l_body));
        // "Up-Town" stands before "aardvark" because files are expected in byte order, where 'U'
        // (0x55) is less than 'a' (0x61). A sort that ignores case would swap the two records.
        const MessageBuilder l_music = MessageBuilder()
                                           .Str(l_share.Remote("pub/Music"))
                                           .U32(2)
                                           .Bytes(Record("Up-Town - Night.mp3", 5, "mp3"))
                                           .Bytes(Record("aardvark.MP3", 7, "mp3"));
        MessageBuilder l_expected;
        // Four folders are counted although two of them hold no files: pub and pub/Empty are still
        // listed, with a file count of 0. Each folder is a name, a count and that many records.
        l_expected.U32(4)
            .Str(l_share.Remote("pub"))
            .U32(0)
            .Str(l_share.Remote("pub/Empty"))
            .U32(0)
            .Bytes(l_music.Body())
            .Str(l_share.Remote("pub/Music/Jazz"))
            .U32(1)
            .Bytes(Record("blue night.txt", 3))
            .U32(0);
        // Comparing hex text instead of raw bytes lets a failed run show where the two messages
        // part.
        QCOMPARE(l_body.toHex(' '), l_expected.Body().toHex(' '));
        QCOMPARE(l_log.Count("Shared: Shared file list requested by user x"), 1);

        // Once "x" is in "friends", the group's folder (and the user list's) comes too.
        VisibleShareFixture::MakeUser("x", true, {"friends"}, false);
        QVERIFY(Unpack(AnsweredShareList(l_manager, "x"), 5, l_body));
        FrameReader l_reader(l_body);
        // The four folders under pub plus "friends" and "listed" make 6. Both new ones sort before
        // "pub", so they can be read from the front of the body without walking the rest.
        QCOMPARE(l_reader.ReadU32(), 6u);
        QCOMPARE(l_reader.ReadString(), l_share.Remote("friends"));
        QCOMPARE(l_reader.ReadU32(), 1u);
        // The expected record's own size tells the reader how many bytes to take, so that the next
        // read starts exactly at the following folder's name.
        QCOMPARE(l_reader.ReadBytes(Record("night owl.mp3", 4, "mp3").size()),
                 Record("night owl.mp3", 4, "mp3"));
        QCOMPARE(l_reader.ReadString(), l_share.Remote("listed"));

        // Unshared: the empty list, folder count and table count.
        d.GetType("user")->GetItem(Value("x")) += d.GetType("unshared")->GetGlobalNullItem();
        QVERIFY(Unpack(AnsweredShareList(l_manager, "x"), 5, l_body));
        // Two 32-bit zeros make the eight bytes. An unshared user still gets a well-formed message
        // with code 5, unlike a refused folder request, which gets no reply.
        QCOMPARE(l_body, QByteArray(8, '\0'));
    }

    // One packed list per set of visible folders, the same bytes for everyone in it, until the index
    // changes.
    void shareListsKeptPerVisibility()
    {
        VisibleShareFixture l_share;
        VisibleShareFixture::MakeUsers();
        SharedFoldersManager& l_manager = l_share.Manager();
        const QByteArray l_stranger = AnsweredShareList(l_manager, "stranger");
        QCOMPARE(AnsweredShareList(l_manager, "plain"), l_stranger);
        // Two users were answered but one list is kept: "stranger" and "plain" see the same
        // folders, so the second request adds no entry.
        QCOMPARE(l_manager.CachedShareListCount(), size_t(1));
        const QByteArray l_listed = AnsweredShareList(l_manager, "listed");
        QCOMPARE(AnsweredShareList(l_manager, "family"), l_listed);
        QVERIFY(AnsweredShareList(l_manager, "friend") != l_listed);
        QVERIFY(l_listed != l_stranger);
        // Five users fall into three sets: "stranger" and "plain", "listed" and "family", and
        // "friend" alone.
        QCOMPARE(l_manager.CachedShareListCount(), size_t(3));

        // The analysis of a file changes its record: the kept lists go.
        l_manager.OnMP3Scanned(l_share.Tree().Path("pub/Music/Up-Town - Night.mp3"), 1, "Joint stereo", 44100,
                               true, 192);
        QCOMPARE(l_manager.CachedShareListCount(), size_t(0));
        QByteArray l_body;
        QVERIFY(Unpack(AnsweredShareList(l_manager, "stranger"), 5, l_body));
        // The 192 handed to OnMP3Scanned comes back as the value of attribute 0. This shows that
        // the list was built anew from the changed record and not merely dropped and restored.
        QVERIFY(l_body.contains(Record("Up-Town - Night.mp3", 5, "mp3", {{0, 192}, {2, 1}})));

        // So does a rescan that finds a new file, and a shared folder removed by hand.
        QVERIFY(l_share.Tree().AddFile("pub/new.txt", "n"));
        l_manager.RescanShares();
        QVERIFY(Unpack(AnsweredShareList(l_manager, "stranger"), 5, l_body));
        QVERIFY(l_body.contains(Record("new.txt", 1)));
        // This puts back a list that includes the folder about to go, next to the one just built
        // for "stranger", which never showed it. The count of zero below therefore covers both
        // kinds.
        AnsweredShareList(l_manager, "friend");
        // No method of the manager is called here; removing the item from the store has to be
        // enough to drop the kept lists.
        d.GetType("shared_folder")->HasItem(Value(l_share.Tree().Path("friends"))).Remove();
        QCOMPARE(l_manager.CachedShareListCount(), size_t(0));
    }

    void folderContents_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("folder"); // relative to the tree; the request is its remote form
        QTest::addColumn<QString>("suffix"); // appended to the request as sent
        QTest::addColumn<bool>("answered");
        QTest::newRow("exact") << "stranger"
                               << "pub/Music"
                               << "" << true;
        QTest::newRow("letter case differs") << "stranger"
                                             << "pub/music"
                                             << "" << false;
        QTest::newRow("trailing backslash") << "stranger"
                                            << "pub/Music"
                                            << "\\" << false;
        // Two steps up from pub/Music lead to the root of the tree, so a request resolved as a
        // path would reach "hidden". The request has to be compared as text with the indexed
        // folders.
        QTest::newRow("climbing out") << "friend"
                                      << "pub/Music"
                                      << "\\..\\..\\hidden" << false;
        // The NUL is made from a QChar because a plain string literal would end at it. The + binds
        // tighter than <<, so NUL and "x" form one suffix.
        QTest::newRow("NUL after the name") << "stranger"
                                            << "pub/Music" << QString(QChar(0)) + "x" << false;
        QTest::newRow("group folder, outsider") << "stranger"
                                                << "friends"
                                                << "" << false;
        QTest::newRow("group folder, member") << "friend"
                                              << "friends"
                                              << "" << true;
        QTest::newRow("folder of nobody") << "friend"
                                          << "hidden"
                                          << "" << false;
        QTest::newRow("unshared member") << "cut"
                                         << "pub/Music"
                                         << "" << false;
        QTest::newRow("not indexed") << "stranger"
                                     << "pub/Nothing"
                                     << "" << false;
    }
    void folderContents()
    {
        QFETCH(QString, user);
        QFETCH(QString, folder);
        QFETCH(QString, suffix);
        QFETCH(bool, answered);
        VisibleShareFixture l_share;
        VisibleShareFixture::MakeUsers();
        // The suffix is added after the conversion to the remote form, so that backslashes, dots
        // and the NUL reach the manager unchanged.
        const QString l_request = QString::fromUtf8(l_share.Remote(folder)) + suffix;
        l_share.Manager().OnFilesInFoldersRequested(user, 31, l_request);
        if (!answered)
        {
            // A refused request is met with silence: no empty listing and no error goes out, so
            // the asker cannot tell a hidden folder from a missing one.
            QCOMPARE(l_share.replies.size(), 0);
            return;
        }
        QCOMPARE(l_share.replies.size(), 1);
        QCOMPARE(l_share.replies.first().first, user);
        QByteArray l_body;
        QVERIFY(Unpack(l_share.replies.first().second, 37, l_body));
        MessageBuilder l_expected;
        // The ticket 31 and the requested text come back first, then a folder count of 1 and the
        // same text again as that folder's name.
        l_expected.U32(31).Str(l_request).U32(1).Str(l_request);
        // The subfolder Jazz is left out even though it is visible, so the answer covers the
        // requested folder alone and does not descend.
        if (folder == "pub/Music")
            l_expected.U32(2).Bytes(Record("Up-Town - Night.mp3", 5)).Bytes(Record("aardvark.MP3", 7));
        else
            l_expected.U32(1).Bytes(Record("night owl.mp3", 4));
        l_expected.U32(0);
        QCOMPARE(l_body.toHex(' '), l_expected.Body().toHex(' '));
    }

    // A stranger's request for a folder's contents looks no type up by name per file: a folder ten times as
    // large costs the same lookups.
    void folderContentsLookNoTypeUpPerFile()
    {
        VisibleShareFixture l_share;
        for (int l_i = 0; l_i < 50; ++l_i)
        {
            QVERIFY(l_share.Tree().AddFile(QStringLiteral("pub/few/f %1.txt").arg(l_i), "x"));
            for (int l_more = 0; l_more < 10; ++l_more)
                QVERIFY(l_share.Tree().AddFile(QStringLiteral("pub/many/m %1 %2.txt").arg(l_i).arg(l_more), "x"));
        }
        l_share.Manager().RescanShares();
        const auto l_lookups = [&](const QString& i_folder)
        {
            // The counter runs on across calls, so the cost of one request is the difference
            // between the readings before and after it.
            const uint64_t l_before = Data::TypeLookups();
            l_share.Manager().OnFilesInFoldersRequested(QStringLiteral("stranger"), 9,
                                                        QString::fromUtf8(l_share.Remote(i_folder)));
            return Data::TypeLookups() - l_before;
        };
        const uint64_t l_few = l_lookups(QStringLiteral("pub/few"));
        const uint64_t l_many = l_lookups(QStringLiteral("pub/many"));
        // Both requests must have been answered, and the second with more data; otherwise two
        // refusals would compare equal and the test would prove nothing.
        QCOMPARE(l_share.replies.size(), 2);
        QVERIFY(l_share.replies.at(1).second.size() > l_share.replies.at(0).second.size());
        // The bound leaves room for 4 extra lookups. A single lookup per file would add 450 for
        // the larger folder and fail clearly.
        QVERIFY2(l_many <= l_few + 4, qPrintable(QStringLiteral("%1 for 50 files, %2 for 500").arg(l_few).arg(l_many)));
    }

    // A search for "night" from "srch": the own name, the ticket, the visible files in path byte order, then
    // the free slot, the speed and the queue length.
    void searchReply()
    {
        VisibleShareFixture l_share;
        VisibleShareFixture::MakeUsers();
        SetSetting("username", Value("me"));
        SetSetting("upload_speed", Value("1234"));
        l_share.queuedUploads = 3;
        LogRecorder l_log;
        l_share.Manager().OnDNetSearchRequest("srch", 77, "night");
        QCOMPARE(l_share.replies.size(), 1);
        QCOMPARE(l_share.replies.first().first, QStringLiteral("srch"));
        QByteArray l_body;
        QVERIFY(Unpack(l_share.replies.first().second, 9, l_body));
        // Jazz comes first because its path goes on with 'J' where the other goes on with 'U'.
        // Unlike in the share list, the record's name here is the full remote path.
        const MessageBuilder l_expected =
            MessageBuilder()
                .Str("me")
                .U32(77)
                .U32(2)
                .Bytes(Record(l_share.Remote("pub/Music/Jazz/blue night.txt"), 3))
                .Bytes(Record(l_share.Remote("pub/Music/Up-Town - Night.mp3"), 5, "mp3"))
                .U8(1)
                .U32(1234)
                .U32(3)
                .U32(0);
        QCOMPARE(l_body.toHex(' '), l_expected.Body().toHex(' '));
        QCOMPARE(l_log.Count("Search: Sending search results to user srch for search string night"), 1);

        // No slot, no speed known: 0 and 0.
        l_share.freeSlot = false;
        SetSetting("upload_speed", Value(""));
        l_share.Manager().OnDNetSearchRequest("friend", 78, "owl");
        QCOMPARE(l_share.replies.size(), 2);
        QVERIFY(Unpack(l_share.replies.last().second, 9, l_body));
        // Only the tail is compared, since the file part was checked above. The queue length is
        // still 3, as just the slot and the speed were changed.
        QVERIFY(l_body.endsWith(MessageBuilder().U8(0).U32(0).U32(3).U32(0).Body()));

        // Searches that get nothing: the own name, an unshared searcher, a hidden folder's file, a part word
        // alone, a word nobody has.
        l_share.Manager().OnDNetSearchRequest("me", 79, "night");
        l_share.Manager().OnDNetSearchRequest("cut", 80, "night");
        l_share.Manager().OnDNetSearchRequest("friend", 81, "secret");
        l_share.Manager().OnDNetSearchRequest("friend", 82, "*night");
        l_share.Manager().OnDNetSearchRequest("friend", 83, "nosuchword");
        // The count is still that of the two earlier answers. "friend" did get one for "owl", so
        // the last three silences come from the search text and not from the user.
        QCOMPARE(l_share.replies.size(), 2);
    }

    void twoHundredFilesAtMost()
    {
        VisibleShareFixture l_share;
        // The names run from 000 to 198, padded to three digits. The padding and the range matter
        // for the exclusion at the end, which relies on "200" occurring in a single name.
        for (int l_i = 0; l_i < 199; ++l_i)
            QVERIFY(l_share.Tree().AddFile(
                QStringLiteral("pub/many/lots %1.txt").arg(l_i, 3, 10, QLatin1Char('0'))));
        // Invisible matches do not count.
        for (int l_i = 0; l_i < 5; ++l_i)
            QVERIFY(l_share.Tree().AddFile(QStringLiteral("hidden/lots %1.txt").arg(l_i)));
        // The files were added after the fixture was set up, so they must be scanned in before a
        // search can find them. With the five hidden ones counted, 204 matches would already be
        // over the limit.
        l_share.Manager().RescanShares();
        std::vector<FileInfo> l_files;
        QVERIFY(l_share.Manager().FindSearchAnswer("x", "lots", l_files));
        QCOMPARE(l_files.size(), size_t(199));
        QVERIFY(l_share.Tree().AddFile("pub/many/lots 199.txt"));
        l_share.Manager().RescanShares();
        QVERIFY(l_share.Manager().FindSearchAnswer("x", "lots", l_files));
        // The vector still held 199 entries when it was passed in again. A size of 200 and not 399
        // shows that the results replace the old content.
        QCOMPARE(l_files.size(), size_t(200));
        l_share.Manager().ProcessSearch("x", 5, "lots");
        QCOMPARE(l_share.replies.size(), 1);
        QVERIFY(l_share.Tree().AddFile("pub/many/lots 200.txt"));
        l_share.Manager().RescanShares();
        // Files 000 to 200 make 201 matches, one too many, so the search fails as a whole and
        // ProcessSearch below adds no reply.
        QVERIFY(!l_share.Manager().FindSearchAnswer("x", "lots", l_files));
        l_share.Manager().ProcessSearch("x", 6, "lots");
        QCOMPARE(l_share.replies.size(), 1);
        // An excluded word that thins the matches to 200 brings the answer back.
        QVERIFY(l_share.Manager().FindSearchAnswer("x", "lots -200", l_files));
        QCOMPARE(l_files.size(), size_t(200));
    }

    void searchWordsAgainstNaiveReference_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("count");
        const QString l_friend = QStringLiteral("friend");
        // The two files that the test adds are included in these counts. Of the 6 matches "friend"
        // sees, "stranger" gets 4, the ones under pub.
        QTest::newRow("one word") << l_friend << "night" << 6;
        QTest::newRow("any case") << l_friend << "NiGhT" << 6;
        QTest::newRow("excluded by name") << l_friend << "night -owl" << 5;
        QTest::newRow("excluded word only in the folder") << l_friend << "night -music" << 6;
        QTest::newRow("part word in the name") << l_friend << "night *tow" << 1;
        QTest::newRow("part word only in the folder") << l_friend << "night *jazz" << 0;
        QTest::newRow("two words") << l_friend << "music night" << 3;
        QTest::newRow("second-pass word") << l_friend << "up-town" << 1;
        QTest::newRow("dotted second-pass word") << l_friend << "night.mp3" << 1;
        // Both passes split at spaces, so no indexed word contains one and the quoted phrase
        // cannot match, although its pieces all occur in one name.
        QTest::newRow("phrase with a space") << l_friend << "\"up-town - night.mp3\"" << 0;
        QTest::newRow("phrase of one word") << l_friend << "\"owl\"" << 1;
        QTest::newRow("accented word, upper case") << l_friend << QString::fromUtf8("CAF\xc3\x89") << 1;
        QTest::newRow("Cyrillic word whole")
            << l_friend << QString::fromUtf8("\xd0\xbf\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f") << 1;
        // The first five letters of a six-letter word: included words must equal an indexed word,
        // and the beginning of one is not enough.
        QTest::newRow("Cyrillic word part")
            << l_friend << QString::fromUtf8("\xd0\xbf\xd0\xb5\xd1\x81\xd0\xbd") << 0;
        QTest::newRow("folder word of the root") << l_friend << "pub" << 5;
        QTest::newRow("outsider") << "stranger"
                                  << "night" << 4;
        QTest::newRow("invalid text") << l_friend << "night -" << 0;
        QTest::newRow("only part words") << l_friend << "*night" << 0;
        QTest::newRow("hidden folder") << l_friend << "secret" << 0;
    }
    void searchWordsAgainstNaiveReference()
    {
        QFETCH(QString, user);
        QFETCH(QString, search);
        QFETCH(int, count);
        VisibleShareFixture l_share;
        VisibleShareFixture::MakeUsers();
        QVERIFY(l_share.Tree().AddFile(QString::fromUtf8("pub/Music/caf\xc3\xa9 night.txt"), "c"));
        QVERIFY(l_share.Tree().AddFile(
            QString::fromUtf8("pub/\xd0\xbf\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f night.txt"), "p"));
        l_share.Manager().RescanShares();
        std::vector<FileInfo> l_files;
        // The return value is left alone because several rows expect no answer; for those the
        // fresh vector simply has to stay empty.
        l_share.Manager().FindSearchAnswer(user, search, l_files);
        QStringList l_found;
        for (const FileInfo& l_file : l_files)
            l_found << QString::fromStdString(l_file.m_name);
        // The lists are compared in order, so this checks the sorting as well as the choice of
        // files.
        QCOMPARE(l_found, NaiveAnswer(l_share.Manager(), user, search));
        QCOMPARE(l_found.size(), count);
    }
};

QUORVANE_TEST_MAIN(TestShareAnswers)
#include "tst_share_answers.moc"
