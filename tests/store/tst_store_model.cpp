// The store against a plain reference model of maps and sets: long random sequences of creating,
// connecting, disconnecting, removing, collecting, saving and loading, with every query result, every
// notification and the saved bytes compared after each step.
#include "store/Data.h"
#include "store/DataSaver.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <list>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace
{

// One notification as the store reported it, or as the model expects it. `source` is the type whose
// notification fired, null for the store-wide one; pair handlers carry `pair` set.
struct Note
{
    // The character goes unchanged into the printed description, so a failing step can be read
    // without a lookup table.
    char kind = 0; // '+' added, '-' removed, 'c' connected, 'd' disconnected
    Type* source = nullptr;
    bool pair = false;
    ItemPtr first;
    ItemPtr second;
    // Comparing two vectors of notes goes through this operator, so order counts as well as
    // content. The same link reported with its two ends swapped is a different note.
    bool operator==(const Note& i_other) const
    {
        return kind == i_other.kind && source == i_other.source && pair == i_other.pair &&
               first == i_other.first && second == i_other.second;
    }
};

// Turns a note into one line for the failure output, built without asking the store about either
// item.
QString Describe(const Note& i_note)
{
    auto l_item = [](const ItemPtr& i_item)
    {
        // By address only: the item may be gone from the store already.
        return QStringLiteral("@%1").arg(quintptr(i_item.Get()), 0, 16);
    };
    // A connection seen by a pair handler prints like "c m_root(pair) @1a0 @2b0". For an added or
    // removed item the second handle is the null ItemPtr of the note.
    return QStringLiteral("%1 %2%3 %4 %5")
        .arg(QChar(i_note.kind))
        .arg(i_note.source ? QString::fromStdString(i_note.source->Name()) : QStringLiteral("store"))
        .arg(i_note.pair ? QStringLiteral("(pair)") : QString())
        .arg(l_item(i_note.first), l_item(i_note.second));
}

// Adapts a std::function to the store's handler interface, so that a lambda can be subscribed. T
// is the exact argument type of the event, which may be a reference: the pair handlers use
// ConnectionInfo&, the others take their argument by value.
template <class T> class Handler : public EventHandlerBase<T>
{
public:
    explicit Handler(std::function<void(T)> i_function) : m_function(std::move(i_function)) {}
    void Handle(T i_argument) override { m_function(i_argument); }

private:
    std::function<void(T)> m_function;
};

// Writes down every notification of every type, of the store and of the watched pairs.
class Listener : public DataHandler
{
public:
    // Grows in the order in which the handlers fire. The test clears it at the start of a step
    // and, during a reload, also reads the handles of the loaded items from it.
    std::vector<Note> notes;

    // Subscribes to the four events of one type. The type is stored as the source of the notes,
    // which tells them apart from the store-wide ones for the same change.
    void WatchType(Type* ip_type)
    {
        WatchItems(ip_type->itemAdded, '+', ip_type);
        WatchItems(ip_type->itemRemoved, '-', ip_type);
        WatchConnections(ip_type->connected, 'c', ip_type);
        WatchConnections(ip_type->disconnected, 'd', ip_type);
    }
    // The null source marks these notes as store-wide, matching the null that Model::Added, Row
    // and Remove put in their expectations.
    void WatchStore()
    {
        WatchItems(d.itemAdded, '+', nullptr);
        WatchItems(d.itemRemoved, '-', nullptr);
        WatchConnections(d.connected, 'c', nullptr);
        WatchConnections(d.disconnected, 'd', nullptr);
    }
    // The order of the two types matters: the source of the note is ip_first. Each pair watched
    // here must also be entered in Model::watchedPairs, or the model will not expect its notes.
    void WatchPair(Type* ip_first, Type* ip_second)
    {
        d.AddConnectionEventHandler(ip_first, ip_second, PairHandler('c', ip_first));
        d.AddDisconnectionEventHandler(ip_first, ip_second, PairHandler('d', ip_first));
    }

private:
    void WatchItems(Event<ItemPtr>& io_event, char i_kind, Type* ip_source)
    {
        // The lambda keeps a pointer to this listener and writes into its notes, so the listener
        // must be alive whenever a subscribed event fires.
        io_event.insert(AddHandler(new Handler<ItemPtr>(
            [this, i_kind, ip_source](ItemPtr i_item) {
                notes.push_back({i_kind, ip_source, false, i_item, ItemPtr()});
            })));
    }
    void WatchConnections(Event<ConnectionInfo>& io_event, char i_kind, Type* ip_source)
    {
        io_event.insert(AddHandler(new Handler<ConnectionInfo>(
            [this, i_kind, ip_source](ConnectionInfo i_info) {
                notes.push_back({i_kind, ip_source, false, i_info.first, i_info.second});
            })));
    }
    // Returns the handler instead of inserting it into an event, because pair subscriptions go
    // through the store's own functions. The connected and disconnected handlers of a pair are two
    // separate objects.
    EventHandlerBase<ConnectionInfo&>* PairHandler(char i_kind, Type* ip_source)
    {
        return AddHandler(new Handler<ConnectionInfo&>(
            [this, i_kind, ip_source](ConnectionInfo& i_info) {
                notes.push_back({i_kind, ip_source, true, i_info.first, i_info.second});
            }));
    }
};

// Ordered by ItemPtr's comparison, so begin() is the lowest handle. The model relies on this for
// the shared null item, for the removal order and for numbering the saved items.
typedef std::set<ItemPtr> Handles;

// The reference: what the store should hold, built from maps and sets only, with the order of handles
// (ItemPtr's own order) standing for the store's order of items.
class Model
{
public:
    struct Record
    {
        Type* type = nullptr;
        std::string value;
        // Partners grouped by their type. A group is dropped as soon as its last partner goes, so
        // a group that exists has at least one member. First() dereferences begin() on the
        // strength of this.
        std::map<Type*, Handles> partners;
    };

    // The master table: TypeOf, Connected and First all look items up with at(), which throws for
    // a handle that is not in the model. An item therefore has to stay here until its last
    // notification has been written.
    std::map<ItemPtr, Record> items;
    // Index of the items that have a value, one item to a value within a type. Added and Remove
    // keep it in step with the master table.
    std::map<Type*, std::map<std::string, ItemPtr>> byValue;
    // Items of null types have no value to index by, so several of them can exist side by side and
    // are told apart by handle alone.
    std::map<Type*, Handles> nullItems;
    // Ordered pairs: {a, b} does not cover {b, a}. Row looks up both orders separately.
    std::set<std::pair<Type*, Type*>> watchedPairs;
    // The notes the store should produce in the current step, in the exact order. The test clears
    // it together with the listener's notes.
    std::vector<Note> expected;

    // The model never asks the store: an item it reports on may be gone from the store already.
    Type* TypeOf(const ItemPtr& i_item) const { return items.at(i_item).type; }

    // Records an item the store has just created. The handle must come from the store, since the
    // model cannot make one up. The note of the type comes before the store-wide one.
    void Added(Type* ip_type, const ItemPtr& i_item, const std::string& i_value)
    {
        Record& l_record = items[i_item];
        l_record.type = ip_type;
        l_record.value = i_value;
        if (ip_type->IsNull())
            nullItems[ip_type].insert(i_item);
        else
            byValue[ip_type][i_value] = i_item;
        expected.push_back({'+', ip_type, false, i_item, ItemPtr()});
        expected.push_back({'+', nullptr, false, i_item, ItemPtr()});
    }

    // Looks from i_a's side only. That is enough because Connect and Disconnect change both sides
    // before they return.
    bool Connected(const ItemPtr& i_a, const ItemPtr& i_b) const
    {
        const auto& l_partners = items.at(i_a).partners;
        auto l_group = l_partners.find(TypeOf(i_b));
        return l_group != l_partners.end() && l_group->second.count(i_b);
    }

    // The lowest handle among the partners of that type, or a null handle if there are none. Where
    // a relation allows one partner at that end, this is the partner.
    ItemPtr First(const ItemPtr& i_item, Type* ip_type) const
    {
        const auto& l_partners = items.at(i_item).partners;
        auto l_group = l_partners.find(ip_type);
        return l_group == l_partners.end() ? ItemPtr() : *l_group->second.begin();
    }

    // The notes of one link change: the type of i_a, the store once, the type of i_b with the ends
    // swapped, then the watched pairs. A link between m_root and m_inner, watched in both orders,
    // gives 3 + 2 = 5 notes.
    void Row(char i_kind, const ItemPtr& i_a, const ItemPtr& i_b)
    {
        Type* lp_a = TypeOf(i_a);
        Type* lp_b = TypeOf(i_b);
        expected.push_back({i_kind, lp_a, false, i_a, i_b});
        expected.push_back({i_kind, nullptr, false, i_a, i_b});
        expected.push_back({i_kind, lp_b, false, i_b, i_a});
        // For two items of the same watched type both conditions hold, so the pair handler is
        // expected twice, the second time with the ends swapped.
        if (watchedPairs.count({lp_a, lp_b}))
            expected.push_back({i_kind, lp_a, true, i_a, i_b});
        if (watchedPairs.count({lp_b, lp_a}))
            expected.push_back({i_kind, lp_b, true, i_b, i_a});
    }

    // Removes one direction of a link. Finding nothing to remove is allowed: Disconnect is also
    // called for items that were not linked.
    void Unlink(const ItemPtr& i_a, const ItemPtr& i_b)
    {
        auto& l_partners = items.at(i_a).partners;
        auto l_group = l_partners.find(TypeOf(i_b));
        if (l_group == l_partners.end())
            return;
        l_group->second.erase(i_b);
        // Erasing the empty group keeps First() valid, and keeps the number of groups equal to the
        // number of types the item is really connected to.
        if (l_group->second.empty())
            l_partners.erase(l_group);
    }

    // Writes the notes even when there was no link, because the store is expected to report a
    // disconnection of unconnected items in full. The first argument decides whose type is
    // notified first.
    void Disconnect(const ItemPtr& i_a, const ItemPtr& i_b)
    {
        Unlink(i_a, i_b);
        Unlink(i_b, i_a);
        Row('d', i_a, i_b);
    }

    // Links two items and gives way to the "one partner" ends of their relation. Partners that are
    // pushed out are disconnected first, so their 'd' notes come before the 'c' notes. Replacing
    // one link where no pair is watched gives three 'd' notes, then three 'c' notes.
    void Connect(const ItemPtr& i_a, const ItemPtr& i_b)
    {
        // A repeated connection changes nothing and expects no notes. Without this test, a "one
        // partner" end would throw out its current partner just to take it back.
        if (Connected(i_a, i_b))
            return;
        const RelationInfo l_relation = TypeOf(i_a)->GetRelation(TypeOf(i_b));
        // An otherEnd of 0 means i_a may have one partner of i_b's type, so the present one has to
        // leave before i_b goes in.
        if (l_relation.otherEnd == 0)
        {
            const ItemPtr l_old = First(i_a, TypeOf(i_b));
            if (l_old.IsNotNull())
                Disconnect(i_a, l_old);
        }
        items.at(i_a).partners[TypeOf(i_b)].insert(i_b);
        // The same rule from the other side. The old partner is looked up before i_a is entered on
        // i_b's side, otherwise First() could return i_a itself.
        if (l_relation.thisEnd == 0)
        {
            const ItemPtr l_old = First(i_b, TypeOf(i_a));
            if (l_old.IsNotNull())
                Disconnect(i_b, l_old);
        }
        items.at(i_b).partners[TypeOf(i_a)].insert(i_a);
        Row('c', i_a, i_b);
    }

    // Expects the removal notes first and the disconnections after them. i_item must not refer to
    // a handle stored inside nullItems or byValue, because that entry is erased at the start while
    // the handle is still needed.
    void Remove(const ItemPtr& i_item)
    {
        Record& l_record = items.at(i_item);
        if (l_record.type->IsNull())
            nullItems[l_record.type].erase(i_item);
        else
            byValue[l_record.type].erase(l_record.value);
        expected.push_back({'-', l_record.type, false, i_item, ItemPtr()});
        expected.push_back({'-', nullptr, false, i_item, ItemPtr()});
        // A copy, because Disconnect erases from the very groups being walked. The disconnections
        // follow the order of the map: by type pointer, then by handle.
        const std::map<Type*, Handles> l_partners = l_record.partners;
        for (const auto& l_group : l_partners)
            for (const ItemPtr& l_partner : l_group.second)
                Disconnect(i_item, l_partner);
        // Has to come last: Disconnect and Row still read this item's type and partners through
        // the master table.
        items.erase(i_item);
    }

    // Every item of a type: value types in value order, null types in handle order.
    std::vector<ItemPtr> ItemsOf(Type* ip_type) const
    {
        // The result is a copy of the handles, so callers may remove items while they loop over
        // it.
        std::vector<ItemPtr> l_items;
        if (ip_type->IsNull())
        {
            auto l_found = nullItems.find(ip_type);
            if (l_found != nullItems.end())
                l_items.assign(l_found->second.begin(), l_found->second.end());
        }
        else
        {
            auto l_found = byValue.find(ip_type);
            if (l_found != byValue.end())
                for (const auto& l_entry : l_found->second)
                    l_items.push_back(l_entry.second);
        }
        return l_items;
    }

    // Models garbage collection in two stages and returns the number of items removed. First go
    // the items that lack a required owner, then those that cannot be reached from an item of
    // primacy 0.
    int Collect(const std::map<std::string, Type*>& i_types)
    {
        std::vector<ItemPtr> l_removal;
        Handles l_marking;
        for (const auto& l_type : i_types)
        {
            // All the types that own this one. An item needs a partner of every one of them;
            // missing a single one is enough for removal. A type without owners passes with all
            // its items.
            std::vector<Type*> l_owners;
            for (const auto& l_relation : l_type.second->Relations())
                if (l_relation.second.ownedBy)
                    l_owners.push_back(l_relation.first);
            for (const ItemPtr& l_item : ItemsOf(l_type.second))
            {
                // Ownership is judged for all items before any is removed. An item whose owner
                // goes in this same collection has already passed the test here, and is left to
                // the reachability stage.
                bool l_owned = true;
                for (Type* lp_owner : l_owners)
                    if (First(l_item, lp_owner).IsNull())
                        l_owned = false;
                if (l_owned)
                    l_marking.insert(l_item);
                else
                    l_removal.push_back(l_item);
            }
        }
        int l_count = 0;
        // The candidates were gathered type by type; sorting puts them in handle order across all
        // types, which is the order the expected notes must have.
        std::sort(l_removal.begin(), l_removal.end());
        for (const ItemPtr& l_item : l_removal)
        {
            Remove(l_item);
            ++l_count;
        }
        // Starts from the primacy 0 items that survived the first stage. Mark takes what it
        // reaches out of l_marking, so the set ends up holding the unreachable items.
        for (const auto& l_type : i_types)
            if (l_type.second->GetPrimacy() == 0)
                for (const ItemPtr& l_item : ItemsOf(l_type.second))
                    Mark(l_item, l_marking);
        // Being a set, the leftovers are already in handle order and need no sort.
        for (const ItemPtr& l_item : l_marking)
        {
            Remove(l_item);
            ++l_count;
        }
        return l_count;
    }

    // Takes i_item and what can be reached from it out of io_marking, which means they are kept.
    void Mark(const ItemPtr& i_item, Handles& io_marking) const
    {
        // An item that is no longer in the set has been visited. This ends the recursion on
        // cycles, which do occur: links can be followed back, and m_inner is related to itself.
        if (!io_marking.erase(i_item))
            return;
        // Primacy 2 items are kept but not followed. An m_note linked only to an m_leaf is
        // therefore not kept by that leaf, even if a root holds the leaf.
        if (TypeOf(i_item)->GetPrimacy() == 2)
            return;
        // Partners of primacy 0 are passed over, since Collect starts from each of them
        // separately.
        for (const auto& l_group : items.at(i_item).partners)
            if (l_group.first->GetPrimacy() != 0)
                for (const ItemPtr& l_partner : l_group.second)
                    Mark(l_partner, io_marking);
    }

    // The state file the store should write, field by field, and the items in the order it numbers them.
    QByteArray Saved(const std::map<std::string, Type*>& i_types, const std::set<Type*>& i_saved,
                     const std::map<Type*, Type*>& i_savedBy, std::vector<ItemPtr>& o_numbered,
                     std::vector<std::pair<qint32, qint32>>& o_pairs) const
    {
        QByteArray l_bytes;
        // Writes four bytes, lowest first, whatever the byte order of the machine: 300 is 0x12c
        // and becomes 2c 01 00 00.
        auto l_int = [&l_bytes](qint32 i_value)
        {
            for (int l_shift = 0; l_shift < 32; l_shift += 8)
                l_bytes.append(char((quint32(i_value) >> l_shift) & 0xff));
        };
        // Follows the name order of i_types. A type without items is still written, with a count
        // of 0.
        std::vector<Type*> l_written;
        for (const auto& l_type : i_types)
            if (i_saved.count(l_type.second) || i_savedBy.count(l_type.second))
                l_written.push_back(l_type.second);
        l_int(qint32(l_written.size()));
        std::map<ItemPtr, qint32> l_numbers;
        o_numbered.clear();
        for (Type* lp_type : l_written)
        {
            // A type in i_saved keeps all its items; one in i_savedBy keeps those with a partner
            // of the given type. i_saved is tested first, so at() is reached only for types
            // present in i_savedBy. The set turns value order into handle order.
            Handles l_kept;
            for (const ItemPtr& l_item : ItemsOf(lp_type))
                if (i_saved.count(lp_type) || First(l_item, i_savedBy.at(lp_type)).IsNotNull())
                    l_kept.insert(l_item);
            // Strings are written as a length and then the bytes, with no terminator: "m_root" is
            // 06 00 00 00 followed by six characters.
            l_int(qint32(lp_type->Name().size()));
            l_bytes.append(lp_type->Name().data(), qsizetype(lp_type->Name().size()));
            l_bytes.append(lp_type->IsNull() ? '\1' : '\0');
            l_int(qint32(l_kept.size()));
            for (const ItemPtr& l_item : l_kept)
            {
                o_numbered.push_back(l_item);
                // Numbers start at 1 and run on across the types, so item n is o_numbered[n - 1].
                // The reload step depends on that offset.
                l_numbers[l_item] = qint32(o_numbered.size());
                l_int(qint32(o_numbered.size()));
                if (!lp_type->IsNull())
                {
                    const std::string& l_value = items.at(l_item).value;
                    l_int(qint32(l_value.size()));
                    l_bytes.append(l_value.data(), qsizetype(l_value.size()));
                }
            }
        }
        // Both ends of a link list it, so it turns up as (5, 2) and as (2, 5). Putting the smaller
        // number first makes these one entry, and the set sorts the pairs for the file.
        std::set<std::pair<qint32, qint32>> l_pairs;
        for (const auto& l_numbered : l_numbers)
            for (const auto& l_group : items.at(l_numbered.first).partners)
                for (const ItemPtr& l_partner : l_group.second)
                {
                    // A link to an item that is not saved is left out, as there is no number to
                    // write for it.
                    auto l_other = l_numbers.find(l_partner);
                    if (l_other != l_numbers.end())
                        l_pairs.insert({std::min(l_numbered.second, l_other->second),
                                        std::max(l_numbered.second, l_other->second)});
                }
        o_pairs.assign(l_pairs.begin(), l_pairs.end());
        l_int(qint32(l_pairs.size()));
        for (const auto& l_pair : l_pairs)
        {
            l_int(l_pair.first);
            l_int(l_pair.second);
        }
        return l_bytes;
    }
};

} // namespace

