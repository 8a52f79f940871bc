/*
 * Runs DIM, REDIM, copying and bound queries for the dialect's number and string arrays. PlanDim
 * turns the four requested sizes into a shape and an element count. DimNumberArray and
 * DimStringArray keep the present storage when it is big enough and the plan is not forced, and
 * otherwise replace it; then they clear the elements and store the shape through StoreShape.
 * Number arrays of up to 16 elements of capacity live in their inline store. Assignment and REDIM
 * copy only the elements that both shapes address.
 */
#include "runtime/arrays.h"

#include <algorithm>
#include <cmath>

#include "runtime/convert.h"

namespace detail {

DimPlan PlanDim(double s0, double s1, double s2, double s3, int32_t rounding) {
    DimPlan plan{};
    // The negated test also catches NaN, so a NaN first size forces new storage and counts as 0.
    plan.forced = !(s0 >= 1.0);
    double first = plan.forced ? 0.0 : s0;
    auto atLeastOne = [](double s) { return s >= 1.0 ? s : 1.0; };
    // A later size of 0 counts as 1, so sizes (3, 0, 2, 0) give 3 * 1 * 2 * 1 = 6 elements.
    double count = first * atLeastOne(s1) * atLeastOne(s2) * atLeastOne(s3);
    // The capacity rounds the count up to the next multiple of `rounding`; it must stay an int32.
    if (!(count < static_cast<double>(INT32_MAX - rounding))) RaiseRuntimeError(7);
    plan.count = static_cast<int64_t>(count);

    // The dimension count is the position of the last nonzero size: (3, 0, 2, 0) gives 3.
    plan.dimensions = s3 != 0.0 ? 4 : s2 != 0.0 ? 3 : s1 != 0.0 ? 2 : first != 0.0 ? 1 : 0;
    plan.sizes[0] = ToInt32(first);
    plan.sizes[1] = ToInt32(s1);
    plan.sizes[2] = ToInt32(s2);
    plan.sizes[3] = ToInt32(s3);
    return plan;
}

}  // namespace detail

// ---- NumberArray -------------------------------------------------------------------------------

NumberArray::NumberArray(const NumberArray& other) { NumberArrayAssign(*this, other); }

NumberArray& NumberArray::operator=(const NumberArray& other) { return NumberArrayAssign(*this, other); }

NumberArray::~NumberArray() {
    if (data != inlineStore) delete[] data;
    data = nullptr;
}

void DimNumberArray(NumberArray& a, double s0, double s1, double s2, double s3) {
    detail::DimPlan plan = detail::PlanDim(s0, s1, s2, s3, 8);
    // The count is rounded down to a multiple of 8, then 8 is added, so the capacity always
    // exceeds the count: 6 gives 8, and 16 gives 24.
    int32_t capacity = static_cast<int32_t>(plan.count / 8 * 8 + 8);
    if (plan.forced || capacity > a.capacity) {
        // The inline store is part of the object and must never be deleted.
        if (a.data != a.inlineStore) delete[] a.data;
        a.data = nullptr;
        a.capacity = 0;
        // Only counts of 0 to 15 fit the 16-element inline store.
        a.data = capacity <= 16 ? a.inlineStore : new (std::nothrow) double[capacity];
        if (a.data == nullptr) RaiseRuntimeError(7);
        a.capacity = capacity;
    }
    // The whole capacity is zeroed, not just the addressed elements.
    std::fill(a.data, a.data + a.capacity, 0.0);
    detail::StoreShape(a, plan);
}

double NumberArrayBounds(const NumberArray& a, double d) {
    // The dimension number is zero-based, and any other number gives 0 rather than an error.
    switch (ToInt32(d)) {
        case 0: return a.size0;
        case 1: return a.size1;
        case 2: return a.size2;
        case 3: return a.size3;
        default: return 0.0;
    }
}

void NumberArrayFromValues(NumberArray& a, int32_t n, const double* values) {
    DimNumberArray(a, n, 0, 0, 0);
    for (int32_t i = 0; i < n; ++i) a.data[i] = values[i];
}

namespace {

// Elements that the sizes address: size0 * max(size1, 1) * max(size2, 1) * max(size3, 1).
int64_t AddressedCount(const NumberArray& a) {
    double n = static_cast<double>(a.size0) * std::max(a.size1, 1) * std::max(a.size2, 1) *
               std::max(a.size3, 1);
    // This catches a first size of 0, which makes the product 0.
    if (!(n > 0)) return 0;
    // Clamping to the capacity keeps the copy inside the storage.
    return std::min<int64_t>(static_cast<int64_t>(n), a.capacity);
}

}  // namespace

