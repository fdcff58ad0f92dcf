// The upload queue under many requests: a flood from many names costs work in proportion to the requests and
// stops at the total bound, where a name holding less takes the place of the newest entry of the name holding
// the most, and random requests, presence changes, refusals, removals and slot changes leave
// every entry with the status and number that a plain rendering of the ordering rules gives.
#include "TestMain.h"
#include "UploadFixture.h"

#include <QRandomGenerator>

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

namespace
{

// The ordering rules on plain records: a full sort on every question, nothing cached but what the rules
// cache themselves. Group priorities are left out: privilege moves entries ahead the same way.
class ReferenceQueue
{
public:
    struct Entry
    {
        QString user;
        QString path;
        long long arrival = 0;
        std::optional<long long> number;
        QString status;
    };

    std::map<int, Entry> entries;
    std::map<QString, bool> online;
    std::map<QString, bool> privileged;
    int slotCount = 1;
    std::optional<int> last;
    long long nextArrival = 1;

    bool Before(int i_a, int i_b) const
    {
        const Entry& l_a = entries.at(i_a);
        const Entry& l_b = entries.at(i_b);
        const bool l_pa = privileged.count(l_a.user) && privileged.at(l_a.user);
        const bool l_pb = privileged.count(l_b.user) && privileged.at(l_b.user);
        if (l_pa != l_pb)
            return l_pa;
        return l_a.arrival < l_b.arrival;
    }
    std::vector<int> ByNumber(bool i_waitingOnly) const
    {
        std::vector<int> l_ids;
        for (const auto& l_entry : entries)
            if (l_entry.second.number &&
                (!i_waitingOnly ||
                 (l_entry.second.status == QLatin1String("queued") && IsOnline(l_entry.second.user))))
                l_ids.push_back(l_entry.first);
        std::sort(l_ids.begin(), l_ids.end(),
                  [&](int i_a, int i_b)
                  {
                      const Entry& l_a = entries.at(i_a);
                      const Entry& l_b = entries.at(i_b);
                      return std::make_tuple(*l_a.number, l_a.arrival, l_a.user.toStdString(),
                                             l_a.path.toStdString()) <
                             std::make_tuple(*l_b.number, l_b.arrival, l_b.user.toStdString(),
                                             l_b.path.toStdString());
                  });
        return l_ids;
    }
    bool IsOnline(const QString& i_user) const { return online.count(i_user) && online.at(i_user); }
    static bool IsActive(const QString& i_status) { return i_status == QLatin1String("requesting"); }

    void Order(int i_id)
    {
        if (!last)
        {
            const std::vector<int> l_list = ByNumber(false);
            if (l_list.empty())
            {
                entries[i_id].number = 1;
                last = i_id;
                return;
            }
            last = l_list.back();
        }
        if (Before(*last, i_id))
        {
            entries[i_id].number = int(*entries.at(*last).number) + 1LL;
            last = i_id;
            return;
        }
        std::vector<int> l_list = ByNumber(false);
        if (!l_list.empty())
            last = l_list.back();
        auto l_at =
            std::find_if(l_list.begin(), l_list.end(), [&](int i_other) { return Before(i_id, i_other); });
        l_list.insert(l_at, i_id);
        long long l_number = 1;
        for (int l_id : l_list)
            entries[l_id].number = l_number++;
    }
    void Start()
    {
        int l_active = 0;
        for (const auto& l_entry : entries)
            l_active += IsActive(l_entry.second.status) ? 1 : 0;
        int l_free = slotCount - l_active;
        if (l_free <= 0)
            return;
        long long l_number = 0;
        for (int l_id : ByNumber(true))
        {
            Entry& l_entry = entries[l_id];
            l_entry.number = l_number++;
            if (l_free <= 0)
                continue;
            bool l_busy = false;
            for (const auto& l_other : entries)
                l_busy = l_busy || (l_other.second.user == l_entry.user && IsActive(l_other.second.status));
            if (l_busy)
                continue;
            l_entry.status = QStringLiteral("requesting");
            --l_free;
        }
    }
    void Request(int i_id, const QString& i_user, const QString& i_path)
    {
        if (entries.count(i_id))
        {
            Entry& l_entry = entries[i_id];
            if (l_entry.status == QLatin1String("queued") || IsActive(l_entry.status))
                return;
            l_entry.status = QStringLiteral("queued");
            Start();
            return;
        }
        entries[i_id] = Entry{i_user, i_path, nextArrival++, std::nullopt, QStringLiteral("queued")};
        Order(i_id);
        Start();
    }
    void Remove(int i_id)
    {
        entries.erase(i_id);
        if (last && *last == i_id)
            last.reset();
    }
};

} // namespace

class UploadQueueScaleTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QueueLog> mp_log;
    std::unique_ptr<UploadFixture> mp_fixture;

    UploadFixture& F() { return *mp_fixture; }
    TransferQueueManager& Q() { return mp_fixture->Queue(); }

    QStringList ShareFiles(int i_count)
    {
        QStringList l_names;
        for (int l_index = 0; l_index < i_count; ++l_index)
        {
            l_names << QStringLiteral("f%1.txt").arg(l_index);
            F().Tree().AddFile(QStringLiteral("pub/") + l_names.last(), "data");
        }
        F().ShareFolders();
        return l_names;
    }
    QString Remote(const QString& i_name) { return F().Remote(QStringLiteral("pub/") + i_name); }
    int Held(const QString& i_user) const
    {
        int l_count = 0;
        for (const ItemPtr& l_entry : d.GetType("user")->GetItem(Value(i_user)).GetItems("upload_entry"))
            l_count += UploadFixture::Status(l_entry) == QLatin1String("queued") ? 1 : 0;
        return l_count;
    }
    void MakeFriend(const QString& i_user, int i_priority)
    {
        const ItemPtr l_group = d.GetType("user_list_group")->GetItem(Value("friends"));
        l_group += d.GetType("group_download_priority")->GetItem(Value(i_priority));
        F().User(i_user).NewItem("in_user_list") += l_group;
    }
    void RequestRange(const QString& i_user, const QStringList& i_names, int i_from, int i_to)
    {
        for (int l_index = i_from; l_index < i_to; ++l_index)
            Q().OnQueueUploadRequested(i_user, Remote(i_names.at(l_index)));
    }
    int LinesWith(const QString& i_text) const
    {
        return int(std::count_if(mp_log->lines.begin(), mp_log->lines.end(),
                                 [&](const QString& i_line) { return i_line.contains(i_text); }));
    }

private slots:
    void initTestCase() { DeclareTransferSchemaOnce(); }
    void init()
    {
        mp_log = std::make_unique<QueueLog>();
        mp_fixture = std::make_unique<UploadFixture>();
    }
    void cleanup()
    {
        mp_fixture.reset();
        mp_log.reset();
    }

    void floodOfNamesCostsLinearWorkAndStopsAtTheBound();
    void floodGivesWayLowestStandingFirst_data();
    void floodGivesWayLowestStandingFirst();
    void honestQueuesUpToTheBoundAreAllKept();
    void requestAtTheBoundCostsWhatOneAtATenthDoes();
    void friendAheadOfAFullQueueWritesOnlyItsOwnNumber();
    void matchesTheReferenceUnderRandomOperations_data();
    void matchesTheReferenceUnderRandomOperations();
    void presenceOfAHolderLooksNoTypeUpPerEntry();
    void entriesBehindABusyUserLookNoTypeUpEach();
    void finishedUploadCostsWhatItStartsNotTheQueue_data();
    void finishedUploadCostsWhatItStartsNotTheQueue();
};

