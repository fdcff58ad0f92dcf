// Who sees which shared folder: every kind of user against folders shared with everyone, the user list, a
// group and nobody; the file check agrees with the folder list for every file; the share as a user sees it
// lists each visible directory once, empty ones too; nested shared folders.
#include "TestMain.h"
#include "VisibleShareFixture.h"

#include "sharing/SharedFileInfo.h"

#include <QSet>

namespace
{

QStringList FolderNames(const ItemSet& i_folders, const FileTreeFixture& i_tree)
{
    QStringList l_names;
    for (const ItemPtr& l_folder : i_folders)
        l_names << l_folder.AsString().mid(i_tree.Root().size() + 1);
    l_names.sort();
    return l_names;
}

QStringList Keys(const FileInfoMap& i_share, const QByteArray& i_rootKey)
{
    QStringList l_keys;
    for (const auto& l_entry : i_share)
    {
        const QByteArray l_key = QByteArray::fromStdString(l_entry.first);
        l_keys << (l_key.startsWith(i_rootKey) ? QString::fromUtf8(l_key.mid(i_rootKey.size()))
                                               : QStringLiteral("outside:") + QString::fromUtf8(l_key));
    }
    return l_keys;
}

} // namespace

class TestShareVisibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareSharingSchemaOnce(); }

    void visibilityByUser_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QStringList>("folders");
        QTest::newRow("no user item") << "stranger" << QStringList{"pub"};
        QTest::newRow("known, not in the user list") << "plain" << QStringList{"pub"};
        QTest::newRow("in the user list") << "listed" << QStringList{"listed", "pub"};
        QTest::newRow("in the list and in friends") << "friend" << QStringList{"friends", "listed", "pub"};
        QTest::newRow("in the list, another group") << "family" << QStringList{"listed", "pub"};
        QTest::newRow("in friends but unshared") << "cut" << QStringList{};
        QTest::newRow("unshared, not listed") << "blocked" << QStringList{};
    }
    void visibilityByUser()
    {
        QFETCH(QString, user);
        QFETCH(QStringList, folders);
        VisibleShareFixture l_share;
        VisibleShareFixture::MakeUsers();
        SharedFoldersManager& l_manager = l_share.Manager();

        QCOMPARE(FolderNames(l_manager.GetUserSharedFolders(user), l_share.Tree()), folders);

        // The file check decides as the folder list does, for every indexed file.
        const QSet<QString> l_visible(folders.begin(), folders.end());
        int l_files = 0;
        for (const ItemPtr& l_file : d.GetType("shared_file")->GetItems())
        {
            const QString l_root = l_file["shared_file_folder"]
                                       .AsString()
                                       .mid(l_share.Tree().Root().size() + 1)
                                       .section(QLatin1Char('/'), 0, 0);
            QVERIFY2(l_manager.IsFileSharedWithUser(l_file, user) == l_visible.contains(l_root),
                     qPrintable(l_file["shared_file_name"].AsString()));
            ++l_files;
        }
        QCOMPARE(l_files, 6);

        // The share as this user sees it: every visible directory once, by its backslash key, in byte order.
        FileInfoMap l_map;
        AttributeTranslationTable l_table{{4, "kept"}};
        l_manager.GetSharedFilesAsUserShare(user, l_map, l_table);
        QStringList l_expected;
        if (l_visible.contains("pub"))
            l_expected << "\\pub"
                       << "\\pub\\Empty"
                       << "\\pub\\Music"
                       << "\\pub\\Music\\Jazz";
        if (l_visible.contains("friends"))
            l_expected << "\\friends";
        if (l_visible.contains("listed"))
            l_expected << "\\listed";
        l_expected.sort();
        QCOMPARE(Keys(l_map, l_share.Tree().Root().toUtf8().replace('/', '\\')), l_expected);
        QCOMPARE(l_table.size(), size_t(1));
        if (l_visible.contains("pub"))
        {
            QVERIFY(l_map.at(l_share.Remote("pub/Empty").toStdString()).empty());
            QVERIFY(l_map.at(l_share.Remote("pub").toStdString()).empty());
            QStringList l_names;
            for (const FileInfo& l_file : l_map.at(l_share.Remote("pub/Music").toStdString()))
                l_names << QString::fromStdString(l_file.m_name) + QLatin1Char(':') +
                               QString::number(l_file.m_size);
            // Bare names, in byte order: upper case before lower.
            QCOMPARE(l_names, QStringList({"Up-Town - Night.mp3:5", "aardvark.MP3:7"}));
        }
    }

    // Sharing /a (group "family") and /a/b (everyone): the directory a/b hangs under both and is seen as
    // long as either is.
    void nestedSharedFolders()
    {
        VisibleShareFixture l_share;
        VisibleShareFixture::MakeUsers();
        QVERIFY(l_share.Tree().AddFile("a/top.txt", "1"));
        QVERIFY(l_share.Tree().AddFile("a/b/inner.txt", "22"));
        const ItemPtr l_outer = l_share.Share("a");
        l_outer += d.GetType("user_list_group")->GetItem(Value("family"));
        const ItemPtr l_inner = l_share.Share("a/b");
        l_inner += d.GetType("shared_public")->GetGlobalNullItem();
        l_share.Manager().RescanShares();
        const ItemPtr l_innerFile = l_share.File("a/b/inner.txt");
        QCOMPARE(l_innerFile["shared_file_folder"].GetItems("shared_folder").size(), size_t(2));

        SharedFoldersManager& l_manager = l_share.Manager();
        QVERIFY(l_manager.IsFileSharedWithUser(l_innerFile, "stranger"));
        QVERIFY(!l_manager.IsFileSharedWithUser(l_share.File("a/top.txt"), "stranger"));
        QVERIFY(l_manager.IsFileSharedWithUser(l_share.File("a/top.txt"), "family"));

        for (const char* lp_user : {"stranger", "family"})
        {
            FileInfoMap l_map;
            AttributeTranslationTable l_table;
            l_manager.GetSharedFilesAsUserShare(lp_user, l_map, l_table);
            QCOMPARE(l_map.count(l_share.Remote("a/b").toStdString()), size_t(1));
            QCOMPARE(l_map.at(l_share.Remote("a/b").toStdString()).size(), size_t(1));
            QCOMPARE(l_map.count(l_share.Remote("a").toStdString()), size_t(QByteArray(lp_user) == "family"));
        }
    }

    // A folder without any of the three marks is seen by nobody, a file outside every shared folder by
    // nobody, and a null handle is no file.
    void unmarkedAndUnknownFiles()
    {
        VisibleShareFixture l_share;
        VisibleShareFixture::MakeUsers();
        for (const char* lp_user : {"stranger", "listed", "friend"})
        {
            QVERIFY(
                !l_share.Manager().IsFileSharedWithUser(l_share.File("hidden/night secret.txt"), lp_user));
            QVERIFY(!l_share.Manager().IsFileSharedWithUser(ItemPtr(), lp_user));
        }
    }
};

QUORVANE_TEST_MAIN(TestShareVisibility)
#include "tst_share_visibility.moc"