class StoreModelTest : public QObject
{
    Q_OBJECT

    std::map<std::string, Type*> m_types;
    // Must match what initTestCase registers with the saver, as must m_savedBy; the model derives
    // the expected file from these two.
    std::set<Type*> m_saved;
    std::map<Type*, Type*> m_savedBy;
    DataSaver* mp_saver = nullptr;
    QString m_path;

    // Throws for a name that has not been declared, so it can be used only after m_types is
    // filled.
    Type* T(const char* i_name) { return m_types.at(i_name); }

    static ItemSet AsSet(const Handles& i_handles) { return ItemSet(i_handles.begin(), i_handles.end()); }

    // Every item and every type as the model has them, and the set queries over random sets of items.
    void CompareQueries(const Model& i_model, QRandomGenerator& io_random)
    {
        // Summed over the types and compared further down with the size of the model's master
        // table, which shows that the model's own indexes agree with each other.
        size_t l_total = 0;
        for (const auto& l_type : m_types)
        {
            Type* lp_type = l_type.second;
            const std::vector<ItemPtr> l_items = i_model.ItemsOf(lp_type);
            l_total += l_items.size();
            QCOMPARE(lp_type->ItemCount(), l_items.size());
            QCOMPARE(lp_type->GetItems(), ItemSet(l_items.begin(), l_items.end()));
            QCOMPARE(g(lp_type->Name()), ItemSet(l_items.begin(), l_items.end()));
            if (lp_type->IsNull())
            {
                // The global item of a null type is expected to be the one with the lowest handle.
                if (!l_items.empty())
                    QCOMPARE(lp_type->GetGlobalNullItem(), *std::min_element(l_items.begin(), l_items.end()));
                continue;
            }
            // The random steps create v0 to v39. The extra v40 is a value that no item has, so a
            // lookup that must find nothing is tested every time.
            for (int l_v = 0; l_v < 41; ++l_v)
            {
                const std::string l_text = "v" + std::to_string(l_v);
                // A type that has not had an item yet may be absent from byValue, where at() would
                // throw; an empty map stands in for it.
                const auto& l_values = i_model.byValue.count(lp_type) ? i_model.byValue.at(lp_type)
                                                                      : std::map<std::string, ItemPtr>();
                const ItemPtr l_expected = l_values.count(l_text) ? l_values.at(l_text) : ItemPtr();
                QCOMPARE(lp_type->HasItem(Value(l_text)), l_expected);
                QCOMPARE(lp_type->GetItem(Value(l_text)), l_expected);
                QCOMPARE(ItemPtr(i(lp_type->Name(), Value(l_text))), l_expected);
            }
        }
        std::vector<ItemPtr> l_all;
        for (const auto& l_entry : i_model.items)
        {
            const ItemPtr l_item = l_entry.first;
            const Model::Record& l_record = l_entry.second;
            l_all.push_back(l_item);
            QCOMPARE(l_item.GetType(), l_record.type);
            QCOMPARE(l_item.AsStdString(), l_record.value);
            QCOMPARE(l_item.IsDisconnectedFromAll(), l_record.partners.empty());
            // The table must have exactly as many groups as the model's partners, so an empty
            // group left behind by the store shows up as a size difference.
            std::map<Type*, ItemSet> l_table;
            l_item->GetConnectedItems(l_table);
            QCOMPARE(l_table.size(), l_record.partners.size());
            for (const auto& l_relation : l_record.type->Relations())
            {
                const std::string& l_name = l_relation.first->Name();
                auto l_group = l_record.partners.find(l_relation.first);
                const ItemSet l_expected =
                    l_group == l_record.partners.end() ? ItemSet() : AsSet(l_group->second);
                QCOMPARE(l_item.GetItems(l_name), l_expected);
                // The expected value goes through ItemPtr's conversion from a set, so indexing by
                // type name has to agree with that conversion for no partner, one or several.
                QCOMPARE(l_item[l_name], ItemPtr(l_expected));
                QCOMPARE(l_item.IsConnected(l_name), !l_expected.empty());
                if (!l_expected.empty())
                    QCOMPARE(l_table.at(l_relation.first), l_expected);
                for (const ItemPtr& l_partner : l_expected)
                    QVERIFY(l_item.IsConnected(l_partner));
            }
        }
        QCOMPARE(l_all.size(), l_total);
        if (l_all.empty())
            return;

        auto l_randomSet = [&]()
        {
            ItemSet l_set;
            // From 0 up to the number of items. Draws can repeat, so the set may come out smaller,
            // and empty sets are tested too.
            const int l_size = int(io_random.bounded(int(l_all.size()) + 1));
            for (int l_n = 0; l_n < l_size; ++l_n)
                l_set.insert(l_all[io_random.bounded(int(l_all.size()))]);
            return l_set;
        };
        auto l_partnersOf = [&](const ItemPtr& i_item)
        {
            Handles l_partners;
            for (const auto& l_group : i_model.items.at(i_item).partners)
                l_partners.insert(l_group.second.begin(), l_group.second.end());
            return l_partners;
        };
        for (int l_round = 0; l_round < 3; ++l_round)
        {
            const ItemSet l_a = l_randomSet();
            const ItemSet l_b = l_randomSet();
            ItemSet l_common, l_connected, l_notConnected;
            for (const ItemPtr& l_item : l_a)
            {
                if (l_b.count(l_item))
                    l_common.insert(l_item);
                const Handles l_partners = l_partnersOf(l_item);
                const bool l_any =
                    std::any_of(l_partners.begin(), l_partners.end(),
                                [&](const ItemPtr& i_partner) { return l_b.count(i_partner) > 0; });
                (l_any ? l_connected : l_notConnected).insert(l_item);
            }
            QCOMPARE(l_a.Common(l_b), l_common);
            QCOMPARE(l_a.Connected(l_b), l_connected);
            QCOMPARE(l_a.NotConnected(l_b), l_notConnected);

            // The partners of the members of one type, and the items connected to every member.
            Type* lp_type = l_all[io_random.bounded(int(l_all.size()))].GetType();
            ItemSet l_ofType;
            for (const ItemPtr& l_item : l_a)
                if (l_item.GetType() == lp_type)
                    l_ofType.insert(l_item);
            for (const auto& l_relation : lp_type->Relations())
            {
                const std::string& l_name = l_relation.first->Name();
                ItemSet l_union, l_withType, l_withoutType;
                // Counts how many of the chosen members each partner is linked to. With three
                // members and counts x = 3, y = 2, only x is connected to all of them.
                std::map<ItemPtr, size_t> l_counts;
                for (const ItemPtr& l_item : l_ofType)
                {
                    const auto& l_partners = i_model.items.at(l_item).partners;
                    auto l_group = l_partners.find(l_relation.first);
                    if (l_group == l_partners.end())
                        continue;
                    l_union.insert(l_group->second.begin(), l_group->second.end());
                    for (const ItemPtr& l_partner : l_group->second)
                        ++l_counts[l_partner];
                }
                // Empty if a member has no partner of this type, because no count can then reach
                // the size. It is also empty when there are no members at all.
                ItemSet l_subset;
                for (const auto& l_count : l_counts)
                    if (l_count.second == l_ofType.size())
                        l_subset.insert(l_count.first);
                // Runs over all of l_a, not just the chosen type. Items whose type has no such
                // relation count as not connected.
                for (const ItemPtr& l_item : l_a)
                    (i_model.First(l_item, l_relation.first).IsNotNull() ? l_withType : l_withoutType)
                        .insert(l_item);
                QCOMPARE(l_ofType.GetItems(l_name), l_union);
                QCOMPARE(d.GetItemSubset(l_ofType, l_name), l_subset);
                QCOMPARE(d.GetItem(l_ofType, l_name), ItemPtr(l_subset));
                QCOMPARE(l_a.Connected(l_name), l_withType);
                QCOMPARE(l_a.NotConnected(l_name), l_withoutType);
            }
            // Ties keep set order; descending is the exact reverse.
            std::vector<std::pair<std::string, ItemPtr>> l_sorted;
            // Items of null types take part with an empty value and sort to the front. The order
            // is by characters, so v10 comes before v2.
            for (const ItemPtr& l_item : l_a)
                l_sorted.emplace_back(i_model.items.at(l_item).value, l_item);
            std::stable_sort(l_sorted.begin(), l_sorted.end(),
                             [](const auto& i_x, const auto& i_y) { return i_x.first < i_y.first; });
            std::list<ItemPtr> l_ascending;
            for (const auto& l_entry : l_sorted)
                l_ascending.push_back(l_entry.second);
            QCOMPARE(l_a.SortAlphabetic(true), l_ascending);
            // Ties are reversed as well: x and y with the same value come as x, y ascending and y,
            // x descending.
            l_ascending.reverse();
            QCOMPARE(l_a.SortAlphabetic(false), l_ascending);
        }
    }