void UploadQueueScaleTest::floodOfNamesCostsLinearWorkAndStopsAtTheBound()
{
    const QStringList l_names = ShareFiles(200);
    // 100 names nobody has seen online, 200 files each: twice what the queue takes in all.
    const int l_requests = 20000;
    const quint64 l_before = Q().UploadEntriesVisited();
    for (int l_index = 0; l_index < l_requests; ++l_index)
        Q().OnQueueUploadRequested(QStringLiteral("invented%1").arg(l_index % 100),
                                   Remote(l_names.at(l_index / 100)));
    // Work that grows with the queue on each request would look at some 10^7 to 10^8 entries here.
    QVERIFY2(Q().UploadEntriesVisited() - l_before < quint64(4 * l_requests),
             qPrintable(QString::number(Q().UploadEntriesVisited() - l_before)));
    QCOMPARE(Q().QueuedUploadCount(), Limits::uploadQueueTotal);
    QCOMPARE(int(d.GetType("upload_entry")->ItemCount()), Limits::uploadQueueTotal);
    // The arrivals kept their order: the first and the last accepted request are 1 and 10,000.
    QCOMPARE(UploadFixture::Order(F().Entry(QStringLiteral("invented0"), QStringLiteral("pub/f0.txt"))), 1LL);
    QCOMPARE(UploadFixture::Order(F().Entry(QStringLiteral("invented99"), QStringLiteral("pub/f99.txt"))),
             10000LL);
    QVERIFY(F().Entry(QStringLiteral("invented0"), QStringLiteral("pub/f100.txt")).IsNull());
    // Every name holds as many as any other, so each further request is its own that gives way: ten thousand
    // of them in the same second, one log line, and no answer that would refuse the download for good.
    const QString l_full = QStringLiteral("Not queued, the upload queue holds 10000 queued uploads");
    QCOMPARE(LinesWith(l_full), 1);
    QCOMPARE(LinesWith(QStringLiteral("dropped the newest")), 0);

    // A second later, one more line; a request for an entry already queued is still "Already queued".
    F().Clock().AdvanceSeconds(1);
    Q().OnQueueUploadRequested(QStringLiteral("invented5"), Remote(l_names.at(199)));
    QCOMPARE(LinesWith(l_full), 2);
    mp_log->lines.clear();
    Q().OnQueueUploadRequested(QStringLiteral("invented5"), Remote(l_names.at(0)));
    QVERIFY(mp_log->Has(QStringLiteral("Transfer Queue: Already queued")));

    // A finished entry comes back even when that fills the queue past its bound.
    const ItemPtr l_done = F().Entry(QStringLiteral("invented7"), QStringLiteral("pub/f0.txt"));
    Q().SetUploadEntryStatus(l_done, QStringLiteral("complete"));
    Q().OnQueueUploadRequested(QStringLiteral("invented8"), Remote(l_names.at(150)));
    QVERIFY(F().Entry(QStringLiteral("invented8"), QStringLiteral("pub/f150.txt")).IsNotNull());
    Q().OnQueueUploadRequested(QStringLiteral("invented7"), Remote(l_names.at(0)));
    QCOMPARE(F().Status(l_done), QStringLiteral("queued"));
    QCOMPARE(Q().QueuedUploadCount(), Limits::uploadQueueTotal + 1);

    // A new name gets in at the cost of the one name that holds the most, which loses its newest entry.
    Q().OnQueueUploadRequested(QStringLiteral("newcomer"), Remote(l_names.at(0)));
    QVERIFY(F().Entry(QStringLiteral("newcomer"), QStringLiteral("pub/f0.txt")).IsNotNull());
    QVERIFY(F().Entry(QStringLiteral("invented8"), QStringLiteral("pub/f150.txt")).IsNull());
    QVERIFY(F().Entry(QStringLiteral("invented8"), QStringLiteral("pub/f99.txt")).IsNotNull());
    QCOMPARE(LinesWith(QStringLiteral("dropped the newest")), 1);
    // Among names that hold equally many, the one whose newest entry came last gives way: invented99's
    // last request was the 10,000th.
    Q().OnQueueUploadRequested(QStringLiteral("newcomer2"), Remote(l_names.at(0)));
    QVERIFY(F().Entry(QStringLiteral("newcomer2"), QStringLiteral("pub/f0.txt")).IsNotNull());
    QVERIFY(F().Entry(QStringLiteral("invented99"), QStringLiteral("pub/f99.txt")).IsNull());
    QVERIFY(F().Entry(QStringLiteral("invented98"), QStringLiteral("pub/f99.txt")).IsNotNull());
    QCOMPARE(LinesWith(QStringLiteral("dropped the newest")), 2);
    QCOMPARE(Q().QueuedUploadCount(), Limits::uploadQueueTotal + 1);
}

void UploadQueueScaleTest::floodGivesWayLowestStandingFirst_data()
{
    QTest::addColumn<bool>("standingFirst");
    QTest::newRow("friend and privileged before queueing") << true;
    QTest::newRow("friend and privileged after queueing") << false;
}

