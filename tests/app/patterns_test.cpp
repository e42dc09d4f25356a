// The preset patterns' generation, checked against an independent model's output.
#include "patterns/patterns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

using suvo::generate_pattern;
using suvo::Pattern;
using suvo::PatternEvent;
using suvo::PatternKind;

// Checks generate_pattern for the five presets, and the random numbers and point placement beneath
// it. The events are first tested by property: counts per ink, order in time, bounds and comb
// strokes. Whole patterns are then compared exactly with stored reference data, and
// best_candidate_points with a replay of the same random stream. Lengths are in units of the
// tray's shorter side, so 1600 x 900 becomes 16/9 by 1. Most expected counts belong to the first
// palette, returned here, and have to change along with its recipe.
const suvo::Palette& ottoman() { return suvo::PALETTES[0]; }

// Keeps the drops in their original order, so that the ground of a combed pattern can be compared
// with one that has no strokes.
std::vector<PatternEvent> drops_of(const std::vector<PatternEvent>& events) {
    std::vector<PatternEvent> drops;
    for (const auto& e : events)
        if (e.is_drop()) drops.push_back(e);
    return drops;
}

// Drop counts per ink, in the order the inks first appear.
std::vector<std::pair<uint32_t, std::size_t>> runs_of_ink(const std::vector<PatternEvent>& drops) {
    std::vector<std::pair<uint32_t, std::size_t>> runs;
    for (const auto& d : drops) {
        // A run ends as soon as the ink changes, and an ink that comes back opens a new one: inks
        // 0, 0, 1, 0 give {0, 2}, {1, 1}, {0, 1}. The number of runs therefore tells layered drops
        // from shuffled ones.
        if (runs.empty() || runs.back().first != d.ink) runs.push_back({d.ink, 0});
        ++runs.back().second;
    }
    return runs;
}

// Ignores order, unlike runs_of_ink. Comparing whole maps also catches an ink that is missing or
// should not be there.
std::map<uint32_t, std::size_t> count_by_ink(const std::vector<PatternEvent>& drops) {
    std::map<uint32_t, std::size_t> counts;
    for (const auto& d : drops) ++counts[d.ink];
    return counts;
}

TEST(Mulberry32, first_outputs_for_seed_7) {
    // Worked out from the published formula in a separate one-line script.
    const uint32_t expected[] = {50271532u,   266108690u,  4195786334u, 3002305430u,
                                 2239590375u, 1741702388u, 2002453909u, 1030470827u};
    // Two generators with one seed, so the raw words and the reals are each checked from the start
    // of the same sequence.
    suvo::Mulberry32 words(7), reals(7);
    for (uint32_t e : expected) {
        EXPECT_EQ(words.next_u32(), e);
        // 4294967296 is 2^32, so a real is the word scaled into [0, 1). Dividing by a power of two
        // is exact here, which is why plain equality holds.
        EXPECT_EQ(reals.next(), e / 4294967296.0);
    }
    EXPECT_EQ(suvo::PATTERN_SEED, 7u);
}

