#include "package/record_quicksort.h"

#include <cstring>

namespace {

// Ranges of at most this many records get the selection pass.
constexpr size_t kCutoff = 8;
// Pending ranges: the larger part is pushed and the smaller one sorted next,
// so the depth stays below log2 of the record count.
constexpr int kStackSize = 8 * sizeof(size_t) - 2;

// Positions are byte offsets from base, signed as the classic pointers behave:
// a scan may step one record past the end of its range before it stops.
using Offset = ptrdiff_t;

class Sorter {
public:
    Sorter(uint8_t* base, Offset width, RecordCompare compare)
        : base_(base), width_(width), compare_(compare) {}

    int Compare(Offset a, Offset b) const { return compare_(base_ + a, base_ + b); }

    void Swap(Offset a, Offset b) const {
        if (a == b) {
            return;
        }
        uint8_t* x = base_ + a;
        uint8_t* y = base_ + b;
        uint8_t buffer[64];
        for (Offset left = width_; left > 0;) {
            size_t n = left < static_cast<Offset>(sizeof buffer) ? static_cast<size_t>(left)
                                                                 : sizeof buffer;
            std::memcpy(buffer, x, n);
            std::memcpy(x, y, n);
            std::memcpy(y, buffer, n);
            x += n;
            y += n;
            left -= static_cast<Offset>(n);
        }
    }

    // Moves the largest record of [lo, hi] to hi, the first of equal maxima.
    void SelectionPass(Offset lo, Offset hi) const {
        while (hi > lo) {
            Offset max = lo;
            for (Offset p = lo + width_; p <= hi; p += width_) {
                if (Compare(p, max) > 0) {
                    max = p;
                }
            }
            Swap(max, hi);
            hi -= width_;
        }
    }

    void Sort(size_t count) const {
        Offset lowStack[kStackSize];
        Offset highStack[kStackSize];
        int depth = 0;
        Offset lo = 0;
        Offset hi = static_cast<Offset>(count - 1) * width_;
        for (;;) {
            size_t size = static_cast<size_t>((hi - lo) / width_) + 1;
            if (size <= kCutoff) {
                SelectionPass(lo, hi);
            } else {
                Offset mid = lo + static_cast<Offset>(size / 2) * width_;
                if (Compare(lo, mid) > 0) {
                    Swap(lo, mid);
                }
                if (Compare(lo, hi) > 0) {
                    Swap(lo, hi);
                }
                if (Compare(mid, hi) > 0) {
                    Swap(mid, hi);
                }
                Offset loguy = lo;
                Offset higuy = hi;
                for (;;) {
                    // Both tests run in turn: the first scan may reach mid.
                    if (mid > loguy) {
                        do {
                            loguy += width_;
                        } while (loguy < mid && Compare(loguy, mid) <= 0);
                    }
                    if (mid <= loguy) {
                        do {
                            loguy += width_;
                        } while (loguy <= hi && Compare(loguy, mid) <= 0);
                    }
                    do {
                        higuy -= width_;
                    } while (higuy > mid && Compare(higuy, mid) > 0);
                    if (higuy < loguy) {
                        break;
                    }
                    Swap(loguy, higuy);
                    if (mid == higuy) {
                        mid = loguy;
                    }
                }
                // Skip the records equal to the partition record on the low side.
                higuy += width_;
                if (mid < higuy) {
                    do {
                        higuy -= width_;
                    } while (higuy > mid && Compare(higuy, mid) == 0);
                }
                if (mid >= higuy) {
                    do {
                        higuy -= width_;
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
    uint8_t* base_;
    Offset width_;
    RecordCompare compare_;
};

} // namespace

void RecordQuickSort(uint8_t* base, size_t count, size_t width, RecordCompare compare) {
    if (base == nullptr || compare == nullptr || count < 2 || width == 0) {
        return;
    }
    Sorter(base, static_cast<Offset>(width), compare).Sort(count);
}
