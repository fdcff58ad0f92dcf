// Completion alerts as the user sets them from the download menu, fired through the activity toolbar with
// the downloads list hidden, read back as the pop-up texts in order; the clearing of completed downloads
// after them; and completions whose download went before the queued call arrived.
#include "TestMain.h"
#include "TransfersFixture.h"
#include "transfer_views/DownloadMenuOptions.h"
#include "ui/ApplicationAlerts.h"
#include "ui/EventToolBar.h"

#include <QAction>
#include <QMenu>

namespace
{
// Keeps the pop-up texts in the order they are raised. The main window counts as active throughout
// and icon changes are dropped, so popups is the only thing a test has to read.
class RecordingAlerts : public ApplicationAlerts
{
public:
    bool IsMainWindowActive() const override { return true; }
    void SetApplicationIcon(const QString&) override {}
    void ResetApplicationIcon() override {}
    void PopupAlert(const QString& i_text) override { popups << i_text; }
    QStringList popups;
};

// Searches depth first and returns the first action whose text matches exactly, or null when there
// is none. An entry that opens a submenu is compared by its own caption before its contents are
// searched.
QAction* Find(const QMenu* ip_menu, const QString& i_caption)
{
    for (QAction* lp_action : ip_menu->actions())
    {
        if (lp_action->text() == i_caption)
            return lp_action;
        if (lp_action->menu())
            if (QAction* lp_inner = Find(lp_action->menu(), i_caption))
                return lp_inner;
    }
    return nullptr;
}

// Sets an alert the way the user does: the menu of the download menu helper for these entries.
void SetAlert(const ItemSet& i_entries, const QString& i_caption)
{
    QMenu l_menu;
    DownloadMenuOptions l_options(&l_menu, i_entries);
    QAction* lp_action = Find(&l_menu, i_caption);
    // A failed check here returns only from this helper. QtTest records the failure, but the
    // calling test runs on with no alert set.
    QVERIFY2(lp_action, qPrintable(i_caption));
    lp_action->trigger();
}

// Reads the icon's name from the row's data, since a QIcon cannot be compared with a resource
// path. A column without a name gives an empty string, which the tests compare with QString() to
// say that no icon is shown.
QString IconOf(QTreeWidgetItem* ip_row, int i_column)
{
    return ip_row->data(i_column, c_iconNameRole).toString();
}

const QString c_alert = QStringLiteral(":/icons/alert_icon");
} // namespace

// Each test gets a fixture of its own, while the toolbar and its alert recorder are set up once
// and shared by them all. A test makes downloads, sets alerts through the menu, changes statuses
// and runs the event loop, then reads the recorded texts.
class CompletionAlertsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TransfersFixture> mp_fixture;
    RecordingAlerts m_alerts;
    TransfersFixture& F() { return *mp_fixture; }

    // Returns with the completion already handled, so popups can be checked at once. Tests that
    // need something to happen between the status change and its handling set the status
    // themselves.
    void Complete(const ItemPtr& i_entry)
    {
        F().Queue().SetDownloadEntryStatus(i_entry, QStringLiteral("complete"));
        // The alerts come through a queued call.
        QCoreApplication::processEvents();
    }

private slots:
    void initTestCase()
    {
        DeclareTransferSchemaOnce();
        (new EventToolBar())->SetAlerts(&m_alerts);
    }
    void init()
    {
        mp_fixture = std::make_unique<TransfersFixture>();
        F().Loaded();
        // The store outlives the fixture, so a "yes" set by one test would otherwise make the next
        // test's completed downloads disappear.
        GetSettingKey("clear_complete_downloads").Disconnect("global_value");
        m_alerts.popups.clear();
    }
    void cleanup() { mp_fixture.reset(); }

    void folderAlertWaitsForEveryFile();
    void fileFolderAndUserAlertsInOrder();
    void clearingFollowsTheAlerts();
    void completionOfARemovedDownload();
    void completeAtStartIsCleared();
};

