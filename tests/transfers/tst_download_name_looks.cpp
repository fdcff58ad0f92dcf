// The search for a free name on disk through a folder whose listing and the file system's answer about one
// name disagree, as on a drive that ignores case: the listing names "song (70).mp3" while "Song (70).mp3" is
// there too when asked. Past the looks at single files, where the search reads the listing instead, a name is
// still never chosen that the file system says is taken.
#include "QueueFixture.h"
#include "TestMain.h"
#include "transfers/FolderLooks.h"
#include "transfers/NumberedNames.h"

#include <QDir>

namespace
{

QString Dl()
{
    return QDir::homePath() + "/Quorvane Downloads";
}

constexpr qint64 c_size = 10;

void WriteFile(const QString& i_path, qint64 i_size)
{
    QDir().mkpath(QFileInfo(i_path).path());
    QFile l_file(i_path);
    QVERIFY(l_file.open(QIODevice::WriteOnly));
    l_file.write(QByteArray(int(i_size), 'x'));
}

// A folder that ignores case, over the real one: its listing is the real one, naming each file as it was
// written, and a name is there when a file of it lies in the folder in any case.
class CaseBlindDisk : public FolderLooks::Disk
{
public:
    CaseBlindDisk() : mp_previous(FolderLooks::SetDisk(this)) {}
    ~CaseBlindDisk() override { FolderLooks::SetDisk(mp_previous); }
    CaseBlindDisk(const CaseBlindDisk&) = delete;
    CaseBlindDisk& operator=(const CaseBlindDisk&) = delete;

    bool Exists(const QString& i_path) const override
    {
        const QFileInfo l_info(i_path);
        return Names(l_info.path()).contains(l_info.fileName(), Qt::CaseInsensitive);
    }
    QStringList Names(const QString& i_folder) const override { return mp_previous->Names(i_folder); }

private:
    const FolderLooks::Disk* mp_previous;
};

} // namespace

class DownloadNameLooksTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QueueFixture> mp_fixture;

    TransferQueueManager& Q() { return mp_fixture->Queue(); }

    QString Where(const ItemPtr& i_entry)
    {
        const bool l_complete = TransferQueueManager::StatusOf(i_entry) == QLatin1String("complete");
        return Q().GetDownloadTargetPath(i_entry, l_complete).replace('\\', '/').mid(Dl().size() + 1);
    }

private slots:
    void initTestCase() { DeclareTransferSchemaOnce(); }
    void init()
    {
        mp_fixture = std::make_unique<QueueFixture>();
        QDir(Dl()).removeRecursively();
    }
    void cleanup()
    {
        mp_fixture.reset();
        QDir(Dl()).removeRecursively();
    }

    void freeByTheListingIsAskedOfTheDisk_data()
    {
        QTest::addColumn<bool>("finishing");
        QTest::addColumn<int>("last");
        QTest::addColumn<QList<int>>("lowered");
        QTest::addColumn<QString>("expected");
        // Files of "Song.mp3"'s numbered names up to `last` lie in the folder, those numbered in `lowered`
        // written in lower case. A waiting download walks past them from 2 (another download holds the name
        // itself); a finishing one from 1, in the finished folder. The search reads the listing after a few
        // dozen single looks, so 10 is met before it and 70 after.
        QTest::newRow("waiting, before the listing")
            << false << 10 << QList<int>{10} << QStringLiteral("downloading/Album/Song (11).mp3");
        QTest::newRow("waiting, past the listing")
            << false << 70 << QList<int>{70} << QStringLiteral("downloading/Album/Song (71).mp3");
        QTest::newRow("waiting, a run past the listing")
            << false << 73 << QList<int>{70, 71, 72, 73} << QStringLiteral("downloading/Album/Song (74).mp3");
        QTest::newRow("finishing, past the listing")
            << true << 70 << QList<int>{1, 70} << QStringLiteral("complete/Album/Song (71).mp3");
    }

    // Whatever the listing spells otherwise, the name chosen is one the disk says is free, and the walk
    // past the files still costs a bounded number of looks.
    void freeByTheListingIsAskedOfTheDisk()
    {
        QFETCH(bool, finishing);
        QFETCH(int, last);
        QFETCH(QList<int>, lowered);
        QFETCH(QString, expected);
        const CaseBlindDisk l_disk;
        const QString l_folder = Dl() + (finishing ? "/complete/Album/" : "/downloading/Album/");
        QStringList l_there;
        for (int l_number = finishing ? 1 : 2; l_number <= last; ++l_number)
        {
            const QString l_name = NumberedNames::Numbered(QStringLiteral("Song.mp3"), l_number);
            l_there << l_folder + (lowered.contains(l_number) ? l_name.toLower() : l_name);
            WriteFile(l_there.last(), 1);
        }

        const ItemPtr l_holder = Q().AddDownload("holder", "Song.mp3", "Music\\Album", c_size, 0);
        QCOMPARE(Where(l_holder), QStringLiteral("downloading/Album/Song.mp3"));
        const quint64 l_looksBefore = Q().LocalDiskLooks();
        ItemPtr l_entry = l_holder;
        if (finishing)
        {
            // The whole file fetched, whose move is then retried: it is finished from disk.
            WriteFile(Dl() + "/downloading/Album/Song.mp3", c_size);
            Q().RequeueDownload(l_holder);
            QCOMPARE(TransferQueueManager::StatusOf(l_holder), QStringLiteral("complete"));
        }
        else
            l_entry = Q().AddDownload("walker", "Song.mp3", "Music\\Album", c_size, 0);
        QCOMPARE(Where(l_entry), expected);
        // The files that were there are as they were; a finished one lies beside them under its own name.
        for (const QString& l_path : l_there)
            QCOMPARE(QFileInfo(l_path).size(), 1);
        QCOMPARE(QFileInfo(Dl() + "/" + expected).size(), finishing ? c_size : 0);
        QVERIFY2(Q().LocalDiskLooks() - l_looksBefore <= 72,
                 qPrintable(QString::number(Q().LocalDiskLooks() - l_looksBefore)));
    }
};

QUORVANE_TEST_MAIN(DownloadNameLooksTest)
#include "tst_download_name_looks.moc"
