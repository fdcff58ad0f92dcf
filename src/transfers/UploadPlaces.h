// The numbered upload entries in queue order with each one's place number, kept so that numbering the whole
// queue again (an entry that goes ahead of others makes the numbers 1 to n) costs what one entry costs: a
// place is the entry's position plus an offset, and renumbering clears every offset at once. It never reads
// or writes the store; its owner tells it what each entry is.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class Item;

class UploadPlaces
{
public:
    // What decides whether a new entry goes ahead of one already numbered: the holder's standing (group
    // priority, then privilege; greater stands ahead) and the arrival number.
    struct Standing
    {
        int priority = 0;
        bool privileged = false;
        bool operator<(const Standing& i_other) const;
        bool operator==(const Standing& i_other) const;
    };
    // Ties of one number fall back to the arrival, the user and the path, and then to `sequence`, so the
    // order never depends on where items live in memory.
    struct Key
    {
        long long arrival = 0;
        std::string user;
        std::string path;
        unsigned long long sequence = 0;
        Standing standing;
    };

    UploadPlaces() = default;
    ~UploadPlaces();
    UploadPlaces(const UploadPlaces&) = delete;
    UploadPlaces& operator=(const UploadPlaces&) = delete;

    bool Has(const Item* ip_entry) const { return m_nodes.count(ip_entry) != 0; }
    size_t Size() const { return m_nodes.size(); }
    // The entry's place number; false when it has none.
    bool NumberOf(const Item* ip_entry, long long& o_number) const;
    // Gives the entry that number, keeping it (or putting it) where the number sorts among the others.
    void Set(Item* ip_entry, const Key& i_key, long long i_number);
    // Puts a new entry before the first one it goes ahead of (higher standing, or equal standing and an
    // earlier arrival), or last, and numbers every entry 1 to n in order.
    void InsertAndRenumber(Item* ip_entry, const Key& i_key);
    // Numbers every entry but the kept ones i_first, i_first + 1 and so on in order; the kept ones keep their
    // numbers and move to where those sort. Costs what the kept ones cost, not what the others do.
    void RenumberAllBut(const std::vector<const Item*>& i_kept, long long i_first);
    void Remove(const Item* ip_entry);
    // A holder's standing changed: the entry's part in choosing where a new entry goes follows.
    void Restand(const Item* ip_entry, const Standing& i_standing);
    // The entry last in the order, or null.
    Item* Last() const;
    // Entries in the order; for a few chosen ones, sorting them by `Position` costs less than a walk.
    std::vector<Item*> InOrder() const;
    // 1-based position in the order, 0 when absent.
    size_t Position(const Item* ip_entry) const;
    // The entry at that 1-based position, or null past the end.
    Item* At(size_t i_position) const;
    // Nodes looked at: the work the order costs, for tests to count.
    unsigned long long Touched() const { return m_touched; }

private:
    struct Ahead
    {
        Standing standing;
        long long arrival = 0;
        // Whether a new entry with `i_new` goes before this one.
        bool Yields(const Ahead& i_new) const;
        bool Below(const Ahead& i_other) const;
    };
    struct Node
    {
        Item* entry = nullptr;
        Key key;
        Node* left = nullptr;
        Node* right = nullptr;
        Node* parent = nullptr;
        uint32_t priority = 0;
        size_t size = 1;
        // The place is the position plus this; a pending change is kept for the children.
        long long offset = 0;
        bool pendingClear = false;
        long long pendingAdd = 0;
        // Of the whole subtree: the one that a new entry would go ahead of most readily.
        Ahead lowest;
    };

    static size_t SizeOf(const Node* ip_node) { return ip_node ? ip_node->size : 0; }
    static void Apply(Node* ip_node, bool i_clear, long long i_add);
    void Push(Node* ip_node);
    static void Pull(Node* ip_node);
    static Ahead AheadOf(const Key& i_key);
    Node* Merge(Node* ip_a, Node* ip_b);
    // The first i_count nodes to o_left, the rest to o_right.
    void Split(Node* ip_node, size_t i_count, Node*& o_left, Node*& o_right);
    long long OffsetOf(const Node* ip_node) const;
    size_t PositionOf(const Node* ip_node) const;
    // How many nodes sort before the key with that number.
    size_t CountBefore(const Key& i_key, long long i_number);
    // How many nodes come before the first that a new entry of that kind goes ahead of.
    size_t CountBeforeYielding(const Ahead& i_new);
    void InsertAt(Node* ip_node, size_t i_count);
    Node* Detach(const Item* ip_entry);
    // The entry's node out of the tree with its new key: the one it had, or a new one.
    Node* Unlinked(Item* ip_entry, const Key& i_key);
    uint32_t NextPriority();

    Node* mp_root = nullptr;
    std::unordered_map<const Item*, Node*> m_nodes;
    uint64_t m_random = 0x9E3779B97F4A7C15ULL;
    mutable unsigned long long m_touched = 0;
};