// Matching is exact: a capital, a trailing space, a missing hyphen or an empty text gives no
// pattern. Names that do parse must also come back unchanged from pattern_name.
TEST(Patterns, names_parse_exactly) {
    const struct {
        const char* text;
        std::optional<Pattern> expected;
    } cases[] = {
        {"bouquet", Pattern::Bouquet}, {"gel-git", Pattern::GelGit}, {"intro", Pattern::Intro},
        {"nonpareil", Pattern::Nonpareil}, {"stone", Pattern::Stone}, {"Intro", std::nullopt},
        {"intro ", std::nullopt}, {"gelgit", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(suvo::parse_pattern(c.text), c.expected) << '"' << c.text << '"';
        if (c.expected) {
            EXPECT_EQ(suvo::pattern_name(*c.expected), c.text);
        }
    }
}

TEST(Patterns, stone_on_a_16_9_tray_lays_four_layers_evenly_in_time) {
    for (auto [W, H] : {std::pair{1600u, 900u}, std::pair{900u, 1600u}}) {
        SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H));
        const std::vector<PatternEvent> events = generate_pattern(Pattern::Stone, ottoman(), W, H);
        ASSERT_EQ(events.size(), 260u);  // no strokes
        const std::vector<std::pair<uint32_t, std::size_t>> layers = {{0, 47}, {1, 47}, {2, 40}, {4, 126}};
        EXPECT_EQ(runs_of_ink(events), layers);  // not shuffled: layer order kept
        // Dividing by the shorter side gives 16/9 by 1 for the wide tray and 1 by 16/9 for the
        // upright one.
        const double w = double(W) / std::min(W, H), h = double(H) / std::min(W, H);
        // Sums the discs' own areas, so overlaps count more than once and the total can exceed the
        // tray.
        double area = 0.0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const PatternEvent& e = events[i];
            ASSERT_TRUE(e.is_drop());
            // Compared exactly, so the generator has to divide before it multiplies, as here. The
            // last drop falls at 259 / 260 * 2.4, just short of 2.4.
            EXPECT_EQ(e.time, double(i) / 260.0 * 2.4);
            // Centres may lie up to 0.08 outside each edge: for the wide tray the limit is (1.778
            // + 0.16) / 2, about 0.969.
            EXPECT_LE(std::abs(e.centre[0]), (w + 0.16) / 2);
            EXPECT_LE(std::abs(e.centre[1]), (h + 0.16) / 2);
            area += std::numbers::pi * e.radius * e.radius;
        }
        // The drops together cover 1.9 times the tray with its margin.
        EXPECT_NEAR(area, (w + 0.16) * (h + 0.16) * 1.9, 1e-9);
    }
}

// Stone serves as the yardstick: the combed patterns must have its drop counts per ink, but in
// mixed order. Stone itself has just four runs, one per layer, so more than 50 shows that the
// layers were really shuffled.
TEST(Patterns, combed_patterns_shuffle_the_same_ground) {
    const auto stone = drops_of(generate_pattern(Pattern::Stone, ottoman(), 1600, 900));
    for (Pattern p : {Pattern::GelGit, Pattern::Nonpareil, Pattern::Bouquet}) {
        const auto drops = drops_of(generate_pattern(p, ottoman(), 1600, 900));
        ASSERT_EQ(drops.size(), stone.size());
        EXPECT_EQ(count_by_ink(drops), count_by_ink(stone));
        EXPECT_GT(runs_of_ink(drops).size(), 50u) << "inks should be mixed in time";
    }
}

