// The fixed-order TimSort the patterns' jittered ordering needs; its own file because
// its comparisons must match the reference sequence exactly.
#include "patterns/timsort.hpp"

#include <algorithm>
#include <cstddef>

namespace suvo {

namespace {

using Item = std::size_t;
using Less = std::function<bool(Item, Item)>;
// Offsets are signed: the gallops step below their hint and back.
using Offset = std::ptrdiff_t;

constexpr Offset MIN_GALLOP = 7;

// One sort in progress: the pending runs and the adaptive gallop threshold, which
// carries over from one merge to the next.
class TimSort {
public:
    explicit TimSort(const Less& less) : less_(less) {}

    void sort(Item* lo, Offset n) {
        if (n < 2) return;
        const Offset min_run = static_cast<Offset>(tim_sort_min_run(static_cast<std::size_t>(n)));
        Offset remaining = n;
        do {
            bool descending = false;
            Offset run = count_run(lo, lo + remaining, descending);
            if (descending) std::reverse(lo, lo + run);
            if (run < min_run) {
                const Offset force = std::min(remaining, min_run);
                binary_sort(lo, lo + force, lo + run);
                run = force;
            }
            pending_.push_back({lo, run});
            merge_collapse();
            lo += run;
            remaining -= run;
        } while (remaining > 0);
        merge_force_collapse();
    }

private:
    struct Run {
        Item* base;
        Offset length;
    };

    bool lt(Item a, Item b) const { return less_(a, b); }

    // Length of the run starting at lo; a strictly descending run (each element
    // less than the one before) is reported so that it can be reversed stably.
    Offset count_run(Item* lo, Item* hi, bool& descending) {
        descending = false;
        ++lo;
        if (lo == hi) return 1;
        Offset n = 2;
        if (lt(*lo, *(lo - 1))) {
            descending = true;
            for (lo = lo + 1; lo < hi; ++lo, ++n)
                if (!lt(*lo, *(lo - 1))) break;
        } else {
            for (lo = lo + 1; lo < hi; ++lo, ++n)
                if (lt(*lo, *(lo - 1))) break;
        }
        return n;
    }

    // [lo, start) is sorted; inserts [start, hi) one by one after equal elements.
    void binary_sort(Item* lo, Item* hi, Item* start) {
        if (lo == start) ++start;
        for (; start < hi; ++start) {
            Item* l = lo;
            Item* r = start;
            const Item pivot = *r;
            do {
                Item* p = l + ((r - l) >> 1);
                if (lt(pivot, *p))
                    r = p;
                else
                    l = p + 1;
            } while (l < r);
            std::copy_backward(l, start, start + 1);
            *l = pivot;
        }
    }

    // Where key goes in the sorted a[0, n): before every element equal to it.
    // The search starts at a[hint] and gallops outwards before the binary search.
    Offset gallop_left(Item key, const Item* a, Offset n, Offset hint) {
        Offset last = 0, ofs = 1;
        a += hint;
        if (lt(*a, key)) {
            const Offset max_ofs = n - hint;
            while (ofs < max_ofs) {
                if (lt(a[ofs], key)) {
                    last = ofs;
                    ofs = (ofs << 1) + 1;
                } else {
                    break;
                }
            }
            if (ofs > max_ofs) ofs = max_ofs;
            last += hint;
            ofs += hint;
        } else {
            const Offset max_ofs = hint + 1;
            while (ofs < max_ofs) {
                if (lt(*(a - ofs), key)) break;
                last = ofs;
                ofs = (ofs << 1) + 1;
            }
            if (ofs > max_ofs) ofs = max_ofs;
            const Offset k = last;
            last = hint - ofs;
            ofs = hint - k;
        }
        a -= hint;
        ++last;
        while (last < ofs) {
            const Offset m = last + ((ofs - last) >> 1);
            if (lt(a[m], key))
                last = m + 1;
            else
                ofs = m;
        }
        return ofs;
    }