    // Saves the store and compares the file byte for byte with the model's version. The numbering
    // and the pairs are by-products here; the reload step is what uses them.
    void CompareSavedBytes(const Model& i_model)
    {
        QVERIFY(mp_saver->Save(m_path));
        QFile l_file(m_path);
        QVERIFY(l_file.open(QIODevice::ReadOnly));
        std::vector<ItemPtr> l_numbered;
        std::vector<std::pair<qint32, qint32>> l_pairs;
        QCOMPARE(l_file.readAll(), i_model.Saved(m_types, m_saved, m_savedBy, l_numbered, l_pairs));
    }

private slots:
    void initTestCase()
    {
        // Thousands of reloads: the disk's durability is not under test here.
        DataSaver::SetFileSync([](int) { return 0; });
        mp_saver = new DataSaver;
        // Roots, an owned root, inner items, leaves and flags; One and Many ends on both sides, an owner, and
        // a type related to itself.
        for (auto l_declaration : std::vector<std::tuple<const char*, Primacy, bool>>{{"m_root", 0, false},
                                                                                      {"m_owned", 0, false},
                                                                                      {"m_inner", 1, false},
                                                                                      {"m_leaf", 2, false},
                                                                                      {"m_note", 1, true},
                                                                                      {"m_flag", 2, true}})
            m_types[std::get<0>(l_declaration)] = d.NewType(
                std::get<0>(l_declaration), std::get<1>(l_declaration), std::get<2>(l_declaration), false);
        // The relations can be declared only now, since T() needs every type to be in m_types.
        T("m_root")->RelateToType(T("m_inner"), 1, 1, false);
        T("m_root")->RelateToType(T("m_leaf"), 1, 0, false);
        T("m_root")->RelateToType(T("m_flag"), 1, 0, false);
        T("m_root")->RelateToType(T("m_owned"), 1, 1, true);
        T("m_root")->RelateToType(T("m_note"), 0, 1, false);
        T("m_inner")->RelateToType(T("m_inner"), 1, 1, false);
        T("m_inner")->RelateToType(T("m_leaf"), 0, 0, false);
        T("m_owned")->RelateToType(T("m_inner"), 1, 0, false);
        T("m_note")->RelateToType(T("m_leaf"), 1, 1, false);
        mp_saver->AddSavedType("m_root");
        mp_saver->AddSavedType("m_inner");
        mp_saver->AddSavedType("m_flag");
        mp_saver->AddSavedType("m_note");
        mp_saver->AddSavedByConnectionType("m_leaf", "m_root");
        // The model's copy of the saver registration above. m_owned is in neither list, so its
        // items are not written and do not come back after a reload.
        m_saved = {T("m_root"), T("m_inner"), T("m_flag"), T("m_note")};
        m_savedBy = {{T("m_leaf"), T("m_root")}};
        m_path = QDir::homePath() + QStringLiteral("/model-state");
    }