// 2,000 invented names, six requests each, overfill the queue; a friend in a group with a download priority
// and a privileged user who queued 20 each keep all of them and still get in, strangers give way to them,
// and an ordinary user holding many gives way like any stranger.
void UploadQueueScaleTest::floodGivesWayLowestStandingFirst()
{
    QFETCH(bool, standingFirst);
    const QStringList l_names = ShareFiles(200);
    const QString l_friend = QStringLiteral("friend");
    const QString l_vip = QStringLiteral("vip");
    const QString l_heavy = QStringLiteral("heavy");
    const auto l_giveStanding = [&]
    {
        MakeFriend(l_friend, 5);
        F().User(l_vip).NewItem("is_privileged");
    };
    if (standingFirst)
        l_giveStanding();
    RequestRange(l_friend, l_names, 0, 20);
    RequestRange(l_vip, l_names, 0, 20);
    RequestRange(l_heavy, l_names, 0, 150);
    if (!standingFirst)
        l_giveStanding();

    for (int l_file = 0; l_file < 6; ++l_file)
        for (int l_name = 0; l_name < 2000; ++l_name)
            Q().OnQueueUploadRequested(QStringLiteral("invented%1").arg(l_name), Remote(l_names.at(l_file)));
    QCOMPARE(Q().QueuedUploadCount(), Limits::uploadQueueTotal);
    QCOMPARE(Held(l_friend), 20);
    QCOMPARE(Held(l_vip), 20);
    // Strangers and the ordinary heavy holder share what is left evenly.
    QCOMPARE(Held(l_heavy), 5);
    QCOMPARE(Held(QStringLiteral("invented0")), 5);

    // A full queue still takes the friend's and the privileged user's new requests, at strangers' cost.
    RequestRange(l_friend, l_names, 20, 30);
    RequestRange(l_vip, l_names, 20, 30);
    QCOMPARE(Held(l_friend), 30);
    QCOMPARE(Held(l_vip), 30);
    QCOMPARE(Q().QueuedUploadCount(), Limits::uploadQueueTotal);
    // A newcomer takes a stranger's place, never theirs.
    Q().OnQueueUploadRequested(QStringLiteral("newcomer"), Remote(l_names.at(0)));
    QCOMPARE(Held(QStringLiteral("newcomer")), 1);
    QCOMPARE(Held(l_friend), 30);
    QCOMPARE(Held(l_vip), 30);

    // Without the privilege the user stands among strangers again, holding the most of them: it gives way.
    F().User(l_vip).Disconnect("is_privileged");
    Q().OnQueueUploadRequested(QStringLiteral("newcomer2"), Remote(l_names.at(0)));
    QCOMPARE(Held(QStringLiteral("newcomer2")), 1);
    QCOMPARE(Held(l_vip), 29);
    QCOMPARE(Held(l_friend), 30);
}

// Fifty honest users each queueing their full 200 fill the queue exactly: nobody gives way, nobody is
// refused, and a friend among them keeps the queue's first places.
void UploadQueueScaleTest::honestQueuesUpToTheBoundAreAllKept()
{
    const QStringList l_names = ShareFiles(200);
    MakeFriend(QStringLiteral("user7"), 3);
    F().User(QStringLiteral("user9")).NewItem("is_privileged");
    // The friend and the privileged user queue first, so the queue's order is built without renumbering.
    std::vector<int> l_users = {7, 9};
    for (int l_user = 0; l_user < 50; ++l_user)
        if (l_user != 7 && l_user != 9)
            l_users.push_back(l_user);
    for (int l_user : l_users)
        RequestRange(QStringLiteral("user%1").arg(l_user), l_names, 0, 200);
    QCOMPARE(Q().QueuedUploadCount(), Limits::uploadQueueTotal);
    for (int l_user = 0; l_user < 50; ++l_user)
        QCOMPARE(Held(QStringLiteral("user%1").arg(l_user)), 200);
    QCOMPARE(LinesWith(QStringLiteral("dropped the newest")), 0);
    QCOMPARE(LinesWith(QStringLiteral("Not queued")), 0);
    QCOMPARE(UploadFixture::Order(F().Entry(QStringLiteral("user7"), QStringLiteral("pub/f0.txt"))), 1LL);
    QCOMPARE(UploadFixture::Order(F().Entry(QStringLiteral("user9"), QStringLiteral("pub/f0.txt"))), 201LL);
}

// One entry each for invented names, to a tenth of the total bound and then to the bound: a stranger's
// request and a friend's, which goes ahead of them all and has every entry numbered again, re-rank only the
// holders whose holdings they change, at either size.
void UploadQueueScaleTest::requestAtTheBoundCostsWhatOneAtATenthDoes()
{
    const QStringList l_names = ShareFiles(200);
    const QString l_friend = QStringLiteral("friend");
    MakeFriend(l_friend, 5);
    int l_queued = 0;
    int l_fresh = 0;
    int l_friendFiles = 0;
    struct Cost
    {
        quint64 stranger = 0;
        quint64 friendRequest = 0;
    };
    const auto l_measure = [&](int i_size)
    {
        for (; l_queued < i_size; ++l_queued)
            Q().OnQueueUploadRequested(QStringLiteral("invented%1").arg(l_queued),
                                       Remote(l_names.at(l_queued % l_names.size())));
        Cost l_cost;
        quint64 l_before = Q().UploadHolderReranks();
        Q().OnQueueUploadRequested(QStringLiteral("fresh%1").arg(l_fresh++), Remote(l_names.at(0)));
        l_cost.stranger = Q().UploadHolderReranks() - l_before;
        l_before = Q().UploadHolderReranks();
        Q().OnQueueUploadRequested(l_friend, Remote(l_names.at(l_friendFiles++)));
        l_cost.friendRequest = Q().UploadHolderReranks() - l_before;
        return l_cost;
    };
    const Cost l_tenth = l_measure(Limits::uploadQueueTotal / 10);
    const Cost l_bound = l_measure(Limits::uploadQueueTotal - 2);
    QCOMPARE(Q().QueuedUploadCount(), Limits::uploadQueueTotal);
    // The friend's second request was numbered ahead of every stranger's entry.
    QCOMPARE(UploadFixture::Order(F().Entry(l_friend, QStringLiteral("pub/f1.txt"))), 2LL);
    for (const auto& [l_what, l_small, l_large] :
         {std::tuple("stranger", l_tenth.stranger, l_bound.stranger),
          std::tuple("friend", l_tenth.friendRequest, l_bound.friendRequest)})
    {
        const QString l_figures = QStringLiteral("%1: %2 at a tenth, %3 at the bound")
                                      .arg(QLatin1String(l_what))
                                      .arg(l_small)
                                      .arg(l_large);
        // A request changes one or two holders' holdings, each a few times as its entry is made.
        QVERIFY2(l_small <= 8 && l_large <= 8, qPrintable(l_figures));
        QVERIFY2(2 * l_large <= 3 * std::max<quint64>(l_small, 1), qPrintable(l_figures));
    }
}

