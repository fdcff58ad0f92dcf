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

void Act(QWidget* ip_widget, const char* ip_action)
{
    emit actionBar->ActionTriggered(ip_widget, QString::fromLatin1(ip_action));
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

    // "Remove from Wish List" leaves the entry's tab open; the same text added again gets a tab of its own,
    // which lists what the old tab shows, the files the old tab already lists included. Each tab lists a
    // user's file once, and answers to searches sent before the removal keep going to the old tab.
    void aReaddedEntryListsWhatItsOldTabShows()
    {
        SearchEnvironment& l_env = Env();
        TabWidget* lp_wishTabs = l_env.page->Form()->wishListTabControl;
        const ItemPtr l_entry = d.GetType("wish_list_item")->GetItem(Value("song"));
        l_entry += d.GetType("wish_list_item_enabled")->GetGlobalNullItem();
        l_env.page->OnWishListItemAdded(l_entry);
        auto lp_bob = Connect(QStringLiteral("bob"));
        QVERIFY(lp_bob);

        const quint32 l_before = gp_server->FileSearch(QStringLiteral("song"), true);
        QVERIFY(lp_bob->SendFrame(PeerWire::CompressedMessage(
            9, AnswerBody("bob", l_before, {"Music\\song.mp3", "Music\\song b.mp3"}))));
        SearchResultsForm* lp_old = nullptr;
        QVERIFY(ScriptedPeer::SpinUntil(
            [&] { return (lp_old = l_env.Tab(0, true)) && lp_old->FileRowCount() == 2; }, 5000));
        QVERIFY(WaitForSort(lp_old));
        const QStringList l_oldLines = TreeLines(lp_old->searchResults());

        l_env.outer->setCurrentWidget(l_env.page);
        l_env.page->Form()->tabWidget->setCurrentIndex(1);
        QCOMPARE(l_env.page->GetCurrentSearchResultsForm(), lp_old);
        Act(lp_old, "add_remove_wishlist");
        QVERIFY(d.GetType("wish_list_item")->HasItem(Value("song")).IsNull());
        // Added again from a typed search of the same text.
        l_env.Search(QStringLiteral("song"));
        SearchResultsForm* lp_typed = l_env.Tab(0);
        QVERIFY(lp_typed);
        QCOMPARE(l_env.page->GetCurrentSearchResultsForm(), lp_typed);
        Act(lp_typed, "add_remove_wishlist");
        QVERIFY(d.GetType("wish_list_item")->HasItem(Value("song")).IsConnected("wish_list_item_enabled"));

        // One of the old tab's files: the new tab opens with it, under bob and his folder as the old one.
        const quint32 l_after = gp_server->FileSearch(QStringLiteral("song"), true);
        QVERIFY(lp_bob->SendFrame(
            PeerWire::CompressedMessage(9, AnswerBody("bob", l_after, {"Music\\song.mp3"}))));
        SearchResultsForm* lp_new = nullptr;
        QVERIFY(ScriptedPeer::SpinUntil(
            [&] {
                return lp_wishTabs->count() == 2 && (lp_new = l_env.Tab(1, true)) &&
                       lp_new->FileRowCount() > 0;
            },
            5000));
        QCOMPARE(lp_new->FileRowCount(), 1);

        // Now each tab has a row for bob and for his folder, and each lists a file of that folder the other
        // does not: a repetition in the new tab brings the file only the old tab lists, and a late answer to
        // the search sent before the removal brings the one only the new tab lists. Each tab takes every file
        // it does not list yet, whatever the other lists, and nothing twice.
        const quint32 l_repeat = gp_server->FileSearch(QStringLiteral("song"), true);
        QVERIFY(lp_bob->SendFrame(PeerWire::CompressedMessage(
            9, AnswerBody("bob", l_repeat, {"Music\\song.mp3", "Music\\song b.mp3", "Music\\song c.mp3"}))));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return lp_new->FileRowCount() >= 3; }, 5000));
        QVERIFY(WaitForSort(lp_new));
        for (const QString& l_line : l_oldLines)
            QVERIFY2(TreeLines(lp_new->searchResults()).contains(l_line), qPrintable(l_line));
        QVERIFY(lp_bob->SendFrame(PeerWire::CompressedMessage(
            9, AnswerBody("bob", l_before, {"Music\\song b.mp3", "Music\\song c.mp3", "Music\\song d.mp3"}))));
        QVERIFY(ScriptedPeer::SpinUntil([&] { return lp_old->FileRowCount() >= 4; }, 5000));
        QCOMPARE(lp_new->FileRowCount(), 3);
        QCOMPARE(lp_old->FileRowCount(), 4);
        QCOMPARE(lp_wishTabs->count(), 2);
        QVERIFY(WaitForSort(lp_new));
        QVERIFY(WaitForSort(lp_old));
        QCOMPARE(TreeLines(lp_new->searchResults()), (QStringList{"bob|Y|0.1", "  Music", "    song b.mp3|10",
                                                                  "    song c.mp3|10", "    song.mp3|10"}));
        QCOMPARE(TreeLines(lp_old->searchResults()),
                 (QStringList{"bob|Y|0.1", "  Music", "    song b.mp3|10", "    song c.mp3|10",
                              "    song d.mp3|10", "    song.mp3|10"}));
        QCOMPARE(lp_typed->FileRowCount(), 0);

        // Closing both tabs leaves no mark of what they listed.
        while (lp_wishTabs->count() > 0)
            emit lp_wishTabs->tabCloseRequested(0);
        QCOMPARE(d.GetType("search_result_delivery")->ItemCount(), size_t(0));
    }
};

QUORVANE_TEST_MAIN(WishListAnswersTest)
#include "tst_wish_list_answers.moc"
