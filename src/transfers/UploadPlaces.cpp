/*
 * Keeps entries in a sequence, with numbers that may differ from their positions, and renumbers
 * the whole sequence without visiting it. The sequence is a treap ordered by position, and a
 * number is position plus the node's offset, so a change to a subtree is noted at its root and
 * handed down later by Push. Set, InsertAndRenumber and RenumberAllBut take an existing node out
 * with Detach, count what goes before it and link it in with InsertAt. Detach and InsertAt both
 * cut and join through Split and Merge. The map from entry to node owns the nodes and must match
 * the tree.
 */
#include "transfers/UploadPlaces.h"

#include <tuple>

bool UploadPlaces::Standing::operator<(const Standing& i_other) const
{
    // Privilege decides only between equal priorities: priority 2 without privilege is still
    // greater than priority 1 with it.
    return std::tie(priority, privileged) < std::tie(i_other.priority, i_other.privileged);
}

bool UploadPlaces::Standing::operator==(const Standing& i_other) const
{
    return priority == i_other.priority && privileged == i_other.privileged;
}

bool UploadPlaces::Ahead::Below(const Ahead& i_other) const
{
    // The lower standing first; of equal standing, the later arrival, which a new entry of that standing
    // goes ahead of sooner.
    if (standing < i_other.standing)
        return true;
    if (i_other.standing < standing)
        return false;
    return arrival > i_other.arrival;
}

// Equal standing and arrival do not yield, so a new entry goes behind its equals. Against a
// newcomer of arrival 15 and the same standing, arrival 20 yields and arrival 10 does not.
bool UploadPlaces::Ahead::Yields(const Ahead& i_new) const
{
    return Below(i_new);
}

UploadPlaces::~UploadPlaces()
{
    // Deleting through the map frees each node once, whatever the tree's shape; the links between
    // nodes own nothing.
    for (auto& l_node : m_nodes)
        delete l_node.second;
}

UploadPlaces::Ahead UploadPlaces::AheadOf(const Key& i_key)
{
    Ahead l_ahead;
    l_ahead.standing = i_key.standing;
    l_ahead.arrival = i_key.arrival;
    return l_ahead;
}

// Changes the subtree's root at once and leaves the same change pending for its children. A null
// subtree is accepted, as when an insert has nothing after it.
void UploadPlaces::Apply(Node* ip_node, bool i_clear, long long i_add)
{
    if (!ip_node)
        return;
    // The clear comes before the add and drops any older pending add, so clear with add -1 leaves
    // offset -1: position 1 then has number 0.
    if (i_clear)
    {
        ip_node->offset = 0;
        ip_node->pendingClear = true;
        ip_node->pendingAdd = 0;
    }
    ip_node->offset += i_add;
    ip_node->pendingAdd += i_add;
}

// Must run before a node's children are swapped or their offsets read; otherwise a pending change
// would reach the wrong nodes or be missed.
void UploadPlaces::Push(Node* ip_node)
{
    ++m_touched;
    if (!ip_node->pendingClear && ip_node->pendingAdd == 0)
        return;
    Apply(ip_node->left, ip_node->pendingClear, ip_node->pendingAdd);
    Apply(ip_node->right, ip_node->pendingClear, ip_node->pendingAdd);
    ip_node->pendingClear = false;
    ip_node->pendingAdd = 0;
}

// Rebuilds size and lowest from the children and points them back at this node. The children must
// be right already, so changes are pulled from the bottom up.
void UploadPlaces::Pull(Node* ip_node)
{
    ip_node->size = 1 + SizeOf(ip_node->left) + SizeOf(ip_node->right);
    ip_node->lowest = AheadOf(ip_node->key);
    for (Node* lp_child : {ip_node->left, ip_node->right})
    {
        if (!lp_child)
            continue;
        lp_child->parent = ip_node;
        if (lp_child->lowest.Below(ip_node->lowest))
            ip_node->lowest = lp_child->lowest;
    }
}