void UploadQueueScaleTest::friendAheadOfAFullQueueWritesOnlyItsOwnNumber()
{
    const QStringList l_names = ShareFiles(200);
    const QString l_friend = QStringLiteral("friend");
    MakeFriend(l_friend, 5);
    int l_queued = 0;
    int l_friendFiles = 0;
    const auto l_stored = []
    {
        std::map<Item*, QString> l_numbers;
        for (const ItemPtr& l_entry : d.GetType("upload_entry")->GetItems())
            l_numbers[l_entry.Get()] = l_entry["effective_upload_order"].AsString();
        return l_numbers;
    };
    struct Cost
    {
        quint64 visited = 0;
        int written = 0;
    };
    const auto l_measure = [&](int i_size)
    {
        for (; l_queued < i_size; ++l_queued)
            Q().OnQueueUploadRequested(QStringLiteral("invented%1").arg(l_queued),
                                       Remote(l_names.at(l_queued % l_names.size())));
        const std::map<Item*, QString> l_before = l_stored();
        const quint64 l_visited = Q().UploadEntriesVisited();
        Q().OnQueueUploadRequested(l_friend, Remote(l_names.at(l_friendFiles++)));
        Cost l_cost;
        l_cost.visited = Q().UploadEntriesVisited() - l_visited;
        for (const auto& [lp_entry, l_number] : l_stored())
            l_cost.written += l_before.count(lp_entry) && l_before.at(lp_entry) == l_number ? 0 : 1;
        return l_cost;
    };
    const Cost l_tenth = l_measure(Limits::uploadQueueTotal / 10);
    const Cost l_bound = l_measure(Limits::uploadQueueTotal);
    const QString l_figures =
        QStringLiteral("entries visited %1 at a tenth, %2 at the bound; numbers written "
                       "%3 and %4")
            .arg(l_tenth.visited)
            .arg(l_bound.visited)
            .arg(l_tenth.written)
            .arg(l_bound.written);
    // Going ahead of every stranger renumbers them all, yet the request writes its own entry's number alone.
    QVERIFY2(l_tenth.written == 1 && l_bound.written == 1, qPrintable(l_figures));
    // One look at the last entry, and at the bound one at whom to let go: nothing that grows with the queue.
    QVERIFY2(l_tenth.visited <= 2 && l_bound.visited <= 2, qPrintable(l_figures));

    // The places are still those of a queue numbered 1 to n: the friend's two entries first, then every
    // stranger's by arrival, one of whom gave way to the friend at the bound.
    QCOMPARE(Q().QueuedUploadCount(), Limits::uploadQueueTotal);
    QCOMPARE(UploadFixture::Order(F().Entry(l_friend, QStringLiteral("pub/f0.txt"))), 1LL);
    QCOMPARE(UploadFixture::Order(F().Entry(l_friend, QStringLiteral("pub/f1.txt"))), 2LL);
    std::vector<std::pair<long long, long long>> l_strangers;
    for (const ItemPtr& l_entry : d.GetType("upload_entry")->GetItems())
        if (l_entry["user"].AsString() != l_friend)
            l_strangers.emplace_back(l_entry["upload_order"].AsInt64(), UploadFixture::Order(l_entry));
    std::sort(l_strangers.begin(), l_strangers.end());
    QCOMPARE(int(l_strangers.size()), Limits::uploadQueueTotal - 2);
    for (size_t l_index = 0; l_index < l_strangers.size(); ++l_index)
        QVERIFY2(
            l_strangers[l_index].second == static_cast<long long>(l_index) + 3,
            qPrintable(
                QStringLiteral("stranger %1 has place %2").arg(l_index).arg(l_strangers[l_index].second)));
}