void CompletionAlertsTest::folderAlertWaitsForEveryFile()
{
    const ItemPtr l_a = F().Download("bob", "a.mp3", "Music\\Album", 10);
    const ItemPtr l_b = F().Download("bob", "b.mp3", "Music\\Album", 10);
    const ItemPtr l_c = F().Download("bob", "c.mp3", "Music\\Album", 10);
    // The same folder of another user is not part of it.
    const ItemPtr l_other = F().Download("amy", "d.mp3", "Music\\Album", 10);
    F().EndTurn();
    SetAlert({l_a}, QStringLiteral("Folder download completes"));
    QTreeWidgetItem* lp_folderRow = TransfersFixture::Row(l_a)->parent();
    QCOMPARE(IconOf(lp_folderRow, 1), c_alert);

    Complete(l_a);
    // An aborted file is still unfinished: with a and c complete and b aborted, two of three are
    // done and the folder alert must stay silent.
    F().Queue().SetDownloadEntryStatus(l_b, QStringLiteral("aborted"));
    Complete(l_c);
    QVERIFY(m_alerts.popups.isEmpty());
    QCOMPARE(IconOf(lp_folderRow, 1), c_alert);

    // Queueing b again must not fire the alert either; only its completion, the third of three,
    // does.
    F().Queue().RequeueDownload(l_b);
    QCOMPARE(TransferQueueManager::StatusOf(l_b), QStringLiteral("queued"));
    QVERIFY(m_alerts.popups.isEmpty());
    Complete(l_b);
    QCOMPARE(m_alerts.popups, QStringList({"Download of folder Album complete"}));
    QCOMPARE(IconOf(lp_folderRow, 1), QString());
    // Firing uses the alert up: its item leaves the store along with the row's icon.
    QCOMPARE(d.GetType("complete_download_alert")->ItemCount(), size_t(0));
    QCOMPARE(eventToolBar->EventAction(F().Downloads())->text(), QStringLiteral("Album"));

    // Fired once: later completions of that user find no alert.
    Complete(l_other);
    QCOMPARE(m_alerts.popups.size(), 1);
}

void CompletionAlertsTest::fileFolderAndUserAlertsInOrder()
{
    const ItemPtr l_song = F().Download("bob", "song.mp3", "Music\\Album", 10);
    const ItemPtr l_done = F().Download("bob", "x.mp3", "Music\\Other", 10);
    F().Queue().SetDownloadEntryStatus(l_done, QStringLiteral("complete"));
    F().EndTurn();
    // Delivers x.mp3's completion while no alert is set, so the pop-ups checked below come from
    // song.mp3 alone.
    QCoreApplication::processEvents();
    SetAlert({l_song}, QStringLiteral("File download completes"));
    SetAlert({l_song}, QStringLiteral("Folder download completes"));
    SetAlert({l_song}, QStringLiteral("All downloads from user complete"));
    QTreeWidgetItem* lp_file = TransfersFixture::Row(l_song);
    QTreeWidgetItem* lp_folder = lp_file->parent();
    QTreeWidgetItem* lp_user = lp_folder->parent();
    // Each level of the tree carries its icon in the column that holds its text: user 0, folder 1,
    // file 2.
    QCOMPARE(IconOf(lp_file, 2), c_alert);
    QCOMPARE(IconOf(lp_folder, 1), c_alert);
    QCOMPARE(IconOf(lp_user, 0), c_alert);
    QCOMPARE(d.GetType("complete_download_alert")->ItemCount(), size_t(3));
    QVERIFY(m_alerts.popups.isEmpty());

    // song.mp3 is the last unfinished download of its folder and of bob, as x.mp3 is already
    // complete, so this one completion fires all three alerts, from the narrowest to the widest.
    Complete(l_song);
    QCOMPARE(m_alerts.popups,
             QStringList({"Download of file song.mp3 complete", "Download of folder Album complete",
                          "All download from user bob complete"}));
    QCOMPARE(IconOf(lp_file, 2), QString());
    QCOMPARE(IconOf(lp_folder, 1), QString());
    QVERIFY(lp_user->icon(0).isNull());
    QCOMPARE(IconOf(lp_user, 0), QString());
    QCOMPARE(d.GetType("complete_download_alert")->ItemCount(), size_t(0));
    // One button for the list, captioned by the first event.
    QCOMPARE(eventToolBar->EventAction(F().Downloads())->text(), QStringLiteral("song.mp3"));
}

