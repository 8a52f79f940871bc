// A ring buffer of fixed capacity.
//
// Element i (0 for the front) lies at (head + i) mod capacity. The deque is empty while the flag
// is set and full when head = tail with the flag clear. Insertions and removals at either end
// move one index; those in the middle move the shorter side of the content by one place, in
// place, so that an insertion near either end of a long deque stays cheap.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>

template <typename T>
struct FixedDeque {
    T* active = nullptr;
    uint32_t capacity = 0;
    uint32_t head = 0;
    uint32_t tail = 0;
    uint8_t empty = 1;

    FixedDeque() = default;
    FixedDeque(const FixedDeque&) = delete;
    FixedDeque& operator=(const FixedDeque&) = delete;
    virtual ~FixedDeque() { FreeBuffers(); }

    // Frees the buffer and allocates a new one of n elements (none for n = 0); the deque is then
    // empty. False, with no buffer and capacity 0, when the storage cannot be had.
    bool Allocate(uint32_t n) {
        FreeBuffers();
        MakeEmpty();
        if (n == 0) return true;
        active = new (std::nothrow) T[n];
        if (active == nullptr) return false;
        capacity = n;
        return true;
    }

    void MakeEmpty() {
        head = tail = 0;
        empty = 1;
    }

    bool IsEmpty() const { return empty != 0; }
    // A deque without a buffer has no room either.
    bool IsFull() const { return capacity == 0 || (empty == 0 && head == tail); }

    uint32_t Count() const {
        if (empty != 0) return 0;
        return head < tail ? tail - head : tail + capacity - head;
    }

    // Element i; i must be below Count().
    T& At(uint32_t i) const { return active[Advance(head, i)]; }

    // Appends at the back; false when full.
    bool PushBack(T value) {
        if (IsFull()) return false;
        active[tail] = value;
        tail = Advance(tail, 1);
        empty = 0;
        return true;
    }

    // Takes the back element; the caller makes sure the deque is not empty (T{} otherwise).
    T PopBack() {
        if (empty != 0) return T{};
        tail = Previous(tail);
        if (head == tail) empty = 1;
        return active[tail];
    }

    // Inserts value so that it becomes element i. 1 inserted; 0 when full or when i is past the
    // back (i > Count()).
    int InsertAt(uint32_t i, T value) {
        // The index is checked before a position is formed from it: past the end it would wrap
        // onto the back or the front of the ring and insert in the wrong place.
        uint32_t count = Count();
        if (i > count || capacity == 0) return 0;
        uint32_t p = Advance(head, i);
        if (p == tail) return PushBack(value) ? 1 : 0;
        if (p == head) {
            head = Previous(head);
            active[head] = value;
            empty = 0;
            return 1;
        }
        if (IsFull()) return 0;
        if (i < count - i) {
            MoveDown(head, i);  // elements 0 .. i - 1 one place toward the front
            head = Previous(head);
        } else {
            MoveUp(p, count - i);  // elements i .. count - 1 one place toward the back
            tail = Advance(tail, 1);
        }
        active[Advance(head, i)] = value;
        return 1;
    }

    // Removes element i. 1 removed; 0 when i is not below Count() (also when empty).
    int RemoveAt(uint32_t i) {
        uint32_t count = Count();
        if (i >= count) return 0;
        uint32_t p = Advance(head, i);
        uint32_t back = Previous(tail);
        if (p == back) {
            tail = back;
            if (head == tail) empty = 1;
            return 1;
        }
        if (p == head) {
            head = Advance(head, 1);
            if (head == tail) empty = 1;
            return 1;
        }
        if (i < count - 1 - i) {
            MoveUp(head, i);  // elements 0 .. i - 1 one place toward the back
            head = Advance(head, 1);
        } else {
            MoveDown(Advance(p, 1), count - 1 - i);  // elements i + 1 .. one place toward the front
            tail = Previous(tail);
        }
        return 1;
    }

private:
    // The index i places after index from (i at most the capacity).
    uint32_t Advance(uint32_t from, uint32_t i) const {
        uint32_t room = capacity - from;
        return i < room ? from + i : i - room;
    }

    uint32_t Previous(uint32_t position) const { return position == 0 ? capacity - 1 : position - 1; }

    // Moves the n elements from ring position from on one place toward the front, first to last,
    // in runs that wrap neither the source nor the destination.
    void MoveDown(uint32_t from, uint32_t n) {
        while (n > 0) {
            uint32_t to = Previous(from);
            uint32_t run = std::min({n, capacity - from, capacity - to});
            std::copy(active + from, active + from + run, active + to);
            from = Advance(from, run);
            n -= run;
        }
    }

    // Moves the n elements from ring position from on one place toward the back, last to first.
    void MoveUp(uint32_t from, uint32_t n) {
        while (n > 0) {
            uint32_t last = Advance(from, n - 1);
            uint32_t to = Advance(last, 1);
            uint32_t run = std::min({n, last + 1, to + 1});
            std::copy_backward(active + last + 1 - run, active + last + 1, active + to + 1);
            n -= run;
        }
    }

    void FreeBuffers() {
        delete[] active;
        active = nullptr;
        capacity = 0;
    }
};