// Joins two trees where everything in the first stands before everything in the second. The higher
// random priority becomes the root, which keeps the depth low on average. The returned root's
// parent may be stale, so callers reset it when they store it in mp_root.
UploadPlaces::Node* UploadPlaces::Merge(Node* ip_a, Node* ip_b)
{
    if (!ip_a)
        return ip_b;
    if (!ip_b)
        return ip_a;
    if (ip_a->priority > ip_b->priority)
    {
        Push(ip_a);
        ip_a->right = Merge(ip_a->right, ip_b);
        Pull(ip_a);
        return ip_a;
    }
    Push(ip_b);
    ip_b->left = Merge(ip_a, ip_b->left);
    Pull(ip_b);
    return ip_b;
}

// Cuts off the first i_count entries into o_left and the rest into o_right, keeping the order in
// both.
void UploadPlaces::Split(Node* ip_node, size_t i_count, Node*& o_left, Node*& o_right)
{
    if (!ip_node)
    {
        o_left = o_right = nullptr;
        return;
    }
    Push(ip_node);
    if (SizeOf(ip_node->left) >= i_count)
    {
        Node* lp_rest = nullptr;
        Split(ip_node->left, i_count, o_left, lp_rest);
        ip_node->left = lp_rest;
        Pull(ip_node);
        o_right = ip_node;
    }
    else
    {
        Node* lp_rest = nullptr;
        // The left subtree and this node already count towards the left part: with i_count 4 and 2
        // nodes on the left, 1 more is taken from the right.
        Split(ip_node->right, i_count - SizeOf(ip_node->left) - 1, lp_rest, o_right);
        ip_node->right = lp_rest;
        Pull(ip_node);
        o_left = ip_node;
    }
    // PositionOf and OffsetOf climb until the parent is null, so a cut-off root must not keep its
    // old one. In the inner calls, the caller's Pull links the remainder again.
    if (o_left)
        o_left->parent = nullptr;
    if (o_right)
        o_right->parent = nullptr;
}

long long UploadPlaces::OffsetOf(const Node* ip_node) const
{
    // A change kept at an ancestor is newer than what lies below it, so the nearest applies first.
    long long l_offset = ip_node->offset;
    for (const Node* lp_above = ip_node->parent; lp_above; lp_above = lp_above->parent)
    {
        ++m_touched;
        // Offset 3 below a parent with a pending clear and add 2 becomes 2; a grandparent's
        // pending -1 then makes it 1.
        if (lp_above->pendingClear)
            l_offset = 0;
        l_offset += lp_above->pendingAdd;
    }
    return l_offset;
}

size_t UploadPlaces::PositionOf(const Node* ip_node) const
{
    size_t l_position = SizeOf(ip_node->left) + 1;
    for (const Node* lp_at = ip_node; lp_at->parent; lp_at = lp_at->parent)
    {
        ++m_touched;
        // Coming up from a right child, the parent and its left subtree all stand before this
        // node; coming up from a left child adds nothing.
        if (lp_at->parent->right == lp_at)
            l_position += SizeOf(lp_at->parent->left) + 1;
    }
    return l_position;
}

// Counts the entries that sort at or before this number and key. This relies on the tree being
// sorted by number first and then by arrival, user, path and sequence; standing plays no part.
size_t UploadPlaces::CountBefore(const Key& i_key, long long i_number)
{
    size_t l_before = 0;
    for (Node* lp_at = mp_root; lp_at;)
    {
        // With the pending changes handed down on the way, the child's own offset is exact when
        // the loop reaches it.
        Push(lp_at);
        const size_t l_position = l_before + SizeOf(lp_at->left) + 1;
        const long long l_number = static_cast<long long>(l_position) + lp_at->offset;
        const Key& l_key = lp_at->key;
        if (std::tie(i_number, i_key.arrival, i_key.user, i_key.path, i_key.sequence) <
            std::tie(l_number, l_key.arrival, l_key.user, l_key.path, l_key.sequence))
            lp_at = lp_at->left;
        else
        {
            l_before = l_position;
            lp_at = lp_at->right;
        }
    }
    return l_before;
}