NumberArray& NumberArrayAssign(NumberArray& destination, const NumberArray& source) {
    // Without this check, DimNumberArray would zero the source before it was copied.
    if (&destination == &source) return destination;
    DimNumberArray(destination, source.size0, source.size1, source.size2, source.size3);
    // Both arrays have the same shape, so a flat copy of the first n positions lines up.
    int64_t n = std::min(AddressedCount(destination), AddressedCount(source));
    if (n > 0 && source.data != nullptr) std::copy(source.data, source.data + n, destination.data);
    return destination;
}

void ResizeNumberArray(NumberArray& a, double s0, double s1, double s2, double s3) {
    NumberArray fresh;
    DimNumberArray(fresh, s0, s1, s2, s3);

    // The common part: in each dimension the smaller of the new and the present size.
    int32_t m0 = std::min(fresh.size0, a.size0);
    int32_t m1 = std::min(fresh.size1, a.size1);
    int32_t m2 = std::min(fresh.size2, a.size2);
    // When a size is 0 in either array, only index 0 of that dimension is copied, as in
    // ElementPosition.
    if (a.dimensions >= 1 && m0 > 0 && a.data != nullptr) {
        auto copy = [&](int32_t i, int32_t j, int32_t k) {
            int64_t from = static_cast<int64_t>(i) + static_cast<int64_t>(j) * a.stride1 +
                           static_cast<int64_t>(k) * a.stride2;
            int64_t to = static_cast<int64_t>(i) + static_cast<int64_t>(j) * fresh.stride1 +
                         static_cast<int64_t>(k) * fresh.stride2;
            fresh.data[to] = a.data[from];
        };
        for (int32_t i = 0; i < m0; ++i) {
            if (m1 == 0) {
                copy(i, 0, 0);
            } else {
                for (int32_t j = 0; j < m1; ++j) {
                    if (m2 == 0) {
                        copy(i, j, 0);
                    } else {
                        for (int32_t k = 0; k < m2; ++k) copy(i, j, k);
                    }
                }
            }
        }
    }

    // When both blocks are on the heap, the fresh block is taken over. An inline store belongs to
    // its own object and cannot move, so that case copies instead.
    if (!a.UsesInlineStore() && !fresh.UsesInlineStore()) {
        delete[] a.data;
        a.data = fresh.data;
        a.capacity = fresh.capacity;
        a.stride1 = fresh.stride1;
        a.stride2 = fresh.stride2;
        a.stride3 = fresh.stride3;
        a.size0 = fresh.size0;
        a.size1 = fresh.size1;
        a.size2 = fresh.size2;
        a.size3 = fresh.size3;
        a.dimensions = fresh.dimensions;
        // Nulling the pointer leaves nothing for fresh's destructor to free.
        fresh.data = nullptr;  // taken over
    } else {
        NumberArrayAssign(a, fresh);
    }
}

// ---- StringArray -------------------------------------------------------------------------------

StringArray::~StringArray() {
    delete[] data;
    data = nullptr;
}

void DimStringArray(StringArray& a, double s0, double s1, double s2, double s3) {
    detail::DimPlan plan = detail::PlanDim(s0, s1, s2, s3, 64);
    // Strings round to steps of 64: a count of 10 gives a capacity of 64.
    int32_t capacity = static_cast<int32_t>(plan.count / 64 * 64 + 64);
    if (plan.forced || a.capacity < capacity) {
        delete[] a.data;  // elements destroyed from the last to the first
        a.data = nullptr;
        a.capacity = 0;
        a.data = new (std::nothrow) String[capacity];
        if (a.data == nullptr) RaiseRuntimeError(7);
        a.capacity = capacity;
    } else {
        // Emptied, each keeping its buffer.
        for (int32_t i = 0; i < capacity; ++i) {
            // A string on a shared buffer only has its length reset, so the shared text is left
            // untouched.
            if (!a.data[i].OnSharedBuffer() && a.data[i].data != nullptr) a.data[i].data[0] = 0;
            a.data[i].length = 0;
        }
    }
    detail::StoreShape(a, plan);
}

String* StringArrayAt(StringArray& a, int32_t i, int32_t j, int32_t k) { return detail::CheckedElement(a, i, j, k); }
