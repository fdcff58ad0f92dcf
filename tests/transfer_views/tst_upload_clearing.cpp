// Uploads driven from the Transfers page over real shares and scripted downloaders on 127.0.0.1: more slots
// start queued uploads, and the half-minute clearing removes idle uploads (a stalled running one included)
// and gives the freed slot to the next in line.
#include "TestMain.h"
#include "TransfersFixture.h"

#include <QCheckBox>
#include <QSpinBox>

namespace
{
// Looks through everything the peer has got so far, reading the first four bytes of each message
// as its code. It does not wait, so a false answer only means that nothing with that code has
// arrived yet.
bool Received(const ScriptedPeer& i_peer, quint32 i_code)
{
    for (const QByteArray& l_message : i_peer.Messages())
        if (FrameReader(l_message).ReadU32() == i_code)
            return true;
    return false;
}

// Polls for up to 5000 ms and returns false on timeout, so callers wrap it in QVERIFY.
bool WaitForCode(const ScriptedPeer& i_peer, quint32 i_code)
{
    return ScriptedServer::SpinUntil([&] { return Received(i_peer, i_code); }, 5000);
}

QString Status(const ItemPtr& i_entry)
{
    return TransferQueueManager::StatusOf(i_entry);
}

// An upload in the store as the queue leaves it, aged by its status time and, when given, its last receipt.
ItemPtr AgedUpload(TransfersFixture& io_fixture, const std::string& i_path, const QString& i_status,
                   const QString& i_statusTime, const QDateTime& i_receipt = QDateTime())
{
    const ItemPtr l_entry = io_fixture.Upload("amy", i_path, 10, i_status);
    // A null time adds no status time item at all, which differs from a text that cannot be read
    // as a time.
    if (!i_statusTime.isNull())
        l_entry += d.GetType("last_status_change_time")->GetItem(Value(i_statusTime));
    if (i_receipt.isValid())
        l_entry += d.GetType("last_receipt_time")->GetItem(Value(new QDateTime(i_receipt)));
    return l_entry;
}

// The names come from the store, not from the rows, and are sorted so that comparisons do not
// depend on the order of the items.
QStringList Left()
{
    QStringList l_paths;
    for (const ItemPtr& l_entry : d.GetType("upload_entry")->GetItems())
        l_paths << l_entry["shared_file"]["shared_file_name"].AsString();
    l_paths.sort();
    return l_paths;
}
} // namespace

class UploadClearingTest : public QObject
{
    Q_OBJECT

private slots:
    // The schema has to exist before the first init(), which writes settings before any fixture is
    // built.
    void initTestCase() { DeclareTransferSchemaOnce(); }
    void init()
    {
        // Settings outlive a test function: the spin box case leaves 3 slots behind, and the
        // stalled case leaves clearing on. Each case relies on starting with one slot and clearing
        // off.
        SetSetting("upload_slots", Value("1"));
        GetSettingKey("clear_complete_aborted_uploads").Disconnect("global_value");
    }

    void idleUploadsGo();
    void slotsSpinStartsQueuedUploads();
    void stalledUploadGivesItsSlotAway();
};

