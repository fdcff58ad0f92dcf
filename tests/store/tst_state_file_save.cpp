// What a save writes, byte for byte, for stores of many shapes, checked against a second encoder written
// here from the store's public queries; and that a save of a large store walks the items where they lie
// instead of holding a copy of them.
#include "ProcessFigures.h"
#include "ScriptedServer.h"
#include "TestMain.h"
#include "store/Data.h"
#include "store/DataMoment.h"
#include "store/DataSaver.h"
#include "store/GeneralFunctions.h"
#include "store/ItemSlabs.h"
#include "store/TurnScheduler.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{

// The saver's log lines, for the time of one test.
class LogLines : public LogSink
{
public:
    LogLines() { SetLogSink(this); }
    ~LogLines() { SetLogSink(nullptr); }
    void Log(const QString&, int, const QString& i_message, const ItemPtr&) override { lines << i_message; }
    QStringList lines;
};

// The file as the format describes it, from the store's ordinary queries: types in name order, each one's
// items in address order (an ItemSet's order), numbered from 1 across the file, then every pair of
// numbered partners once, in increasing order.
class ReferenceEncoder
{
public:
    ReferenceEncoder(const std::set<std::string>& i_saved,
                     const std::map<std::string, std::set<std::string>>& i_byConnection)
        : m_saved(i_saved), m_byConnection(i_byConnection)
    {
    }

    QByteArray Encode()
    {
        std::map<std::string, Type*> l_types;
        d.GetTypes(l_types);
        std::vector<Type*> l_written;
        for (const auto& l_type : l_types)
            if (m_saved.count(l_type.first) || m_byConnection.count(l_type.first))
                l_written.push_back(l_type.second);

        std::map<ItemPtr, qint32> l_numbers;
        Int(qint32(l_written.size()));
        for (Type* lp_type : l_written)
        {
            std::vector<ItemPtr> l_items;
            for (const ItemPtr& l_item : lp_type->GetItems())
                if (IsWritten(l_item))
                    l_items.push_back(l_item);
            Bytes(lp_type->Name());
            m_bytes.append(lp_type->IsNull() ? '\1' : '\0');
            Int(qint32(l_items.size()));
            for (const ItemPtr& l_item : l_items)
            {
                const qint32 l_number = qint32(l_numbers.size() + 1);
                l_numbers[l_item] = l_number;
                Int(l_number);
                if (!lp_type->IsNull())
                    Bytes(l_item.AsStdString());
            }
        }

        std::set<std::pair<qint32, qint32>> l_pairs;
        for (const auto& l_numbered : l_numbers)
        {
            std::map<Type*, ItemSet> l_partners;
            l_numbered.first->GetConnectedItems(l_partners);
            for (const auto& l_group : l_partners)
                for (const ItemPtr& l_partner : l_group.second)
                {
                    const auto l_other = l_numbers.find(l_partner);
                    if (l_other != l_numbers.end())
                        l_pairs.insert(std::minmax(l_numbered.second, l_other->second));
                }
        }
        Int(qint32(l_pairs.size()));
        for (const auto& l_pair : l_pairs)
            Int(l_pair.first).Int(l_pair.second);
        return m_bytes;
    }

private:
    bool IsWritten(const ItemPtr& i_item) const
    {
        const std::string& l_type = i_item.GetType()->Name();
        if (m_saved.count(l_type))
            return true;
        for (const std::string& l_byType : m_byConnection.at(l_type))
            if (i_item.IsConnected(l_byType))
                return true;
        return false;
    }

    ReferenceEncoder& Int(qint32 i_value)
    {
        const quint32 l_value = quint32(i_value);
        for (int l_shift = 0; l_shift < 32; l_shift += 8)
            m_bytes.append(char((l_value >> l_shift) & 0xff));
        return *this;
    }
    void Bytes(const std::string& i_bytes)
    {
        Int(qint32(i_bytes.size()));
        m_bytes.append(i_bytes.data(), qsizetype(i_bytes.size()));
    }

    std::set<std::string> m_saved;
    std::map<std::string, std::set<std::string>> m_byConnection;
    QByteArray m_bytes;
};

QByteArray ReadFile(const QString& i_path)
{
    QFile l_file(i_path);
    if (!l_file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return l_file.readAll();
}

long StatusKiB(const char* ip_field)
{
    QFile l_status(QStringLiteral("/proc/self/status"));
    if (!l_status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l_line : l_status.readAll().split('\n'))
        if (l_line.startsWith(ip_field))
            return l_line.mid(int(qstrlen(ip_field))).simplified().split(' ').value(0).toLong();
    return -1;
}

// Lets VmHWM start again from the resident size of now.
bool ResetPeakMemory()
{
    FILE* lp_clear = std::fopen("/proc/self/clear_refs", "w");
    if (!lp_clear)
        return false;
    const bool l_written = std::fputs("5", lp_clear) >= 0;
    return std::fclose(lp_clear) == 0 && l_written;
}

std::string Numbered(const char* ip_prefix, int i_number)
{
    return ip_prefix + std::to_string(i_number);
}

} // namespace

class StateFileSaveTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    QString m_path;

    void Register(DataSaver& io_saver)
    {
        io_saver.AddSavedType("file");
        io_saver.AddSavedType("flag");
        io_saver.AddSavedType("folder");
        io_saver.AddSavedByConnectionType("size", "file");
        io_saver.AddSavedByConnectionType("note", "file");
        io_saver.AddSavedByConnectionType("note", "folder");
    }

    // Files in folders with sizes (shared among files), flags and notes, some partners of an unsaved type,
    // values short and long (kept outside the item), with NULs and high bytes, made out of value order.
    void FillFiles(int i_files)
    {
        Type* lp_file = d.GetType("file");
        Type* lp_folder = d.GetType("folder");
        Type* lp_size = d.GetType("size");
        Type* lp_flag = d.GetType("flag");
        Type* lp_note = d.GetType("note");
        Type* lp_scratch = d.GetType("scratch");
        ItemPtr l_flag = lp_flag->NewItem();
        for (int l_i = i_files - 1; l_i >= 0; --l_i)
        {
            const int l_folderNumber = (l_i * 7) % (i_files / 10 + 1);
            ItemPtr l_folder = lp_folder->NewItem(
                Value(Numbered("/a/rather/long/folder/path/so/it/lives/outside/the/item/", l_folderNumber)));
            std::string l_name = Numbered("f", l_i);
            if (l_i % 5 == 0)
                l_name += std::string("\0\xff", 2);
            ItemPtr l_file = lp_file->NewItem(Value(l_name));
            l_file += l_folder;
            l_file += lp_size->NewItem(Value(std::to_string((l_i % 13) * 1000)));
            if (l_i % 3 == 0)
                l_file += l_flag;
            if (l_i % 4 == 0)
                l_file += lp_flag->NewItem();
            if (l_i % 6 == 0)
                l_file += lp_scratch->NewItem(Value(Numbered("s", l_i)));
            if (l_i % 9 == 0)
                l_folder += lp_note->NewItem(Value(Numbered("folder note ", l_i)));
        }
        // Written only where connected to a file or folder.
        lp_size->NewItem(Value("unconnected size"));
        lp_note->NewItem(Value("loose note")) += lp_scratch->NewItem(Value("scratch only"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_path = m_folder.filePath(QStringLiteral(".Quorvane"));
        Type* lp_file = d.NewType("file", 0, false, true);
        Type* lp_folder = d.NewType("folder", 1, false, true);
        Type* lp_size = d.NewType("size", 2, false, true);
        Type* lp_flag = d.NewType("flag", 2, true, false);
        Type* lp_note = d.NewType("note", 2, false, true);
        Type* lp_scratch = d.NewType("scratch", 0, false, true);
        lp_file->RelateToType(lp_folder, 1, 0, false);
        lp_file->RelateToType(lp_size, 1, 0, false);
        lp_file->RelateToType(lp_flag, 1, 1, false);
        lp_file->RelateToType(lp_scratch, 1, 1, false);
        lp_folder->RelateToType(lp_note, 1, 1, false);
        lp_note->RelateToType(lp_scratch, 1, 1, false);
        d.NewType("bulk", 0, false, true);
    }

    void init() { d.RemoveAllItems(); }

    // The written file, then the folder that holds its new name, go through the one durability seam, and a
    // failing sync keeps the old file.
    void syncGoesThroughTheSeam()
    {
        static std::vector<int> s_synced;
        static int s_result = 0;
        s_synced.clear();
        DataSaver::SetFileSync(
            [](int i_fd)
            {
                struct stat l_status;
                s_synced.push_back(::fstat(i_fd, &l_status) == 0 && S_ISDIR(l_status.st_mode) ? 2 : 1);
                if (s_result != 0)
                    errno = EIO;
                return s_result;
            });
        DataSaver l_saver;
        l_saver.AddSavedType("note");
        d.GetType("note")->GetItem(Value("first"));
        const bool l_saved = l_saver.Save(m_path);
        const QByteArray l_first = ReadFile(m_path);
        d.GetType("note")->GetItem(Value("second"));
        s_result = -1;
        const bool l_failed = !l_saver.Save(m_path);
        DataSaver::SetFileSync(nullptr);
        s_result = 0;
        QVERIFY(l_saved);
        QVERIFY(l_failed);
        QCOMPARE(s_synced, (std::vector<int>{1, 2, 1}));
        QCOMPARE(ReadFile(m_path), l_first);
        QVERIFY(!QFile::exists(m_path + QStringLiteral(".1")));
    }

    // A copy of every item of a type in an ordered set costs some 48 bytes an item at its peak; walking the
    // items in place costs a few bytes an item for their numbers. First of the cases, before any of them
    // leaves freed heap behind in which such a copy could grow unseen.
    void saveHoldsNoCopyOfTheItems()
    {
#ifdef SANITIZED_ALLOCATOR
        QSKIP("the sanitizers' allocator keeps freed memory resident");
#endif
        const int l_items = 400000;
        DataSaver l_saver;
        l_saver.AddSavedType("bulk");
        Type* lp_bulk = d.GetType("bulk");
        // Type count, the type's name, null flag and item count, the items, the pair count.
        qsizetype l_fileSize = 4 + 8 + 1 + 4 + 4;
        for (int l_i = 0; l_i < l_items; ++l_i)
        {
            const std::string l_value = Numbered("b", l_i);
            lp_bulk->NewItem(Value(l_value));
            l_fileSize += 8 + qsizetype(l_value.size());
        }
        const long l_before = StatusKiB("VmRSS:");
        if (l_before < 0 || !ResetPeakMemory())
            QSKIP("this system does not let a process reset its peak resident size");
        QVERIFY(l_saver.Save(m_path));
        const long l_growth = StatusKiB("VmHWM:") - l_before;
        QVERIFY2(l_growth < 8 * 1024,
                 qPrintable(QStringLiteral("a save of %1 items grew the resident size by "
                                           "%2 KiB at its peak")
                                .arg(l_items)
                                .arg(l_growth)));
        QCOMPARE(ReadFile(m_path).size(), l_fileSize);
    }

    void bytesMatchTheFormat_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("removedEvery");
        QTest::newRow("a few items") << 12 << 0;
        QTest::newRow("holes refilled by later items") << 300 << 7;
        // Pairs fill more than the writer's block, so the pair count goes in after its block left.
        QTest::newRow("more than a megabyte of pairs") << 60000 << 11;
    }

    void bytesMatchTheFormat()
    {
        QFETCH(int, files);
        QFETCH(int, removedEvery);
        DataSaver l_saver;
        Register(l_saver);
        FillFiles(files);
        if (removedEvery > 0)
        {
            // Freed slots are taken again by newer items, so address order is not the order of making.
            int l_n = 0;
            for (const ItemPtr& l_file : d.GetType("file")->GetItems())
                if (++l_n % removedEvery == 0)
                    l_file.Remove();
            for (int l_i = 0; l_i < files / removedEvery; ++l_i)
                d.GetType("file")->NewItem(Value(Numbered("late ", l_i))) +=
                    d.GetType("size")->NewItem(Value("1"));
        }
        const QByteArray l_expected =
            ReferenceEncoder({"file", "flag", "folder"}, {{"size", {"file"}}, {"note", {"file", "folder"}}})
                .Encode();
        QVERIFY(l_saver.Save(m_path));
        const QByteArray l_written = ReadFile(m_path);
        QCOMPARE(l_written.size(), l_expected.size());
        QVERIFY(l_written == l_expected);

        // Loaded again, the items may lie in other places (freed slots are taken last freed first), so the
        // bytes may be ordered differently, but they still follow the format and hold as much.
        d.RemoveAllItems();
        l_saver.Load(m_path);
        QVERIFY(l_saver.Save(m_path));
        const QByteArray l_again = ReadFile(m_path);
        QCOMPARE(l_again.size(), l_written.size());
        QVERIFY(l_again == ReferenceEncoder({"file", "flag", "folder"},
                                            {{"size", {"file"}}, {"note", {"file", "folder"}}})
                               .Encode());
    }

    void backgroundSaveWritesWhatSaveWrites_data() { bytesMatchTheFormat_data(); }

    // The periodic save makes its bytes a slice at a time and writes them on a worker: for a store that
    // stays as it is, the file is byte for byte the one-go save's, through a temporary file that goes.
    void backgroundSaveWritesWhatSaveWrites()
    {
        QFETCH(int, files);
        QFETCH(int, removedEvery);
        DataSaver l_saver;
        Register(l_saver);
        FillFiles(files);
        int l_n = 0;
        if (removedEvery > 0)
            for (const ItemPtr& l_file : d.GetType("file")->GetItems())
                if (++l_n % removedEvery == 0)
                    l_file.Remove();
        const QString l_oneGoPath = m_path + QStringLiteral("-one-go");
        QVERIFY(l_saver.Save(l_oneGoPath));
        QVERIFY(l_saver.SaveInBackground(m_path));
        int l_slices = 1;
        while (l_saver.StepSave([](size_t i_asked) { return i_asked >= 2; }))
            ++l_slices;
        QVERIFY2(l_slices > files / 512, qPrintable(QString::number(l_slices)));
        l_saver.WaitForSave();
        const QByteArray l_written = ReadFile(m_path);
        QCOMPARE(l_written.size(), ReadFile(l_oneGoPath).size());
        QVERIFY(l_written == ReadFile(l_oneGoPath));
        QVERIFY(!QFile::exists(m_path + QStringLiteral(".1")));
        QVERIFY(QFile::remove(l_oneGoPath));
    }

    // Changes between slices: the file is the store as it stood when the save began. An item written
    // already and then removed stays in this file, items made meanwhile, of a type not reached yet too,
    // wait for the next save, and the file always loads whole; a save asked for meanwhile (as at shutdown)
    // finishes this one and then writes the store as it is.
    void changesBetweenSlicesWaitForTheNextSave()
    {
        DataSaver l_saver;
        Register(l_saver);
        FillFiles(20000);
        QVERIFY(l_saver.SaveInBackground(m_path));
        QVERIFY(l_saver.StepSave([](size_t i_asked) { return i_asked >= 4; }));
        ItemPtr l_written;
        for (const ItemPtr& l_file : d.GetType("file")->GetItems())
            if (l_written.IsNull() || l_file.Get() < l_written.Get())
                l_written = l_file;
        const std::string l_removedName = l_written.AsStdString();
        l_written.Remove();
        d.GetType("note")->NewItem(Value("noted meanwhile")) += d.GetType("folder")->NewItem(Value("/late"));
        QVERIFY(l_saver.StepSave([](size_t i_asked) { return i_asked >= 4; }));
        l_saver.WaitForSave();
        const QByteArray l_file = ReadFile(m_path);
        QVERIFY(l_file.contains(QByteArray::fromStdString(l_removedName)));
        QVERIFY(!l_file.contains("noted meanwhile"));
        {
            const QString l_copy = m_path + QStringLiteral("-copy");
            QVERIFY(QFile::copy(m_path, l_copy));
            const size_t l_files = d.GetType("file")->ItemCount();
            const size_t l_folders = d.GetType("folder")->ItemCount();
            d.RemoveAllItems();
            bool l_loaded = true;
            try
            {
                l_saver.Load(l_copy);
            }
            catch (DataLoadFailure&)
            {
                l_loaded = false;
            }
            QVERIFY(l_loaded);
            QCOMPARE(int(l_saver.LastLoadPath()), int(DataSaver::LoadPath::Sequential));
            QVERIFY(d.GetType("file")->HasItem(Value(l_removedName)).IsNotNull());
            QVERIFY(d.GetType("note")->HasItem(Value("noted meanwhile")).IsNull());
            QCOMPARE(d.GetType("file")->ItemCount(), l_files + 1);
            QCOMPARE(d.GetType("folder")->ItemCount(), l_folders - 1);
            QVERIFY(QFile::remove(l_copy));
        }

        QVERIFY(l_saver.SaveInBackground(m_path));
        QVERIFY(l_saver.StepSave([](size_t i_asked) { return i_asked >= 4; }));
        d.GetType("note")->NewItem(Value("last")) += d.GetType("folder")->NewItem(Value("/last"));
        QVERIFY(l_saver.Save(m_path));
        const QByteArray l_expected =
            ReferenceEncoder({"file", "flag", "folder"}, {{"size", {"file"}}, {"note", {"file", "folder"}}})
                .Encode();
        QVERIFY(ReadFile(m_path) == l_expected);
        QVERIFY(ReadFile(m_path).contains("/last"));
        QVERIFY(!QFile::exists(m_path + QStringLiteral(".1")));
        QVERIFY(!QFile::exists(m_path + QStringLiteral(".2")));
    }

    // One round of the changes a running client makes between two slices of a save, picked by name; each
    // changes a different part of what the file holds.
    void ChangeStore(const QString& i_kind, int i_round)
    {
        const auto l_nth = [](const char* ip_type, int i_n) -> ItemPtr
        {
            const ItemSet l_items = d.GetType(ip_type)->GetItems();
            if (l_items.empty())
                return ItemPtr();
            auto l_item = l_items.begin();
            std::advance(l_item, (size_t(i_n) * 7919) % l_items.size());
            return *l_item;
        };
        const bool l_all = i_kind == QStringLiteral("everything");
        if (l_all || i_kind == QStringLiteral("removals"))
        {
            l_nth("file", i_round).Remove();
            if (i_round % 3 == 0)
                l_nth("folder", i_round).Remove();
        }
        if (l_all || i_kind == QStringLiteral("new items"))
        {
            ItemPtr l_file = d.GetType("file")->NewItem(Value(Numbered("late file ", i_round)));
            ItemPtr l_folder = l_nth("folder", i_round);
            l_file += l_folder;
            l_folder += d.GetType("note")->NewItem(Value(Numbered("late note ", i_round)));
            d.GetType("flag")->NewItem();
        }
        if (l_all || i_kind == QStringLiteral("status changes"))
        {
            // A file's one folder given up for another, made now or there already: the file must keep
            // the folder it had, never be left with none.
            ItemPtr l_file = l_nth("file", i_round + 1);
            if (i_round % 2 == 0)
                l_file += d.GetType("folder")->NewItem(Value(Numbered("/moved/", i_round)));
            else
                l_file += l_nth("folder", i_round + 2);
        }
        if (l_all || i_kind == QStringLiteral("connections"))
        {
            // Kept-by-connection items coming and going, and a pair broken and made again.
            ItemPtr l_size = d.GetType("size")->HasItem(Value("unconnected size"));
            ItemPtr l_file = l_nth("file", i_round + 3);
            if (l_size.IsNotNull())
                l_file += l_size;
            ItemPtr l_folder = l_nth("folder", i_round + 4);
            const ItemSet l_notes = l_folder.GetItems("note");
            for (const ItemPtr& l_note : l_notes)
                l_folder.Disconnect(l_note);
            ItemPtr l_again = l_nth("file", i_round + 5);
            ItemPtr l_flag = d.GetType("flag")->GetGlobalNullItem();
            if (l_again.IsConnected(l_flag))
            {
                l_again.Disconnect(l_flag);
                if (i_round % 2 == 0)
                    l_again += l_flag;
            }
        }
    }

    void slicedSaveIsTheStoreWhenItBegan_data()
    {
        QTest::addColumn<QString>("changes");
        for (const char* lp_kind : {"removals", "new items", "status changes", "connections", "everything"})
            QTest::newRow(lp_kind) << QString::fromLatin1(lp_kind);
    }

    // Whatever changes between every two slices, the file is byte for byte what a one-go save wrote at the
    // moment the save began, and it loads back as that store.
    void slicedSaveIsTheStoreWhenItBegan()
    {
        QFETCH(QString, changes);
        DataSaver l_saver;
        Register(l_saver);
        FillFiles(3000);
        const QByteArray l_expected =
            ReferenceEncoder({"file", "flag", "folder"}, {{"size", {"file"}}, {"note", {"file", "folder"}}})
                .Encode();
        const QString l_oneGoPath = m_path + QStringLiteral("-one-go");
        QVERIFY(l_saver.Save(l_oneGoPath));
        QVERIFY(ReadFile(l_oneGoPath) == l_expected);
        QVERIFY(l_saver.SaveInBackground(m_path));
        int l_round = 0;
        while (l_saver.StepSave([](size_t i_asked) { return i_asked >= 1; }))
            ChangeStore(changes, l_round++);
        QVERIFY2(l_round > 20, qPrintable(QString::number(l_round)));
        l_saver.WaitForSave();
        const QByteArray l_written = ReadFile(m_path);
        QCOMPARE(l_written.size(), l_expected.size());
        QVERIFY(l_written == l_expected);

        d.RemoveAllItems();
        l_saver.Load(m_path);
        QCOMPARE(int(l_saver.LastLoadPath()), int(DataSaver::LoadPath::Sequential));
        QVERIFY(l_saver.Save(l_oneGoPath));
        QVERIFY(ReadFile(l_oneGoPath).size() == l_expected.size());
        QVERIFY(QFile::remove(l_oneGoPath));
    }

    void slicedSaveHoldsABlockWhateverTheStoreSize_data()
    {
        QTest::addColumn<int>("files");
        QTest::newRow("N") << 6000;
        QTest::newRow("10N") << 60000;
    }

    // The bytes a sliced save holds in memory stay under one fixed bound at N and at 10N files, though the
    // file at 10N is more than twice that bound: the bytes go to the temporary file as they are made, and the
    // file is still byte for byte what the one-go save writes.
    void slicedSaveHoldsABlockWhateverTheStoreSize()
    {
        QFETCH(int, files);
        const size_t l_bound = size_t(1) << 20;
        DataSaver l_saver;
        Register(l_saver);
        FillFiles(files);
        const QString l_oneGoPath = m_path + QStringLiteral("-one-go");
        QVERIFY(l_saver.Save(l_oneGoPath));
        QVERIFY(l_saver.SaveInBackground(m_path));
        size_t l_most = l_saver.SaveBytesInMemory();
        int l_slices = 1;
        while (l_saver.StepSave([](size_t i_asked) { return i_asked >= 1; }))
        {
            l_most = std::max(l_most, l_saver.SaveBytesInMemory());
            ++l_slices;
        }
        QVERIFY2(l_most <= l_bound, qPrintable(QString::number(l_most)));
        QVERIFY(l_slices > 10);
        l_saver.WaitForSave();
        QCOMPARE(l_saver.SaveBytesInMemory(), size_t(0));
        const QByteArray l_written = ReadFile(m_path);
        if (files >= 60000)
            QVERIFY2(size_t(l_written.size()) > 2 * l_bound, qPrintable(QString::number(l_written.size())));
        QVERIFY(l_written == ReadFile(l_oneGoPath));
        QVERIFY(!QFile::exists(m_path + QStringLiteral(".1")));
        QVERIFY(QFile::remove(l_oneGoPath));
    }

    void saveStartIsSmallWhateverTheStoreSize_data()
    {
        QTest::addColumn<int>("items");
        QTest::newRow("N") << 100000;
        QTest::newRow("10N") << 1000000;
    }

    // Beginning a sliced save touches no memory in proportion to the store, counted in pages the process
    // first writes: what the walk keeps per item fills as the items are written, a slice at a time.
    void saveStartIsSmallWhateverTheStoreSize()
    {
        QFETCH(int, items);
        DataSaver l_saver;
        l_saver.AddSavedType("bulk");
        Type* lp_bulk = d.GetType("bulk");
        for (int l_i = 0; l_i < items; ++l_i)
            lp_bulk->NewItem(Value(Numbered("b", l_i)));
        const auto l_pagesTouched = []
        {
            struct rusage l_usage;
            ::getrusage(RUSAGE_SELF, &l_usage);
            return long(l_usage.ru_minflt);
        };
        const long l_before = l_pagesTouched();
        QVERIFY(l_saver.SaveInBackground(m_path));
        const long l_touched = l_pagesTouched() - l_before;
        QVERIFY2(l_touched < 128, qPrintable(QString::number(l_touched)));
        l_saver.WaitForSave();
        QCOMPARE(d.GetType("bulk")->ItemCount(), size_t(items));
        QVERIFY(ReadFile(m_path).contains("b999"));
    }

    void hubPartnersGoAFewPerSlice_data()
    {
        QTest::addColumn<int>("partners");
        QTest::newRow("N") << 5000;
        QTest::newRow("10N") << 50000;
    }

    // An item with very many partners (a folder holding every file, a note on as many unsaved items that
    // no file keeps) is looked at a bounded number of partners per slice, the same at N and at 10N partners,
    // and the file is byte for byte the store as it was when the save began, though those partners are
    // removed, moved away, added, and disconnected and connected again between the slices.
    void hubPartnersGoAFewPerSlice()
    {
        QFETCH(int, partners);
        DataSaver l_saver;
        Register(l_saver);
        Type* lp_file = d.GetType("file");
        Type* lp_folder = d.GetType("folder");
        Type* lp_scratch = d.GetType("scratch");
        const ItemPtr l_hub = lp_folder->NewItem(Value("/hub"));
        const ItemPtr l_other = lp_folder->NewItem(Value("/other"));
        const ItemPtr l_note = d.GetType("note")->NewItem(Value("kept by nothing"));
        std::vector<ItemPtr> l_files, l_scratches;
        for (int l_i = 0; l_i < partners; ++l_i)
        {
            l_files.push_back(lp_file->NewItem(Value(Numbered("hub file ", l_i))));
            l_files.back() += l_hub;
            l_scratches.push_back(lp_scratch->NewItem(Value(Numbered("s", l_i))));
            l_note += l_scratches.back();
        }
        const QByteArray l_expected =
            ReferenceEncoder({"file", "flag", "folder"}, {{"size", {"file"}}, {"note", {"file", "folder"}}})
                .Encode();
        QVERIFY(l_expected.contains("/hub"));
        QVERIFY(!l_expected.contains("kept by nothing"));

        QVERIFY(l_saver.SaveInBackground(m_path));
        uint64_t l_most = 0;
        int l_slices = 0;
        for (;;)
        {
            const uint64_t l_before = DataMoment::PartnersLooked();
            const bool l_more = l_saver.StepSave([](size_t i_asked) { return i_asked >= 1; });
            l_most = std::max(l_most, DataMoment::PartnersLooked() - l_before);
            if (!l_more)
                break;
            const size_t l_k = (size_t(l_slices) * 7919) % l_files.size();
            ItemPtr& l_file = l_files[l_k];
            switch (l_slices++ % 5)
            {
            case 0:
                if (l_file.IsNotNull())
                    l_file.Remove();
                l_file = ItemPtr();
                break;
            case 1:
                if (l_file.IsNotNull())
                    l_file += l_other;
                break;
            case 2:
                lp_file->NewItem(Value(Numbered("late file ", l_slices))) += l_hub;
                break;
            case 3:
                if (l_file.IsNotNull() && l_file.IsConnected(l_hub))
                {
                    l_hub.Disconnect(l_file);
                    l_hub += l_file;
                }
                break;
            default:
                l_note.Disconnect(l_scratches[l_k]);
                if (l_slices % 2 == 0)
                    l_note += l_scratches[l_k];
                l_note += lp_scratch->NewItem(Value(Numbered("late scratch ", l_slices)));
            }
        }
        QVERIFY2(l_slices > 2 * partners / 256, qPrintable(QString::number(l_slices)));
        QVERIFY2(l_most <= 1024, qPrintable(QString::number(l_most)));
        l_saver.WaitForSave();
        const QByteArray l_written = ReadFile(m_path);
        QCOMPARE(l_written.size(), l_expected.size());
        QVERIFY(l_written == l_expected);
    }

    // A sliced save looks at each item's slot once for the items and once for the pairs, as the one-go save
    // does, however many slices it takes: a slice goes on where the last one stopped.
    void slicedSaveResumesWhereItStopped()
    {
        DataSaver l_saver;
        l_saver.AddSavedType("bulk");
        Type* lp_bulk = d.GetType("bulk");
        const int l_items = 50000;
        for (int l_i = 0; l_i < l_items; ++l_i)
            lp_bulk->NewItem(Value(Numbered("b", l_i)));
        const uint64_t l_before = ItemSlabs::SlotsLooked();
        QVERIFY(l_saver.Save(m_path));
        const uint64_t l_oneGo = ItemSlabs::SlotsLooked() - l_before;
        QVERIFY(l_oneGo >= uint64_t(2 * l_items));
        const QByteArray l_oneGoBytes = ReadFile(m_path);
        QVERIFY(l_saver.SaveInBackground(m_path));
        int l_slices = 1;
        const uint64_t l_start = ItemSlabs::SlotsLooked();
        while (l_saver.StepSave([](size_t i_asked) { return i_asked >= 1; }))
            ++l_slices;
        const uint64_t l_sliced = ItemSlabs::SlotsLooked() - l_start;
        QVERIFY2(l_slices > l_items / 256, qPrintable(QString::number(l_slices)));
        QVERIFY2(l_sliced <= l_oneGo, qPrintable(QStringLiteral("%1 slots in %2 slices, %3 in one go")
                                                     .arg(l_sliced)
                                                     .arg(l_slices)
                                                     .arg(l_oneGo)));
        l_saver.WaitForSave();
        QVERIFY(ReadFile(m_path) == l_oneGoBytes);
    }

    // The five-minute step collects in slices from the event loop before it saves, so nothing unreachable
    // is written; a save asked for while it collects (as at shutdown) finishes the collection first.
    void fiveMinuteStepCollectsBeforeItSaves()
    {
        DataSaver l_saver;
        Register(l_saver);
        FillFiles(3000);
        d.RemoveDisconnectedItems();
        for (int l_i = 0; l_i < 50; ++l_i)
            d.GetType("note")->NewItem(Value(Numbered("stray note ", l_i))) +=
                d.GetType("folder")->NewItem(Value(Numbered("/gone", l_i)));
        l_saver.CollectAndSaveInBackground(m_path);
        QVERIFY(l_saver.IsSaving());
        QVERIFY(d.IsCollecting());
        // The file is written by a worker: a wait bounded by time, not by turns of the loop.
        QVERIFY(ScriptedServer::TurnUntil([&] { return !l_saver.IsSaving(); }, 120000));
        QVERIFY(!d.IsCollecting());
        QCOMPARE(d.LastCollectionCount(), 100);
        QVERIFY(d.GetType("folder")->HasItem(Value("/gone0")).IsNull());
        const QByteArray l_written = ReadFile(m_path);
        QVERIFY(!l_written.contains("/gone"));
        QVERIFY(!l_written.contains("stray note"));
        const QString l_oneGoPath = m_path + QStringLiteral("-one-go");
        QVERIFY(l_saver.Save(l_oneGoPath));
        QVERIFY(ReadFile(l_oneGoPath) == l_written);
        QVERIFY(QFile::remove(l_oneGoPath));

        l_saver.CollectAndSaveInBackground(m_path);
        QVERIFY(d.StepCollection([](size_t i_asked) { return i_asked >= 4; }));
        d.GetType("note")->NewItem(Value("noted late")) += d.GetType("folder")->NewItem(Value("/late"));
        QVERIFY(l_saver.Save(m_path));
        QVERIFY(!d.IsCollecting());
        QVERIFY(d.GetType("folder")->HasItem(Value("/late")).IsNull());
        QVERIFY(!ReadFile(m_path).contains("/late"));
        QVERIFY(!QFile::exists(m_path + QStringLiteral(".1")));
    }

    void saverGoneAtAnyStageLeavesAWholeFile_data()
    {
        QTest::addColumn<QString>("stage");
        for (const char* lp_stage : {"before the first turn", "collection part-way", "save begun",
                                     "save part-way", "save on the worker"})
            QTest::newRow(lp_stage) << QString::fromLatin1(lp_stage);
    }

    // The five-minute step runs as tasks of the one turn scheduler; a saver destroyed at any stage of it,
    // the store having changed meanwhile, finishes what it began at once: the collection removes what it
    // must, the file is the store at the moment its save began, and no step of it runs again.
    void saverGoneAtAnyStageLeavesAWholeFile()
    {
        QFETCH(QString, stage);
        TurnScheduler& l_turns = TurnScheduler::Instance();
        QVERIFY(l_turns.RunUntilIdle());
        QFile::remove(m_path);
        // Before the save has begun, the file is the store as the saver leaves it.
        QByteArray l_expected;
        const auto l_reference = []
        {
            return ReferenceEncoder({"file", "flag", "folder"},
                                    {{"size", {"file"}}, {"note", {"file", "folder"}}})
                .Encode();
        };
        {
            DataSaver l_saver;
            Register(l_saver);
            FillFiles(3000);
            d.GetType("note")->NewItem(Value("stray")) += d.GetType("folder")->NewItem(Value("/stray"));
            l_saver.CollectAndSaveInBackground(m_path);
            QCOMPARE(l_turns.ActiveCount(), 1);
            if (stage == QStringLiteral("collection part-way"))
            {
                QVERIFY(d.StepCollection([](size_t i_asked) { return i_asked >= 300; }));
                d.GetType("note")->NewItem(Value("late stray")) += d.GetType("folder")->NewItem(Value("/late"));
            }
            else if (stage != QStringLiteral("before the first turn"))
            {
                // A store this size is collected within one turn's budget; the save is begun at its end.
                while (d.IsCollecting())
                    l_turns.RunOneTurn();
                QVERIFY(l_saver.IsSaving());
                QVERIFY(d.GetType("folder")->HasItem(Value("/stray")).IsNull());
                l_expected = l_reference();
                if (stage != QStringLiteral("save begun"))
                {
                    QVERIFY(l_saver.StepSave([](size_t i_asked) { return i_asked >= 2; }));
                    ChangeStore(QStringLiteral("everything"), 1);
                    QVERIFY(l_saver.StepSave([](size_t i_asked) { return i_asked >= 2; }));
                    ChangeStore(QStringLiteral("everything"), 2);
                }
                if (stage == QStringLiteral("save on the worker"))
                {
                    while (l_saver.StepSave(nullptr))
                    {
                    }
                    ChangeStore(QStringLiteral("everything"), 3);
                }
            }
        }
        QCOMPARE(l_turns.ActiveCount(), 0);
        QVERIFY(l_turns.RunUntilIdle(3));
        QVERIFY(!d.IsCollecting());
        QVERIFY(d.GetType("folder")->HasItem(Value("/stray")).IsNull());
        QVERIFY(d.GetType("folder")->HasItem(Value("/late")).IsNull());
        if (l_expected.isEmpty())
            l_expected = l_reference();
        const QByteArray l_written = ReadFile(m_path);
        QCOMPARE(l_written.size(), l_expected.size());
        QVERIFY(l_written == l_expected);
        QVERIFY(!QFile::exists(m_path + QStringLiteral(".1")));
    }

    // The worker's failure keeps the old file, leaves no temporary file and is told on the GUI thread.
    void backgroundSaveFailureKeepsTheOldFile()
    {
        DataSaver l_saver;
        Register(l_saver);
        FillFiles(10);
        QVERIFY(l_saver.Save(m_path));
        const QByteArray l_old = ReadFile(m_path);
        LogLines l_log;
        d.GetType("note")->NewItem(Value("lost")) += d.GetType("folder")->NewItem(Value("/lost"));
        DataSaver::SetFileSync(
            [](int)
            {
                errno = ENOSPC;
                return -1;
            });
        QVERIFY(l_saver.SaveInBackground(m_path));
        l_saver.WaitForSave();
        DataSaver::SetFileSync(nullptr);
        QVERIFY(l_log.lines.isEmpty());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(l_log.lines.size(), 1);
        QVERIFY(l_log.lines.at(0).startsWith(QStringLiteral("Failure to save configuration data to ") + m_path));
        QVERIFY(ReadFile(m_path) == l_old);
        QVERIFY(!QFile::exists(m_path + QStringLiteral(".1")));
    }
};

QUORVANE_TEST_MAIN(StateFileSaveTest)
#include "tst_state_file_save.moc"
