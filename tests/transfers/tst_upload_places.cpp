// The upload queue's place numbers against a plain list sorted again on every question: random numbering,
// renumbering ahead of others, removals and standing changes give every entry the number and the order the
// list gives, and one renumbering costs work that grows with the logarithm of the queue, not with it.
#include "TestMain.h"

#include "transfers/UploadPlaces.h"

#include <QRandomGenerator>

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

namespace
{

Item* Entry(int i_id)
{
    // Never read: the places only tell entries apart.
    return reinterpret_cast<Item*>(static_cast<quintptr>(i_id + 1) * 16);
}

struct ReferencePlaces
{
    struct Record
    {
        UploadPlaces::Key key;
        long long number = 0;
    };
    std::map<int, Record> records;

    std::vector<int> InOrder() const
    {
        std::vector<int> l_ids;
        for (const auto& l_record : records)
            l_ids.push_back(l_record.first);
        std::sort(l_ids.begin(), l_ids.end(),
                  [&](int i_a, int i_b)
                  {
                      const Record& l_a = records.at(i_a);
                      const Record& l_b = records.at(i_b);
                      return std::tie(l_a.number, l_a.key.arrival, l_a.key.user, l_a.key.path,
                                      l_a.key.sequence) < std::tie(l_b.number, l_b.key.arrival, l_b.key.user,
                                                                   l_b.key.path, l_b.key.sequence);
                  });
        return l_ids;
    }
    // The queue's rule: a new entry goes before one of lower standing, or of equal standing and a later
    // arrival.
    static bool GoesBefore(const UploadPlaces::Key& i_new, const UploadPlaces::Key& i_other)
    {
        if (i_other.standing < i_new.standing)
            return true;
        if (i_new.standing < i_other.standing)
            return false;
        return i_new.arrival < i_other.arrival;
    }
    void InsertAndRenumber(int i_id, const UploadPlaces::Key& i_key)
    {
        records.erase(i_id);
        std::vector<int> l_order = InOrder();
        const auto l_at =
            std::find_if(l_order.begin(), l_order.end(),
                         [&](int i_other) { return GoesBefore(i_key, records.at(i_other).key); });
        l_order.insert(l_at, i_id);
        records[i_id].key = i_key;
        long long l_number = 1;
        for (int l_id : l_order)
            records[l_id].number = l_number++;
    }
};

UploadPlaces::Key MakeKey(int i_id, long long i_arrival, int i_priority, bool i_privileged)
{
    UploadPlaces::Key l_key;
    l_key.arrival = i_arrival;
    l_key.user = "user" + std::to_string(i_id % 7);
    l_key.path = "file" + std::to_string(i_id);
    l_key.sequence = static_cast<unsigned long long>(i_id);
    l_key.standing.priority = i_priority;
    l_key.standing.privileged = i_privileged;
    return l_key;
}

} // namespace

class UploadPlacesTest : public QObject
{
    Q_OBJECT

private slots:
    void matchesASortedListUnderRandomOperations_data();
    void matchesASortedListUnderRandomOperations();
    void renumberingCostsTheLogarithmOfTheQueue();
};

void UploadPlacesTest::matchesASortedListUnderRandomOperations_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("ids");
    QTest::newRow("few entries, many collisions") << quint32(7) << 12;
    QTest::newRow("more entries") << quint32(20261215) << 120;
}

