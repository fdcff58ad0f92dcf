// A received share taken out of the store a slice at a time while the periodic save is being made a slice at
// a time too: the saved file is the store as it stood when the save began, and the share goes whole.
#include "ShareFixture.h"
#include "TestMain.h"
#include "sharing/UserShareRemoval.h"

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
} // namespace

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

        UserShareRemoval l_removal(l_share);
        QVERIFY(dataSaver->SaveInBackground(l_path));
        int l_round = 0;
        bool l_removing = true;
        while (dataSaver->StepSave([](size_t i_asked) { return i_asked >= 1; }))
        {
            if (l_removing)
                l_removing = l_removal.Step(20);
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

        l_removal.Finish();
        QCOMPARE(d.GetType("user_share")->ItemCount(), size_t(0));
        QCOMPARE(d.GetType("user_share_folder")->ItemCount(), size_t(0));
        QCOMPARE(d.GetType("user_share_file")->ItemCount(), size_t(0));
        QCOMPARE(d.GetType("user_share_file_name")->ItemCount(), size_t(0));
        QVERIFY(d.GetType("user")->HasItem(Value("u1")).IsNotNull());
        QVERIFY(QFile::remove(l_oneGoPath));
    }
};

QUORVANE_TEST_MAIN(TestUserShareRemoval)
#include "tst_user_share_removal.moc"
