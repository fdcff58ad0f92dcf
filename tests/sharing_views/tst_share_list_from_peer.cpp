// Share lists as another client sends them over a real messaging connection to the shares page: a list
// nobody asked for is dropped unread, a list over the size budget is dropped with one log line and costs no
// memory to speak of, and an asked-for list opens in its tab and leaves nothing behind once the tab closes.
#include "MessagingPeer.h"
#include "FakeDesktop.h"
#include "FreePort.h"
#include "PackedShareList.h"
#include "PeerWire.h"
#include "ProcessFigures.h"
#include "ScriptedPeer.h"
#include "SharingViewsFixture.h"
#include "TestMain.h"
#include "peers/PeerMessages.h"
#include "sharing_views/ShareForm.h"
#include "store/MemoryTrim.h"

#include <QFile>
#include <QTextBrowser>
#include <QtTest>

#include <memory>

namespace
{

class RecordingLog : public LogSink
{
public:
    RecordingLog() { mp_previous = SetLogSink(this); }
    ~RecordingLog() override { SetLogSink(mp_previous); }
    void Log(const QString& i_category, int, const QString& i_message, const ItemPtr&) override
    {
        lines << i_category + QStringLiteral(": ") + i_message;
    }
    int CountStarting(const QString& i_start) const
    {
        int l_count = 0;
        for (const QString& l_line : lines)
            l_count += l_line.startsWith(i_start) ? 1 : 0;
        return l_count;
    }
    QStringList lines;

private:
    LogSink* mp_previous = nullptr;
};

QByteArray Folder(const QByteArray& i_path, const QList<PeerWire::Record>& i_records)
{
    MessageBuilder l_folder;
    l_folder.Str(i_path).U32(quint32(i_records.size()));
    for (const PeerWire::Record& l_record : i_records)
        l_folder.Bytes(PeerWire::FileRecord(l_record));
    return l_folder.Body();
}

QByteArray SmallList()
{
    return MessageBuilder()
        .U32(2)
        .Bytes(Folder("Music", {{"a.mp3", 3, "mp3", {{0, 128}}}, {"b.txt", 9, "", {}}}))
        .Bytes(Folder("Music\\Rock", {{"c.mp3", 4, "mp3", {{0, 320}, {2, 1}}}}))
        .U32(0)
        .Body();
}

// Every type that holds a part of a received share on the page.
const char* const c_shareTypes[] = {"user_share",
                                    "user_share_folder",
                                    "user_share_folder_name",
                                    "user_share_file",
                                    "user_share_file_name",
                                    "user_share_folder_node",
                                    "user_share_file_node",
                                    "user_share_folder_parent",
                                    "user_share_folder_child",
                                    "file_size",
                                    "bitrate"};

QMap<QString, size_t> ShareItemCounts()
{
    QMap<QString, size_t> l_counts;
    for (const char* lp_type : c_shareTypes)
        l_counts[QString::fromLatin1(lp_type)] = d.GetType(lp_type)->ItemCount();
    return l_counts;
}

} // namespace

class ShareListFromPeerTest : public QObject
{
    Q_OBJECT

    FakeDesktop m_desktop;
    std::unique_ptr<RecordingLog> mp_log;
    QStringList m_announced;

    // A scripted client on a messaging connection, known as `i_user` once this returns.
    std::unique_ptr<ScriptedPeer> Connect(const QString& i_user)
    {
        return ConnectMessagingPeer(peerMessenger->ListeningPort(), i_user);
    }

    // Sends a message the client ignores behind what was sent, and waits until it was handled: so was
    // everything before it. False when the connection closed instead.
    bool Settle(ScriptedPeer& io_peer, const QString& i_user)
    {
        const QString l_line =
            QStringLiteral("Peer Messenger: Received PM_NOTHING message from user ") + i_user;
        const int l_before = mp_log->lines.count(l_line);
        if (!io_peer.SendMessage(PM_NOTHING))
            return false;
        return ScriptedPeer::SpinUntil(
                   [&] { return mp_log->lines.count(l_line) > l_before || !io_peer.IsConnected(); }, 60000) &&
               io_peer.IsConnected();
    }

private slots:
    void initTestCase()
    {
        DeclareSharingViewsSchemaOnce();
        SetSetting("listening_port", Value(FreePort()));
        SetSetting("obfuscated_listening_port", Value(FreePort()));
        peerMessenger->DataLoaded();
        QVERIFY(peerMessenger->ListeningPort() != 0);
        connect(peerMessenger, &PeerMessenger::UserShare, this,
                [this](QString i_user, FileInfoMap& i_share, AttributeTranslationTable&)
                { m_announced << QStringLiteral("%1:%2").arg(i_user).arg(i_share.size()); });
    }
    void init()
    {
        mp_log = std::make_unique<RecordingLog>();
        m_announced.clear();
    }
    void cleanup()
    {
        CloseAllTabs();
        mp_log.reset();
    }

