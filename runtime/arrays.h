// The dialect's arrays: up to four dimensions, DIM and REDIM at run time, every access checked.
//
// The first index varies fastest: element (i, j, k) lies at i + j * stride1 + k * stride2.
// An index into a dimension of size 0 must be 0; any other index outside the sizes is runtime
// error 9. Storage that cannot be had, or an element count that does not fit, is runtime error 7.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "runtime/errors.h"
#include "runtime/string.h"

namespace detail {

// The common part of DIM: the element count of the sizes as given and the sizes themselves.
struct DimPlan {
    bool forced;         // the first size is below 1: the storage is replaced in any case
    int64_t count;       // elements the storage must hold
    int32_t sizes[4];
    int32_t dimensions;
};

// Works out a DIM; ends the program with error 7 when the count cannot be held in `rounding`
// steps of an int32 capacity.
DimPlan PlanDim(double s0, double s1, double s2, double s3, int32_t rounding);

// Element position of (i, j, k), or -1 when the index is out of range. Inline, as every element
// the program reads or writes goes through it.
inline int64_t ElementPosition(const int32_t sizes[4], const int32_t strides[3], bool hasStorage, int32_t i,
                               int32_t j, int32_t k) {
    if (!hasStorage || i < 0 || j < 0 || k < 0) return -1;
    if (i >= sizes[0]) return -1;
    // A dimension of size 0 takes only the index 0.
    if (sizes[1] != 0 ? j >= sizes[1] : j != 0) return -1;
    if (sizes[2] != 0 ? k >= sizes[2] : k != 0) return -1;
    return static_cast<int64_t>(i) + static_cast<int64_t>(j) * strides[0] + static_cast<int64_t>(k) * strides[1];
}

// The element (i, j, k) of any array below; runtime error 9 when the index is out of range.
template <typename Array>
inline auto* CheckedElement(Array& a, int32_t i, int32_t j, int32_t k) {
    const int32_t sizes[4] = {a.size0, a.size1, a.size2, a.size3};
    const int32_t strides[3] = {a.stride1, a.stride2, a.stride3};
    const int64_t pos = ElementPosition(sizes, strides, a.data != nullptr, i, j, k);
    if (pos < 0) RaiseRuntimeError(9);
    return a.data + pos;
}

}  // namespace detail

struct NumberArray {
    double* data = nullptr;
    double inlineStore[16] = {};
    int32_t stride1 = 0, stride2 = 0, stride3 = 0;
    int32_t size0 = 0, size1 = 0, size2 = 0, size3 = 0;
    int32_t dimensions = 0;
    int32_t capacity = 0;

    NumberArray() = default;
    NumberArray(const NumberArray& other);
    NumberArray& operator=(const NumberArray& other);
    ~NumberArray();

    bool UsesInlineStore() const { return data == inlineStore; }
};

void DimNumberArray(NumberArray& a, double s0, double s1 = 0, double s2 = 0, double s3 = 0);
inline double* NumberArrayAt(NumberArray& a, int32_t i, int32_t j = 0, int32_t k = 0, int32_t /*l*/ = 0) {
    return detail::CheckedElement(a, i, j, k);
}
double NumberArrayBounds(const NumberArray& a, double d);
void NumberArrayFromValues(NumberArray& a, int32_t n, const double* values);
NumberArray& NumberArrayAssign(NumberArray& destination, const NumberArray& source);
void ResizeNumberArray(NumberArray& a, double s0, double s1 = 0, double s2 = 0, double s3 = 0);

// Records of a type the translated program declares (plain fields, zero-filled by DIM).
template <typename T>
struct RecordArray {
    static_assert(std::is_trivially_copyable_v<T>);
    T* data = nullptr;
    int32_t stride1 = 0, stride2 = 0, stride3 = 0;
    int32_t size0 = 0, size1 = 0, size2 = 0, size3 = 0;
    int32_t dimensions = 0;
    int32_t capacity = 0;

    RecordArray() = default;
    RecordArray(const RecordArray&) = delete;
    RecordArray& operator=(const RecordArray&) = delete;
    ~RecordArray() {
        delete[] data;
        data = nullptr;
    }
};