void UploadQueueScaleTest::matchesTheReferenceUnderRandomOperations_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("users");
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("completions");
    QTest::addColumn<int>("steps");
    // Many users with few files each leave many numbered entries that are not waiting (offline, refused);
    // few users with many files leave mostly waiting ones, and finished uploads pile up behind them.
    QTest::newRow("five users, twelve files, refusals") << 20261212u << 5 << 12 << false << 600;
    QTest::newRow("five users, twelve files, completions") << 20261213u << 5 << 12 << true << 600;
    QTest::newRow("two users, forty files") << 7u << 2 << 40 << true << 800;
    QTest::newRow("one user, sixty files") << 11u << 1 << 60 << true << 800;
}

void UploadQueueScaleTest::matchesTheReferenceUnderRandomOperations()
{
    QFETCH(quint32, seed);
    QFETCH(int, users);
    QFETCH(int, files);
    QFETCH(bool, completions);
    QFETCH(int, steps);
    const QStringList l_names = ShareFiles(files);
    const QStringList l_users =
        QStringList{QStringLiteral("ann"), QStringLiteral("ben"), QStringLiteral("cat"),
                    QStringLiteral("dan"), QStringLiteral("eve")}
            .mid(0, users);
    ReferenceQueue l_reference;
    std::map<int, ItemPtr> l_items;
    QRandomGenerator l_random(seed);
    const auto l_id = [&](int i_user, int i_file) { return i_user * 100 + i_file; };

    for (int l_step = 0; l_step < steps; ++l_step)
    {
        const int l_user = int(l_random.bounded(l_users.size()));
        const QString& l_name = l_users.at(l_user);
        const ItemPtr l_userItem = F().User(l_name);
        const quint32 l_operation = l_random.bounded(100);
        QString l_what;
        if (l_operation < 45)
        {
            const int l_file = int(l_random.bounded(l_names.size()));
            l_what = QStringLiteral("request %1 %2").arg(l_name, l_names.at(l_file));
            Q().OnQueueUploadRequested(l_name, Remote(l_names.at(l_file)));
            l_reference.Request(l_id(l_user, l_file), l_name, Remote(l_names.at(l_file)));
            l_items[l_id(l_user, l_file)] = F().Entry(l_name, QStringLiteral("pub/") + l_names.at(l_file));
        }
        else if (l_operation < 60)
        {
            const bool l_online = !l_reference.IsOnline(l_name);
            l_what = QStringLiteral("%1 %2").arg(l_name, l_online ? "online" : "offline");
            l_reference.online[l_name] = l_online;
            if (l_online)
            {
                l_userItem.NewItem("is_online");
                l_reference.Start();
            }
            else
                l_userItem.Disconnect("is_online");
        }
        else if (l_operation < 65)
        {
            const bool l_privileged =
                !(l_reference.privileged.count(l_name) && l_reference.privileged[l_name]);
            l_what = QStringLiteral("%1 privileged %2").arg(l_name).arg(l_privileged);
            l_reference.privileged[l_name] = l_privileged;
            if (l_privileged)
                l_userItem.NewItem("is_privileged");
            else
                l_userItem.Disconnect("is_privileged");
        }
        else if (l_operation < 85)
        {
            // The downloader refuses one running request: its slot goes to the next.
            std::vector<int> l_running;
            for (const auto& l_entry : l_reference.entries)
                if (l_entry.second.status == QLatin1String("requesting"))
                    l_running.push_back(l_entry.first);
            if (l_running.empty())
                continue;
            const int l_chosen = l_running.at(l_random.bounded(int(l_running.size())));
            const ItemPtr l_item = l_items.at(l_chosen);
            if (completions && l_operation >= 75)
            {
                // The upload ran to its end: what a completion does once its thread has ended.
                l_what = QStringLiteral("completion %1").arg(l_chosen);
                Q().SetUploadEntryStatus(l_item, QStringLiteral("complete"));
                Q().StartNewUploads();
                l_reference.entries[l_chosen].status = QStringLiteral("complete");
            }
            else
            {
                l_what = QStringLiteral("refusal %1").arg(l_chosen);
                Q().OnFileTransferResponse(l_item["user"].AsString(), l_item["transfer_req"].AsUInt(), false,
                                           false, 0, QStringLiteral("Cancelled"));
                l_reference.entries[l_chosen].status = QStringLiteral("denied");
            }
            l_reference.Start();
        }
        else if (l_operation < 93)
        {
            if (l_reference.entries.empty())
                continue;
            auto l_chosen = l_reference.entries.begin();
            std::advance(l_chosen, l_random.bounded(int(l_reference.entries.size())));
            const int l_chosenId = l_chosen->first;
            l_what = QStringLiteral("remove %1").arg(l_chosenId);
            Q().RemoveUpload(l_items.at(l_chosenId));
            l_items.erase(l_chosenId);
            l_reference.Remove(l_chosenId);
        }
        else
        {
            const int l_slots = 1 + int(l_random.bounded(3));
            l_what = QStringLiteral("slots %1").arg(l_slots);
            const int l_old = l_reference.slotCount;
            Q().SetUploadSlots(l_slots);
            l_reference.slotCount = l_slots;
            if (l_slots > l_old)
                l_reference.Start();
        }

        QCOMPARE(int(d.GetType("upload_entry")->ItemCount()), int(l_reference.entries.size()));
        for (const auto& l_entry : l_reference.entries)
        {
            const ItemPtr l_item = l_items.at(l_entry.first);
            const QString l_context =
                QStringLiteral("step %1 (%2), entry %3").arg(l_step).arg(l_what).arg(l_entry.first);
            QVERIFY2(l_item.IsNotNull(), qPrintable(l_context));
            QVERIFY2(F().Status(l_item) == l_entry.second.status, qPrintable(l_context));
            QVERIFY2(l_item["effective_upload_order"].IsNotNull() == bool(l_entry.second.number),
                     qPrintable(l_context));
            if (l_entry.second.number)
                QVERIFY2(UploadFixture::Order(l_item) == *l_entry.second.number,
                         qPrintable(l_context + QStringLiteral(": %1 against %2")
                                                    .arg(UploadFixture::Order(l_item))
                                                    .arg(*l_entry.second.number)));
        }
        QCOMPARE(Q().QueuedUploadCount(),
                 int(std::count_if(l_reference.entries.begin(), l_reference.entries.end(),
                                   [](const auto& i_entry)
                                   { return i_entry.second.status == QLatin1String("queued"); })));
    }
}

