// The state file: its exact bytes, round trips through the store, damaged files kept aside with the
// defaults intact, saves that cannot complete, and a second process reading what the first wrote.
#include "TestMain.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/GeneralFunctions.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

// Builds state files by hand, field by field, for the cases a saver never writes.
class FileBuilder
{
public:
    // Appends four bytes, lowest first, whatever the byte order of the machine: Int(2) gives 02 00
    // 00 00.
    FileBuilder& Int(qint32 i_value)
    {
        // Shifting the unsigned form keeps negative input well defined, so Int(-1) appends ff ff
        // ff ff for the cases that need a negative count or length.
        const quint32 l_value = quint32(i_value);
        for (int l_shift = 0; l_shift < 32; l_shift += 8)
            m_bytes.append(char((l_value >> l_shift) & 0xff));
        return *this;
    }
    FileBuilder& Bool(bool i_value)
    {
        m_bytes.append(i_value ? '\1' : '\0');
        return *this;
    }
    // The length counts the bytes only, with no terminator, so Str("a") appends five bytes, 01 00
    // 00 00 61. The size comes from the byte array, which lets a value hold a NUL.
    FileBuilder& Str(const QByteArray& i_bytes)
    {
        Int(qint32(i_bytes.size()));
        m_bytes.append(i_bytes);
        return *this;
    }
    // Returns by value because the callers chain from a temporary builder that is gone at the end
    // of the expression.
    QByteArray Bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// Lets a case tell a single notification from none or from a repeated one, after failed loads as
// well as good ones.
class CountingListener : public DataLoadedEventHandler
{
public:
    void DataLoaded() override { ++calls; }
    int calls = 0;
};

// Keeps each message as "level text", so one comparison covers both; the item passed along is
// dropped.
class LogCapture : public LogSink
{
public:
    void Log(const QString& i_category, int i_level, const QString& i_message, const ItemPtr&) override
    {
        // On a mismatch the macro fails the running case and returns, so a message of another
        // category is not added to the lines.
        QCOMPARE(i_category, QStringLiteral("Configuration Data"));
        lines.append(QStringLiteral("%1 %2").arg(i_level).arg(i_message));
    }
    QStringList lines;
};

// Each listener adds its own address to a vector shared with the case, so the order of calls can
// be compared by identity. The vector must outlive the listeners.
class OrderListener : public DataLoadedEventHandler
{
public:
    explicit OrderListener(std::vector<const DataLoadedEventHandler*>& io_calls) : mp_calls(&io_calls) {}
    void DataLoaded() override { mp_calls->push_back(this); }

private:
    std::vector<const DataLoadedEventHandler*>* mp_calls;
};

// A file that cannot be opened gives a marker instead of empty bytes. Otherwise the "empty file"
// row of damagedFiles would pass even if the damaged file had vanished instead of being kept.
QByteArray ReadFile(const QString& i_path)
{
    QFile l_file(i_path);
    if (!l_file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return l_file.readAll();
}

void WriteFile(const QString& i_path, const QByteArray& i_bytes)
{
    // The file object is local, so it is flushed and closed on return and a Load that follows sees
    // all the bytes.
    QFile l_file(i_path);
    QVERIFY(l_file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(l_file.write(i_bytes), i_bytes.size());
}

// Sums over the types of the store, so a stray item shows up even in a type the case does not look
// at.
size_t StoreItemCount()
{
    std::map<std::string, Type*> l_types;
    d.GetTypes(l_types);
    size_t l_count = 0;
    for (const auto& l_type : l_types)
        l_count += l_type.second->ItemCount();
    return l_count;
}

QStringList Entries(const QString& i_folder)
{
    // Hidden is needed because the state file's name starts with a dot, as do the temporary and
    // damaged names built from it; without it leftovers would go unseen.
    return QDir(i_folder).entryList(
        QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The saver of most cases: the settings-like key and value types, the plain types and the null flags.
void RegisterCommonTypes(DataSaver& io_saver)
{
    io_saver.AddSavedType("a");
    io_saver.AddSavedType("n");
    io_saver.AddSavedType("sk");
    // The first name is the type being saved and the second the one an item must be connected to:
    // an "sv" item with no "sk" partner is left out of the file.
    io_saver.AddSavedByConnectionType("sv", "sk");
}

// The parent hands the role and the path to its child through these two environment variables. A
// child case skips itself unless the role matches, so an ordinary run of the whole executable
// passes over it.
const char* const g_childRole = "QUORVANE_STATE_FILE_CHILD";
const char* const g_childPath = "QUORVANE_STATE_FILE_PATH";

} // namespace

// The cases share the global store d, one folder and one log. The types are made once and stay,
// while items, files and log lines are cleared before each case, so no case may rely on what
// another left behind.
class StateFileTest : public QObject
{
    Q_OBJECT

private:
    // A child process builds its own object of this class and so gets a folder of its own. The
    // init it runs therefore clears that folder and not the parent's, and the parent's file is
    // reached only through the environment.
    QTemporaryDir m_folder;
    QString m_path;
    LogCapture m_log;

    // Runs one child role of this very executable and returns its exit code.
    int RunChild(const char* ip_function, const QString& i_role)
    {
        // If the wait times out, destroying this object on return kills the child, so it cannot go
        // on touching the folder during later cases.
        QProcess l_child;
        QProcessEnvironment l_environment = QProcessEnvironment::systemEnvironment();
        l_environment.insert(QString::fromLatin1(g_childRole), i_role);
        l_environment.insert(QString::fromLatin1(g_childPath), m_path);
        l_child.setProcessEnvironment(l_environment);
        l_child.setProcessChannelMode(QProcess::ForwardedChannels);
        // Naming a function on the command line makes QtTest run just that case, still with
        // initTestCase and init around it, so the child has the types it needs.
        l_child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(ip_function)});
        // A child that cannot be started ends here too, as -1, which matches neither the 0 nor the
        // 77 that callers look for.
        if (!l_child.waitForFinished(120000))
            return -1;
        // The exit code means something only after a normal exit, so a crash is reported as -1.
        return l_child.exitStatus() == QProcess::NormalExit ? l_child.exitCode() : -1;
    }

    // A small store with every kind of thing a file holds: values (one with a NUL and a high byte), null
    // items, connections and a shared value item.
    void FillSample()
    {
        Type* lp_a = d.GetType("a");
        ItemPtr l_plain = lp_a->NewItem(Value("plain"));
        // The explicit length is what keeps the value whole: built from the bare literal, the
        // string would stop at the leading NUL and be empty.
        ItemPtr l_binary = lp_a->NewItem(Value(std::string("\0\xff\x01z", 4)));
        // An empty string is still a value, stored with length 0, and must come back as an item of
        // its own.
        lp_a->NewItem(Value(std::string()));
        // Null items carry nothing to tell them apart but their connections. The first flag is
        // joined to both values and the second to "plain" alone, which gives a shape that can be
        // checked after loading.
        ItemPtr l_flag1 = d.GetType("n")->NewItem();
        ItemPtr l_flag2 = d.GetType("n")->NewItem();
        l_plain += l_flag1;
        l_plain += l_flag2;
        l_binary += l_flag1;
        // GetItem returns the existing item when the value is already there, so the second key
        // below is joined to the same "shared" item.
        d.GetType("sk")->GetItem(Value("k1")) += d.GetType("sv")->GetItem(Value("shared"));
        d.GetType("sk")->GetItem(Value("k2")) += d.GetType("sv")->GetItem(Value("shared"));
    }

    // Looks values up with HasItem, which gives a null pointer when there is no match, so the
    // checks do not create what they are looking for.
    void VerifySample()
    {
        Type* lp_a = d.GetType("a");
        QCOMPARE(lp_a->ItemCount(), size_t(3));
        ItemPtr l_plain = lp_a->HasItem(Value("plain"));
        ItemPtr l_binary = lp_a->HasItem(Value(std::string("\0\xff\x01z", 4)));
        QVERIFY(l_plain.IsNotNull());
        QVERIFY(l_binary.IsNotNull());
        QVERIFY(lp_a->HasItem(Value(std::string())).IsNotNull());
        QCOMPARE(d.GetType("n")->ItemCount(), size_t(2));
        const ItemSet l_plainFlags = l_plain.GetItems("n");
        const ItemSet l_binaryFlags = l_binary.GetItems("n");
        QCOMPARE(l_plainFlags.size(), size_t(2));
        QCOMPARE(l_binaryFlags.size(), size_t(1));
        // The one flag of the binary value must be among the two of "plain". Had the load made a
        // separate flag for each pair, the counts above could hold but this would fail.
        QVERIFY(l_plainFlags.count(*l_binaryFlags.begin()));
        ItemPtr l_k1 = d.GetType("sk")->HasItem(Value("k1"));
        ItemPtr l_k2 = d.GetType("sk")->HasItem(Value("k2"));
        QVERIFY(l_k1.IsNotNull() && l_k2.IsNotNull());
        QCOMPARE(l_k1["sv"].AsStdString(), std::string("shared"));
        QCOMPARE(l_k1["sv"], l_k2["sv"]);
        // A single item shows that the two keys share their value and that the load did not make
        // one copy for each.
        QCOMPARE(d.GetType("sv")->ItemCount(), size_t(1));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_path = m_folder.filePath(QStringLiteral(".Quorvane"));

        Type* lp_a = d.NewType("a", 0, false, true);
        // The third argument marks a type whose items have no value; it has to agree with the flag
        // stored beside the type name in a file, or the file counts as damaged.
        Type* lp_n = d.NewType("n", 0, true, false);
        lp_a->RelateToType(lp_n, 1, 1, false);
        Type* lp_key = d.NewType("sk", 0, false, true);
        Type* lp_value = d.NewType("sv", 2, false, true);
        // With 0 as the third argument a key holds one value, and connecting another displaces the
        // first. The 1 used between "a" and "n" lets a value hold several flags.
        lp_key->RelateToType(lp_value, 1, 0, false);
        Type* lp_person = d.NewType("person", 0, false, true);
        Type* lp_note = d.NewType("note", 1, false, true);
        lp_person->RelateToType(lp_note, 1, 0, false);
        // Related to "a" but not registered with a saver by any case, so a connection can lead to
        // a type that is not saved.
        d.NewType("scratch", 0, false, true)->RelateToType(lp_a, 1, 1, false);
        // This type and the next are left unrelated on purpose, for the pair that a load has to
        // skip.
        d.NewType("x", 0, false, true);
        d.NewType("y", 0, false, true);
    }

    // QtTest calls this before each case and before each data row.
    void init()
    {
        SetLogSink(&m_log);
        m_log.lines.clear();
        d.RemoveAllItems();
        // Directories are listed as well but cannot be removed this way, so one left behind fails
        // the case instead of being passed over.
        for (const QString& l_entry : Entries(m_folder.path()))
            QVERIFY(QFile::remove(m_folder.filePath(l_entry)));
    }

    // ---- exact bytes ----

    void emptySaveIsTwoZeroCounts()
    {
        DataSaver l_saver;
        // The item is there to show that a type nobody registered leaves no trace, not even in the
        // type count.
        d.GetType("a")->NewItem(Value("not saved by this saver"));
        QVERIFY(l_saver.Save(m_path));
        QCOMPARE(ReadFile(m_path), FileBuilder().Int(0).Int(0).Bytes());
    }

    void valueTypeGoldenBytes()
    {
        DataSaver l_saver;
        l_saver.AddSavedType("a");
        ItemPtr l_x = d.GetType("a")->NewItem(Value("x"));
        ItemPtr l_y = d.GetType("a")->NewItem(Value("y"));
        // Items are numbered in address order, which the allocator decides.
        const QByteArray l_first = l_x < l_y ? "x" : "y";
        const QByteArray l_second = l_x < l_y ? "y" : "x";
        QVERIFY(l_saver.Save(m_path));
        // The layout is the type count, then for each type its name, null flag, item count and
        // items, each an index and a value, and last the pair count with its pairs.
        const QByteArray l_expected = FileBuilder()
                                          .Int(1)
                                          .Str("a")
                                          .Bool(false)
                                          .Int(2)
                                          .Int(1)
                                          .Str(l_first)
                                          .Int(2)
                                          .Str(l_second)
                                          .Int(0)
                                          .Bytes();
        // The sum is 4 for the type count, 5 for the name, 1 for the flag, 4 for the item count, 9
        // for each of two items and 4 for the pair count. The fixed total also checks the builder
        // itself.
        QCOMPARE(l_expected.size(), 36);
        QCOMPARE(ReadFile(m_path), l_expected);
    }

    // With the flag set no string follows an index. The two items look alike in the file, so the
    // expected bytes hold whichever address comes first.
    void nullTypeWritesIndexesOnly()
    {
        DataSaver l_saver;
        l_saver.AddSavedType("n");
        d.GetType("n")->NewItem();
        d.GetType("n")->NewItem();
        QVERIFY(l_saver.Save(m_path));
        QCOMPARE(ReadFile(m_path),
                 FileBuilder().Int(1).Str("n").Bool(true).Int(2).Int(1).Int(2).Int(0).Bytes());
    }

    void savedByConnectionKeepsOnlyConnectedItems()
    {
        DataSaver l_saver;
        l_saver.AddSavedType("note");
        l_saver.AddSavedByConnectionType("person", "note");
        d.GetType("person")->NewItem(Value("p1")) += d.GetType("note")->NewItem(Value("hi"));
        // Has no note, so it is missing from the file and the item count of "person" is 1.
        d.GetType("person")->NewItem(Value("p2"));
        QVERIFY(l_saver.Save(m_path));
        // clang-format off
        // Types in name order: "note" then "person"; the pair joins item 1 and item 2.
        QCOMPARE(ReadFile(m_path), FileBuilder()
                                       .Int(2)
                                       .Str("note").Bool(false).Int(1).Int(1).Str("hi")
                                       .Str("person").Bool(false).Int(1).Int(2).Str("p1")
                                       .Int(1).Int(1).Int(2)
                                       .Bytes());
        // clang-format on
    }

    void connectionToUnsavedTypeIsNotWritten()
    {
        DataSaver l_saver;
        l_saver.AddSavedType("a");
        // The partner gets no index because its type is not registered, so the pair cannot be
        // expressed and the pair count is 0.
        d.GetType("a")->NewItem(Value("v")) += d.GetType("scratch")->NewItem(Value("s"));
        QVERIFY(l_saver.Save(m_path));
        QCOMPARE(ReadFile(m_path),
                 FileBuilder().Int(1).Str("a").Bool(false).Int(1).Int(1).Str("v").Int(0).Bytes());
    }

    // ---- loading ----

    void roundTripKeepsValuesConnectionsAndNullItems()
    {
        DataSaver l_saver;
        RegisterCommonTypes(l_saver);
        CountingListener l_listener;
        l_saver.AddDataLoadedEventHandler(&l_listener);
        FillSample();
        QVERIFY(l_saver.Save(m_path));
        const QByteArray l_written = ReadFile(m_path);

        // Empties the store so that whatever VerifySample finds must have come from the file.
        d.RemoveAllItems();
        l_saver.Load(m_path);
        QCOMPARE(l_listener.calls, 1);
        VerifySample();

        // What was loaded saves to the same bytes.
        QVERIFY(l_saver.Save(m_path));
        // Only the lengths are compared. Items are numbered in address order and the reloaded ones
        // may lie elsewhere, which can reorder the records but not change their total size.
        QCOMPARE(ReadFile(m_path).size(), l_written.size());
        // Also shows that neither save left a temporary file beside the state file.
        QCOMPARE(Entries(m_folder.path()), QStringList{QStringLiteral(".Quorvane")});
        QCOMPARE(m_log.lines, QStringList());
    }

    // More than a megabyte of pairs follows the pair count, so the count is filled in after its bytes have
    // left the writer.
    void pairCountInFrontOfMoreThanAMegabyteOfPairs()
    {
        DataSaver l_saver;
        l_saver.AddSavedType("a");
        l_saver.AddSavedType("n");
        const int l_flagCount = 6;
        std::vector<ItemPtr> l_flags;
        for (int l_f = 0; l_f < l_flagCount; ++l_f)
            l_flags.push_back(d.GetType("n")->NewItem());
        // Offsets 0, 1 and 3 stay distinct modulo 6, so each item has exactly three flags: item 7
        // gets 1, 2 and 4. The literal 6 must match l_flagCount.
        auto l_flagsOf = [](int i_item) {
            return std::set<int>{i_item % 6, (i_item + 1) % 6, (i_item + 3) % 6};
        };
        const int l_items = 60000;
        const int l_pairs = 3 * l_items;
        char l_value[16];
        for (int l_i = 0; l_i < l_items; ++l_i)
        {
            // The fixed width keeps the number at offset 6, where the check after the load cuts it
            // out; twelve characters and the terminator fit in the buffer.
            std::snprintf(l_value, sizeof l_value, "value-%06d", l_i);
            const ItemPtr l_item = d.GetType("a")->NewItem(Value(std::string(l_value)));
            for (int l_f : l_flagsOf(l_i))
                l_item += l_flags[size_t(l_f)];
        }
        QVERIFY(l_saver.Save(m_path));
        const QByteArray l_bytes = ReadFile(m_path);
        // A pair takes two four-byte indexes, so 180000 pairs are 1440000 bytes against 1048576.
        // Lowering the item count too far would stop the case from testing what it is for.
        QVERIFY(8 * l_pairs > (1 << 20));
        // The pairs are the last thing in the file, so their count is the four bytes just before
        // them.
        QCOMPARE(l_bytes.mid(l_bytes.size() - 8 * l_pairs - 4, 4), FileBuilder().Int(l_pairs).Bytes());

        d.RemoveAllItems();
        l_saver.Load(m_path);
        QCOMPARE(d.GetType("a")->ItemCount(), size_t(l_items));
        // The flags are told apart by their partners: flag f holds exactly the items whose number leaves a
        // remainder of f, f - 1 or f - 3 modulo 6, each ten thousand of them.
        const ItemSet l_loadedFlags = d.GetType("n")->GetItems();
        QCOMPARE(l_loadedFlags.size(), size_t(l_flagCount));
        std::set<int> l_flagsSeen;
        for (const ItemPtr& l_flag : l_loadedFlags)
        {
            const ItemSet l_partners = l_flag.GetItems("a");
            // 180000 pairs over six flags give 30000 partners each, three remainders with 10000
            // items apiece.
            QCOMPARE(l_partners.size(), size_t(l_pairs / l_flagCount));
            std::set<int> l_remainders;
            for (const ItemPtr& l_partner : l_partners)
                l_remainders.insert(std::stoi(l_partner.AsStdString().substr(6)) % 6);
            int l_which = -1;
            // Adding 5 and 3 stands for subtracting 1 and 3 without a negative operand, whose
            // remainder would be negative in C++. Flag 0 has the remainders 0, 5 and 3, and the
            // six sets all differ, so at most one flag matches.
            for (int l_f = 0; l_f < l_flagCount; ++l_f)
                if (l_remainders == std::set<int>{l_f, (l_f + 5) % 6, (l_f + 3) % 6})
                    l_which = l_f;
            QVERIFY(l_which >= 0);
            l_flagsSeen.insert(l_which);
        }
        // Six different numbers mean that no two loaded flags matched the same set.
        QCOMPARE(int(l_flagsSeen.size()), l_flagCount);
        QCOMPARE(m_log.lines, QStringList());
    }

    void storedValueReplacesDefaultAndMergesWithExistingItem()
    {
        DataSaver l_saver;
        RegisterCommonTypes(l_saver);
        Type* lp_key = d.GetType("sk");
        Type* lp_value = d.GetType("sv");
        // The stored state: a key with its value, and a value item with one flag. The store is
        // then emptied and refilled with defaults that partly overlap it.
        lp_key->GetItem(Value("k")) += lp_value->GetItem(Value("stored"));
        d.GetType("a")->NewItem(Value("merged")) += d.GetType("n")->NewItem();
        QVERIFY(l_saver.Save(m_path));

        d.RemoveAllItems();
        // Defaults written before the load, as every component does.
        lp_key->GetItem(Value("k")) += lp_value->GetItem(Value("default"));
        ItemPtr l_existing = d.GetType("a")->NewItem(Value("merged"));
        l_saver.Load(m_path);

        ItemPtr l_key = lp_key->HasItem(Value("k"));
        QCOMPARE(l_key.GetItems("sv").size(), size_t(1));
        QCOMPARE(l_key["sv"].AsStdString(), std::string("stored"));
        // The displaced default waits for the collection; it is no longer held.
        QVERIFY(lp_value->HasItem(Value("default")).IsDisconnectedFromAll());
        QCOMPARE(d.GetType("a")->ItemCount(), size_t(1));
        // The load must find the item by its value and connect the flag to it, so pointers a
        // component took before the load stay good.
        QCOMPARE(d.GetType("a")->HasItem(Value("merged")), l_existing);
        QVERIFY(l_existing.IsConnected("n"));
    }

    // No file is not an error: Load returns normally, listeners are still told, the defaults stay
    // and no file is created.
    void missingFileIsAFirstRun()
    {
        DataSaver l_saver;
        CountingListener l_listener;
        l_saver.AddDataLoadedEventHandler(&l_listener);
        d.GetType("a")->NewItem(Value("default"));
        l_saver.Load(m_path);
        QCOMPARE(l_listener.calls, 1);
        QCOMPARE(StoreItemCount(), size_t(1));
        QVERIFY(Entries(m_folder.path()).isEmpty());
    }

    void listenersRunInRegistrationOrder_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("damaged");
        // Empty bytes stand for no file at all here, as the case writes one only when there is
        // something to write. In damagedFiles the same bytes make an empty file, which is damage.
        QTest::newRow("missing file") << QByteArray() << false;
        QTest::newRow("loaded file")
            << FileBuilder().Int(1).Str("a").Bool(false).Int(1).Int(1).Str("x").Int(0).Bytes() << false;
        QTest::newRow("damaged file")
            << FileBuilder().Int(1).Str("a").Bool(false).Int(1).Int(1).Int(-1).Bytes() << true;
    }

    // Components are told in the order they registered, which is their order of construction: never in
    // the order of the addresses the heap gave them.
    void listenersRunInRegistrationOrder()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, damaged);
        if (!bytes.isEmpty())
            WriteFile(m_path, bytes);
        DataSaver l_saver;
        std::vector<const DataLoadedEventHandler*> l_calls;
        // Array elements lie in increasing addresses: registering 2, 0, 1 differs from address order both
        // ways round.
        OrderListener l_listeners[3] = {OrderListener(l_calls), OrderListener(l_calls),
                                        OrderListener(l_calls)};
        l_saver.AddDataLoadedEventHandler(&l_listeners[2]);
        l_saver.AddDataLoadedEventHandler(&l_listeners[0]);
        l_saver.AddDataLoadedEventHandler(&l_listeners[1]);
        l_saver.AddDataLoadedEventHandler(&l_listeners[2]); // a second registration adds nothing
        // Even when Load throws, the listeners must have been told, in the same order as after a
        // good load.
        if (damaged)
            QVERIFY_THROWS_EXCEPTION(DataLoadFailure, l_saver.Load(m_path));
        else
            l_saver.Load(m_path);
        QCOMPARE(l_calls, (std::vector<const DataLoadedEventHandler*>{&l_listeners[2], &l_listeners[0],
                                                                      &l_listeners[1]}));
        l_calls.clear();
        // Emitting by hand reaches the same listeners again, so a load does not use up the
        // registrations.
        l_saver.EmitDataLoaded();
        QCOMPARE(l_calls, (std::vector<const DataLoadedEventHandler*>{&l_listeners[2], &l_listeners[0],
                                                                      &l_listeners[1]}));
    }

    void unknownTypesAndUnrelatedPairsAreSkipped()
    {
        // The loader registers no saved types: what a file may bring in depends on the types in
        // the store, not on those registered for saving.
        DataSaver l_saver;
        CountingListener l_listener;
        l_saver.AddDataLoadedEventHandler(&l_listener);
        // clang-format off
        WriteFile(m_path, FileBuilder()
                              .Int(5)
                              .Str("zz_unknown").Bool(false).Int(1).Int(1).Str("q")
                              .Str("x").Bool(false).Int(1).Int(2).Str("xv")
                              .Str("y").Bool(false).Int(1).Int(3).Str("yv")
                              .Str("a").Bool(false).Int(1).Int(4).Str("av")
                              .Str("n").Bool(true).Int(1).Int(5)
                              .Int(4)
                              .Int(1).Int(2)   // unknown type to x
                              .Int(2).Int(3)   // x and y are not related
                              .Int(4).Int(5)   // a to n: kept
                              .Int(4).Int(99)  // an index the file never gave
                              .Bytes());
        // clang-format on
        l_saver.Load(m_path);
        QCOMPARE(l_listener.calls, 1);
        ItemPtr l_x = d.GetType("x")->HasItem(Value("xv"));
        ItemPtr l_y = d.GetType("y")->HasItem(Value("yv"));
        QVERIFY(l_x.IsNotNull() && l_y.IsNotNull());
        QVERIFY(l_x.IsDisconnectedFromAll());
        QVERIFY(l_y.IsDisconnectedFromAll());
        QVERIFY(d.GetType("a")->HasItem(Value("av")).IsConnected("n"));
        // One item each of x, y, "a" and "n"; the item of the unknown type is read past and
        // dropped.
        QCOMPARE(StoreItemCount(), size_t(4));
        // Unknown types and unusable pairs are not damage, so the file stays where it is.
        QVERIFY(QFile::exists(m_path));
        // Both messages have level 2, while damage is logged at level 1. The pair with the unknown
        // type's item and the pair with index 99 add no line of their own.
        QCOMPARE(m_log.lines,
                 (QStringList{QStringLiteral("2 Skipping stored items of the unknown type zz_unknown"),
                              QStringLiteral("2 Skipping stored connections between x and y, which "
                                             "are not related")}));
    }

    void repeatedIndexNamesTheLastRecord()
    {
        DataSaver l_saver;
        // clang-format off
        WriteFile(m_path, FileBuilder()
                              .Int(2)
                              .Str("a").Bool(false).Int(2).Int(1).Str("first").Int(2).Str("other")
                              .Str("n").Bool(true).Int(1).Int(1)
                              .Int(1).Int(1).Int(2)
                              .Bytes());
        // clang-format on
        l_saver.Load(m_path);
        // Index 1 now names the null item; the pair joins it to "other".
        QVERIFY(d.GetType("a")->HasItem(Value("first")).IsNull());
        QVERIFY(d.GetType("a")->HasItem(Value("other")).IsConnected("n"));
    }

    // Pairs are made in increasing order whatever order the file lists them in, each once: a key's One
    // value ends up as the last of its values in that order.
    void pairsConnectInIndexOrder_data()
    {
        // Each list is flat, two indexes to a pair: 1, 3, 1, 2 means the pairs 1-3 and 1-2.
        QTest::addColumn<QList<int>>("pairs");
        QTest::newRow("in order") << QList<int>{1, 2, 1, 3};
        QTest::newRow("reversed") << QList<int>{1, 3, 1, 2};
        // Taken in file order the last pair would leave "v1" on the key. Sorted and with the
        // repeat dropped, the pairs are 1-2 and 1-3, which leaves "v2".
        QTest::newRow("repeated") << QList<int>{1, 2, 1, 3, 1, 2};
        QTest::newRow("repeated in order") << QList<int>{1, 2, 1, 2, 1, 3};
    }

    void pairsConnectInIndexOrder()
    {
        QFETCH(QList<int>, pairs);
        DataSaver l_saver;
        FileBuilder l_file;
        // clang-format off
        l_file.Int(2)
            .Str("sk").Bool(false).Int(1).Int(1).Str("k")
            .Str("sv").Bool(false).Int(2).Int(2).Str("v1").Int(3).Str("v2")
            .Int(qint32(pairs.size() / 2));
        // clang-format on
        for (int l_index : pairs)
            l_file.Int(l_index);
        WriteFile(m_path, l_file.Bytes());
        l_saver.Load(m_path);
        const ItemPtr l_key = d.GetType("sk")->HasItem(Value("k"));
        QCOMPARE(l_key.GetItems("sv").size(), size_t(1));
        QCOMPARE(l_key["sv"].AsStdString(), std::string("v2"));
        // The displaced value is still loaded as an item; it only loses its connection to the key.
        QVERIFY(d.GetType("sv")->HasItem(Value("v1")).IsDisconnectedFromAll());
    }

    void damagedFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("null flag differs from the type")
            << FileBuilder().Int(1).Str("a").Bool(true).Int(1).Int(1).Int(0).Bytes();
        QTest::newRow("type count beyond the file") << FileBuilder().Int(0x7fffffff).Bytes();
        QTest::newRow("item count beyond the file")
            << FileBuilder().Int(1).Str("a").Bool(false).Int(0x7fffffff).Int(1).Str("x").Int(0).Bytes();
        QTest::newRow("string length beyond the file")
            << FileBuilder().Int(1).Str("a").Bool(false).Int(1).Int(1).Int(0x7ffffff0).Bytes();
        // The closing zero would make a complete file if -1 were read as an empty string, so only
        // the length itself can be the reason for refusal.
        QTest::newRow("negative string length")
            << FileBuilder().Int(1).Str("a").Bool(false).Int(1).Int(1).Int(-1).Int(0).Bytes();
        // At eight bytes a pair this count comes to exactly 2 to the power 32, which wraps to 0 in
        // 32 bits, so a size check must be made in a wider type to catch it.
        QTest::newRow("pair count beyond the file")
            << FileBuilder().Int(0).Int(0x20000000).Int(1).Int(2).Bytes();
    }

    void damagedFiles()
    {
        QFETCH(QByteArray, bytes);
        DataSaver l_saver;
        CountingListener l_listener;
        l_saver.AddDataLoadedEventHandler(&l_listener);
        d.GetType("sk")->GetItem(Value("k")) += d.GetType("sv")->GetItem(Value("default"));
        WriteFile(m_path, bytes);
        QVERIFY_THROWS_EXCEPTION(DataLoadFailure, l_saver.Load(m_path));
        QCOMPARE(l_listener.calls, 1);
        // Only the default key and value remain, so nothing read before the damage was found has
        // reached the store.
        QCOMPARE(StoreItemCount(), size_t(2));
        QCOMPARE(d.GetType("sk")->HasItem(Value("k"))["sv"].AsStdString(), std::string("default"));
        // The file is moved, not copied: the original name is free again and the bytes are
        // unchanged under the damaged name.
        QVERIFY(!QFile::exists(m_path));
        QCOMPARE(ReadFile(DataSaver::DamagedFileName(m_path, 0)), bytes);
        QCOMPARE(m_log.lines.size(), 1);
        QVERIFY(m_log.lines[0].startsWith(QStringLiteral("1 ")));
        QVERIFY(m_log.lines[0].endsWith(DataSaver::DamagedFileName(m_path, 0)));
    }

    // Negative counts are accepted as zero, unlike a negative string length, and bytes after the
    // pairs do not make a file damaged.
    void negativeCountsMeanNone()
    {
        DataSaver l_saver;
        WriteFile(m_path, FileBuilder().Int(-1).Int(-7).Bytes() + "trailing bytes are ignored");
        l_saver.Load(m_path);
        QCOMPARE(StoreItemCount(), size_t(0));
        QVERIFY(QFile::exists(m_path));
    }

    void fileCutAtEveryOffsetIsKeptAside()
    {
        DataSaver l_saver;
        RegisterCommonTypes(l_saver);
        FillSample();
        QVERIFY(l_saver.Save(m_path));
        const QByteArray l_whole = ReadFile(m_path);
        QVERIFY(l_whole.size() > 40);
        const QString l_damaged = DataSaver::DamagedFileName(m_path, 0);

        // Covers each proper prefix from 0 bytes up to one short of the whole. The sample ends in
        // pairs, so even the last byte is needed and every cut is damage.
        for (int l_length = 0; l_length < l_whole.size(); ++l_length)
        {
            // init runs once for the whole case, so each turn of the loop has to restore the
            // defaults itself.
            d.RemoveAllItems();
            d.GetType("sk")->GetItem(Value("k")) += d.GetType("sv")->GetItem(Value("default"));
            CountingListener l_listener;
            // A new loader for each turn, since the listener lives only that long and the loader
            // keeps its address.
            DataSaver l_loader;
            l_loader.AddDataLoadedEventHandler(&l_listener);
            WriteFile(m_path, l_whole.left(l_length));
            bool l_failed = false;
            // Written out instead of using the macro so that a failure can name the offset of the
            // cut.
            try
            {
                l_loader.Load(m_path);
            }
            catch (DataLoadFailure&)
            {
                l_failed = true;
            }
            QVERIFY2(l_failed, qPrintable(QStringLiteral("cut at %1").arg(l_length)));
            QCOMPARE(l_listener.calls, 1);
            QCOMPARE(StoreItemCount(), size_t(2));
            QCOMPARE(d.GetType("sk")->HasItem(Value("k"))["sv"].AsStdString(), std::string("default"));
            QVERIFY(!QFile::exists(m_path));
            QCOMPARE(ReadFile(l_damaged), l_whole.left(l_length));
            // Frees the name so that the next cut is kept under number 0 again, where the loop
            // expects it.
            QVERIFY(QFile::remove(l_damaged));
        }
    }

    void damagedNamesTakenAreNumbered()
    {
        DataSaver l_saver;
        WriteFile(DataSaver::DamagedFileName(m_path, 0), "older damage");
        WriteFile(DataSaver::DamagedFileName(m_path, 1), "old damage");
        // Three bytes are too short even for the type count.
        WriteFile(m_path, "bad");
        QVERIFY_THROWS_EXCEPTION(DataLoadFailure, l_saver.Load(m_path));
        QCOMPARE(ReadFile(DataSaver::DamagedFileName(m_path, 0)), QByteArray("older damage"));
        QCOMPARE(ReadFile(DataSaver::DamagedFileName(m_path, 1)), QByteArray("old damage"));
        QCOMPARE(ReadFile(DataSaver::DamagedFileName(m_path, 2)), QByteArray("bad"));
        // The next save starts a fresh file and leaves every damaged one alone.
        QVERIFY(l_saver.Save(m_path));
        // The three damaged files and the new state file.
        QCOMPARE(Entries(m_folder.path()).size(), 4);
    }

    // ---- saving safely ----

    void saveSkipsExistingTemporaryNames()
    {
        DataSaver l_saver;
        RegisterCommonTypes(l_saver);
        FillSample();
        // Files that happen to have the names a save uses for its temporary file must neither be
        // overwritten nor stop the save.
        WriteFile(m_path + QStringLiteral(".1"), "one");
        WriteFile(m_path + QStringLiteral(".2"), "two");
        WriteFile(m_path, "old");
        QVERIFY(l_saver.Save(m_path));
        QCOMPARE(ReadFile(m_path + QStringLiteral(".1")), QByteArray("one"));
        QCOMPARE(ReadFile(m_path + QStringLiteral(".2")), QByteArray("two"));
        QVERIFY(!QFile::exists(m_path + QStringLiteral(".3")));
        // Loading from an empty store proves that the new content has taken the place of "old".
        d.RemoveAllItems();
        l_saver.Load(m_path);
        VerifySample();
    }

    void saveBeyondFileSizeLimitKeepsOldFile()
    {
        DataSaver l_saver;
        RegisterCommonTypes(l_saver);
        FillSample();
        QVERIFY(l_saver.Save(m_path));
        const QByteArray l_old = ReadFile(m_path);
        // Index and length alone take eight bytes an item, 160000 for all, far beyond the 65536
        // allowed below.
        for (int l_i = 0; l_i < 20000; ++l_i)
            d.GetType("a")->NewItem(Value(l_i));

        struct rlimit l_saved;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &l_saved), 0);
        struct rlimit l_limited = l_saved;
        // Only the soft limit is lowered, because a process without privileges could not raise the
        // hard one again.
        l_limited.rlim_cur = 64 * 1024;
        // By default this signal ends the process when a write passes the limit; ignored, the
        // write fails with an error that the saver can report.
        const auto l_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &l_limited), 0);
        const bool l_saved_ok = l_saver.Save(m_path);
        // Limit and handler are put back before the result is checked, because a failed check
        // returns at once and would carry both into later cases.
        setrlimit(RLIMIT_FSIZE, &l_saved);
        std::signal(SIGXFSZ, l_previousHandler);

        QVERIFY(!l_saved_ok);
        QCOMPARE(m_log.lines.size(), 1);
        QVERIFY(
            m_log.lines[0].startsWith(QStringLiteral("1 Failure to save configuration data to ") + m_path));
        QCOMPARE(ReadFile(m_path), l_old);
        // The unfinished temporary file must be gone after the failure as well.
        QCOMPARE(Entries(m_folder.path()), QStringList{QStringLiteral(".Quorvane")});
    }

    void saveIntoReadOnlyFolderKeepsOldFile()
    {
        DataSaver l_saver;
        RegisterCommonTypes(l_saver);
        FillSample();
        QVERIFY(l_saver.Save(m_path));
        const QByteArray l_old = ReadFile(m_path);
        const int l_result = RunChild("childSavesIntoReadOnlyFolder", QStringLiteral("read-only"));
        // The child exits with 77 when the system does not let it set up the folder, which says
        // nothing about the saver, so the case is skipped.
        if (l_result == 77)
            QSKIP("cannot make a read-only folder here (root without mount namespaces)");
        QCOMPARE(l_result, 0);
        QCOMPARE(ReadFile(m_path), l_old);
        QCOMPARE(Entries(m_folder.path()), QStringList{QStringLiteral(".Quorvane")});
    }

    // Run only as a child of the case above: the folder is made read-only for this process alone.
    void childSavesIntoReadOnlyFolder()
    {
        if (qgetenv(g_childRole) != "read-only")
            QSKIP("child role of saveIntoReadOnlyFolderKeepsOldFile");
        // The path comes from the environment because m_path here points into the child's own
        // folder.
        const QString l_path = QString::fromLocal8Bit(qgetenv(g_childPath));
        const QByteArray l_folder = QFile::encodeName(QFileInfo(l_path).absolutePath());
        // The order of the calls matters. The private namespace comes first and propagation is
        // switched off, so the parent does not see the mounts. The folder is then bound onto
        // itself to become a mount point, and only a second call can make that bind read-only.
        if (geteuid() == 0)
        {
            // Root writes through permission bits; a read-only bind mount in a private namespace does not.
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(l_folder.constData(), l_folder.constData(), nullptr, MS_BIND, nullptr) != 0 ||
                mount(nullptr, l_folder.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                ::_exit(77);
        }
        else
        {
            // The owner keeps reading and entering the folder but cannot create or rename files in
            // it.
            QVERIFY(
                QFile::setPermissions(QString::fromLocal8Bit(l_folder), QFile::ReadOwner | QFile::ExeOwner));
        }
        DataSaver l_saver;
        RegisterCommonTypes(l_saver);
        FillSample();
        // Makes the store differ from the parent's file, so a save that did get through would show
        // when the parent compares the bytes.
        d.GetType("a")->NewItem(Value("more"));
        const bool l_saved = l_saver.Save(l_path);
        // Permission bits outlive this process, so they are restored before the check; otherwise
        // the parent could not clear its folder.
        if (geteuid() != 0)
            QFile::setPermissions(QString::fromLocal8Bit(l_folder),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!l_saved);
    }

    // ---- a restart ----

    void secondProcessReadsWhatFirstWrote()
    {
        DataSaver l_saver;
        RegisterCommonTypes(l_saver);
        FillSample();
        QVERIFY(l_saver.Save(m_path));
        // The child starts with an empty store, so only the file can supply what it verifies.
        QCOMPARE(RunChild("childReadsSample", QStringLiteral("restart")), 0);
    }

    void childReadsSample()
    {
        if (qgetenv(g_childRole) != "restart")
            QSKIP("child role of secondProcessReadsWhatFirstWrote");
        // Needs no saved types, since it only loads; the types themselves were created by the
        // child's own initTestCase.
        DataSaver l_saver;
        CountingListener l_listener;
        l_saver.AddDataLoadedEventHandler(&l_listener);
        l_saver.Load(QString::fromLocal8Bit(qgetenv(g_childPath)));
        QCOMPARE(l_listener.calls, 1);
        VerifySample();
    }
};

// The include below brings in moc's output for the class, which is needed here because the class
// is declared in a source file and not in a header.
QUORVANE_TEST_MAIN(StateFileTest)
#include "tst_state_file.moc"
