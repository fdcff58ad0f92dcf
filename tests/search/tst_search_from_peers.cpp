// Answers on the wire: scripted peers connect to the messenger and answer a typed search, and the tab shows
// what they sent, once per user, with their free slot, speed and files.
#include "MessagingPeer.h"
#include "MessageBuilder.h"
#include "PeerWire.h"
#include "ScriptedPeer.h"
#include "SearchFixture.h"
#include "TestMain.h"

#include <memory>

namespace
{
// An answer body as another client packs it: user, token, file records, free slot, speed, queue length.
QByteArray AnswerBody(const QString& i_user, quint32 i_token, const QList<PeerWire::Record>& i_files,
                      bool i_free, quint32 i_speed, quint32 i_queue)
{
    MessageBuilder l_body;
    l_body.Str(i_user).U32(i_token).U32(static_cast<quint32>(i_files.size()));
    for (const PeerWire::Record& l_file : i_files)
        l_body.Bytes(PeerWire::FileRecord(l_file));
    l_body.U8(i_free ? 1 : 0).U32(i_speed).U32(i_queue).U32(0);
    return l_body.Body();
}

std::unique_ptr<ScriptedPeer> Connect(const QString& i_user)
{
    return ConnectMessagingPeer(peerMessenger->ListeningPort(), i_user);
}
} // namespace

class SearchFromPeersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Env(); }

    void answersOfScriptedPeersFillTheTab()
    {
        SearchEnvironment& l_env = Env();
        const uint l_token = l_env.Search(QStringLiteral("album"));
        SearchResultsForm* lp_tab = l_env.Tab(0);
        auto lp_bob = Connect(QStringLiteral("bob"));
        auto lp_amy = Connect(QStringLiteral("amy"));
        QVERIFY(lp_bob && lp_amy);

        QVERIFY(lp_bob->SendFrame(PeerWire::CompressedMessage(
            9,
            AnswerBody(
                "bob", l_token,
                {{"Music\\Artist\\Album\\album one.mp3", 3221225472LL, "mp3", {{0, 320}, {2, 0}, {1, 205}}},
                 {"Music\\Artist\\Album\\album two.mp3", 0, "mp3", {}}},
                false, 1536, 12))));
        QVERIFY(lp_amy->SendFrame(PeerWire::CompressedMessage(
            9, AnswerBody("amy", l_token, {{"album.flac", 10, "flac", {}}}, true, 100, 7))));
        QVERIFY(
            ScriptedPeer::SpinUntil([&] { return lp_tab->searchResults()->topLevelItemCount() == 2; }, 5000));
        QVERIFY(WaitForSort(lp_tab));
        QCOMPARE(TreeLines(lp_tab->searchResults()),
                 (QStringList{"amy|Y|0.1", "  album.flac", "    album.flac|10", "bob|12|1.5",
                              "  Album/Artist/Music", "    album one.mp3|3,221,225,472|320 CBR, 3m25s",
                              "    album two.mp3"}));
    }
};

QUORVANE_TEST_MAIN(SearchFromPeersTest)
#include "tst_search_from_peers.moc"