TEST(Patterns, tiny_recipes_still_place_the_minimum_per_layer) {
    // Counts far below one drop per layer; no intro list, so "intro" uses the ground.
    const suvo::GroundLayer tiny[] = {{0.01, 0.05, 0}, {0.01, 0.04, 1}, {0.01, 0.06, 2}};
    const suvo::Palette palette{"Tiny", "#ffffff", suvo::PALETTES[0].inks, tiny, std::nullopt, false};
    // The least number of drops per layer is 6 for the intro and 4 for the other patterns tried
    // here, on long trays of either orientation as well as on a square one.
    const struct {
        Pattern pattern;
        uint32_t width, height;
        std::size_t per_layer;
    } cases[] = {
        {Pattern::Intro, 40, 4000, 6}, {Pattern::Intro, 4000, 40, 6}, {Pattern::Stone, 40, 4000, 4},
        {Pattern::GelGit, 4000, 40, 4}, {Pattern::Bouquet, 500, 500, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(suvo::pattern_name(c.pattern)) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        const std::map<uint32_t, std::size_t> expected = {{0, c.per_layer}, {1, c.per_layer}, {2, c.per_layer}};
        EXPECT_EQ(count_by_ink(drops_of(generate_pattern(c.pattern, palette, c.width, c.height))), expected);
    }
    // A narrow tray has more area, not less: the first palette's counts only grow.
    const auto narrow = count_by_ink(drops_of(generate_pattern(Pattern::Intro, ottoman(), 40, 4000)));
    // 22 is the smallest count in the intro list at 16:9. A tray of 1 by 100 has about 56 times
    // the area of one of 1.78 by 1, so asking for 40 times leaves room for margins and rounding.
    for (auto [ink, n] : narrow) EXPECT_GE(n, 22u * 40u) << "ink " << ink;
}

// Fields are compared one by one and exactly, including those that do not apply to the event's
// kind. A field added to PatternEvent has to be added here too, or a difference in it goes unseen.
bool same_event(const PatternEvent& a, const PatternEvent& b) {
    return a.kind == b.kind && a.time == b.time && a.radius == b.radius && a.centre == b.centre && a.ink == b.ink &&
           a.from == b.from && a.to == b.to && a.normal == b.normal && a.start == b.start &&
           a.duration == b.duration && a.amplitude == b.amplitude && a.frequency == b.frequency && a.tool == b.tool;
}

TEST(Patterns, same_inputs_give_the_same_events) {
    for (Pattern p : {Pattern::Bouquet, Pattern::GelGit, Pattern::Intro, Pattern::Nonpareil, Pattern::Stone}) {
        SCOPED_TRACE(std::string(suvo::pattern_name(p)));
        const auto first = generate_pattern(p, ottoman(), 1280, 720);
        const auto again = generate_pattern(p, ottoman(), 1280, 720);
        ASSERT_EQ(first.size(), again.size());
        for (std::size_t i = 0; i < first.size(); ++i) EXPECT_TRUE(same_event(first[i], again[i])) << i;
        // ...and another size gives another pattern.
        EXPECT_FALSE(same_event(first[0], generate_pattern(p, ottoman(), 1281, 720)[0]));
    }
}

// Checks the intro's drops against the schedule of their sweeps, then its two comb passes. Times
// are given in absolute terms, so a change to one layer's groups shifts every later start.
TEST(Patterns, intro_sweeps_its_layers_in_groups) {
    const auto events = generate_pattern(Pattern::Intro, ottoman(), 1600, 900);
    const auto drops = drops_of(events);
    ASSERT_EQ(events.size(), drops.size() + 2);
    // 16:9 needs no scaling: the intro list's counts as written.
    const std::map<uint32_t, std::size_t> counts = {{3, 22}, {0, 40}, {1, 40}, {2, 36}, {4, 56}};
    EXPECT_EQ(count_by_ink(drops), counts);
    for (std::size_t i = 1; i < drops.size(); ++i) EXPECT_LE(drops[i - 1].time, drops[i].time) << i;

    // Per layer (ink): groups, start of its sweep, radius; even layers sweep left to
    // right, odd ones right to left.
    const struct {
        uint32_t ink;
        double radius;
        int groups;
        double base;
        double direction;
    } layers[] = {{3, 0.045, 3, 0.35, 1}, {0, 0.065, 6, 0.96, -1}, {1, 0.065, 6, 1.96, 1},
                  {2, 0.06, 5, 2.96, -1}, {4, 0.072, 8, 3.83, 1}};
    const double half_w = (16.0 / 9.0 + 0.12) / 2, half_h = 1.12 / 2;
    for (const auto& layer : layers) {
        SCOPED_TRACE("ink " + std::to_string(layer.ink));
        std::vector<double> sum_x(layer.groups, 0.0);
        std::vector<int> in_group(layer.groups, 0);
        for (const auto& d : drops) {
            if (d.ink != layer.ink) continue;
            EXPECT_GE(d.radius, layer.radius * 0.7 - 1e-12);
            EXPECT_LE(d.radius, layer.radius * 1.3 + 1e-12);
            EXPECT_LE(std::abs(d.centre[0]), half_w);
            EXPECT_LE(std::abs(d.centre[1]), half_h);
            const double offset = d.time - layer.base;
            // Recovers the group from the time alone. Groups are 0.13 apart and a drop strays at
            // most 0.026 from its group, well under half the spacing, so rounding is unambiguous.
            // With a base of 0.96, a drop at 1.235 has offset 0.275, or 2.1 spacings: group 2, off
            // by 0.015.
            const int group = static_cast<int>(std::lround(offset / 0.13));
            // The group indexes the two vectors below, so a value out of range has to end the test
            // here.
            ASSERT_GE(group, 0);
            ASSERT_LT(group, layer.groups);
            EXPECT_LE(std::abs(offset - group * 0.13), 0.026 + 1e-12);
            sum_x[group] += d.centre[0];
            ++in_group[group];
        }
        // Compares the mean x of the first and last groups, since single drops scatter within a
        // group. An empty group would give 0 / 0, which is not a number and fails the comparison
        // below.
        const double first = sum_x.front() / in_group.front(), last = sum_x.back() / in_group.back();
        EXPECT_GT((last - first) * layer.direction, 0.5);
    }

    // Two eased passes of the wide comb after the last sweep (which ends at 5.09).
    const double w = 16.0 / 9.0;
    // The strokes come after the drops in the list, so the last two events are the comb's passes.
    const PatternEvent& a = events[events.size() - 2];
    const PatternEvent& b = events.back();
    EXPECT_EQ(a.kind, PatternKind::EasedStroke);
    EXPECT_EQ(a.from, (std::array<double, 2>{-0.5 * w - 0.2, 0.0}));
    EXPECT_EQ(a.to, (std::array<double, 2>{0.5 * w + 0.2, 0.0}));
    // 0.35 after the last sweep's end: 5.09 + 0.35.
    EXPECT_NEAR(a.start, 5.44, 1e-12);
    EXPECT_EQ(a.normal[1], 1.0);
    EXPECT_EQ(b.kind, PatternKind::EasedStroke);
    // The way back runs 0.05 higher, with from, to and the normal all reversed.
    EXPECT_EQ(b.from, (std::array<double, 2>{0.5 * w + 0.2, 0.05}));
    EXPECT_EQ(b.to, (std::array<double, 2>{-0.5 * w - 0.2, 0.05}));
    // The first pass lasts 2.4, so the second starts 0.144 after it has ended.
    EXPECT_NEAR(b.start, 5.44 + 2.544, 1e-12);
    EXPECT_EQ(b.normal[1], -1.0);
    for (const PatternEvent* s : {&a, &b}) {
        EXPECT_EQ(s->duration, 2.4);
        EXPECT_EQ(s->tool, 1u);
        EXPECT_EQ(s->amplitude, 0.0);
    }
}

TEST(Patterns, comb_strokes_on_a_16_9_tray) {
    // w = 16/9, h = 1, so a pass lasts s = 1.5 s; the tray's margin is 0.12.
    const double w = 16.0 / 9.0, left = -0.5 * w - 0.12, right = 0.5 * w + 0.12, top = 0.62, bottom = -0.62;
    struct Row {
        std::array<double, 2> from, to, normal;
        double start, duration;
        uint32_t tool;
        double amplitude, frequency;
    };
    // Each pass starts 0.25 after the one before it ends: 3.0 + 1.5 + 0.25 = 4.75, then 6.5 and
    // 8.35 for the two rows below. Changing one duration moves the later starts.
    const Row gel_git[] = {
        {{left, 0}, {right, 0}, {0, 1}, 3.0, 1.5, 2, 0, 0},
        {{right, 0.045}, {left, 0.045}, {0, -1}, 4.75, 1.5, 2, 0, 0},
    };
    const Row nonpareil = {{0, top}, {0, bottom}, {1, 0}, 6.5, 1.6, 0, 0, 0};
    // The one row with a wave: amplitude and frequency are zero in the others. Its line is shifted
    // sideways by 0.0225, half of the 0.045 offset of the second gel-git pass.
    const Row bouquet = {{0.0225, bottom}, {0.0225, top}, {-1, 0}, 8.35, 1.8, 2, 0.0405, 3.5};
    // The patterns build on each other: nonpareil adds one pass to gel-git's two, and bouquet one
    // more to nonpareil's.
    const struct {
        Pattern pattern;
        std::vector<Row> rows;
    } cases[] = {
        {Pattern::GelGit, {gel_git[0], gel_git[1]}},
        {Pattern::Nonpareil, {gel_git[0], gel_git[1], nonpareil}},
        {Pattern::Bouquet, {gel_git[0], gel_git[1], nonpareil, bouquet}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(suvo::pattern_name(c.pattern)));
        const auto events = generate_pattern(c.pattern, ottoman(), 1600, 900);
        ASSERT_EQ(events.size(), 260 + c.rows.size());
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            // The ground's 260 drops come first, so stroke i is event 260 + i.
            const PatternEvent& e = events[260 + i];
            const Row& r = c.rows[i];
            SCOPED_TRACE("stroke " + std::to_string(i + 1));
            EXPECT_EQ(e.kind, PatternKind::LinearStroke);
            for (int k = 0; k < 2; ++k) {
                EXPECT_NEAR(e.from[k], r.from[k], 1e-12);
                EXPECT_NEAR(e.to[k], r.to[k], 1e-12);
                EXPECT_EQ(e.normal[k], r.normal[k]);
            }
            EXPECT_NEAR(e.start, r.start, 1e-12);
            EXPECT_NEAR(e.duration, r.duration, 1e-12);
            EXPECT_EQ(e.tool, r.tool);
            EXPECT_EQ(e.amplitude, r.amplitude);
            EXPECT_EQ(e.frequency, r.frequency);
        }
    }
}