// A holder going offline or coming back touches each of its entries in the queue's order; each entry is read
// through the types the queue was handed once, so what is looked up by name does not grow with the entries.
void UploadQueueScaleTest::presenceOfAHolderLooksNoTypeUpPerEntry()
{
    const QStringList l_names = ShareFiles(150);
    const auto l_lookups = [&](const QString& i_user, int i_entries)
    {
        const ItemPtr l_user = F().User(i_user);
        RequestRange(i_user, l_names, 0, i_entries);
        const uint64_t l_before = Data::TypeLookups();
        l_user.NewItem("is_online");
        l_user.Disconnect("is_online");
        return Data::TypeLookups() - l_before;
    };
    const uint64_t l_few = l_lookups(QStringLiteral("few"), 15);
    const uint64_t l_many = l_lookups(QStringLiteral("many"), 150);
    // Coming online may start one upload; every entry stays.
    QCOMPARE(int(F().User(QStringLiteral("few")).CountItems(d.GetType("upload_entry"))), 15);
    QCOMPARE(int(F().User(QStringLiteral("many")).CountItems(d.GetType("upload_entry"))), 150);
    QVERIFY2(l_many <= l_few + 4, qPrintable(QStringLiteral("%1 for 15 entries, %2 for 150").arg(l_few).arg(l_many)));
}

// A free slot walks the waiting entries to the first whose user has none under way; the entries it passes,
// all of users already being served, cost no type lookup by name each.
void UploadQueueScaleTest::entriesBehindABusyUserLookNoTypeUpEach()
{
    const QStringList l_names = ShareFiles(200);
    int l_slots = 4;
    Q().SetUploadSlots(l_slots);
    const auto l_lookups = [&](const QString& i_user, int i_entries)
    {
        F().User(i_user).NewItem("is_online");
        RequestRange(i_user, l_names, 0, i_entries);
        const uint64_t l_before = Data::TypeLookups();
        Q().SetUploadSlots(++l_slots);
        return Data::TypeLookups() - l_before;
    };
    const uint64_t l_few = l_lookups(QStringLiteral("few"), 20);
    const uint64_t l_many = l_lookups(QStringLiteral("many"), 200);
    // Each user holds one slot; every other entry still waits.
    for (const auto& [l_user, l_entries] : {std::make_pair("few", 20), std::make_pair("many", 200)})
    {
        const ItemPtr l_first = F().Entry(QString::fromLatin1(l_user), QStringLiteral("pub/") + l_names.at(0));
        QCOMPARE(F().Status(l_first), QStringLiteral("requesting"));
        QCOMPARE(int(F().User(QString::fromLatin1(l_user)).CountItems(d.GetType("upload_entry"))), l_entries);
    }
    QVERIFY2(l_many <= l_few + 20, qPrintable(QStringLiteral("%1 for 20 entries, %2 for 220").arg(l_few).arg(l_many)));
}

