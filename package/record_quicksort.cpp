#include "package/record_quicksort.h"

#include <cstring>

namespace {

// Ranges of at most this many elements get the selection pass.
constexpr ptrdiff_t kCutoff = 8;
// Pending ranges: the larger part is pushed and the smaller one sorted next,
// so the depth stays below log2 of the element count.
constexpr int kStackSize = 8 * sizeof(size_t) - 2;

// Positions are element numbers, signed as the classic pointers behave: a
// scan may step one element past either end of its range before it stops.
using Position = ptrdiff_t;

// The procedure itself, over any `Items` that offers
//   int Compare(Position a, Position b) const;   // < 0, 0, > 0
//   void Swap(Position a, Position b) const;     // a != b
// Both instantiations below run exactly these steps.
template <typename Items> class QuickSort {
public:
    explicit QuickSort(const Items& items) : items_(items) {}

    void Sort(size_t count) const {
        Position lowStack[kStackSize];
        Position highStack[kStackSize];
        int depth = 0;
        Position lo = 0;
        Position hi = static_cast<Position>(count) - 1;
        for (;;) {
            Position size = hi - lo + 1;
            if (size <= kCutoff) {
                SelectionPass(lo, hi);
            } else {
                Position mid = lo + size / 2;
                if (Compare(lo, mid) > 0) {
                    Swap(lo, mid);
                }
                if (Compare(lo, hi) > 0) {
                    Swap(lo, hi);
                }
                if (Compare(mid, hi) > 0) {
                    Swap(mid, hi);
                }
                Position loguy = lo;
                Position higuy = hi;
                for (;;) {
                    // Both tests run in turn: the first scan may reach mid.
                    if (mid > loguy) {
                        do {
                            ++loguy;
                        } while (loguy < mid && Compare(loguy, mid) <= 0);
                    }
                    if (mid <= loguy) {
                        do {
                            ++loguy;
                        } while (loguy <= hi && Compare(loguy, mid) <= 0);
                    }
                    do {
                        --higuy;
                    } while (higuy > mid && Compare(higuy, mid) > 0);
                    if (higuy < loguy) {
                        break;
                    }
                    Swap(loguy, higuy);
                    if (mid == higuy) {
                        mid = loguy;
                    }
                }
                // Skip the elements equal to the partition element on the low side.
                ++higuy;
                if (mid < higuy) {
                    do {
                        --higuy;
                    } while (higuy > mid && Compare(higuy, mid) == 0);
                }
                if (mid >= higuy) {
                    do {
                        --higuy;
                    } while (higuy > lo && Compare(higuy, mid) == 0);
                }
                if (higuy - lo >= hi - loguy) {
                    if (lo < higuy) {
                        lowStack[depth] = lo;
                        highStack[depth] = higuy;
                        ++depth;
                    }
                    if (loguy < hi) {
                        lo = loguy;
                        continue;
                    }
                } else {
                    if (loguy < hi) {
                        lowStack[depth] = loguy;
                        highStack[depth] = hi;
                        ++depth;
                    }
                    if (lo < higuy) {
                        hi = higuy;
                        continue;
                    }
                }
            }
            if (depth == 0) {
                return;
            }
            --depth;
            lo = lowStack[depth];
            hi = highStack[depth];
        }
    }

private:
    int Compare(Position a, Position b) const { return items_.Compare(a, b); }

    void Swap(Position a, Position b) const {
        if (a != b) {
            items_.Swap(a, b);
        }
    }

    // Moves the largest element of [lo, hi] to hi, the first of equal maxima.
    void SelectionPass(Position lo, Position hi) const {
        while (hi > lo) {
            Position max = lo;
            for (Position p = lo + 1; p <= hi; ++p) {
                if (Compare(p, max) > 0) {
                    max = p;
                }
            }
            Swap(max, hi);
            --hi;
        }
    }

    const Items& items_;
};

// Records of `width` bytes, compared by the caller's function.
class ByteRecords {
public:
    ByteRecords(uint8_t* base, size_t width, RecordCompare compare)
        : base_(base), width_(width), compare_(compare) {}

    int Compare(Position a, Position b) const { return compare_(At(a), At(b)); }

    void Swap(Position a, Position b) const {
        uint8_t* x = At(a);
        uint8_t* y = At(b);
        uint8_t buffer[64];
        for (size_t left = width_; left > 0;) {
            size_t n = left < sizeof buffer ? left : sizeof buffer;
            std::memcpy(buffer, x, n);
            std::memcpy(x, y, n);
            std::memcpy(y, buffer, n);
            x += n;
            y += n;
            left -= n;
        }
    }

private:
    uint8_t* At(Position p) const { return base_ + static_cast<size_t>(p) * width_; }

    uint8_t* base_;
    size_t width_;
    RecordCompare compare_;
};

// Key pairs, compared by key.
class KeyPairs {
public:
    explicit KeyPairs(RecordKey* keys) : keys_(keys) {}

    int Compare(Position a, Position b) const {
        int32_t x = keys_[a].key;
        int32_t y = keys_[b].key;
        return (x > y) - (x < y);
    }

    void Swap(Position a, Position b) const {
        RecordKey t = keys_[a];
        keys_[a] = keys_[b];
        keys_[b] = t;
    }

private:
    RecordKey* keys_;
};

} // namespace

void RecordQuickSort(uint8_t* base, size_t count, size_t width, RecordCompare compare) {
    if (base == nullptr || compare == nullptr || count < 2 || width == 0) {
        return;
    }
    ByteRecords records(base, width, compare);
    QuickSort<ByteRecords>(records).Sort(count);
}

void RecordKeyQuickSort(RecordKey* keys, size_t count) {
    if (keys == nullptr || count < 2) {
        return;
    }
    KeyPairs pairs(keys);
    QuickSort<KeyPairs>(pairs).Sort(count);
}
