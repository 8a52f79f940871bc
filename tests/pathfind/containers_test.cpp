// The open list's ring buffer, the closed set's hash table and the node pool.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pathfind/fixed_deque.h"
#include "pathfind/nodes.h"

namespace {

std::vector<int> Elements(const FixedDeque<int>& d) {
    std::vector<int> out;
    for (uint32_t i = 0; i < d.Count(); ++i) out.push_back(d.At(i));
    return out;
}

// A deque of capacity 5 holding 10, 20, 30 with its front at index 3, so the content wraps.
void MakeWrapped(FixedDeque<int>& d) {
    ASSERT_TRUE(d.Allocate(5));
    for (int v : {0, 0, 0, 10, 20}) d.PushBack(v);
    ASSERT_EQ(d.RemoveAt(0), 1);
    ASSERT_EQ(d.RemoveAt(0), 1);
    ASSERT_EQ(d.RemoveAt(0), 1);
    d.PushBack(30);
    ASSERT_EQ(d.head, 3u);
    ASSERT_EQ(d.tail, 1u);
}

TEST(FixedDeque, InsertAtFrontBackAndMiddle) {
    struct Case {
        uint32_t index;
        std::vector<int> after;
        uint32_t head;  // where the front then lies
    };
    // Front and back move one index; in the middle the shorter side moves: the front one place
    // toward the front (across index 0 of the ring), or the back one place toward the back.
    const Case cases[] = {{0, {99, 10, 20, 30}, 2}, {3, {10, 20, 30, 99}, 3},
                          {1, {10, 99, 20, 30}, 2}, {2, {10, 20, 99, 30}, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        FixedDeque<int> d;
        MakeWrapped(d);
        EXPECT_EQ(d.InsertAt(c.index, 99), 1);
        EXPECT_EQ(Elements(d), c.after);
        EXPECT_EQ(d.head, c.head);
    }
}

TEST(FixedDeque, RemoveAtFrontBackAndMiddle) {
    const std::pair<uint32_t, std::vector<int>> cases[] = {
        {0, {20, 30}}, {2, {10, 20}}, {1, {10, 30}}};
    for (const auto& [index, after] : cases) {
        SCOPED_TRACE(index);
        FixedDeque<int> d;
        MakeWrapped(d);
        EXPECT_EQ(d.RemoveAt(index), 1);
        EXPECT_EQ(Elements(d), after);
    }
}

// An index past the end is refused before it can wrap round onto the front or the back.
TEST(FixedDeque, IndexPastTheEndIsRefused) {
    struct Case {
        const char* name;
        bool insert;
        uint32_t index;
    };
    // The deque holds three elements from index 3 of five, so its back is at 0 and its tail at 1.
    const Case cases[] = {
        {"insert one past the back", true, 4},
        {"insert wrapping onto the tail", true, 8},    // (3 + 8) mod 5 = 1
        {"insert wrapping onto the front", true, 5},   // (3 + 5) mod 5 = 3
        {"remove at the count", false, 3},
        {"remove wrapping onto the back", false, 7},   // (3 + 7) mod 5 = 0
        {"remove wrapping onto the front", false, 5},  // (3 + 5) mod 5 = 3
        {"remove far away", false, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixedDeque<int> d;
        MakeWrapped(d);
        EXPECT_EQ(c.insert ? d.InsertAt(c.index, 99) : d.RemoveAt(c.index), 0);
        EXPECT_EQ(Elements(d), (std::vector<int>{10, 20, 30}));
        EXPECT_EQ(d.head, 3u);
        EXPECT_EQ(d.tail, 1u);
    }
}

// Random insertions and removals on a small ring, which wraps all the time, against a plain list.
TEST(FixedDeque, KeepsTheOrderOfAPlainList) {
    std::mt19937 rng(99);
    for (uint32_t capacity : {1u, 2u, 5u, 8u}) {
        FixedDeque<int> d;
        ASSERT_TRUE(d.Allocate(capacity));
        std::vector<int> model;
        for (int step = 0; step < 3000; ++step) {
            uint32_t count = static_cast<uint32_t>(model.size());
            uint32_t i = rng() % (count + 2);  // now and then past the end
            if (rng() % 2 == 0) {
                bool fits = i <= count && count < capacity;
                ASSERT_EQ(d.InsertAt(i, step), fits ? 1 : 0) << step;
                if (fits) model.insert(model.begin() + i, step);
            } else {
                bool there = i < count;
                ASSERT_EQ(d.RemoveAt(i), there ? 1 : 0) << step;
                if (there) model.erase(model.begin() + i);
            }
            ASSERT_EQ(Elements(d), model) << step;
            ASSERT_EQ(d.IsFull(), model.size() == capacity);
            ASSERT_EQ(d.IsEmpty(), model.empty());
        }
    }
}

TEST(FixedDeque, FullAndEmpty) {
    FixedDeque<int> d;
    EXPECT_EQ(d.InsertAt(0, 1), 0);  // no buffers yet
    EXPECT_FALSE(d.PushBack(1));
    EXPECT_EQ(d.RemoveAt(0), 0);

    ASSERT_TRUE(d.Allocate(3));
    EXPECT_TRUE(d.IsEmpty());
    EXPECT_EQ(d.RemoveAt(0), 0);
    EXPECT_EQ(d.InsertAt(0, 2), 1);   // empty: goes in at the back
    EXPECT_EQ(d.InsertAt(0, 1), 1);   // the front
    EXPECT_EQ(d.InsertAt(2, 3), 1);   // the back; now full
    EXPECT_TRUE(d.IsFull());
    EXPECT_EQ(d.Count(), 3u);
    for (uint32_t i = 0; i <= 3; ++i) EXPECT_EQ(d.InsertAt(i, 9), 0) << i;
    EXPECT_FALSE(d.PushBack(9));
    EXPECT_EQ(Elements(d), (std::vector<int>{1, 2, 3}));

    EXPECT_EQ(d.PopBack(), 3);
    EXPECT_EQ(d.PopBack(), 2);
    EXPECT_EQ(d.PopBack(), 1);
    EXPECT_TRUE(d.IsEmpty());
    EXPECT_EQ(d.Count(), 0u);
}

// ---- Closed set ---------------------------------------------------------------------------------

TEST(NodeHashTable, ResizeKeepsAnEvenNumberOfBitsUpTo24) {
    const std::pair<int, int> cases[] = {{0, 0}, {7, 6}, {8, 8}, {30, 24}, {-1, 24}};
    for (auto [asked, bits] : cases) {
        NodeHashTable t;
        ASSERT_TRUE(t.Resize(asked));
        EXPECT_EQ(t.bits, bits) << asked;
        EXPECT_EQ(t.BucketCount(), 1u << bits);
        EXPECT_EQ(t.Count(), 0);
    }
    NodeHashTable fresh;
    EXPECT_EQ(fresh.bits, 0);
    EXPECT_EQ(fresh.BucketCount(), 1u);
}

TEST(NodeHashTable, BucketInterleavesTheLowBits) {
    NodeHashTable t;
    t.Resize(8);  // 16 x 16 buckets: x in the low four bits, y above
    EXPECT_EQ(t.BucketOf(0, 0), 0u);
    EXPECT_EQ(t.BucketOf(3, 2), 0x23u);
    EXPECT_EQ(t.BucketOf(17, 18), 0x21u);
    EXPECT_EQ(t.BucketOf(-1, 0), 0x0Fu);
    t.Resize(6);
    EXPECT_EQ(t.BucketOf(13, 10), 0x15u);  // 13 & 7 = 5, 10 & 7 = 2
    t.Resize(0);
    EXPECT_EQ(t.BucketOf(13, 10), 0u);
}

TEST(NodeHashTable, InsertFindUnlinkAndCount) {
    NodeHashTable t;
    t.Resize(2);  // 2 x 2 buckets
    Node a, b, c, d;
    a.x = 0, a.y = 0;
    b.x = 2, b.y = 0;  // same bucket as a
    c.x = 4, c.y = 2;  // same bucket too
    d.x = 1, d.y = 1;
    EXPECT_EQ(t.Insert(nullptr), 0);
    for (Node* n : {&a, &b, &c, &d}) EXPECT_EQ(t.Insert(n), 1);
    EXPECT_EQ(t.Insert(&b), 0);  // already in its chain
    EXPECT_EQ(t.Count(), 4);
    EXPECT_EQ(t.buckets[0], &c);  // the newest heads the chain

    NodeHashCursor cursor(t);
    EXPECT_EQ(t.Find(cursor, 2, 0), &b);
    EXPECT_EQ(cursor.bucket, 0);
    EXPECT_EQ(cursor.link, &c.next);
    EXPECT_EQ(cursor.Unlink(), &b);
    EXPECT_EQ(cursor.current, &b);
    EXPECT_EQ(t.Count(), 3);
    EXPECT_EQ(t.Find(cursor, 2, 0), nullptr);
    EXPECT_EQ(cursor.current, nullptr);
    EXPECT_EQ(t.Find(cursor, 0, 0), &a);
    EXPECT_EQ(t.Find(cursor, 3, 3), nullptr);
}

TEST(NodeHashTable, CursorWalksAndErasesEveryNode) {
    NodeHashTable t;
    t.Resize(2);
    Node n[5];
    const int cells[5][2] = {{0, 0}, {1, 0}, {2, 0}, {1, 1}, {3, 1}};  // buckets 0, 1, 0, 3, 3
    for (int i = 0; i < 5; ++i) {
        n[i].x = cells[i][0];
        n[i].y = cells[i][1];
        t.Insert(&n[i]);
    }
    std::vector<Node*> seen;
    NodeHashCursor cursor(t);
    for (Node* p = cursor.First(); p != nullptr; p = cursor.Next()) seen.push_back(p);
    EXPECT_EQ(seen, (std::vector<Node*>{&n[2], &n[0], &n[1], &n[4], &n[3]}));

    // Erase the nodes of even x as the walk passes them.
    std::vector<Node*> kept;
    for (Node* p = cursor.First(); p != nullptr;) {
        if (p->x % 2 == 0) {
            p = cursor.Erase();
        } else {
            kept.push_back(p);
            p = cursor.Next();
        }
    }
    EXPECT_EQ(kept, (std::vector<Node*>{&n[1], &n[4], &n[3]}));
    EXPECT_EQ(t.Count(), 3);
    for (Node* p = cursor.First(); p != nullptr;) p = cursor.Erase();
    EXPECT_EQ(t.Count(), 0);
    EXPECT_EQ(cursor.First(), nullptr);
}

TEST(NodeHashTable, CopySharesTheNodes) {
    NodeHashTable t;
    t.Resize(4);
    Node a;
    a.x = 5, a.y = 6;
    t.Insert(&a);
    NodeHashTable copy(t);
    NodeHashTable assigned;
    assigned = t;
    for (NodeHashTable* other : {&copy, &assigned}) {
        EXPECT_EQ(other->bits, 4);
        EXPECT_NE(other->buckets, t.buckets);
        NodeHashCursor cursor(*other);
        EXPECT_EQ(other->Find(cursor, 5, 6), &a);
    }
}

// ---- Node pool ----------------------------------------------------------------------------------

TEST(NodeFactory, HandsOutInOrderAndRewinds) {
    NodeFactory pool;
    EXPECT_EQ(pool.NextNode(), nullptr);
    EXPECT_EQ(pool.AllocatePool(0), 0);
    EXPECT_EQ(pool.AllocatePool(-4), 0);
    ASSERT_EQ(pool.AllocatePool(3), 1);
    Node* a = pool.NextNode();
    Node* b = pool.NextNode();
    Node* c = pool.NextNode();
    EXPECT_EQ(pool.NextNode(), nullptr);  // exhausted
    EXPECT_EQ(a, pool.nodes[0]);
    EXPECT_EQ(c, pool.nodes[2]);
    EXPECT_NE(a, b);

    NodeHashTable closed;
    closed.Insert(a);
    closed.Insert(c);
    closed.Clear(pool);  // two nodes back
    EXPECT_EQ(pool.nextFree, 1);
    EXPECT_EQ(closed.Count(), 0);
    for (int i = 0; i < 3; ++i) pool.Rewind();
    EXPECT_EQ(pool.nextFree, 0);  // not below 0

    EXPECT_EQ(pool.AllocatePool(0), 0);  // the old pool stays
    EXPECT_EQ(pool.count, 3);
    EXPECT_EQ(pool.AllocatePool(2), 1);
    EXPECT_EQ(pool.count, 2);
}

}  // namespace