// Finds the first entry in order that yields to the new one and returns how many stand before it,
// or the full count when none yields. With arrivals 10, 20, 30 of one standing, a new arrival 15
// gives 1.
size_t UploadPlaces::CountBeforeYielding(const Ahead& i_new)
{
    size_t l_before = 0;
    for (Node* lp_at = mp_root; lp_at;)
    {
        // No Push is needed here: pending changes touch offsets, never the keys or `lowest`.
        ++m_touched;
        if (!lp_at->lowest.Yields(i_new))
            return l_before + lp_at->size;
        if (lp_at->left && lp_at->left->lowest.Yields(i_new))
            lp_at = lp_at->left;
        else if (AheadOf(lp_at->key).Yields(i_new))
            return l_before + SizeOf(lp_at->left);
        else
        {
            l_before += SizeOf(lp_at->left) + 1;
            lp_at = lp_at->right;
        }
    }
    return l_before;
}

uint32_t UploadPlaces::NextPriority()
{
    // A xorshift step keeps a zero state at zero, so m_random must start from another value for
    // the priorities to differ.
    m_random ^= m_random << 13;
    m_random ^= m_random >> 7;
    m_random ^= m_random << 17;
    return static_cast<uint32_t>(m_random >> 32);
}

void UploadPlaces::InsertAt(Node* ip_node, size_t i_count)
{
    Node* lp_left = nullptr;
    Node* lp_right = nullptr;
    Split(mp_root, i_count, lp_left, lp_right);
    // Everything after moves one place on and keeps its number.
    Apply(lp_right, false, -1);
    mp_root = Merge(Merge(lp_left, ip_node), lp_right);
    mp_root->parent = nullptr;
}

// Takes the entry's node out of both tree and map and hands it to the caller, who must link it
// again or delete it; null when the entry is unknown. Key and random priority stay, but the offset
// is only valid for the old position.
UploadPlaces::Node* UploadPlaces::Detach(const Item* ip_entry)
{
    const auto l_found = m_nodes.find(ip_entry);
    if (l_found == m_nodes.end())
        return nullptr;
    Node* lp_node = l_found->second;
    const size_t l_position = PositionOf(lp_node);
    Node* lp_left = nullptr;
    Node* lp_rest = nullptr;
    Node* lp_self = nullptr;
    Node* lp_right = nullptr;
    Split(mp_root, l_position - 1, lp_left, lp_rest);
    Split(lp_rest, 1, lp_self, lp_right);
    // Everything after moves one place back and keeps its number.
    Apply(lp_right, false, 1);
    mp_root = Merge(lp_left, lp_right);
    if (mp_root)
        mp_root->parent = nullptr;
    m_nodes.erase(l_found);
    lp_node->left = lp_node->right = lp_node->parent = nullptr;
    lp_node->size = 1;
    lp_node->pendingClear = false;
    lp_node->pendingAdd = 0;
    return lp_node;
}

bool UploadPlaces::NumberOf(const Item* ip_entry, long long& o_number) const
{
    const auto l_found = m_nodes.find(ip_entry);
    if (l_found == m_nodes.end())
        return false;
    o_number = static_cast<long long>(PositionOf(l_found->second)) + OffsetOf(l_found->second);
    return true;
}

size_t UploadPlaces::Position(const Item* ip_entry) const
{
    const auto l_found = m_nodes.find(ip_entry);
    return l_found == m_nodes.end() ? 0 : PositionOf(l_found->second);
}

Item* UploadPlaces::At(size_t i_position) const
{
    for (const Node* lp_at = mp_root; lp_at;)
    {
        ++m_touched;
        const size_t l_left = SizeOf(lp_at->left);
        // Position 0 keeps going left and one past the end keeps going right, so both run out of
        // nodes and give null.
        if (i_position <= l_left)
            lp_at = lp_at->left;
        else if (i_position == l_left + 1)
            return lp_at->entry;
        else
        {
            i_position -= l_left + 1;
            lp_at = lp_at->right;
        }
    }
    return nullptr;
}