void CompletionAlertsTest::clearingFollowsTheAlerts()
{
    const ItemPtr l_a = F().Download("bob", "a.mp3", "Music\\Album", 10);
    const ItemPtr l_b = F().Download("bob", "b.mp3", "Music\\Album", 10);
    const ItemPtr l_kept = F().Download("bob", "c.mp3", "Music\\Other", 10);
    F().EndTurn();
    SetAlert({l_a}, QStringLiteral("Folder download completes"));
    SetAlert({l_b}, QStringLiteral("File download completes"));
    SetSetting("clear_complete_downloads", Value("yes"));

    // The folder alert still waits for b, yet a is cleared at once; clearing does not wait for the
    // rest of the folder.
    Complete(l_a);
    QVERIFY(F().Queue().GetDownloadEntry("bob", "a.mp3", "Music\\Album").IsNull());
    QVERIFY(m_alerts.popups.isEmpty());
    // The download that went no longer counts as unfinished.
    Complete(l_b);
    // Both alerts name b's file and folder although b is gone when Complete() returns, so its
    // removal has to come after them.
    QCOMPARE(m_alerts.popups,
             QStringList({"Download of file b.mp3 complete", "Download of folder Album complete"}));
    QVERIFY(F().Queue().GetDownloadEntry("bob", "b.mp3", "Music\\Album").IsNull());
    // Album's row went with its last file. The remaining folder, Music\Other, is shown with its
    // last part first.
    QCOMPARE(TransfersFixture::Shape(F().Downloads()),
             QStringList({"0:bob||", "1:|Other/Music|", "2:||c.mp3"}));
    QCOMPARE(TransferQueueManager::StatusOf(l_kept), QStringLiteral("queued"));
}

void CompletionAlertsTest::completionOfARemovedDownload()
{
    SetSetting("clear_complete_downloads", Value("yes"));
    const ItemPtr l_gone = F().Download("bob", "gone.mp3", "Music\\Album", 10);
    SetAlert({l_gone}, QStringLiteral("Folder download completes"));
    // Complete() is not used here because it would run the event loop, and the entry must be
    // removed while the call is still queued.
    F().Queue().SetDownloadEntryStatus(l_gone, QStringLiteral("complete"));
    // Removed, and another download made, before the queued call arrives.
    F().Queue().RemoveDownload(l_gone);
    const ItemPtr l_next = F().Download("bob", "next.mp3", "Music\\Album", 10);
    SetAlert({l_next}, QStringLiteral("File download completes"));
    QCoreApplication::processEvents();

    // The late call must neither fire an alert nor take next.mp3 for the removed download: it
    // stays queued and keeps its own alert.
    QVERIFY(m_alerts.popups.isEmpty());
    QCOMPARE(TransferQueueManager::StatusOf(l_next), QStringLiteral("queued"));
    QVERIFY(l_next["complete_download_alert"].IsNotNull());
    QCOMPARE(d.GetType("download_entry")->ItemCount(), size_t(1));

    // Completed twice before the calls arrive (finished, found again by the retry): handled, not twice
    // removed.
    F().Queue().SetDownloadEntryStatus(l_next, QStringLiteral("complete"));
    F().Queue().SetDownloadEntryStatus(l_next, QStringLiteral("queued"));
    F().Queue().SetDownloadEntryStatus(l_next, QStringLiteral("complete"));
    QCoreApplication::processEvents();
    // The folder alert was set through gone.mp3 but outlived it, so next.mp3 fires it too. Each
    // text appears once despite the two completions.
    QCOMPARE(m_alerts.popups,
             QStringList({"Download of file next.mp3 complete", "Download of folder Album complete"}));
    QCOMPARE(d.GetType("download_entry")->ItemCount(), size_t(0));
}

void CompletionAlertsTest::completeAtStartIsCleared()
{
    // The old fixture must go first. Plain assignment would build the new one before destroying
    // the old, whose destructor removes row items from the store both share.
    mp_fixture.reset();
    mp_fixture = std::make_unique<TransfersFixture>();
    SetSetting("clear_complete_downloads", Value("yes"));
    // Saved downloads exist before the queue announces the end of loading.
    const ItemPtr l_done = F().Download("bob", "done.mp3", "Music\\Album", 10);
    F().Queue().SetDownloadEntryStatus(l_done, QStringLiteral("complete"));
    F().Download("bob", "waiting.mp3", "Music\\Album", 10);
    // Rows are made only once loading is announced, which init() had already done for the fixture
    // replaced above.
    QCOMPARE(F().Downloads()->topLevelItemCount(), 0);
    F().Loaded();
    // Both files are listed at first, as the completed one is cleared by a queued call that has
    // not run yet.
    QCOMPARE(F().Downloads()->topLevelItem(0)->child(0)->childCount(), 2);
    QCoreApplication::processEvents();
    QCOMPARE(TransfersFixture::Shape(F().Downloads()),
             QStringList({"0:bob||", "1:|Album/Music|", "2:||waiting.mp3"}));
    QVERIFY(m_alerts.popups.isEmpty());
}

QUORVANE_TEST_MAIN(CompletionAlertsTest)
#include "tst_completion_alerts.moc"
