// Answers to repeated searches on the wire: scripted peers answer every repetition of a wish-list search,
// and the wish list's one tab shows each user's file once, while a later typed search of the same text lists
// it again in its own tab.
#include "MessagingPeer.h"
#include "MessageBuilder.h"
#include "PeerWire.h"
#include "ScriptedPeer.h"
#include "SearchFixture.h"
#include "TestMain.h"

#include <memory>

namespace
{
QByteArray AnswerBody(const QString& i_user, quint32 i_token, const QStringList& i_files)
{
    MessageBuilder l_body;
    l_body.Str(i_user).U32(i_token).U32(static_cast<quint32>(i_files.size()));
    for (const QString& l_file : i_files)
        l_body.Bytes(PeerWire::FileRecord({l_file.toUtf8(), 10, "mp3", {}}));
    l_body.U8(1).U32(100).U32(0).U32(0);
    return l_body.Body();
}

std::unique_ptr<ScriptedPeer> Connect(const QString& i_user)
{
    return ConnectMessagingPeer(peerMessenger->ListeningPort(), i_user);
}

} // namespace

class WishListAnswersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Env(); }
    void init() { Env().Reset(); }

    void repetitionsShowEachUsersFileOnce()
    {
        SearchEnvironment& l_env = Env();
        const ItemPtr l_entry = d.GetType("wish_list_item")->GetItem(Value("song"));
        l_entry += d.GetType("wish_list_item_enabled")->GetGlobalNullItem();
        l_env.page->OnWishListItemAdded(l_entry);
        auto lp_bob = Connect(QStringLiteral("bob"));
        auto lp_amy = Connect(QStringLiteral("amy"));
        QVERIFY(lp_bob && lp_amy);

        // Three repetitions of the wish-list search, each with its ticket; bob answers all three alike, amy
        // repeats her first file and brings a new one the second time.
        QList<quint32> l_tokens;
        for (int l_round = 0; l_round < 3; ++l_round)
            l_tokens << gp_server->FileSearch(QStringLiteral("song"), true);
        SearchResultsForm* lp_tab = nullptr;
        const auto l_rows = [&] { return lp_tab ? lp_tab->FileRowCount() : -1; };
        QVERIFY(lp_bob->SendFrame(PeerWire::CompressedMessage(
            9, AnswerBody("bob", l_tokens[0], {"Music\\song.mp3", "Music\\song b.mp3"}))));
        QVERIFY(
            ScriptedPeer::SpinUntil([&] { return (lp_tab = l_env.Tab(0, true)) && l_rows() == 2; }, 5000));
        QVERIFY(lp_amy->SendFrame(
            PeerWire::CompressedMessage(9, AnswerBody("amy", l_tokens[0], {"Music\\song.mp3"}))));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return l_rows() == 3; }, 5000));
        QVERIFY(lp_bob->SendFrame(PeerWire::CompressedMessage(
            9, AnswerBody("bob", l_tokens[1], {"Music\\song.mp3", "Music\\song b.mp3"}))));
        QVERIFY(lp_bob->SendFrame(PeerWire::CompressedMessage(
            9,
            AnswerBody("bob", l_tokens[2], {"Music\\song.mp3", "Music\\song c.mp3", "Music\\song b.mp3"}))));
        QVERIFY(lp_amy->SendFrame(PeerWire::CompressedMessage(
            9, AnswerBody("amy", l_tokens[1], {"Music\\song.mp3", "Music\\song new.mp3"}))));
        // The last frame of each peer brings a new file: once both are shown, every answer before them is in.
        const auto l_shown = [](const char* ip_name) {
            return d.GetType("search_result_file_name")->HasItem(Value(ip_name)).IsConnected("search_result");
        };
        QVERIFY(
            ScriptedPeer::SpinUntil([&] { return l_shown("song new.mp3") && l_shown("song c.mp3"); }, 5000));
        QCOMPARE(l_rows(), 5);
        QCOMPARE(l_env.page->Form()->wishListTabControl->count(), 1);
        QVERIFY(WaitForSort(lp_tab));
        QStringList l_lines = TreeLines(lp_tab->searchResults());
        l_lines.sort();
        QCOMPARE(l_lines, (QStringList{"    song b.mp3|10", "    song c.mp3|10", "    song new.mp3|10",
                                       "    song.mp3|10", "    song.mp3|10", "  Music", "  Music",
                                       "amy|Y|0.1", "bob|Y|0.1"}));

        // A later typed search of the same text has a tab of its own, and bob's files are listed there.
        const uint l_typed = l_env.Search(QStringLiteral("song"));
        SearchResultsForm* lp_typedTab = l_env.Tab(0);
        QVERIFY(lp_typedTab);
        QVERIFY(lp_bob->SendFrame(PeerWire::CompressedMessage(
            9, AnswerBody("bob", l_typed, {"Music\\song.mp3", "Music\\song b.mp3"}))));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return lp_typedTab->FileRowCount() == 2; }, 5000));
        QCOMPARE(l_rows(), 5);
    }
};

QUORVANE_TEST_MAIN(WishListAnswersTest)
#include "tst_wish_list_answers.moc"
