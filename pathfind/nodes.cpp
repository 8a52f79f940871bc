/*
 * Hands out search nodes from a pool allocated up front and chains them into hash buckets through
 * each node's next field. The pool only moves its next-free index: taking a node advances it, and
 * handing one back steps it back. A cursor remembers the link that holds its node, so the node can
 * be cut out of its chain without a second walk.
 */
#include "pathfind/nodes.h"

#include <algorithm>
#include <new>

// ---- NodeFactory -------------------------------------------------------------------------------

NodeFactory::~NodeFactory() { FreeNodes(); }

void NodeFactory::FreeNodes() {
    for (int32_t i = count; i-- > 0;) delete nodes[i];
    delete[] nodes;
    nodes = nullptr;
    count = 0;
    nextFree = 0;
}

int NodeFactory::AllocatePool(int32_t n) {
    // Checked before FreeNodes, so a refused size leaves the old pool in use.
    if (n <= 0) return 0;
    FreeNodes();
    nodes = new (std::nothrow) Node*[static_cast<size_t>(n)];
    if (nodes == nullptr) return 0;
    for (int32_t i = 0; i < n; ++i) {
        nodes[i] = new (std::nothrow) Node;
        if (nodes[i] == nullptr) {
            // Only the first i nodes exist, so FreeNodes deletes just those before dropping the
            // array.
            count = i;
            FreeNodes();
            return 0;
        }
    }
    count = n;
    nextFree = 0;
    return 1;
}

// ---- NodeHashTable -----------------------------------------------------------------------------

NodeHashTable::NodeHashTable() : buckets(new Node*[1]{nullptr}) {}

NodeHashTable::NodeHashTable(const NodeHashTable& other)
    : buckets(new Node*[other.BucketCount()]), bits(other.bits) {
    std::copy(other.buckets, other.buckets + other.BucketCount(), buckets);
}

NodeHashTable& NodeHashTable::operator=(const NodeHashTable& other) {
    if (this == &other) return *this;
    // The new array is filled before the old one is deleted, so a throwing new leaves this table
    // as it was.
    Node** copy = new Node*[other.BucketCount()];
    std::copy(other.buckets, other.buckets + other.BucketCount(), copy);
    delete[] buckets;
    buckets = copy;
    bits = other.bits;
    return *this;
}

NodeHashTable::~NodeHashTable() { delete[] buckets; }

bool NodeHashTable::Resize(int32_t newBits) {
    if (newBits < 0 || newBits > 24) newBits = 24;
    // Even bits split evenly between x and y in BucketOf; 9 becomes 8, giving 256 buckets. The old
    // chains are dropped without handing their nodes back.
    newBits &= ~1;
    Node** fresh = new (std::nothrow) Node*[size_t{1} << newBits]();
    if (fresh == nullptr) return false;
    delete[] buckets;
    buckets = fresh;
    bits = newBits;
    return true;
}

uint32_t NodeHashTable::BucketOf(int32_t x, int32_t y) const {
    uint32_t h = static_cast<uint32_t>(bits) / 2;
    uint32_t m = (1u << h) - 1;
    // The low h bits of x fill the lower half of the index and y's the upper half: with bits 8, x
    // 17 and y 3 give 1 | 48 = 49.
    return (static_cast<uint32_t>(x) & m) | ((static_cast<uint32_t>(y) & m) << h);
}

int NodeHashTable::Insert(Node* node) {
    if (node == nullptr) return 0;
    Node*& head = buckets[BucketOf(node->x, node->y)];
    // Compares pointers, not cells, so another node of the same cell is still prepended.
    for (Node* n = head; n != nullptr; n = n->next) {
        if (n == node) return 0;
    }
    Prepend(node);
    return 1;
}

void NodeHashTable::Prepend(Node* node) {
    Node*& head = buckets[BucketOf(node->x, node->y)];
    node->next = head;
    head = node;
}

Node* NodeHashTable::Find(NodeHashCursor& cursor, int32_t x, int32_t y) {
    cursor.table = this;
    cursor.bucket = static_cast<int32_t>(BucketOf(x, y));
    Node** link = &buckets[cursor.bucket];
    while (*link != nullptr && ((*link)->x != x || (*link)->y != y)) link = &(*link)->next;
    cursor.link = link;
    cursor.current = *link;
    return cursor.current;
}

void NodeHashTable::Clear(NodeFactory& pool) {
    for (uint32_t b = 0; b < BucketCount(); ++b) {
        for (Node* n = buckets[b]; n != nullptr; n = n->next) pool.Rewind();
    }
    ClearBuckets();
}

void NodeHashTable::ClearBuckets() { std::fill(buckets, buckets + BucketCount(), nullptr); }

int32_t NodeHashTable::Count() const {
    int32_t total = 0;
    for (uint32_t b = 0; b < BucketCount(); ++b) {
        for (Node* n = buckets[b]; n != nullptr; n = n->next) ++total;
    }
    return total;
}

// ---- NodeHashCursor ----------------------------------------------------------------------------

Node* NodeHashCursor::Unlink() {
    // Acts only while the link still holds current, so a second Unlink changes nothing; current's
    // own next field is left as it was.
    if (current != nullptr && link != nullptr && *link == current) *link = current->next;
    return current;
}

Node* NodeHashCursor::FirstFrom(int32_t b) {
    for (; static_cast<uint32_t>(b) < table->BucketCount(); ++b) {
        if (table->buckets[b] != nullptr) {
            bucket = b;
            link = &table->buckets[b];
            current = *link;
            return current;
        }
    }
    bucket = static_cast<int32_t>(table->BucketCount());
    link = nullptr;
    current = nullptr;
    return nullptr;
}

Node* NodeHashCursor::First() { return FirstFrom(0); }

Node* NodeHashCursor::Next() {
    if (current == nullptr) return nullptr;
    if (current->next != nullptr) {
        link = &current->next;
        current = current->next;
        return current;
    }
    return FirstFrom(bucket + 1);
}

Node* NodeHashCursor::Erase() {
    if (current == nullptr) return nullptr;
    Unlink();
    // The link now holds the node that followed the erased one.
    current = *link;
    if (current != nullptr) return current;
    return FirstFrom(bucket + 1);
}