// data/patterns_golden.txt holds whole patterns worked out by data/pattern_reference.py,
// a separate implementation; every draw, comparison and sum must agree to the bit.
TEST(Patterns, match_the_reference_implementation) {
    std::ifstream in(SUVO_SOURCE_DIR "/tests/data/patterns_golden.txt");
    ASSERT_TRUE(in) << "missing reference data";
    std::string line;
    std::vector<PatternEvent> events;
    // next is the position within the current pattern and starts again at each header line;
    // patterns counts the headers seen.
    std::size_t next = 0, patterns = 0;
    std::string name;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        // A header line gives name, width, height and event count, and the lines after it describe
        // that pattern's events in order. The name must be one parse_pattern accepts, as the
        // result is dereferenced directly.
        if (tag == "pattern") {
            uint32_t W = 0, H = 0;
            std::size_t count = 0;
            words >> name >> W >> H >> count;
            events = generate_pattern(*suvo::parse_pattern(name), ottoman(), W, H);
            ASSERT_EQ(events.size(), count) << name;
            next = 0;
            ++patterns;
            continue;
        }
        // Lines with another first word, and blank ones, are skipped without using up an event.
        if (tag != "drop" && tag != "stroke") continue;
        ASSERT_LT(next, events.size()) << name;
        const PatternEvent& e = events[next];
        SCOPED_TRACE(name + " event " + std::to_string(next));
        ++next;
        // Takes the next word of the line at each call, so the checks below must follow the order
        // of the columns. strtod also reads hexadecimal floating-point notation, which stream
        // extraction does not handle dependably.
        auto real = [&] {
            std::string t;
            words >> t;
            return std::strtod(t.c_str(), nullptr);
        };
        if (tag == "drop") {
            ASSERT_TRUE(e.is_drop());
            EXPECT_EQ(e.time, real());
            EXPECT_EQ(e.radius, real());
            EXPECT_EQ(e.centre[0], real());
            EXPECT_EQ(e.centre[1], real());
            uint32_t ink = 0;
            words >> ink;
            EXPECT_EQ(e.ink, ink);
        } else {
            uint32_t kind = 0, tool = 0;
            words >> kind;
            // The file stores the kind as a number, so reordering the enumerators of PatternKind
            // would break the match.
            EXPECT_EQ(static_cast<uint32_t>(e.kind), kind);
            for (double expected : {e.from[0], e.from[1], e.to[0], e.to[1], e.normal[0], e.normal[1], e.start,
                                    e.duration, e.amplitude, e.frequency})
                EXPECT_EQ(expected, real());
            words >> tool;
            EXPECT_EQ(e.tool, tool);
        }
    }
    // Without this, an empty file would pass with nothing compared.
    EXPECT_EQ(patterns, 3u);
}