    // Where key goes in the sorted a[0, n): after every element equal to it.
    Offset gallop_right(Item key, const Item* a, Offset n, Offset hint) {
        Offset last = 0, ofs = 1;
        a += hint;
        if (lt(key, *a)) {
            const Offset max_ofs = hint + 1;
            while (ofs < max_ofs) {
                if (lt(key, *(a - ofs))) {
                    last = ofs;
                    ofs = (ofs << 1) + 1;
                } else {
                    break;
                }
            }
            if (ofs > max_ofs) ofs = max_ofs;
            const Offset k = last;
            last = hint - ofs;
            ofs = hint - k;
        } else {
            const Offset max_ofs = n - hint;
            while (ofs < max_ofs) {
                if (lt(key, a[ofs])) break;
                last = ofs;
                ofs = (ofs << 1) + 1;
            }
            if (ofs > max_ofs) ofs = max_ofs;
            last += hint;
            ofs += hint;
        }
        a -= hint;
        ++last;
        while (last < ofs) {
            const Offset m = last + ((ofs - last) >> 1);
            if (lt(key, a[m]))
                ofs = m;
            else
                last = m + 1;
        }
        return ofs;
    }

    // Merges the adjacent runs a[0, na) and b[0, nb) with na <= nb, working from the
    // left through a copy of a. Called only when b[0] belongs before a[0] and a's
    // last element after all of b; the checks on na and nb below also hold when the
    // comparison is inconsistent, so nothing is ever read or written out of range.
    void merge_lo(Item* a, Offset na, Item* b, Offset nb) {
        temp_.assign(a, a + na);
        Item* dest = a;
        Item* ta = temp_.data();
        Offset min_gallop = min_gallop_;

        *dest++ = *b++;
        --nb;
        if (nb == 0) goto succeed;
        if (na == 1) goto copy_b;

        for (;;) {
            Offset a_count = 0, b_count = 0;
            // One pair at a time until one side wins min_gallop times in a row.
            for (;;) {
                if (lt(*b, *ta)) {
                    *dest++ = *b++;
                    ++b_count;
                    a_count = 0;
                    --nb;
                    if (nb == 0) goto succeed;
                    if (b_count >= min_gallop) break;
                } else {
                    *dest++ = *ta++;
                    ++a_count;
                    b_count = 0;
                    --na;
                    if (na == 1) goto copy_b;
                    if (a_count >= min_gallop) break;
                }
            }
            // Galloping: keep it while it moves long stretches, and lower the
            // threshold each round it does.
            ++min_gallop;
            do {
                min_gallop -= min_gallop > 1;
                min_gallop_ = min_gallop;
                Offset k = gallop_right(*b, ta, na, 0);
                a_count = k;
                if (k) {
                    dest = std::copy(ta, ta + k, dest);
                    ta += k;
                    na -= k;
                    if (na == 1) goto copy_b;
                    if (na == 0) goto succeed;
                }
                *dest++ = *b++;
                --nb;
                if (nb == 0) goto succeed;

                k = gallop_left(*ta, b, nb, 0);
                b_count = k;
                if (k) {
                    dest = std::copy(b, b + k, dest);
                    b += k;
                    nb -= k;
                    if (nb == 0) goto succeed;
                }
                *dest++ = *ta++;
                --na;
                if (na == 1) goto copy_b;
            } while (a_count >= MIN_GALLOP || b_count >= MIN_GALLOP);
            ++min_gallop;
            min_gallop_ = min_gallop;
        }
    succeed:
        if (na) std::copy(ta, ta + na, dest);
        return;
    copy_b:
        // The last element of a belongs after all that is left of b.
        dest = std::copy(b, b + nb, dest);
        *dest = *ta;
    }