    void cleanupTestCase() { delete mp_saver; }

    // Runs before each seed, so that the store starts as empty as the new Model. The types and
    // their relations stay from initTestCase.
    void init() { d.RemoveAllItems(); }

    void randomSequences_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("steps");
        QTest::newRow("seed 1") << quint32(1) << 1500;
        QTest::newRow("seed 7") << quint32(7) << 1500;
        QTest::newRow("seed 2027") << quint32(2027) << 1500;
        QTest::newRow("seed 90001") << quint32(90001) << 1500;
    }

    void randomSequences()
    {
        QFETCH(quint32, seed);
        QFETCH(int, steps);
        // A fixed seed gives the same series of draws in each run. The query checks draw from this
        // generator too, so changing them changes the operations that follow.
        QRandomGenerator l_random(seed);
        Listener l_listener;
        Model l_model;
        l_listener.WatchStore();
        for (const auto& l_type : m_types)
            l_listener.WatchType(l_type.second);
        // Covers a pair watched in both orders, a type paired with itself, and one order alone.
        // For the last, a link between m_note and m_leaf is reported once, with the leaf first,
        // whichever item started it.
        for (auto l_pair : std::vector<std::pair<const char*, const char*>>{
                 {"m_root", "m_inner"}, {"m_inner", "m_root"}, {"m_inner", "m_inner"}, {"m_leaf", "m_note"}})
        {
            l_listener.WatchPair(T(l_pair.first), T(l_pair.second));
            l_model.watchedPairs.insert({T(l_pair.first), T(l_pair.second)});
        }
        std::vector<Type*> l_types;
        for (const auto& l_type : m_types)
            l_types.push_back(l_type.second);

        // Returns a null handle when the model is empty, which the steps below have to check for.
        // Otherwise each item is equally likely.
        auto l_anyItem = [&]() -> ItemPtr
        {
            if (l_model.items.empty())
                return ItemPtr();
            auto l_at = l_model.items.begin();
            std::advance(l_at, l_random.bounded(int(l_model.items.size())));
            return l_at->first;
        };
        // Only 40 values, so that creating an item often hits one that exists already.
        auto l_value = [&]() { return "v" + std::to_string(l_random.bounded(40)); };

        for (int l_step = 0; l_step < steps; ++l_step)
        {
            // Both lists start empty, so the comparison covers exactly one step. The steps that
            // end early with continue do so before they touch the store.
            l_listener.notes.clear();
            l_model.expected.clear();
            // Out of 100: 25 create, 35 connect, 5 flag, 15 disconnect, 10 remove, 5 collect, 5
            // reload.
            const int l_operation = int(l_random.bounded(100));
            QString l_what;
            if (l_operation < 25)
            {
                Type* lp_type = l_types[l_random.bounded(int(l_types.size()))];
                l_what = QStringLiteral("create %1").arg(QString::fromStdString(lp_type->Name()));
                if (lp_type->IsNull())
                {
                    const ItemPtr l_item = lp_type->NewItem();
                    l_model.Added(lp_type, l_item, std::string());
                }
                else
                {
                    const std::string l_text = l_value();
                    // Asking for an existing value must return the same item and cause no
                    // notification, so the model expects nothing in that case.
                    const bool l_existed = l_model.byValue[lp_type].count(l_text) > 0;
                    const ItemPtr l_item = lp_type->NewItem(Value(l_text));
                    if (l_existed)
                        QCOMPARE(l_item, l_model.byValue[lp_type][l_text]);
                    else
                        l_model.Added(lp_type, l_item, l_text);
                }
            }
            else if (l_operation < 60)
            {
                const ItemPtr l_a = l_anyItem();
                const ItemPtr l_b = l_anyItem();
                // l_b needs no null test of its own: a null handle comes only from an empty model,
                // and then l_a is null as well. Pairs that are already connected are let through
                // on purpose, to check that nothing is reported.
                if (l_a.IsNull() || l_a == l_b || !l_a.GetType()->Relations().count(l_b.GetType()))
                    continue;
                l_what = QStringLiteral("connect");
                l_a += l_b;
                l_model.Connect(l_a, l_b);
            }
            else if (l_operation < 65)
            {
                // A flag by type name: the shared global item, or the one the root already carries.
                const ItemPtr l_a = l_anyItem();
                if (l_a.IsNull() || l_a.GetType() != T("m_root"))
                    continue;
                l_what = QStringLiteral("flag");
                // Three outcomes: a flag the root already has is returned with no notes; with no
                // flag in the store one is created and connected; otherwise the flag with the
                // lowest handle is shared and just connected.
                const ItemPtr l_existing = l_model.First(l_a, T("m_flag"));
                const Handles l_flags = l_model.nullItems[T("m_flag")];
                const ItemPtr l_flag = l_a.NewItem("m_flag");
                if (l_existing.IsNotNull())
                    QCOMPARE(l_flag, l_existing);
                else
                {
                    if (l_flags.empty())
                        l_model.Added(T("m_flag"), l_flag, std::string());
                    else
                        QCOMPARE(l_flag, *l_flags.begin());
                    l_model.Connect(l_a, l_flag);
                }
            }
            else if (l_operation < 80)
            {
                const ItemPtr l_a = l_anyItem();
                if (l_a.IsNull())
                    continue;
                const auto& l_partners = l_model.items.at(l_a).partners;
                // An item with partners goes to a real disconnection three times out of four; the
                // rest try a pair that is not linked.
                if (!l_partners.empty() && l_random.bounded(4) != 0)
                {
                    auto l_group = l_partners.begin();
                    std::advance(l_group, l_random.bounded(int(l_partners.size())));
                    if (l_random.bounded(2) == 0)
                    {
                        l_what = QStringLiteral("disconnect by type");
                        // A copy, because the model erases from this group, and finally the group
                        // itself, while the loop runs.
                        const Handles l_group2 = l_group->second;
                        l_a.Disconnect(l_group->first->Name());
                        for (const ItemPtr& l_partner : l_group2)
                            l_model.Disconnect(l_a, l_partner);
                    }
                    else
                    {
                        l_what = QStringLiteral("disconnect");
                        auto l_at = l_group->second.begin();
                        std::advance(l_at, l_random.bounded(int(l_group->second.size())));
                        // Copied out of the set, since the model's Disconnect erases the element
                        // l_at points to.
                        const ItemPtr l_b = *l_at;
                        l_a -= l_b;
                        l_model.Disconnect(l_a, l_b);
                    }
                }
                else
                {
                    // Never connected: the full notifications all the same.
                    const ItemPtr l_b = l_anyItem();
                    if (l_b == l_a || !l_a.GetType()->Relations().count(l_b.GetType()) ||
                        l_model.Connected(l_a, l_b))
                        continue;
                    l_what = QStringLiteral("disconnect unconnected");
                    l_a -= l_b;
                    l_model.Disconnect(l_a, l_b);
                }
            }
            else if (l_operation < 90)
            {
                const ItemPtr l_a = l_anyItem();
                if (l_a.IsNull())
                    continue;
                l_what = QStringLiteral("remove");
                // After this call the handle serves only as a key into the model, which still has
                // the item's type and partners.
                l_a.Remove();
                l_model.Remove(l_a);
            }
            else if (l_operation < 95)
            {
                l_what = QStringLiteral("collect");
                QCOMPARE(d.RemoveDisconnectedItems(), l_model.Collect(m_types));
            }
            else
            {
                l_what = QStringLiteral("reload");
                QVERIFY(mp_saver->Save(m_path));
                std::vector<ItemPtr> l_numbered;
                std::vector<std::pair<qint32, qint32>> l_pairs;
                l_model.Saved(m_types, m_saved, m_savedBy, l_numbered, l_pairs);
                // Types and values have to be noted now: after the removal neither the store nor
                // the model can supply them. The position in this list is the number in the file
                // minus 1.
                std::vector<std::pair<Type*, std::string>> l_records;
                for (const ItemPtr& l_item : l_numbered)
                    l_records.emplace_back(l_item.GetType(), l_model.items.at(l_item).value);
                d.RemoveAllItems();
                // Sets the order in which the store must report its clearing: by type name, then
                // by value, or by handle for null types.
                for (const auto& l_type : m_types)
                    for (const ItemPtr& l_item : l_model.ItemsOf(l_type.second))
                        l_model.Remove(l_item);
                // Marks where the notes of the removal end and those of the load begin.
                const size_t l_removalNotes = l_model.expected.size();
                QCOMPARE(l_listener.notes.size(), l_removalNotes);
                mp_saver->Load(m_path);
                // The loaded items arrive in the file's order; their handles are the ones the store reports.
                std::vector<ItemPtr> l_loaded;
                // Each added item is reported by its type and by the store; taking only the notes
                // with a source counts it once.
                for (size_t l_n = l_removalNotes; l_n < l_listener.notes.size(); ++l_n)
                    if (l_listener.notes[l_n].kind == '+' && l_listener.notes[l_n].source)
                        l_loaded.push_back(l_listener.notes[l_n].first);
                // The loop below matches handles and records by position, so the two lists must
                // have the same length.
                QCOMPARE(l_loaded.size(), l_records.size());
                for (size_t l_n = 0; l_n < l_loaded.size(); ++l_n)
                    l_model.Added(l_records[l_n].first, l_loaded[l_n], l_records[l_n].second);
                // File numbers start at 1, so the pair (1, 3) means l_loaded[0] and l_loaded[2].
                // The connections come after all the additions, with the lower number as the first
                // item, and the expected notes follow that order.
                for (const auto& l_pair : l_pairs)
                    l_model.Connect(l_loaded[size_t(l_pair.first - 1)], l_loaded[size_t(l_pair.second - 1)]);
            }
            // Prints both lists in full before the check below ends the test, because the check
            // itself names just the step.
            if (l_listener.notes != l_model.expected)
            {
                for (const Note& l_note : l_listener.notes)
                    qWarning("store: %s", qPrintable(Describe(l_note)));
                for (const Note& l_note : l_model.expected)
                    qWarning("model: %s", qPrintable(Describe(l_note)));
            }
            QVERIFY2(
                l_listener.notes == l_model.expected,
                qPrintable(QStringLiteral("step %1 (%2): notifications differ").arg(l_step).arg(l_what)));
            CompareQueries(l_model, l_random);
            // A failed QCOMPARE or QVERIFY only returns from the helper it is in. Without this
            // test the run would go on with a store and a model that have parted, and the step
            // number would be lost.
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("step %1 (%2): queries differ").arg(l_step).arg(l_what)));
            CompareSavedBytes(l_model);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("step %1 (%2): saved bytes differ").arg(l_step).arg(l_what)));
        }
    }
};

QUORVANE_TEST_MAIN(StoreModelTest)
#include "tst_store_model.moc"