    void unaskedListsAreDropped_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("announced");
        QTest::newRow("never asked") << "una"
                                     << "" << QStringList();
        QTest::newRow("tab closed before the list came") << "ben"
                                                         << "open, close" << QStringList();
        // The first list is shown; a second one would not be, so it is not read either.
        QTest::newRow("tab already shows its list") << "cal"
                                                    << "open, list" << QStringList{"cal:2"};
    }
    void unaskedListsAreDropped()
    {
        QFETCH(QString, user);
        QFETCH(QString, before);
        QFETCH(QStringList, announced);
        const QString& l_user = user;
        std::unique_ptr<ScriptedPeer> lp_peer = Connect(l_user);
        QVERIFY(lp_peer);
        if (before.startsWith(QLatin1String("open")))
            sharesForm->OpenShareBrowse(l_user);
        if (before.endsWith(QLatin1String("close")))
            CloseAllTabs();
        if (before.endsWith(QLatin1String("list")))
        {
            QVERIFY(lp_peer->SendCompressed(PM_SHARED_FILE_LIST, SmallList()));
            QVERIFY(Settle(*lp_peer, l_user));
        }

        QVERIFY(lp_peer->SendCompressed(PM_SHARED_FILE_LIST, SmallList()));
        QVERIFY(Settle(*lp_peer, l_user));
        QCOMPARE(m_announced, announced);
        QCOMPARE(
            mp_log->lines.count(QStringLiteral("Peer Messenger: Ignored share list from user %1: none was "
                                               "asked for")
                                    .arg(l_user)),
            1);
        // Nothing was built for the dropped list.
        const ItemPtr l_share = d.GetType("user")->GetItem(Value(l_user))["user_share"];
        QCOMPARE(l_share.IsNotNull(), !announced.isEmpty());
        if (l_share.IsNotNull())
            QCOMPARE(l_share.GetItems("user_share_folder").size(), size_t(2));
    }

    // Lists that unpack under the size cap and read cleanly, but hold more than a share may: ten million
    // records in a few megabytes would cost gigabytes once built.
    void overBudgetListsAreDropped_data()
    {
        QTest::addColumn<int>("folders");
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("nameBytes");
        QTest::addColumn<int>("tableEntries");
        QTest::newRow("too many bytes of names") << 1300 << 1 << 131072 << 0;
        QTest::newRow("too many files") << 40000 << 76 << 1 << 0;
        // The table behind the folders costs like names: a few hundred packed kilobytes of it must not open.
        QTest::newRow("too many bytes in the table") << 1 << 1 << 1 << 1300;
    }
    void overBudgetListsAreDropped()
    {
        QFETCH(int, folders);
        QFETCH(int, records);
        QFETCH(int, nameBytes);
        QFETCH(int, tableEntries);
        const QString l_user = QStringLiteral("big%1").arg(folders);
        QList<PeerWire::Record> l_block;
        for (int l_index = 0; l_index < records; ++l_index)
            l_block.append({QByteArray(nameBytes, 'a'), l_index, "", {}});
        QByteArray l_packed = PackedShareList(folders, l_block, tableEntries, 131072).message;
        QVERIFY(l_packed.size() < int(PeerWire::c_frameLimit) - 4);

        ShareForm* lp_tab = sharesForm->OpenShareBrowse(l_user);
        std::unique_ptr<ScriptedPeer> lp_peer = Connect(l_user);
        QVERIFY(lp_peer);
        QVERIFY(lp_peer->WaitForMessages(1));
        const long l_before = ResidentKiB();
        QVERIFY(lp_peer->SendFrame(PeerWire::Message(PM_SHARED_FILE_LIST, l_packed)));
        l_packed.clear();
        QVERIFY(Settle(*lp_peer, l_user));
        // What was read up to the budget is given back once the loop is idle.
        QVERIFY(ScriptedPeer::SpinUntil([] { return !MemoryTrimPending(); }, 60000));
        const long l_growth = ResidentKiB() - l_before;
        qInfo("resident size grew by %ld KiB", l_growth);
#if !defined(SANITIZED_ALLOCATOR)
        // Built, the list would take hundreds of megabytes; what was read up to the budget is given back
        // (the sanitizer's allocator keeps freed memory in quarantine instead).
        QVERIFY2(l_growth < 96 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(l_growth)));