void UploadPlacesTest::matchesASortedListUnderRandomOperations()
{
    QFETCH(quint32, seed);
    QFETCH(int, ids);
    QRandomGenerator l_random(seed);
    UploadPlaces l_places;
    ReferencePlaces l_reference;
    long long l_arrival = 1;
    for (int l_step = 0; l_step < 3000; ++l_step)
    {
        const int l_id = int(l_random.bounded(ids));
        const int l_what = int(l_random.bounded(10));
        const QString l_context =
            QStringLiteral("step %1, entry %2, operation %3").arg(l_step).arg(l_id).arg(l_what);
        if (l_what < 4)
        {
            // Numbered alone: last plus one, or from 0 up as a walk over the waiting ones numbers them.
            const long long l_number =
                l_random.bounded(3) == 0 ? l_random.bounded(ids + 2) : 1 + qint64(l_reference.records.size());
            const UploadPlaces::Key l_key = MakeKey(
                l_id,
                l_reference.records.count(l_id) ? l_reference.records.at(l_id).key.arrival : l_arrival++,
                int(l_random.bounded(3)), l_random.bounded(2) == 0);
            l_places.Set(Entry(l_id), l_key, l_number);
            l_reference.records[l_id] = {l_key, l_number};
        }
        else if (l_what < 6)
        {
            const UploadPlaces::Key l_key =
                MakeKey(l_id, l_arrival++, int(l_random.bounded(3)), l_random.bounded(2) == 0);
            l_places.InsertAndRenumber(Entry(l_id), l_key);
            l_reference.InsertAndRenumber(l_id, l_key);
        }
        else if (l_what < 8)
        {
            l_places.Remove(Entry(l_id));
            l_reference.records.erase(l_id);
        }
        else if (l_reference.records.count(l_id))
        {
            UploadPlaces::Standing l_standing;
            l_standing.priority = int(l_random.bounded(3));
            l_standing.privileged = l_random.bounded(2) == 0;
            l_places.Restand(Entry(l_id), l_standing);
            l_reference.records[l_id].key.standing = l_standing;
        }

        const std::vector<int> l_order = l_reference.InOrder();
        QVERIFY2(l_places.Size() == l_order.size(), qPrintable(l_context));
        std::vector<Item*> l_expected;
        for (int l_entry : l_order)
            l_expected.push_back(Entry(l_entry));
        QVERIFY2(l_places.InOrder() == l_expected, qPrintable(l_context));
        QVERIFY2(l_places.Last() == (l_expected.empty() ? nullptr : l_expected.back()),
                 qPrintable(l_context));
        for (const auto& l_record : l_reference.records)
        {
            long long l_number = -1;
            QVERIFY2(l_places.NumberOf(Entry(l_record.first), l_number), qPrintable(l_context));
            QVERIFY2(l_number == l_record.second.number,
                     qPrintable(l_context + QStringLiteral(": entry %1 has %2, expected %3")
                                                .arg(l_record.first)
                                                .arg(l_number)
                                                .arg(l_record.second.number)));
        }
        long long l_none = 0;
        QVERIFY2(l_places.Has(Entry(l_id)) == bool(l_reference.records.count(l_id)), qPrintable(l_context));
        QVERIFY2(l_places.NumberOf(Entry(l_id), l_none) == bool(l_reference.records.count(l_id)),
                 qPrintable(l_context));
    }
}

void UploadPlacesTest::renumberingCostsTheLogarithmOfTheQueue()
{
    // A queue of strangers in arrival order, then friends' requests that go ahead of all of them, each one
    // asked for its place as a downloader would: at a tenth of the size and at the size.
    const auto l_cost = [](int i_size)
    {
        UploadPlaces l_places;
        for (int l_id = 0; l_id < i_size; ++l_id)
            l_places.Set(Entry(l_id), MakeKey(l_id, l_id + 1, 0, false), l_id + 1);
        const unsigned long long l_before = l_places.Touched();
        for (int l_friend = 0; l_friend < 100; ++l_friend)
        {
            const int l_id = i_size + l_friend;
            l_places.InsertAndRenumber(Entry(l_id), MakeKey(l_id, l_id + 1, 5, false));
            long long l_number = 0;
            l_places.NumberOf(Entry(l_id), l_number);
            if (l_number != l_friend + 1)
                return ~0ULL;
            // A stranger gives way at the bound.
            l_places.Remove(Entry(i_size - 1 - l_friend));
        }
        return l_places.Touched() - l_before;
    };
    const unsigned long long l_small = l_cost(1000);
    const unsigned long long l_large = l_cost(10000);
    const QString l_figures = QStringLiteral("%1 at 1,000, %2 at 10,000").arg(l_small).arg(l_large);
    QVERIFY2(l_small != ~0ULL && l_large != ~0ULL, qPrintable(l_figures));
    // The logarithm grows by a third from one size to the other; a walk would grow tenfold.
    QVERIFY2(l_large * 2 <= l_small * 3, qPrintable(l_figures));
}

QUORVANE_TEST_MAIN(UploadPlacesTest)
#include "tst_upload_places.moc"
