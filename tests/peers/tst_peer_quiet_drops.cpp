/*
 * Runs four table-driven cases in which the messenger must discard something silently: two failure
 * reports, an expiring unsent message and an unwanted search answer. Each row gets a new clock,
 * fixture and login, then one switch branch sets up its state, empties the captured log and
 * triggers the drop. The filter after the switch is shared by the four cases, so a branch must
 * clear the log after its noisy setup and before the event under test.
 */
#include "PeerHandlingFixture.h"
#include "ServerMessages.h"
#include "TestMain.h"
#include "peers/PeerMessenger.h"
#include "store/Clock.h"
#include "store/Data.h"
#include "store/TimerManager.h"

namespace
{

enum class QuietCase
{
    ReportForTokenNeverSent,
    ReportForExpiredToken,
    UnsentMessageExpires,
    AnswerForClosedSearch
};

} // namespace

// Needed for the enum to travel through QTest's data table as a QVariant; it must stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(QuietCase)

// What a stranger or the passing of time drops without a word: none of it may reach the messenger's log, or a
// hostile peer could fill the log view at will.
class PeerQuietDropsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { PeerHandlingFixture::DeclareOnce(); }

    void droppedWithoutALogLine_data()
    {
        QTest::addColumn<QuietCase>("quietCase");
        QTest::newRow("failure report for a token never sent") << QuietCase::ReportForTokenNeverSent;
        QTest::newRow("failure report for an expired token") << QuietCase::ReportForExpiredToken;
        QTest::newRow("unsent message expiring") << QuietCase::UnsentMessageExpires;
        QTest::newRow("search answer for a closed search") << QuietCase::AnswerForClosedSearch;
    }

    void droppedWithoutALogLine()
    {
        QFETCH(QuietCase, quietCase);
        TestClock l_clock;
        PeerHandlingFixture l_fixture;
        QVERIFY(l_fixture.Server().Login("me"));
        // Declared outside the switch so that the connection outlives its branch and can be
        // checked at the end; it stays null in the other three cases.
        std::unique_ptr<ScriptedPeer> lp_amy;
        switch (quietCase)
        {
        case QuietCase::ReportForTokenNeverSent:
            l_fixture.log.lines.clear();
            QVERIFY(l_fixture.Server().Deliver(ServerMessages::CantConnect(4242)));
            break;
        case QuietCase::ReportForExpiredToken:
        {
            l_fixture.Messenger().ConnectToUser(QStringLiteral("zed"), "P");
            const ItemPtr l_token = d.GetType("indirect_connect_to_peer_request")->GetItems();
            QVERIFY(l_token.IsNotNull());
            // Read the number now, as the item is gone once the timer has fired.
            const uint l_value = l_token.AsUInt();
            l_clock.AdvanceSeconds(60);
            timerManager->Fire30Seconds();
            QVERIFY(d.GetType("indirect_connect_to_peer_request")->GetItems().empty());
            l_fixture.log.lines.clear();
            QVERIFY(l_fixture.Server().Deliver(ServerMessages::CantConnect(l_value)));
            break;
        }
        case QuietCase::UnsentMessageExpires:
        {
            MemStream l_message;
            const quint32 l_code = 40;
            l_message.WriteBuffer(&l_code, 4);
            l_fixture.Messenger().SendMessage(QStringLiteral("zed"), l_message);
            // The attempt fails first, with its own lines.
            l_clock.AdvanceSeconds(60);
            timerManager->Fire30Seconds();
            // At 60 seconds the message must still be waiting, or its expiry would go unseen; the
            // further 240 bring its age to 300.
            QCOMPARE(d.GetType("unsent_message")->GetItems().size(), size_t(1));
            l_fixture.log.lines.clear();
            l_clock.AdvanceSeconds(240);
            timerManager->Fire30Seconds();
            QVERIFY(d.GetType("unsent_message")->GetItems().empty());
            break;
        }
        case QuietCase::AnswerForClosedSearch:
        {
            lp_amy = l_fixture.Connect("amy");
            QVERIFY(lp_amy);
            l_fixture.log.lines.clear();
            const QByteArray l_record = PeerWire::FileRecord({"Music\\song.mp3", 5, "mp3", {}});
            // Nothing in this case opens a search, so 999 matches none.
            QVERIFY(lp_amy->SendFrame(PeerWire::CompressedMessage(
                9, MessageBuilder().Str("amy").U32(999).U32(1).Bytes(l_record).U8(1).U32(0).U32(0).Body())));
            QVERIFY(l_fixture.Settle(*lp_amy, "amy"));
            QVERIFY(d.GetType("search_results")->GetItems().empty());
            break;
        }
        }
        // Every received message is logged as received; nothing beyond that.
        QStringList l_lines;
        // "Peer Messenger: Received ..." passes, any other "Peer Messenger: " line fails the case,
        // and lines with other prefixes are ignored.
        for (const QString& l_line : l_fixture.log.lines)
            if (l_line.startsWith(QStringLiteral("Peer Messenger: ")) &&
                !l_line.startsWith(QStringLiteral("Peer Messenger: Received ")))
                l_lines << l_line;
        QVERIFY2(l_lines.isEmpty(), qPrintable(l_lines.join('\n')));
        // Dropping the answer must not cost the peer its connection.
        if (lp_amy)
            QVERIFY(lp_amy->IsConnected());
    }
};

QUORVANE_TEST_MAIN(PeerQuietDropsTest)
#include "tst_peer_quiet_drops.moc"