TEST(Patterns, best_candidate_keeps_the_farthest_of_six) {
    // Both generators start from the same seed: one feeds the code under test, the other draws the
    // same candidates again, so each choice can be checked from outside.
    suvo::Mulberry32 random(99), replay(99);
    const double width = 2.0, height = 1.2;
    const auto points = suvo::best_candidate_points(random, 30, width, height);
    ASSERT_EQ(points.size(), 30u);
    for (std::size_t k = 0; k < points.size(); ++k) {
        std::array<std::array<double, 2>, 6> candidates;
        // The draws must come in the generator's own order, x before y for each candidate. One
        // draw out of step would make every later candidate different.
        for (auto& c : candidates) {
            c[0] = (replay.next() - 0.5) * width;
            c[1] = (replay.next() - 0.5) * height;
        }
        // Squared distance to the nearest of the points placed before point k; leaving out the
        // square root does not change which candidate is farthest.
        auto nearest = [&](const std::array<double, 2>& c) {
            double best = INFINITY;
            for (std::size_t j = 0; j < k; ++j)
                best = std::min(best, std::pow(c[0] - points[j][0], 2) + std::pow(c[1] - points[j][1], 2));
            return best;
        };
        // With nothing placed yet no candidate is farther than another, so the first is kept. All
        // six have still been drawn, which keeps the two streams in step.
        if (k == 0) {
            EXPECT_EQ(points[0], candidates[0]);
            continue;
        }
        // 6 stands for not found, as the candidates are numbered 0 to 5.
        std::size_t chosen = 6;
        for (std::size_t c = 0; c < 6; ++c)
            if (candidates[c] == points[k]) chosen = c;
        ASSERT_LT(chosen, 6u) << "point " << k << " is none of its candidates";
        for (std::size_t c = 0; c < 6; ++c) {
            // On a tie the earliest candidate is kept. Those before the chosen one must therefore
            // be strictly nearer to a placed point, while those after it may be equal.
            if (c < chosen) {
                EXPECT_LT(nearest(candidates[c]), nearest(points[k])) << "earlier ties win, point " << k;
            } else {
                EXPECT_LE(nearest(candidates[c]), nearest(points[k])) << "point " << k;
            }
        }
    }
    // Twelve draws per point and no more.
    EXPECT_EQ(random.next_u32(), replay.next_u32());
}

}  // namespace

