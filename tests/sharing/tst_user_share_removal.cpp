// A received share taken out of the store a slice at a time while the periodic save is being made a slice at
// a time too: the saved file is the store as it stood when the save began, and the share goes whole.
#include "ShareFixture.h"
#include "TestMain.h"
#include "sharing/UserShareRemoval.h"
#include "store/TurnScheduler.h"

#include <QFile>
#include <QTemporaryDir>

#include <string>

namespace
{
QByteArray ReadFile(const QString& i_path)
{
    QFile l_file(i_path);
    return l_file.open(QIODevice::ReadOnly) ? l_file.readAll() : QByteArray("<missing>");
}

size_t Count(const char* ip_type)
{
    return d.GetType(ip_type)->ItemCount();
}

// The share's types and the users beside it, as one text, so that a difference names its type.
QString ShareCounts()
{
    QString l_text;
    for (const char* lp_type : {"user", "unshared", "user_share", "user_share_folder", "user_share_folder_name",
                                "user_share_folder_parent", "user_share_folder_child", "user_share_file",
                                "user_share_file_name", "file_size"})
        l_text += QStringLiteral("%1=%2 ").arg(lp_type).arg(Count(lp_type));
    return l_text;
}

enum class Stopped
{
    Dropped,
    Cancelled,
    TakenByAnother,
    RunToEnd
};
} // namespace

Q_DECLARE_METATYPE(Stopped)

