// A stable TimSort whose comparison order is fixed, so that a comparison which draws
// random numbers (the patterns' jittered ordering) gives the same result everywhere.
//
// How to use it:
//   tim_sort(items, [](const T& a, const T& b) { return a.key < b.key; });
//
// It makes exactly the comparisons of the classic published TimSort (natural runs,
// binary insertion up to the minimum run, the run-stack invariants
// A > B + C and B > C, galloping from a threshold of 7 that adapts as merges go),
// in the same order and with the same arguments. `is_less` may answer
// inconsistently (it may even be random): the sort still terminates, touches only
// the list, and leaves a permutation of it.
//
// What it does NOT do: no key functions, no reverse flag, no exceptions thrown by
// `is_less` are expected (the list would be left in an unspecified order).
#pragma once

#include <cstddef>
#include <functional>
#include <numeric>
#include <utility>
#include <vector>

namespace suvo {

// The run length below which runs are extended by binary insertion: n itself below
// 64, otherwise n halved until below 64, plus 1 if any bit shifted off was set.
std::size_t tim_sort_min_run(std::size_t n);

// Sorts `order` (any values, usually indices into another list) with is_less
// called on elements of `order`.
void tim_sort_order(std::vector<std::size_t>& order, const std::function<bool(std::size_t, std::size_t)>& is_less);

template <class T, class Less>
void tim_sort(std::vector<T>& items, Less&& is_less) {
    if (items.size() < 2) return;
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    tim_sort_order(order, [&](std::size_t a, std::size_t b) -> bool { return is_less(items[a], items[b]); });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (std::size_t i : order) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

}  // namespace suvo