// Reuses the entry's node or makes a new one. Until the caller inserts it and puts it back in the
// map, nothing else holds it.
UploadPlaces::Node* UploadPlaces::Unlinked(Item* ip_entry, const Key& i_key)
{
    Node* lp_node = Detach(ip_entry);
    if (!lp_node)
    {
        lp_node = new Node;
        lp_node->entry = ip_entry;
        lp_node->priority = NextPriority();
    }
    lp_node->key = i_key;
    Pull(lp_node);
    return lp_node;
}

void UploadPlaces::Set(Item* ip_entry, const Key& i_key, long long i_number)
{
    Node* lp_node = Unlinked(ip_entry, i_key);
    // Counted after the old node is out, so the entry is not counted against itself. With 2
    // entries before it, number 7 is stored as offset 4 at position 3.
    const size_t l_before = CountBefore(i_key, i_number);
    lp_node->offset = i_number - static_cast<long long>(l_before + 1);
    InsertAt(lp_node, l_before);
    m_nodes.emplace(ip_entry, lp_node);
}

void UploadPlaces::InsertAndRenumber(Item* ip_entry, const Key& i_key)
{
    Node* lp_node = Unlinked(ip_entry, i_key);
    InsertAt(lp_node, CountBeforeYielding(AheadOf(i_key)));
    m_nodes.emplace(ip_entry, lp_node);
    // Numbers 1 to n in order: every place is its position.
    Apply(mp_root, true, 0);
}

void UploadPlaces::RenumberAllBut(const std::vector<const Item*>& i_kept, long long i_first)
{
    std::vector<std::pair<Node*, long long>> l_kept;
    l_kept.reserve(i_kept.size());
    for (const Item* lp_entry : i_kept)
    {
        long long l_number = 0;
        // The number is read before Detach removes the entry from the map. An unknown entry, or
        // one listed twice, fails here and is skipped.
        if (NumberOf(lp_entry, l_number))
            l_kept.emplace_back(Detach(lp_entry), l_number);
    }
    // What is left is numbered by position from i_first on.
    Apply(mp_root, true, i_first - 1);
    // Each goes back where its number and key sort, as `Set` puts it; the order that results is the one
    // sorted order whichever goes back first.
    for (const auto& [lp_node, l_number] : l_kept)
    {
        // Keeping 6 out of 4, 5, 6, 7 with i_first 0 numbers the others 0, 1, 2; the 6 then goes
        // to position 4 with offset 2.
        const size_t l_before = CountBefore(lp_node->key, l_number);
        lp_node->offset = l_number - static_cast<long long>(l_before + 1);
        Pull(lp_node);
        InsertAt(lp_node, l_before);
        m_nodes.emplace(lp_node->entry, lp_node);
    }
}

void UploadPlaces::Remove(const Item* ip_entry)
{
    delete Detach(ip_entry);
}

// Changes only the standing: the entry keeps its place and number, while `lowest` is rebuilt up to
// the root so that later searches by standing stay right.
void UploadPlaces::Restand(const Item* ip_entry, const Standing& i_standing)
{
    const auto l_found = m_nodes.find(ip_entry);
    if (l_found == m_nodes.end())
        return;
    l_found->second->key.standing = i_standing;
    for (Node* lp_at = l_found->second; lp_at; lp_at = lp_at->parent)
    {
        ++m_touched;
        Pull(lp_at);
    }
}

Item* UploadPlaces::Last() const
{
    const Node* lp_at = mp_root;
    while (lp_at && lp_at->right)
        lp_at = lp_at->right;
    return lp_at ? lp_at->entry : nullptr;
}

// Walks the tree left to right with its own stack instead of recursion; the stack holds nodes
// whose left side is still being visited. Numbers are not read, so pending changes can stay where
// they are.
std::vector<Item*> UploadPlaces::InOrder() const
{
    std::vector<Item*> l_entries;
    l_entries.reserve(m_nodes.size());
    std::vector<const Node*> l_stack;
    for (const Node* lp_at = mp_root; lp_at || !l_stack.empty();)
    {
        if (lp_at)
        {
            l_stack.push_back(lp_at);
            lp_at = lp_at->left;
            continue;
        }
        lp_at = l_stack.back();
        l_stack.pop_back();
        l_entries.push_back(lp_at->entry);
        lp_at = lp_at->right;
    }
    return l_entries;
}