class TestUserShareRemoval : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;

    // A user whose share has folders, sub-folders and files, and many users the save writes.
    static ItemPtr BuildShare(int i_folders, int i_files)
    {
        for (int l_u = 0; l_u < 3000; ++l_u)
            d.GetType("user")->GetItem(Value("u" + std::to_string(l_u))) += d.GetType("unshared")->NewItem();
        ItemPtr l_user = d.GetType("user")->GetItem(Value("gone"));
        ItemPtr l_share = l_user.NewItem("user_share");
        ItemPtr l_parent;
        for (int l_f = 0; l_f < i_folders; ++l_f)
        {
            ItemPtr l_folder = d.GetType("user_share_folder")->NewItem();
            l_share += l_folder;
            l_folder += d.GetType("user_share_folder_name")->GetItem(Value("@@a\\f" + std::to_string(l_f)));
            if (l_parent.IsNotNull())
                l_folder.NewItem("user_share_folder_parent") += l_parent.NewItem("user_share_folder_child");
            if (l_f % 10 == 0)
                l_parent = l_folder;
            for (int l_n = 0; l_n < i_files; ++l_n)
            {
                ItemPtr l_file = d.GetType("user_share_file")->NewItem();
                l_folder += l_file;
                l_file += d.GetType("user_share_file_name")->GetItem(Value("n" + std::to_string(l_n)));
                l_file += d.GetType("file_size")->GetItem(Value(static_cast<long long>(l_n * 100)));
            }
        }
        return l_share;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        DeclareSharingSchemaOnce();
    }
    void init() { d.RemoveAllItems(); }

    // Between every two slices of the save, a slice of the removal (or of the collection it ends with) and a
    // user's saved mark taken off or put back: the file is byte for byte the one-go save of the moment the
    // save began, and the share and everything only it reached are gone.
    void removalInterleavedWithASave()
    {
        const QString l_path = m_folder.filePath(QStringLiteral("state"));
        const QString l_oneGoPath = l_path + QStringLiteral("-one-go");
        const ItemPtr l_share = BuildShare(100, 30);
        d.RemoveDisconnectedItems();
        QVERIFY(dataSaver->Save(l_oneGoPath));
        const QByteArray l_expected = ReadFile(l_oneGoPath);

        auto lp_removal = std::make_unique<UserShareRemoval>(l_share);
        QVERIFY(dataSaver->SaveInBackground(l_path));
        int l_round = 0;
        bool l_removing = true;
        while (dataSaver->StepSave([](size_t i_asked) { return i_asked >= 1; }))
        {
            if (l_removing)
                l_removing = lp_removal->Step(20);
            ItemPtr l_user = d.GetType("user")->GetItem(Value("u" + std::to_string((l_round * 37) % 3000)));
            if (l_round++ % 2 == 0)
                l_user.Disconnect("unshared");
            else
                l_user += d.GetType("unshared")->NewItem();
        }
        QVERIFY2(l_round > 40, qPrintable(QString::number(l_round)));
        dataSaver->WaitForSave();
        QCOMPARE(ReadFile(l_path).size(), l_expected.size());
        QVERIFY(ReadFile(l_path) == l_expected);

        UserShareRemoval::Start(std::move(lp_removal)).RunToEnd();
        QCOMPARE(d.GetType("user_share")->ItemCount(), size_t(0));
        QCOMPARE(d.GetType("user_share_folder")->ItemCount(), size_t(0));
        QCOMPARE(d.GetType("user_share_file")->ItemCount(), size_t(0));
        QCOMPARE(d.GetType("user_share_file_name")->ItemCount(), size_t(0));
        QVERIFY(d.GetType("user")->HasItem(Value("u1")).IsNotNull());
        QVERIFY(QFile::remove(l_oneGoPath));
    }

    void removalTaskStoppedAtEachStage_data()
    {
        QTest::addColumn<int>("stage"); // 0 the first folder's files going, 1 a folder gone, 2 collecting
        QTest::addColumn<Stopped>("how");
        const char* const l_stages[] = {"files going", "a folder gone", "collecting"};
        const std::pair<const char*, Stopped> l_hows[] = {{"handle dropped", Stopped::Dropped},
                                                          {"cancelled", Stopped::Cancelled},
                                                          {"taken by another in one go", Stopped::TakenByAnother},
                                                          {"run to its end by its owner", Stopped::RunToEnd}};
        for (int l_stage = 0; l_stage < 3; ++l_stage)
            for (const auto& [lp_how, l_how] : l_hows)
                QTest::addRow("%s, %s", l_stages[l_stage], lp_how) << l_stage << l_how;
    }
    // The removal as a task of the turn scheduler, a turn's share at a time: stopped at any stage it is never
    // stepped again and takes nothing more; a share taken meanwhile by someone else ends it without its
    // touching what went; and whatever stopped it, the share is gone whole once a removal has run to the end.
    void removalTaskStoppedAtEachStage()
    {
        QFETCH(int, stage);
        QFETCH(Stopped, how);
        // Folders of more files than one step removes, so that each stage ends a turn.
        const ItemPtr l_share = BuildShare(3, 11000);
        d.GetType("user")->GetItem(Value("gone")).Disconnect("user_share");
        const size_t l_files = Count("user_share_file");
        const size_t l_folders = Count("user_share_folder");
        SlicedTask l_task = UserShareRemoval::Start(l_share);
        QCOMPARE(l_files, size_t(33000));
        const auto l_reached = [&]
        {
            switch (stage)
            {
            case 0:
                return Count("user_share_file") < l_files && Count("user_share_folder") == l_folders;
            case 1:
                return Count("user_share_folder") < l_folders && Count("user_share_file") > 0;
            default:
                return Count("user_share") == 0;
            }
        };
        int l_turns = 0;
        for (; l_turns < 100000 && !l_reached() && l_task.IsActive(); ++l_turns)
            TurnScheduler::Instance().RunOneTurn();
        QVERIFY2(l_reached(), qPrintable(ShareCounts()));
        QVERIFY(l_task.IsActive());
        QVERIFY(l_turns >= stage + 1);

        const QString l_stopped = ShareCounts();
        switch (how)
        {
        case Stopped::Dropped:
        {
            SlicedTask l_dropped = std::move(l_task);
            break;
        }
        case Stopped::Cancelled:
            l_task.Cancel();
            break;
        case Stopped::TakenByAnother:
            // The share item itself goes from under the task, or the collection it runs is done by another.
            if (stage < 2)
                UserShareRemoval::Start(l_share).RunToEnd();
            else
                d.RemoveDisconnectedItems();
            break;
        case Stopped::RunToEnd:
            l_task.RunToEnd();
            QCOMPARE(Count("user_share"), size_t(0));
            break;
        }
        QVERIFY(!l_task.IsActive() || how == Stopped::TakenByAnother);
        QVERIFY(TurnScheduler::Instance().RunUntilIdle(100000));
        QVERIFY(!l_task.IsActive());
        if (how == Stopped::Dropped || how == Stopped::Cancelled)
        {
            // Nothing more was taken; a later removal goes on from where it stood.
            QCOMPARE(ShareCounts(), l_stopped);
            if (stage < 2)
                UserShareRemoval::Start(l_share).RunToEnd();
        }
        d.RemoveDisconnectedItems();
        for (const char* lp_type : {"user_share", "user_share_folder", "user_share_folder_name", "user_share_folder_parent",
                                    "user_share_folder_child", "user_share_file", "user_share_file_name", "file_size"})
            QVERIFY2(Count(lp_type) == 0, lp_type);
        QCOMPARE(Count("user"), size_t(3001));
        QCOMPARE(Count("unshared"), size_t(3000));
    }
};

QUORVANE_TEST_MAIN(TestUserShareRemoval)
#include "tst_user_share_removal.moc"
