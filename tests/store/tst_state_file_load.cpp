// Loading a file as the saver writes it (items numbered in sequence, pairs in order) and the same file with
// other numbers, which only the general reading takes: both must give the same store, the same
// notifications in the same order and the same log lines. And a file that changes while it is loaded: the
// load then leaves the store as it found it and keeps the file aside like any damaged one.
#include "Recorder.h"
#include "TestMain.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/GeneralFunctions.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace
{

// A state file as records, written out with the item numbers shifted by a constant: any shift keeps every
// order the loader follows, but only a shift of 0 numbers the items 1, 2, 3 ... in sequence.
struct FileModel
{
    struct TypeRecord
    {
        QByteArray name;
        bool isNull = false;
        std::vector<std::pair<qint32, QByteArray>> items; // number, value
    };
    std::vector<TypeRecord> types;
    std::vector<std::pair<qint32, qint32>> pairs;

    QByteArray Bytes(qint32 i_shift) const
    {
        QByteArray l_bytes;
        const auto l_int = [&](qint32 i_value)
        {
            const quint32 l_value = quint32(i_value);
            for (int l_shift = 0; l_shift < 32; l_shift += 8)
                l_bytes.append(char((l_value >> l_shift) & 0xff));
        };
        l_int(qint32(types.size()));
        for (const TypeRecord& l_type : types)
        {
            l_int(qint32(l_type.name.size()));
            l_bytes.append(l_type.name);
            l_bytes.append(l_type.isNull ? '\1' : '\0');
            l_int(qint32(l_type.items.size()));
            for (const auto& l_item : l_type.items)
            {
                l_int(l_item.first + i_shift);
                if (!l_type.isNull)
                {
                    l_int(qint32(l_item.second.size()));
                    l_bytes.append(l_item.second);
                }
            }
        }
        l_int(qint32(pairs.size()));
        for (const auto& l_pair : pairs)
        {
            l_int(l_pair.first + i_shift);
            l_int(l_pair.second + i_shift);
        }
        return l_bytes;
    }
};

// Every item of every type with its partners, in an order that does not depend on addresses.
QStringList StoreText()
{
    std::map<std::string, Type*> l_types;
    d.GetTypes(l_types);
    QStringList l_text;
    for (const auto& l_type : l_types)
    {
        QStringList l_items;
        for (const ItemPtr& l_item : l_type.second->GetItems())
        {
            QStringList l_partners;
            std::map<Type*, ItemSet> l_connections;
            l_item->GetConnectedItems(l_connections);
            for (const auto& l_group : l_connections)
                for (const ItemPtr& l_partner : l_group.second)
                    l_partners << Label(l_partner);
            l_partners.sort();
            l_items << Label(l_item) + " [" + l_partners.join(' ') + "]";
        }
        l_items.sort();
        l_text << l_items;
    }
    return l_text;
}

class LogCapture : public LogSink
{
public:
    void Log(const QString&, int i_level, const QString& i_message, const ItemPtr&) override
    {
        lines << QStringLiteral("%1 %2").arg(i_level).arg(i_message);
    }
    QStringList lines;
};

class CountingListener : public DataLoadedEventHandler
{
public:
    void DataLoaded() override { ++calls; }
    int calls = 0;
};

FileModel::TypeRecord Record(const char* ip_name, bool i_isNull,
                             std::vector<std::pair<qint32, QByteArray>> i_items)
{
    FileModel::TypeRecord l_record;
    l_record.name = ip_name;
    l_record.isNull = i_isNull;
    l_record.items = std::move(i_items);
    return l_record;
}

} // namespace

Q_DECLARE_METATYPE(FileModel)

class StateFileLoadTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    QString m_path;
    LogCapture m_log;

    struct Outcome
    {
        QStringList notifications;
        QStringList store;
        QStringList log;
        QStringList ahead; // values shown to the load-ahead hook, in order
        DataSaver::LoadPath path = DataSaver::LoadPath::None;
    };

    // Loads the bytes into a store that holds one default (key "key" with value "default"), with every
    // notification recorded and items of the type "gone" removed as they arrive.
    Outcome Load(const QByteArray& i_bytes)
    {
        d.RemoveAllItems();
        d.GetType("k")->GetItem(Value("key")) += d.GetType("v")->GetItem(Value("default"));
        QFile l_file(m_path);
        if (!l_file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            l_file.write(i_bytes) != i_bytes.size())
            return Outcome();
        l_file.close();
        m_log.lines.clear();
        Outcome l_outcome;
        {
            Recorder l_recorder;
            l_recorder.WatchStore();
            for (const char* lp_type : {"k", "v", "f", "w"})
                l_recorder.WatchType(d.GetType(lp_type));
            // The one handler of the type's additions: handlers of one notification are not ordered among
            // themselves here.
            l_recorder.WatchItems(d.GetType("gone")->itemRemoved, QStringLiteral("gone-"));
            d.GetType("gone")->itemAdded.insert(l_recorder.Make<ItemPtr>(
                [&l_recorder](ItemPtr i_item)
                {
                    l_recorder.log << "removing " + Label(i_item);
                    i_item.Remove();
                }));
            d.GetType("v")->loadAhead = [&l_outcome](const char* ip_value, size_t i_size)
            { l_outcome.ahead << QString::fromUtf8(ip_value, int(i_size)); };
            DataSaver l_saver;
            CountingListener l_listener;
            l_saver.AddDataLoadedEventHandler(&l_listener);
            l_saver.Load(m_path);
            d.GetType("v")->loadAhead = nullptr;
            l_outcome.path = l_saver.LastLoadPath();
            l_outcome.notifications = l_recorder.log;
            l_outcome.notifications << QStringLiteral("listener called %1 times").arg(l_listener.calls);
        }
        l_outcome.store = StoreText();
        l_outcome.log = m_log.lines;
        return l_outcome;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_path = m_folder.filePath(QStringLiteral(".Quorvane"));
        SetLogSink(&m_log);
        Type* lp_key = d.NewType("k", 0, false, true);
        Type* lp_value = d.NewType("v", 2, false, true);
        Type* lp_flag = d.NewType("f", 2, true, false);
        Type* lp_other = d.NewType("w", 0, false, true);
        Type* lp_gone = d.NewType("gone", 0, false, true);
        lp_key->RelateToType(lp_value, 1, 0, false);
        lp_key->RelateToType(lp_flag, 1, 1, false);
        lp_value->RelateToType(lp_flag, 1, 1, false);
        lp_key->RelateToType(lp_gone, 1, 1, false);
        lp_other->RelateToType(lp_flag, 1, 1, false);
    }

    void init() { d.RemoveAllItems(); }

    void numberedInSequenceOrNotLoadsAlike_data()
    {
        QTest::addColumn<FileModel>("file");
        // Whether the file, numbered in sequence, is one the saver could have written (pairs in order).
        QTest::addColumn<bool>("asSaved");
        FileModel l_settings;
        l_settings.types = {
            Record("f", true, {{1, {}}, {2, {}}}),
            Record("k", false, {{3, "key"}, {4, "other key"}, {5, "long key beyond fifteen bytes"}}),
            Record("v", false, {{6, "stored"}, {7, "shared"}})};
        l_settings.pairs = {{1, 3}, {1, 6}, {2, 4}, {3, 6}, {4, 7}, {5, 7}};
        QTest::newRow("keys and values, a default replaced") << l_settings << true;

        FileModel l_unknown;
        l_unknown.types = {Record("k", false, {{1, "a"}, {2, "b"}}),
                           Record("not declared", false, {{3, "x"}}),
                           Record("not declared null", true, {{4, {}}}), Record("v", false, {{5, "va"}})};
        l_unknown.pairs = {{1, 3}, {1, 5}, {2, 4}, {2, 5}, {3, 5}};
        QTest::newRow("unknown types between known ones") << l_unknown << true;

        // More unknown types than the log names, and runs of values longer than the loaders look ahead.
        FileModel l_many;
        FileModel::TypeRecord l_keys{"k", false, {}};
        FileModel::TypeRecord l_values{"v", false, {}};
        qint32 l_number = 0;
        for (int l_i = 0; l_i < 40; ++l_i)
            l_keys.items.push_back({++l_number, "key " + QByteArray::number(l_i % 30)});
        l_many.types.push_back(l_keys);
        for (int l_t = 0; l_t < 23; ++l_t)
        {
            const bool l_isNull = l_t % 2 == 0;
            l_many.types.push_back(Record("not declared", l_isNull, {{++l_number, l_isNull ? QByteArray() : "x"}}));
            l_many.types.back().name += " " + QByteArray::number(l_t);
        }
        for (int l_i = 0; l_i < 37; ++l_i)
            l_values.items.push_back({++l_number, "value " + QByteArray::number(l_i)});
        l_many.types.push_back(l_values);
        for (qint32 l_key = 1; l_key <= 40; ++l_key)
            l_many.pairs.push_back({l_key, 63 + (l_key % 37) + 1});
        std::sort(l_many.pairs.begin(), l_many.pairs.end());
        QTest::newRow("many unknown types, long runs of values") << l_many << true;

        FileModel l_unrelated;
        l_unrelated.types = {Record("f", true, {{1, {}}}), Record("k", false, {{2, "a"}}),
                             Record("w", false, {{3, "w1"}, {4, "w2"}})};
        l_unrelated.pairs = {{1, 2}, {1, 3}, {2, 3}, {2, 4}};
        QTest::newRow("pairs of unrelated types") << l_unrelated << true;

        FileModel l_equal;
        l_equal.types = {Record("k", false, {{1, "same"}, {2, "same"}, {3, "key"}}),
                         Record("v", false, {{4, "one"}, {5, "two"}})};
        l_equal.pairs = {{1, 2}, {1, 4}, {2, 5}, {3, 4}};
        QTest::newRow("equal values become one item") << l_equal << true;

        FileModel l_gone;
        l_gone.types = {Record("gone", false, {{1, "g1"}, {2, "g2"}}), Record("k", false, {{3, "a"}})};
        l_gone.pairs = {{1, 3}, {2, 3}, {3, 99}, {-5, 3}};
        QTest::newRow("removed as they arrive, and numbers the file never gave") << l_gone << false;

        FileModel l_empty;
        l_empty.types = {Record("k", false, {}), Record("f", true, {}), Record("v", false, {{1, "only"}})};
        QTest::newRow("empty type records") << l_empty << true;
    }

    void numberedInSequenceOrNotLoadsAlike()
    {
        QFETCH(FileModel, file);
        QFETCH(bool, asSaved);
        const Outcome l_inSequence = Load(file.Bytes(0));
        const Outcome l_shifted = Load(file.Bytes(1000));
        QVERIFY(!l_inSequence.notifications.isEmpty());
        QCOMPARE(l_inSequence.notifications, l_shifted.notifications);
        QCOMPARE(l_inSequence.store, l_shifted.store);
        QCOMPARE(l_inSequence.log, l_shifted.log);
        QCOMPARE(l_inSequence.ahead, l_shifted.ahead);
        QVERIFY(QFile::exists(m_path));
        // Only a file as the saver writes it is read without a copy of it in memory.
        QCOMPARE(int(l_inSequence.path),
                 int(asSaved ? DataSaver::LoadPath::Sequential : DataSaver::LoadPath::General));
        QCOMPARE(int(l_shifted.path), int(DataSaver::LoadPath::General));
    }

    // What a saver wrote loads to the store it saved, values, null items and connections alike.
    void savedStoreLoadsBack()
    {
        DataSaver l_saver;
        for (const char* lp_type : {"k", "v", "f"})
            l_saver.AddSavedType(lp_type);
        for (int l_i = 0; l_i < 3000; ++l_i)
        {
            ItemPtr l_key = d.GetType("k")->GetItem(Value("key " + std::to_string(l_i)));
            l_key += d.GetType("v")->GetItem(Value("value " + std::to_string(l_i % 17)));
            if (l_i % 3 == 0)
                l_key += d.GetType("f")->NewItem();
        }
        const QStringList l_saved = StoreText();
        QVERIFY(l_saver.Save(m_path));
        d.RemoveAllItems();
        l_saver.Load(m_path);
        QCOMPARE(StoreText(), l_saved);
        QCOMPARE(int(l_saver.LastLoadPath()), int(DataSaver::LoadPath::Sequential));
    }

    void fileCutWhileLoadingLeavesStoreAsItWas_data()
    {
        QTest::addColumn<QString>("cutAt");
        QTest::newRow("while items arrive") << QStringLiteral("items");
        QTest::newRow("while connections are made") << QStringLiteral("connections");
    }

    // The file is read twice, once to check it and once to apply it. Should something else cut it short in
    // between, what the load made goes, what it replaced comes back, and the file is kept aside, so that no
    // later save writes a half-loaded store over it.
    void fileCutWhileLoadingLeavesStoreAsItWas()
    {
        QFETCH(QString, cutAt);
        // Keys and values, each key to its value; the stored key "key" takes the place of its default value.
        const qint32 l_count = 150000;
        FileModel l_file;
        FileModel::TypeRecord l_keys = Record("k", false, {{1, "key"}});
        FileModel::TypeRecord l_values = Record("v", false, {});
        for (qint32 l_i = 1; l_i <= l_count; ++l_i)
            l_keys.items.emplace_back(l_i + 1, QByteArray("key ") + QByteArray::number(l_i));
        for (qint32 l_i = 0; l_i <= l_count; ++l_i)
            l_values.items.emplace_back(l_count + 2 + l_i, QByteArray("value ") + QByteArray::number(l_i));
        l_file.types = {l_keys, l_values};
        for (qint32 l_i = 0; l_i <= l_count; ++l_i)
            l_file.pairs.emplace_back(l_i + 1, l_count + 2 + l_i);
        const QByteArray l_bytes = l_file.Bytes(0);
        QVERIFY(l_bytes.size() > 4 * 1024 * 1024);
        {
            QFile l_out(m_path);
            QVERIFY(l_out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(l_out.write(l_bytes), l_bytes.size());
        }
        d.GetType("k")->GetItem(Value("key")) += d.GetType("v")->GetItem(Value("default"));
        d.GetType("k")->GetItem(Value("lone key"));
        const QStringList l_before = StoreText();

        m_log.lines.clear();
        Recorder l_recorder;
        bool l_cut = false;
        const QString l_path = m_path;
        const auto l_cutFile = [&l_cut, l_path]
        {
            if (!l_cut)
                l_cut = QFile::resize(l_path, 100);
        };
        if (cutAt == QLatin1String("items"))
            d.GetType("v")->itemAdded.insert(l_recorder.Make<ItemPtr>([&](ItemPtr) { l_cutFile(); }));
        else
            d.GetType("k")->connected.insert(l_recorder.Make<ConnectionInfo>([&](ConnectionInfo) { l_cutFile(); }));
        DataSaver l_saver;
        CountingListener l_listener;
        l_saver.AddDataLoadedEventHandler(&l_listener);
        bool l_failed = false;
        try
        {
            l_saver.Load(m_path);
        }
        catch (DataLoadFailure&)
        {
            l_failed = true;
        }
        QVERIFY(l_cut);
        QVERIFY(l_failed);
        QCOMPARE(int(l_saver.LastLoadPath()), int(DataSaver::LoadPath::Damaged));
        QCOMPARE(l_listener.calls, 1);
        QCOMPARE(StoreText(), l_before);
        QCOMPARE(m_log.lines.size(), 1);
        QVERIFY(m_log.lines[0].startsWith(QStringLiteral("1 ")));
        QVERIFY(m_log.lines[0].contains(QStringLiteral("changed while it was read")));
        QVERIFY(m_log.lines[0].contains(QStringLiteral("kept it as")));
        QVERIFY(!QFile::exists(m_path));
        QFile l_aside(DataSaver::DamagedFileName(m_path, 0));
        QVERIFY(l_aside.open(QIODevice::ReadOnly));
        QCOMPARE(l_aside.size(), qint64(100));
        l_aside.close();
        QVERIFY(l_aside.remove());
    }
};

QUORVANE_TEST_MAIN(StateFileLoadTest)
#include "tst_state_file_load.moc"