void UploadClearingTest::idleUploadsGo()
{
    TransfersFixture l_fixture;
    l_fixture.Loaded();
    l_fixture.Form().DataLoaded();
    TestClock& l_clock = l_fixture.Base().Clock();
    const QString l_start = TimeText(l_clock.Current());
    const QString l_later = TimeText(l_clock.Current().addSecs(200));
    AgedUpload(l_fixture, "/s/aborted", "aborted", l_start);
    // A day old from the start, so only its status keeps it through every sweep below.
    AgedUpload(l_fixture, "/s/queued", "queued", TimeText(l_clock.Current().addSecs(-86400)));
    AgedUpload(l_fixture, "/s/complete later", "complete", l_later);
    // Data sent after the status change counts; an unreadable status time gives way to the receipt time.
    AgedUpload(l_fixture, "/s/sending", "uploading", l_start, l_clock.Current().addSecs(100));
    AgedUpload(l_fixture, "/s/garbled", "denied", QStringLiteral("not a time"), l_clock.Current());
    // Neither time can be read: never idle.
    AgedUpload(l_fixture, "/s/timeless", "local error", QStringLiteral("not a time"));
    AgedUpload(l_fixture, "/s/no times", "aborted", QString());
    const QStringList l_all = Left();

    // Off, nothing goes however old.
    l_clock.AdvanceSeconds(100000);
    timerManager->Fire30Seconds();
    QCOMPARE(Left(), l_all);
    // Back to the start time, so that the steps below count from l_start.
    l_clock.AdvanceSeconds(-100000);

    // From here an upload goes once it has been idle for 300 seconds. Counted from l_start, 299
    // clears nothing and 300 takes "aborted" and "garbled". "sending", with its receipt at 100,
    // goes at 400, and "complete later", changed at 200, goes at 500.
    l_fixture.Form().findChild<QCheckBox*>(QStringLiteral("clearUploadsCheckBox"))->setChecked(true);
    l_clock.AdvanceSeconds(299);
    timerManager->Fire30Seconds();
    QCOMPARE(Left(), l_all);
    l_clock.AdvanceSeconds(1);
    timerManager->Fire30Seconds();
    QCOMPARE(Left(),
             QStringList({"/s/complete later", "/s/no times", "/s/queued", "/s/sending", "/s/timeless"}));
    l_clock.AdvanceSeconds(100);
    timerManager->Fire30Seconds();
    QCOMPARE(Left(), QStringList({"/s/complete later", "/s/no times", "/s/queued", "/s/timeless"}));
    l_clock.AdvanceSeconds(100);
    timerManager->Fire30Seconds();
    QCOMPARE(Left(), QStringList({"/s/no times", "/s/queued", "/s/timeless"}));
    // The store has already changed; the rows follow when the turn ends. They are listed in the
    // order the uploads were added, unlike the sorted names from Left().
    l_fixture.EndTurn();
    QCOMPARE(TransfersFixture::Shape(l_fixture.Uploads()),
             QStringList({"0:amy||", "1:|s|", "2:||queued", "2:||timeless", "2:||no times"}));
}

