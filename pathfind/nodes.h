// Search nodes of the grid planner, their pool and the closed set.
#pragma once

#include <cstdint>

// One search node.
struct Node {
    Node* parent = nullptr;  // the node this one was reached from; none for the start node
    int32_t x = 0;
    int32_t y = 0;
    float f = 0.0f;          // priority in the open list
    float g = 0.0f;          // cost of the best known way from the start
    Node* next = nullptr;    // next node in the same bucket of the closed set
};

// The node pool: every node is allocated when the problem is configured and handed out in index
// order; nodes are never given back one by one, the pool is rewound instead.
struct NodeFactory {
    int32_t count = 0;       // nodes in the pool
    Node** nodes = nullptr;  // count pointers, each to a node of its own
    int32_t nextFree = 0;    // index of the next node to hand out

    NodeFactory() = default;
    NodeFactory(const NodeFactory&) = delete;
    NodeFactory& operator=(const NodeFactory&) = delete;
    virtual ~NodeFactory();

    // A new pool of n nodes, next free 0: 1. 0 for n of 0 or less (the old pool stays) and when the
    // storage cannot be had (the pool is then empty).
    int AllocatePool(int32_t n);

    // The next node, or none when the pool is exhausted.
    Node* NextNode() { return nextFree < count ? nodes[nextFree++] : nullptr; }

    // One node handed back: next free steps back by one, not below 0.
    void Rewind() {
        if (nextFree > 0) --nextFree;
    }

private:
    void FreeNodes();
};

struct NodeHashCursor;

// The closed set: 2^bits buckets, each the head of a chain linked through the nodes' next field.
// The bucket index interleaves the low bits of x and y, so neighbouring cells land in different
// buckets.
struct NodeHashTable {
    Node** buckets = nullptr;
    int32_t bits = 0;

    NodeHashTable();  // bits 0: one empty bucket
    // A copy has the same bits and its own bucket array with the same chain heads; the nodes
    // themselves are shared.
    NodeHashTable(const NodeHashTable& other);
    NodeHashTable& operator=(const NodeHashTable& other);
    virtual ~NodeHashTable();

    uint32_t BucketCount() const { return 1u << bits; }

    // newBits above 24 or negative becomes 24, an odd value loses its lowest bit; the buckets are
    // replaced by empty ones. False (and the old buckets kept) when the storage cannot be had.
    bool Resize(int32_t newBits);

    uint32_t BucketOf(int32_t x, int32_t y) const;

    // 1 when the node became the head of its bucket's chain; 0 for no node or one already in the
    // chain.
    int Insert(Node* node);
    // Makes a node that the caller knows is in no chain the head of its chain, without the walk
    // that Insert makes to look for it.
    void Prepend(Node* node);

    // The node of cell (x, y), or none; the cursor then holds the bucket, the node and the link
    // that points at it.
    Node* Find(NodeHashCursor& cursor, int32_t x, int32_t y);

    // Hands every node of every chain back to the pool, then empties the buckets.
    void Clear(NodeFactory& pool);
    void ClearBuckets();

    int32_t Count() const;
};

// A position in a NodeHashTable.
struct NodeHashCursor {
    NodeHashTable* table;
    int32_t bucket = 0;
    Node* current = nullptr;
    Node** link = nullptr;  // the bucket head or the previous node's next field that holds current

    explicit NodeHashCursor(NodeHashTable& t) : table(&t) {}

    // Takes the current node out of its chain (the cursor still names it); returns it.
    Node* Unlink();
    // The head of the first non-empty bucket.
    Node* First();
    // The next node of the chain, else the head of the next non-empty bucket.
    Node* Next();
    // Unlinks the current node and moves to the one after it, which it returns (none at the end).
    Node* Erase();

private:
    Node* FirstFrom(int32_t b);
};
