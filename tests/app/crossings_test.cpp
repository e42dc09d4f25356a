// The crossing count that tests and diagnosis use on read-back contours: proper crossings
// only, within a contour and between contours, the same whatever the grid's cell size.
#include "sheet/crossings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace suvo;

namespace {

using Polygon = std::vector<Vec2>;

Polygon square(double x, double y, double side) { return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}}; }

Polygon pentagram() {
    Polygon p;
    for (int k = 0; k < 5; ++k) {
        const double a = 2.0 * M_PI * (2 * k) / 5.0;
        p.push_back({std::cos(a), std::sin(a)});
    }
    return p;
}

TEST(Crossings, proper_crossings_within_and_between_contours) {
    struct Case {
        const char* name;
        std::vector<Polygon> polygons;
        uint32_t self;
        uint64_t pairs, segments;
    };
    const std::vector<Case> cases = {
        {"a square", {square(0, 0, 1)}, 0, 0, 0},
        {"a bow-tie", {{{0, 0}, {1, 1}, {1, 0}, {0, 1}}}, 1, 0, 1},
        {"a pentagram", {pentagram()}, 1, 0, 5},
        {"two overlapping squares", {square(0, 0, 1), square(0.5, 0.5, 1)}, 0, 1, 2},
        {"nested squares", {square(0, 0, 3), square(1, 1, 1)}, 0, 0, 0},
        {"squares apart", {square(0, 0, 1), square(2, 0, 1)}, 0, 0, 0},
        {"squares sharing an edge", {square(0, 0, 1), square(1, 0, 1)}, 0, 0, 0},
        {"squares touching at a corner", {square(0, 0, 1), square(1, 1, 1)}, 0, 0, 0},
        {"a bow-tie over a square", {{{0, 0}, {4, 4}, {4, 0}, {0, 4}}, square(1.2, 0.6, 1)}, 1, 1, 3},
        {"fewer than three vertices draw nothing", {{{0, 0}, {1, 1}}, square(0.2, -0.5, 1)}, 0, 0, 0},
    };
    const double cells[] = {0.013, 0.3, 2.0, 100.0, 0.0, std::numeric_limits<double>::quiet_NaN()};
    for (const auto& c : cases)
        for (double cell : cells) {
            SCOPED_TRACE(std::string(c.name) + ", cell " + std::to_string(cell));
            const Crossings found = find_crossings(c.polygons, cell);
            EXPECT_EQ(found.self_crossing, c.self);
            EXPECT_EQ(found.crossing_pairs, c.pairs);
            EXPECT_EQ(found.segment_crossings, c.segments);
        }
}

TEST(Crossings, polygons_come_from_the_contours_read_back) {
    SheetInk ink;
    for (const Vec2& v : std::vector<Vec2>{{0, 0}, {1, 1}, {1, 0}, {0, 1}, {5, 5}, {6, 5}})
        ink.vertices.push_back({float(v.x), float(v.y), 0.0f, 0.0f});
    ink.contours = {
        {0, 4, -1, 0},  // a bow-tie
        {4, 2, -1, 0},  // two vertices: no polygon
        {4, 9, -1, 0},  // past the vertices read back: none
    };
    const auto polygons = contour_polygons(ink);
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_EQ(polygons[0].size(), 4u);
    EXPECT_EQ(find_crossings(polygons, 0.5).self_crossing, 1u);
}

// Two contours pressed closer than the sag of their segments interleave: each crosses the
// other by a hair. With a tolerance only crossings deeper than it count.
TEST(Crossings, a_tolerance_leaves_out_crossings_no_deeper_than_it) {
    // A wide flat contour whose top runs along y = 1, and one whose bottom zig-zags by
    // 1e-4 around it (a sag), or dips through it by 0.5 (a fold).
    const Polygon flat = {{0, 0}, {10, 0}, {10, 1}, {0, 1}};
    const auto over = [](double dip) {
        return Polygon{{1, 2}, {1, 1 + 1e-4}, {2, 1 - 1e-4}, {3, 1 + 1e-4}, {4, 1 - dip}, {5, 1 + 1e-4}, {5, 2}};
    };
    struct Case {
        const char* name;
        double dip, tolerance;
        uint64_t segments;
    };
    const Case cases[] = {
        {"every crossing without a tolerance", 1e-4, 0.0, 4},
        {"a sag within the tolerance", 1e-4, 1e-3, 0},
        {"a fold past it: down and back", 0.5, 1e-3, 2},
        {"a fold within a larger one", 0.5, 0.6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Polygon> polygons = {flat, over(c.dip)};
        const Crossings found = find_crossings(polygons, 0.5, c.tolerance);
        EXPECT_EQ(found.segment_crossings, c.segments);
        EXPECT_EQ(found.crossing_pairs, c.segments > 0 ? 1u : 0u);
    }
}

}  // namespace
