// The sort must make exactly the comparisons of the classic published TimSort: the
// patterns draw a random number in every comparison, so any other comparison order
// gives other drops. The expected sequences in data/timsort_comparisons.txt come
// from data/timsort_reference.py, a model checked against CPython 3.10's list.sort.
#include "patterns/patterns.hpp"
#include "patterns/timsort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using suvo::tim_sort;

// One recorded sort. The pairs in compares and the entries of order are positions in values as
// loaded, not positions at the moment of the comparison, so they stay meaningful while the sort
// moves items about.
struct RecordedCase {
    std::string name;
    std::string kind;  // "plain": compares values; "jitter": the patterns' random comparison
    std::vector<long> values;
    std::vector<std::pair<std::size_t, std::size_t>> compares;
    std::vector<std::size_t> order;
};

// The first word of a line selects the field it fills. A "case" line opens a record and the other
// tags add to the newest one, so it must precede them. Lines with another tag are passed over, and
// a file that cannot be opened yields an empty list, which the caller's size assertion catches.
std::vector<RecordedCase> load_cases() {
    std::ifstream in(SUVO_SOURCE_DIR "/tests/data/timsort_comparisons.txt");
    std::vector<RecordedCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        if (tag == "case") {
            RecordedCase c;
            std::size_t n = 0;
            words >> c.name >> c.kind >> n;
            cases.push_back(std::move(c));
        } else if (tag == "values") {
            long v;
            while (words >> v) cases.back().values.push_back(v);
        } else if (tag == "compares") {
            // The stated count is checked against the pairs actually read, so a line cut short is
            // reported here rather than as a divergence of the sort.
            std::size_t count = 0, a = 0, b = 0;
            words >> count;
            while (words >> a >> b) cases.back().compares.emplace_back(a, b);
            EXPECT_EQ(cases.back().compares.size(), count) << cases.back().name;
        } else if (tag == "order") {
            std::size_t i;
            while (words >> i) cases.back().order.push_back(i);
        }
    }
    return cases;
}

// The index keeps the starting position, which tells equal values apart after sorting; the
// comparisons that order by value never look at it.
struct Item {
    long value;
    std::size_t index;
};

TEST(TimSort, makes_the_published_comparisons_in_order) {
    const std::vector<RecordedCase> cases = load_cases();
    ASSERT_GE(cases.size(), 5u) << "the reference data did not load";
    for (const RecordedCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Item> items;
        for (std::size_t i = 0; i < c.values.size(); ++i) items.push_back({c.values[i], i});
        std::vector<std::pair<std::size_t, std::size_t>> calls;
        // Seeded anew for each case, so a case's draws do not depend on the cases before it.
        suvo::Mulberry32 random(7);
        const double jitter = 120.0;
        // Each call is logged before it is answered, and only a "jitter" case draws a number. The
        // jitter lies between -60 and 60: with a.value 30 above b.value, a still counts as less
        // when r is under 0.25, while values 60 or more apart always compare truly.
        tim_sort(items, [&](const Item& a, const Item& b) {
            calls.emplace_back(a.index, b.index);
            if (c.kind == "plain") return a.value < b.value;
            const double r = random.next();
            return (r - 0.5) * jitter + static_cast<double>(a.value - b.value) < 0;
        });
        // Report the first divergence rather than two long lists.
        const auto [mine, theirs] = std::mismatch(calls.begin(), calls.end(), c.compares.begin(), c.compares.end());
        // Both ends must be reached: if one list is merely a prefix of the other, mismatch stops
        // at the shorter one's end, and a missing or surplus comparison still fails.
        ASSERT_TRUE(mine == calls.end() && theirs == c.compares.end())
            << "comparison " << (mine - calls.begin()) << " of " << c.compares.size() << " differs";
        std::vector<std::size_t> order;
        for (const Item& item : items) order.push_back(item.index);
        EXPECT_EQ(order, c.order);
    }
}

TEST(TimSort, min_run_halves_to_below_64_and_rounds_up) {
    // 280 halves to 140, 70 and 35 without a remainder, so 35 stands; 65 halves to 32 and loses a
    // one, which makes it 33. 127 becomes 63 and then 64 the same way.
    const std::pair<std::size_t, std::size_t> cases[] = {
        {0, 0}, {1, 1}, {63, 63}, {64, 32}, {65, 33}, {127, 64}, {128, 32}, {280, 35}, {600, 38}, {2112, 33},
    };
    for (auto [n, expected] : cases) EXPECT_EQ(suvo::tim_sort_min_run(n), expected) << "n = " << n;
}

// Inputs whose runs, duplicates and sizes reach every merge path.
std::vector<long> shaped_input(std::size_t n, int shape, suvo::Mulberry32& random) {
    std::vector<long> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Drawn for every element, even where the shape ignores it, so each call uses exactly n
        // numbers of the shared generator.
        const long r = static_cast<long>(random.next() * 16);
        switch (shape) {
            case 0: v[i] = r; break;                                         // few distinct keys
            case 1: v[i] = static_cast<long>(i % 97) / 3; break;             // ascending runs with ties
            // Neighbours within a block of 150 fall by 0, 1 or 2, so ties interrupt the strict
            // descents.
            case 2: v[i] = 1000 - static_cast<long>(i % 150) + r % 2; break;  // descending runs with ties
            default: v[i] = static_cast<long>(i) / 5 + (i % 41 == 0 ? r : 0);  // nearly sorted
        }
    }
    return v;
}

TEST(TimSort, is_stable_and_agrees_with_stable_sort) {
    suvo::Mulberry32 random(11);
    // 63, 64 and 65 straddle the size at which the minimum run starts to be halved.
    for (std::size_t n : {0u, 1u, 2u, 5u, 63u, 64u, 65u, 300u, 1000u, 5000u}) {
        for (int shape = 0; shape < 4; ++shape) {
            const std::vector<long> values = shaped_input(n, shape, random);
            std::vector<Item> items, expected;
            for (std::size_t i = 0; i < n; ++i) items.push_back({values[i], i});
            expected = items;
            std::stable_sort(expected.begin(), expected.end(),
                             [](const Item& a, const Item& b) { return a.value < b.value; });
            tim_sort(items, [](const Item& a, const Item& b) { return a.value < b.value; });
            // Comparing indices rather than values makes a swap of two equal items fail.
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(items[i].index, expected[i].index) << "n = " << n << ", shape " << shape << ", at " << i;
        }
    }
}

// The patterns' comparison is random, so it contradicts itself: the sort must still
// finish with a permutation of its input.
TEST(TimSort, survives_a_comparison_that_answers_at_random) {
    suvo::Mulberry32 random(3);
    for (std::size_t n : {2u, 40u, 64u, 200u, 1500u}) {
        for (int shape = 0; shape < 4; ++shape) {
            const std::vector<long> values = shaped_input(n, shape, random);
            std::vector<Item> items;
            for (std::size_t i = 0; i < n; ++i) items.push_back({values[i], i});
            tim_sort(items, [&](const Item&, const Item&) { return random.next() < 0.5; });
            std::vector<std::size_t> seen;
            for (const Item& item : items) seen.push_back(item.index);
            // Once sorted, the indices must read 0 to n - 1, so a lost or doubled item shows up;
            // no particular order can be expected.
            std::sort(seen.begin(), seen.end());
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(seen[i], i) << "n = " << n << ", shape " << shape;
        }
    }
}

}  // namespace