void UploadClearingTest::slotsSpinStartsQueuedUploads()
{
    UploadPageFixture l_page;
    UploadFixture& f = l_page.Base();
    for (const char* lp_name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        QVERIFY(f.Tree().AddFile(QStringLiteral("pub/") + lp_name, "data"));
    f.ShareFolders();
    QVERIFY(f.Login());
    l_page.Form().DataLoaded();
    ScriptedPeer l_a, l_b, l_c, l_d;
    const QList<QPair<QString, ScriptedPeer*>> l_users = {{"A", &l_a}, {"B", &l_b}, {"C", &l_c}, {"D", &l_d}};
    // D must be connected last: the fixture's Sync() talks to the uploader connected most
    // recently, and the check on D below depends on that.
    for (const auto& [l_user, lp_peer] : l_users)
        QVERIFY(f.ConnectUploader(l_user, *lp_peer));
    // The order of these requests is the order of the queue: A takes the only slot while B, C and
    // D wait.
    for (const auto& [l_user, lp_peer] : l_users)
        f.Queue().OnQueueUploadRequested(l_user, f.Remote("pub/" + l_user.toLower() + ".txt"));
    QVERIFY(WaitForCode(l_a, PM_TRANSFER_REQUEST));
    QCOMPARE(f.Queue().ActiveUploadCount(), 1);

    // Three slots less the one A holds leaves two, so B and C start and D stays queued.
    l_page.Form().findChild<QSpinBox*>(QStringLiteral("uploadSlotsSpinBox"))->setValue(3);
    QCOMPARE(GetSetting("upload_slots"), QStringLiteral("3"));
    QVERIFY(WaitForCode(l_b, PM_TRANSFER_REQUEST));
    QVERIFY(WaitForCode(l_c, PM_TRANSFER_REQUEST));
    QCOMPARE(Status(f.Entry("B", "pub/b.txt")), QStringLiteral("requesting"));
    QCOMPARE(Status(f.Entry("C", "pub/c.txt")), QStringLiteral("requesting"));
    QCOMPARE(Status(f.Entry("D", "pub/d.txt")), QStringLiteral("queued"));
    // A round trip on D's own connection: a transfer request sent to D earlier would have arrived
    // before the marker. Without it, the next check could pass merely because the message was
    // still on its way.
    QVERIFY(f.Sync());
    QVERIFY(!Received(l_d, PM_TRANSFER_REQUEST));
    // The rows show it.
    l_page.EndTurn();
    QCOMPARE(TransfersFixture::Row(f.Entry("C", "pub/c.txt"), "upload_list_node")->text(3),
             QStringLiteral("requesting"));
}

void UploadClearingTest::stalledUploadGivesItsSlotAway()
{
    UploadPageFixture l_page;
    UploadFixture& f = l_page.Base();
    for (const char* lp_name : {"song.mp3", "next.mp3"})
        QVERIFY(f.Tree().AddFile(QStringLiteral("pub/") + lp_name, "data"));
    f.ShareFolders();
    QVERIFY(f.Login());
    SetSetting("clear_complete_aborted_uploads", Value("yes"));
    l_page.Form().DataLoaded();
    QVERIFY(f.Report("bob", 2));
    QVERIFY(ScriptedServer::SpinUntil([&] { return f.User("bob").IsConnected("is_online"); }, 5000));
    f.Queue().OnQueueUploadRequested("bob", f.Remote("pub/song.mp3"));
    const ItemPtr l_song = f.Entry("bob", "pub/song.mp3");
    QCOMPARE(Status(l_song), QStringLiteral("requesting"));
    // Running, as after the file connection, and then nothing more arrives.
    f.Queue().SetUploadEntryStatus(l_song, QStringLiteral("uploading"));
    // The receipt is 10 seconds after the start, so the 300 idle seconds end at 310, not at 300.
    l_song += d.GetType("last_receipt_time")->GetItem(Value(new QDateTime(f.Clock().Current().addSecs(10))));
    f.Queue().OnQueueUploadRequested("carol", f.Remote("pub/next.mp3"));
    const ItemPtr l_next = f.Entry("carol", "pub/next.mp3");
    QCOMPARE(Status(l_next), QStringLiteral("queued"));

    f.Clock().AdvanceSeconds(309);
    ScriptedPeer l_carol;
    QVERIFY(f.ConnectUploader("carol", l_carol));
    // Carol being reachable is not enough, as the stalled upload still holds the only slot.
    QCOMPARE(Status(l_next), QStringLiteral("queued"));
    // At 309 seconds the last receipt is 299 seconds old, one short of the limit.
    timerManager->Fire30Seconds();
    QCOMPARE(Status(l_song), QStringLiteral("uploading"));
    QCOMPARE(Status(l_next), QStringLiteral("queued"));

    f.Clock().AdvanceSeconds(1);
    timerManager->Fire30Seconds();
    QVERIFY(f.Entry("bob", "pub/song.mp3").IsNull());
    // The count is back at one after a single sweep: the removal and the start of the next upload
    // both happen within it.
    QCOMPARE(f.Queue().ActiveUploadCount(), 1);
    QCOMPARE(Status(l_next), QStringLiteral("requesting"));
    QVERIFY(WaitForCode(l_carol, PM_TRANSFER_REQUEST));
    l_page.EndTurn();
    // Bob's rows went with his only upload, which makes carol's the first row.
    QCOMPARE(TransfersFixture::Shape(l_page.Uploads()).first(), QStringLiteral("0:carol||"));
}

QUORVANE_TEST_MAIN(UploadClearingTest)
#include "tst_upload_clearing.moc"
