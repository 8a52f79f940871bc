// A ring buffer of fixed capacity with a spare buffer of the same size.
//
// Element i (0 for the front) lies at (head + i) mod capacity. The deque is empty while the flag
// is set and full when head = tail with the flag clear. Insertions and removals at either end
// move one index; those in the middle copy the whole content, in its new order, to the start of
// the spare buffer and swap the two buffers, so nothing is moved in place.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>

template <typename T>
struct FixedDeque {
    T* active = nullptr;
    T* spare = nullptr;
    uint32_t capacity = 0;
    uint32_t head = 0;
    uint32_t tail = 0;
    uint8_t empty = 1;

    FixedDeque() = default;
    FixedDeque(const FixedDeque&) = delete;
    FixedDeque& operator=(const FixedDeque&) = delete;
    virtual ~FixedDeque() { FreeBuffers(); }

    // Frees both buffers and allocates two new ones of n elements (none for n = 0); the deque is
    // then empty. False, with no buffers and capacity 0, when the storage cannot be had.
    bool Allocate(uint32_t n) {
        FreeBuffers();
        MakeEmpty();
        if (n == 0) return true;
        active = new (std::nothrow) T[n];
        spare = new (std::nothrow) T[n];
        if (active == nullptr || spare == nullptr) {
            FreeBuffers();
            return false;
        }
        capacity = n;
        return true;
    }

    void MakeEmpty() {
        head = tail = 0;
        empty = 1;
    }

    bool IsEmpty() const { return empty != 0; }
    // A deque without buffers has no room either.
    bool IsFull() const { return capacity == 0 || (empty == 0 && head == tail); }

    uint32_t Count() const {
        if (empty != 0) return 0;
        return head < tail ? tail - head : tail + capacity - head;
    }

    // Element i; i must be below Count().
    T& At(uint32_t i) const { return active[Advance(head, i)]; }
    T& Back() const { return active[tail == 0 ? capacity - 1 : tail - 1]; }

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
        tail = tail == 0 ? capacity - 1 : tail - 1;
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
            head = head == 0 ? capacity - 1 : head - 1;
            active[head] = value;
            empty = 0;
            return 1;
        }
        if (IsFull()) return 0;
        CopyOut(0, i, spare);
        spare[i] = value;
        CopyOut(i, count - i, spare + i + 1);
        SwapBuffers(count + 1);
        return 1;
    }

    // Removes element i. 1 removed; 0 when i is not below Count() (also when empty).
    int RemoveAt(uint32_t i) {
        uint32_t count = Count();
        if (i >= count) return 0;
        uint32_t p = Advance(head, i);
        uint32_t back = tail == 0 ? capacity - 1 : tail - 1;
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
        CopyOut(0, i, spare);
        CopyOut(i + 1, count - i - 1, spare + i);
        SwapBuffers(count - 1);
        return 1;
    }

private:
    // The index i places after index from (i at most the capacity).
    uint32_t Advance(uint32_t from, uint32_t i) const {
        uint32_t room = capacity - from;
        return i < room ? from + i : i - room;
    }

    // Copies n elements from element first on to out, in at most two runs of the ring.
    void CopyOut(uint32_t first, uint32_t n, T* out) const {
        if (n == 0) return;
        uint32_t p = Advance(head, first);
        uint32_t run = std::min(n, capacity - p);
        std::copy(active + p, active + p + run, out);
        std::copy(active, active + (n - run), out + run);
    }

    // The spare buffer holds the n elements from its start: it becomes the active one.
    void SwapBuffers(uint32_t n) {
        T* t = active;
        active = spare;
        spare = t;
        head = 0;
        tail = n == capacity ? 0 : n;
        empty = n == 0 ? 1 : 0;
    }

    void FreeBuffers() {
        delete[] active;
        delete[] spare;
        active = spare = nullptr;
        capacity = 0;
    }
};