namespace detail {
template <typename A>
void StoreShape(A& a, const DimPlan& plan) {
    a.size0 = plan.sizes[0];
    a.size1 = plan.sizes[1];
    a.size2 = plan.sizes[2];
    a.size3 = plan.sizes[3];
    a.dimensions = plan.dimensions;
    // Strides wrap freely: positions are only ever formed from checked indices, which stay
    // within the element count.
    a.stride1 = static_cast<int32_t>(static_cast<uint32_t>(a.size0));
    a.stride2 = static_cast<int32_t>(static_cast<uint32_t>(a.size0) * static_cast<uint32_t>(a.size1));
    a.stride3 = static_cast<int32_t>(static_cast<uint32_t>(a.stride2) * static_cast<uint32_t>(a.size2));
}
}  // namespace detail

template <typename T>
void DimRecordArray(RecordArray<T>& a, double s0, double s1 = 0, double s2 = 0, double s3 = 0) {
    detail::DimPlan plan = detail::PlanDim(s0, s1, s2, s3, 64);
    int32_t capacity = static_cast<int32_t>(plan.count / 64 * 64 + 64);
    if (plan.forced || capacity > a.capacity) {
        delete[] a.data;
        a.data = nullptr;
        a.capacity = 0;
        a.data = new (std::nothrow) T[capacity];
        if (a.data == nullptr) RaiseRuntimeError(7);
        a.capacity = capacity;
    }
    std::memset(static_cast<void*>(a.data), 0, sizeof(T) * static_cast<size_t>(capacity));
    detail::StoreShape(a, plan);
}

template <typename T>
T* RecordArrayAt(RecordArray<T>& a, int32_t i, int32_t j = 0, int32_t k = 0) {
    return detail::CheckedElement(a, i, j, k);
}

struct StringArray {
    String* data = nullptr;
    int32_t stride1 = 0, stride2 = 0, stride3 = 0;
    int32_t size0 = 0, size1 = 0, size2 = 0, size3 = 0;
    int32_t dimensions = 0;
    int32_t capacity = 0;

    StringArray() = default;
    StringArray(const StringArray&) = delete;
    StringArray& operator=(const StringArray&) = delete;
    ~StringArray();
};

void DimStringArray(StringArray& a, double s0, double s1 = 0, double s2 = 0, double s3 = 0);
// The checked element access that the users of a StringArray apply (error 9 outside the sizes).
String* StringArrayAt(StringArray& a, int32_t i, int32_t j = 0, int32_t k = 0);

// The engine's growable array: count elements in use of a block of capacity, grown to `first`
// and then in multiples of `step`.
template <typename T>
struct DynArray {
    T* data = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t step = 128;
    int32_t first = 512;

    DynArray() = default;
    DynArray(const DynArray&) = delete;
    DynArray& operator=(const DynArray&) = delete;
    // Moving hands the block over (a growing DynArray of DynArrays moves its elements).
    DynArray(DynArray&& other) noexcept { *this = static_cast<DynArray&&>(other); }
    DynArray& operator=(DynArray&& other) noexcept {
        if (this != &other) {
            Clear();
            data = other.data;
            count = other.count;
            capacity = other.capacity;
            step = other.step;
            first = other.first;
            other.data = nullptr;
            other.count = 0;
            other.capacity = 0;
        }
        return *this;
    }
    ~DynArray() { Clear(); }

    // Room for n elements: nothing while n < capacity; otherwise a new block of `first` (n <= first)
    // or the next multiple of the step above n, the elements in use copied over.
    void Reserve(int32_t n) {
        if (n < capacity) return;
        int64_t wanted = n <= first ? first : (static_cast<int64_t>(n) / step + 1) * step;
        if (wanted > INT32_MAX) RaiseRuntimeError(7);
        T* block = new T[static_cast<size_t>(wanted)];
        for (int32_t i = 0; i < count; ++i) block[i] = static_cast<T&&>(data[i]);
        delete[] data;
        data = block;
        capacity = static_cast<int32_t>(wanted);
    }

    // Room for n elements with nothing spare: appending up to n of them never grows the block.
    void ReserveExactly(int32_t n) {
        const int32_t saved = first;
        first = n + 1;
        Reserve(n);
        first = saved;
    }

    // Appends one element, reserving room for it first.
    T& Add(const T& value) {
        Reserve(count + 1);
        data[count] = value;
        return data[count++];
    }

    // Every element destroyed, the block freed.
    void Clear() {
        delete[] data;
        data = nullptr;
        count = 0;
        capacity = 0;
    }

    // Count 0, the storage kept.
    void Empty() { count = 0; }
};