namespace {
using suvo::best_candidate_points;
using suvo::Mulberry32;
using suvo::PALETTES;
using suvo::Pattern;
}  // namespace

// The grid that finds each candidate's nearest placed point must give exactly what a
// plain scan over every point gives, whatever the shape of the box.
TEST(BestCandidate, grid_search_matches_a_plain_scan) {
    // The plain scan that serves as the reference. It draws and breaks ties as the grid version
    // must, but measures every candidate against every placed point, so its cost grows with the
    // square of the count.
    auto plain = [](Mulberry32& random, std::size_t count, double width, double height) {
        std::vector<std::array<double, 2>> points;
        for (std::size_t k = 0; k < count; ++k) {
            std::array<std::array<double, 2>, 6> candidates;
            for (auto& c : candidates) {
                c[0] = (random.next() - 0.5) * width;
                c[1] = (random.next() - 0.5) * height;
            }
            if (points.empty()) {
                points.push_back(candidates[0]);
                continue;
            }
            auto nearest = [&](const std::array<double, 2>& c) {
                double best = std::numeric_limits<double>::infinity();
                for (auto& p : points) best = std::min(best, (c[0] - p[0]) * (c[0] - p[0]) + (c[1] - p[1]) * (c[1] - p[1]));
                return best;
            };
            size_t chosen = 0;
            double d0 = nearest(candidates[0]);
            for (size_t c = 1; c < 6; ++c) {
                double d = nearest(candidates[c]);
                // Strictly greater, so that an equal distance leaves the earlier candidate in
                // place.
                if (d > d0) {
                    chosen = c;
                    d0 = d;
                }
            }
            points.push_back(candidates[chosen]);
        }
        return points;
    };
    struct Case {
        std::size_t count;
        double width, height;
    };
    // Shapes that strain a grid: a single point, an ordinary tray, two extremely long boxes, a
    // minute one, and one of zero width where every x is 0 and the points share a line.
    for (Case c : {Case{1, 1.0, 1.0}, Case{300, 1.9, 1.12}, Case{500, 0.05, 40.0}, Case{400, 30.0, 0.01},
                   Case{50, 1e-6, 1e-6}, Case{200, 0.0, 1.0}}) {
        Mulberry32 a(7), b(7);
        EXPECT_EQ(best_candidate_points(a, c.count, c.width, c.height), plain(b, c.count, c.width, c.height))
            << c.count << " in " << c.width << " x " << c.height;
    }
}

// With the shorter side as the unit this tray is 4000 long, some two thousand times the area of a
// 16:9 one. At such counts a scan over all placed points for every candidate would be very slow.
// The bound is loose: the test asks that the pattern is made at all, not for an exact count.
TEST(BestCandidate, a_very_thin_tray_still_gets_its_pattern) {
    // 1 x 4000 pixels: tens of thousands of drops per layer.
    auto events = generate_pattern(Pattern::Intro, PALETTES[0], 1, 4000);
    EXPECT_GT(events.size(), 10000u);
}