    // The mirror of merge_lo for na > nb: works from the right through a copy of b.
    void merge_hi(Item* a, Offset na, Item* b, Offset nb) {
        temp_.assign(b, b + nb);
        Item* base_a = a;
        Item* base_b = temp_.data();
        Item* dest = b + nb - 1;
        Item* tb = base_b + nb - 1;
        Item* pa = a + na - 1;
        Offset min_gallop = min_gallop_;

        *dest-- = *pa--;
        --na;
        if (na == 0) goto succeed;
        if (nb == 1) goto copy_a;

        for (;;) {
            Offset a_count = 0, b_count = 0;
            for (;;) {
                if (lt(*tb, *pa)) {
                    *dest-- = *pa--;
                    ++a_count;
                    b_count = 0;
                    --na;
                    if (na == 0) goto succeed;
                    if (a_count >= min_gallop) break;
                } else {
                    *dest-- = *tb--;
                    ++b_count;
                    a_count = 0;
                    --nb;
                    if (nb == 1) goto copy_a;
                    if (b_count >= min_gallop) break;
                }
            }
            ++min_gallop;
            do {
                min_gallop -= min_gallop > 1;
                min_gallop_ = min_gallop;
                Offset k = na - gallop_right(*tb, base_a, na, na - 1);
                a_count = k;
                if (k) {
                    dest -= k;
                    pa -= k;
                    std::copy_backward(pa + 1, pa + 1 + k, dest + 1 + k);
                    na -= k;
                    if (na == 0) goto succeed;
                }
                *dest-- = *tb--;
                --nb;
                if (nb == 1) goto copy_a;

                k = nb - gallop_left(*pa, base_b, nb, nb - 1);
                b_count = k;
                if (k) {
                    dest -= k;
                    tb -= k;
                    std::copy(tb + 1, tb + 1 + k, dest + 1);
                    nb -= k;
                    if (nb == 1) goto copy_a;
                    // Impossible with a consistent comparison, but is_less may be random.
                    if (nb == 0) goto succeed;
                }
                *dest-- = *pa--;
                --na;
                if (na == 0) goto succeed;
            } while (a_count >= MIN_GALLOP || b_count >= MIN_GALLOP);
            ++min_gallop;
            min_gallop_ = min_gallop;
        }
    succeed:
        if (nb) std::copy(base_b, base_b + nb, dest - (nb - 1));
        return;
    copy_a:
        // The first element of b belongs before all that is left of a.
        dest -= na;
        pa -= na;
        std::copy_backward(pa + 1, pa + 1 + na, dest + 1 + na);
        *dest = *tb;
    }

    // Merges the pending runs i and i + 1, which are adjacent in the list.
    void merge_at(std::size_t i) {
        Item* a = pending_[i].base;
        Offset na = pending_[i].length;
        Item* b = pending_[i + 1].base;
        Offset nb = pending_[i + 1].length;
        pending_[i].length = na + nb;
        pending_.erase(pending_.begin() + static_cast<Offset>(i) + 1);

        // Elements of a that already precede b[0] stay where they are.
        const Offset k = gallop_right(*b, a, na, 0);
        a += k;
        na -= k;
        if (na == 0) return;
        // Elements of b that already follow a's last element stay too.
        nb = gallop_left(a[na - 1], b, nb, nb - 1);
        if (nb <= 0) return;
        if (na <= nb)
            merge_lo(a, na, b, nb);
        else
            merge_hi(a, na, b, nb);
    }

    // Restores the invariants on the lengths of the top runs of the stack:
    // A > B + C and B > C (with the fix that also checks the run below A).
    void merge_collapse() {
        while (pending_.size() > 1) {
            std::size_t n = pending_.size() - 2;
            const auto len = [&](std::size_t i) { return pending_[i].length; };
            if ((n > 0 && len(n - 1) <= len(n) + len(n + 1)) || (n > 1 && len(n - 2) <= len(n - 1) + len(n))) {
                if (len(n - 1) < len(n + 1)) --n;
                merge_at(n);
            } else if (len(n) <= len(n + 1)) {
                merge_at(n);
            } else {
                break;
            }
        }
    }

    void merge_force_collapse() {
        while (pending_.size() > 1) {
            std::size_t n = pending_.size() - 2;
            if (n > 0 && pending_[n - 1].length < pending_[n + 1].length) --n;
            merge_at(n);
        }
    }

    const Less& less_;
    Offset min_gallop_ = MIN_GALLOP;
    std::vector<Run> pending_;
    std::vector<Item> temp_;
};

}  // namespace

std::size_t tim_sort_min_run(std::size_t n) {
    std::size_t r = 0;
    while (n >= 64) {
        r |= n & 1;
        n >>= 1;
    }
    return n + r;
}

void tim_sort_order(std::vector<std::size_t>& order, const std::function<bool(std::size_t, std::size_t)>& is_less) {
    TimSort(is_less).sort(order.data(), static_cast<Offset>(order.size()));
}

}  // namespace suvo