#endif

        QCOMPARE(m_announced, QStringList());
        QCOMPARE(
            mp_log->CountStarting(QStringLiteral("Peer Messenger: Dropped share list from user %1: it holds "
                                                 "more than")
                                      .arg(l_user)),
            1);
        QVERIFY(lp_tab->Share().IsNull());
        // The tab stops waiting and says why it shows nothing.
        QCOMPARE(lp_tab->Form()->messageBrowser->toPlainText(),
                 QStringLiteral("Requesting file list...\nFile list too large to open"));
        QVERIFY(lp_tab->ResultShown());
    }

    // A list the tab asked for opens, and closing the tab gives back every item it made.
    void askedListOpensAndIsReleasedWithItsTab()
    {
        const QString l_user = QStringLiteral("rel");
        const QMap<QString, size_t> l_baseline = ShareItemCounts();
        QList<PeerWire::Record> l_block;
        for (int l_index = 0; l_index < 50; ++l_index)
            l_block.append({"track " + QByteArray::number(l_index) + ".mp3", l_index, "mp3", {{0, 192}}});

        ShareForm* lp_tab = sharesForm->OpenShareBrowse(l_user);
        std::unique_ptr<ScriptedPeer> lp_peer = Connect(l_user);
        QVERIFY(lp_peer);
        // The tab's request is what the peer answers.
        QVERIFY(lp_peer->WaitForMessages(1));
        QCOMPARE(lp_peer->Messages().first(), PeerWire::Message(PM_GET_SHARED_FILE_LIST));
        // Small enough to be shown as it comes, and left whole for every receiver of the announcement.
        QVERIFY(lp_peer->SendFrame(PeerWire::Message(PM_SHARED_FILE_LIST, PackedShareList(15, l_block).message)));
        QVERIFY(Settle(*lp_peer, l_user));
        QCOMPARE(m_announced, QStringList{"rel:15"});
        QVERIFY(lp_tab->Share().IsNotNull());
        QCOMPARE(lp_tab->Form()->folderTree->topLevelItemCount(), 15);
        lp_tab->BrowseToFolder(QStringLiteral("F7"));
        QCOMPARE(lp_tab->Form()->fileList->topLevelItemCount(), 50);
        QCOMPARE(ShareItemCounts()["user_share_file"], l_baseline["user_share_file"] + 15 * 50);

        CloseAllTabs();
        QCOMPARE(ShareItemCounts(), l_baseline);
    }

    // Two hundred thousand files shown, then the tab closed: the records' memory leaves the process instead
    // of staying with the allocator. The store keeps the slots and blocks it made for reuse, so not all of
    // it goes; what must go is the large part the records took in the allocator.
    void closingTheTabGivesMemoryBack()
    {
#if defined(SANITIZED_ALLOCATOR)
        QSKIP("the sanitizer's allocator keeps freed memory in quarantine");
#else
        QList<PeerWire::Record> l_block;
        for (int l_index = 0; l_index < 500; ++l_index)
            l_block.append({"track " + QByteArray::number(l_index) + " of a rather long album title.mp3",
                            l_index,
                            "mp3",
                            {{0, 192}, {2, 1}}});
        const QByteArray l_packed = PackedShareList(400, l_block).message;
        const long l_before = ResidentKiB();
        // Two rounds of the same list from two users: what the first closed tab held must serve the second,
        // whether the store keeps it for reuse or gives it back; a tab that kept its share would add a
        // second copy.
        long l_shown = 0;
        long l_closed[2] = {0, 0};
        for (int l_round = 0; l_round < 2; ++l_round)
        {
            const QString l_user = QStringLiteral("mem%1").arg(l_round);
            ShareForm* lp_tab = sharesForm->OpenShareBrowse(l_user);
            std::unique_ptr<ScriptedPeer> lp_peer = Connect(l_user);
            QVERIFY(lp_peer);
            QVERIFY(lp_peer->WaitForMessages(1));
            QVERIFY(lp_peer->SendFrame(PeerWire::Message(PM_SHARED_FILE_LIST, l_packed)));
            QVERIFY(Settle(*lp_peer, l_user));
            // So large a list is built over several turns of the event loop.
            QVERIFY(ScriptedPeer::SpinUntil([&] { return !lp_tab->IsBuilding(); }, 60000));
            QVERIFY(lp_tab->Share().IsNotNull());
            if (l_round == 0)
                l_shown = ResidentKiB() - l_before;
            CloseAllTabs();
            l_closed[l_round] = ResidentKiB() - l_before;
        }
        qInfo("resident growth: %ld KiB shown, %ld KiB after closing, %ld KiB after a second round", l_shown,
              l_closed[0], l_closed[1]);
        QVERIFY2(l_shown > 20 * 1024, "the list should take tens of megabytes");
        QVERIFY2(l_closed[1] - l_closed[0] < l_shown / 4,
                 qPrintable(QStringLiteral("%1 KiB shown, %2 KiB after closing, %3 KiB after a second round")
                                .arg(l_shown)
                                .arg(l_closed[0])
                                .arg(l_closed[1])));
#endif
    }
};

QUORVANE_TEST_MAIN(ShareListFromPeerTest)
#include "tst_share_list_from_peer.moc"