void UploadQueueScaleTest::finishedUploadCostsWhatItStartsNotTheQueue_data()
{
    QTest::addColumn<int>("slotCount");
    QTest::newRow("one slot") << 1;
    // A slot stays free, which only another user could take: the downloader's own entries are not walked.
    QTest::newRow("two slots") << 2;
}

// One downloader with its whole queue waiting behind its running upload: each finished upload numbers the
// queue again and starts the next, and that costs the same whether the queue holds 200 entries or 2,000.
void UploadQueueScaleTest::finishedUploadCostsWhatItStartsNotTheQueue()
{
    QFETCH(int, slotCount);
    const QString l_previousLimit = GetSetting("max_queued_uploads_per_user");
    SetSetting("max_queued_uploads_per_user", Value(5000));
    const QStringList l_names = ShareFiles(2000);
    const QString l_downloader = QStringLiteral("downloader");
    F().User(l_downloader).NewItem("is_online");
    Q().SetUploadSlots(1);
    Q().SetUploadSlots(slotCount);
    int l_queued = 0;
    int l_next = 0;
    struct Cost
    {
        quint64 touched = 0;
        quint64 visited = 0;
    };
    const auto l_measure = [&](int i_size)
    {
        RequestRange(l_downloader, l_names, l_queued, i_size);
        l_queued = i_size;
        // Finished uploads stay listed until cleared: three of them, as after three completions.
        Cost l_cost;
        for (int l_finish = 0; l_finish < 3; ++l_finish, ++l_next)
        {
            const ItemPtr l_running = F().Entry(l_downloader, QStringLiteral("pub/") + l_names.at(l_next));
            if (F().Status(l_running) != QLatin1String("requesting"))
                return Cost{};
            const quint64 l_touched = Q().UploadPlacesTouched();
            const quint64 l_visited = Q().UploadEntriesVisited();
            // What a completion does once the upload's thread has ended.
            Q().SetUploadEntryStatus(l_running, QStringLiteral("complete"));
            Q().StartNewUploads();
            l_cost.touched = Q().UploadPlacesTouched() - l_touched;
            l_cost.visited = Q().UploadEntriesVisited() - l_visited;
        }
        return l_cost;
    };
    const Cost l_small = l_measure(200);
    const auto l_clearFinished = [&]
    {
        for (const ItemPtr& l_entry : F().User(l_downloader).GetItems("upload_entry"))
            if (F().Status(l_entry) == QLatin1String("complete"))
                Q().RemoveUpload(l_entry);
    };
    l_clearFinished();
    const Cost l_large = l_measure(2000);
    const QString l_figures =
        QStringLiteral("places touched %1 at 200, %2 at 2000; entries visited %3 and %4")
            .arg(l_small.touched)
            .arg(l_large.touched)
            .arg(l_small.visited)
            .arg(l_large.visited);
    QVERIFY2(l_small.touched > 0 && l_small.visited > 0, qPrintable(l_figures));
    // The slot goes to the first waiting entry; nothing behind it is looked at one by one.
    QVERIFY2(l_small.visited <= 2 && l_large.visited <= 2, qPrintable(l_figures));
    // Ten times the queue costs the depth of the order once more, not ten times the work.
    QVERIFY2(2 * l_large.touched <= 5 * l_small.touched, qPrintable(l_figures));

    // The next upload runs with place 0; the rest are told their places counted from 1, the finished ones
    // keep theirs.
    const auto l_entry = [&](int i_index)
    { return F().Entry(l_downloader, QStringLiteral("pub/") + l_names.at(i_index)); };
    QCOMPARE(F().Status(l_entry(l_next)), QStringLiteral("requesting"));
    QCOMPARE(UploadFixture::Order(l_entry(l_next)), 0LL);
    for (int l_index = l_next + 1; l_index < 2000; ++l_index)
        QVERIFY2(
            Q().UploadPlace(l_entry(l_index)) == l_index - l_next,
            qPrintable(
                QStringLiteral("entry %1 has place %2").arg(l_index).arg(Q().UploadPlace(l_entry(l_index)))));
    for (int l_index = l_next - 3; l_index < l_next; ++l_index)
        QCOMPARE(UploadFixture::Order(l_entry(l_index)), 0LL);
    l_clearFinished();
    SetSetting("max_queued_uploads_per_user", Value(l_previousLimit));
}

QUORVANE_TEST_MAIN(UploadQueueScaleTest)
#include "tst_upload_queue_scale.moc"

