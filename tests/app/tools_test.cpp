// The marbler's tools: their rules on the host (guides, sizes, the wave's swing, the
// spray's drops) and a comb pulled through ink on the GPU.
#include "app/tools.hpp"

#include "simulation_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace suvo {
namespace {

Vec2 at_degrees(double degrees, double distance = 1.0) {
    const double a = degrees * std::numbers::pi / 180.0;
    return {distance * std::cos(a), distance * std::sin(a)};
}

TEST(Tools, a_shift_pull_snaps_to_the_axes_and_diagonals_within_six_degrees) {
    struct Case {
        double degrees;    // the direction the pull set out in
        double expected;   // the guide's
    };
    for (const Case c : {Case{0, 0}, Case{5.9, 0}, Case{-5.9, 0}, Case{6.5, 6.5}, Case{40, 45}, Case{51.5, 51.5},
                         Case{84.5, 90}, Case{-92, -90}, Case{178, 180}, Case{-176, 180}, Case{-130, -135},
                         Case{20, 20}}) {
        SCOPED_TRACE(c.degrees);
        const auto guide = guide_direction(at_degrees(c.degrees, 0.3));
        ASSERT_TRUE(guide);
        const Vec2 want = at_degrees(c.expected);
        EXPECT_NEAR(guide->x, want.x, 1e-12);
        EXPECT_NEAR(guide->y, want.y, 1e-12);
        EXPECT_NEAR(length(*guide), 1.0, 1e-12);
    }
    // On an axis the guide is exact, so a horizontal pull never drifts off its row.
    EXPECT_EQ(guide_direction({0.2, 0.01})->y, 0.0);
    EXPECT_EQ(guide_direction({0.0, -0.2})->x, 0.0);
    // No direction yet: no guide.
    EXPECT_FALSE(guide_direction({0.0, 0.0}));
    EXPECT_FALSE(guide_direction({NAN, 0.1}));
    EXPECT_FALSE(guide_direction({INFINITY, 0.1}));

    // The pointer is brought onto the guide; behind the press is on the guide too.
    const Vec2 press{0.1, -0.2};
    const Vec2 on = on_guide(press, {1.0, 0.0}, {0.4, 0.05});
    EXPECT_EQ(on.y, press.y);
    EXPECT_DOUBLE_EQ(on.x, 0.4);
    EXPECT_DOUBLE_EQ(on_guide(press, {1.0, 0.0}, {-0.3, 0.5}).x, -0.3);
    const Vec2 off = on_guide(press, {1.0, 0.0}, {NAN, 0.0});
    EXPECT_EQ(off.x, press.x);
}

TEST(Tools, sizes_step_by_a_tenth_and_stay_in_each_tools_range) {
    ToolSizes sizes;
    EXPECT_DOUBLE_EQ(sizes.of(Tool::Drop), 0.065);
    EXPECT_DOUBLE_EQ(sizes.of(Tool::Comb), 0.04);
    sizes.change(Tool::Comb, 1);
    EXPECT_DOUBLE_EQ(sizes.of(Tool::Comb), 0.044);
    EXPECT_DOUBLE_EQ(sizes.of(Tool::Drop), 0.065) << "each tool keeps its own size";
    sizes.change(Tool::Comb, -2);
    EXPECT_NEAR(sizes.of(Tool::Comb), 0.04 / 1.1, 1e-15);
    struct Case {
        Tool tool;
        double minimum, maximum;
    };
    for (const Case c : {Case{Tool::Drop, 0.02, 0.3}, Case{Tool::Comb, 0.01, 0.25}, Case{Tool::Wave, 0.01, 0.25},
                         Case{Tool::Spray, 0.03, 0.3}}) {
        sizes.change(c.tool, 1000);
        EXPECT_DOUBLE_EQ(sizes.of(c.tool), c.maximum);
        sizes.change(c.tool, -1e300);
        EXPECT_DOUBLE_EQ(sizes.of(c.tool), c.minimum);
        sizes.set(c.tool, NAN);
        sizes.change(c.tool, NAN);
        EXPECT_DOUBLE_EQ(sizes.of(c.tool), c.minimum) << "a value that is not a number changes nothing";
        sizes.set(c.tool, 1e9);
        EXPECT_DOUBLE_EQ(sizes.of(c.tool), c.maximum);
    }
    // A comb asked for beyond its range is held in it too.
    EXPECT_DOUBLE_EQ(comb_tool(1.0).spacing, COMB_SPACING_MAXIMUM);
    EXPECT_DOUBLE_EQ(comb_tool(0.0).spacing, COMB_SPACING_MINIMUM);
    EXPECT_GT(comb_tool(NAN).spacing, 0.0);
}

TEST(Tools, names_read_back_and_the_tools_cycle) {
    for (Tool t : {Tool::Drop, Tool::Comb, Tool::Wave, Tool::Spray}) EXPECT_EQ(parse_tool(tool_name(t)), t);
    EXPECT_FALSE(parse_tool("Comb"));
    EXPECT_FALSE(parse_tool(""));
    EXPECT_EQ(next_tool(Tool::Spray), Tool::Drop);
    EXPECT_EQ(next_tool(Tool::Drop), Tool::Comb);
    EXPECT_EQ(tool_drag(Tool::Drop, 0.2), STYLUS_TOOL);
    EXPECT_EQ(tool_drag(Tool::Spray, 0.2), STYLUS_TOOL);
    EXPECT_DOUBLE_EQ(tool_drag(Tool::Wave, 0.09).spacing, 0.09);
    // The patterns cycle both ways through all five.
    Pattern p = Pattern::Intro;
    for (int i = 0; i < 5; ++i) p = next_pattern(p, 1);
    EXPECT_EQ(p, Pattern::Intro);
    EXPECT_EQ(next_pattern(next_pattern(Pattern::Stone, 1), -1), Pattern::Stone);
    EXPECT_NE(next_pattern(Pattern::Stone, 1), Pattern::Stone);
}

TEST(Tools, a_wave_swings_by_its_amplitude_once_per_wavelength) {
    const double spacing = 0.09;
    const double amplitude = WAVE_AMPLITUDE * spacing, wavelength = WAVE_LENGTH * spacing;
    EXPECT_EQ(wave_offset(spacing, 0.0), 0.0);
    EXPECT_NEAR(wave_offset(spacing, wavelength / 4), amplitude, 1e-12);
    EXPECT_NEAR(wave_offset(spacing, 3 * wavelength / 4), -amplitude, 1e-12);
    EXPECT_NEAR(wave_offset(spacing, wavelength), 0.0, 1e-12);
    EXPECT_EQ(wave_offset(spacing, INFINITY), 0.0);
}

TEST(Tools, spray_drops_land_in_the_disc_at_the_sizes_of_a_spray) {
    Mulberry32 random(12345);
    const Vec2 centre{0.2, -0.1};
    const double disc = 0.08;
    const auto drops = spray_drops(random, centre, disc, 2000);
    ASSERT_EQ(drops.size(), 2000u);
    int inner = 0;
    for (const auto& d : drops) {
        EXPECT_LE(length(d.centre - centre), disc);
        EXPECT_GE(d.radius, SPRAY_RADIUS_MINIMUM);
        EXPECT_LE(d.radius, SPRAY_RADIUS_MAXIMUM);
        if (length(d.centre - centre) < disc / 2) ++inner;
    }
    // Evenly over the area: a quarter of them in the inner half of the radius.
    EXPECT_NEAR(inner / 2000.0, 0.25, 0.04);
    // The same seed sprays the same drops.
    Mulberry32 again(12345);
    const auto repeat = spray_drops(again, centre, disc, 2000);
    EXPECT_EQ(repeat.back().centre, drops.back().centre);
}

// A comb pulled through rows of small drops on the GPU: every tooth drags the drop on its
// path along, a row farther than reach beyond the pull's ends stays exactly where it was,
// and the GPU follows the host's double-precision map of the same operations.
class CombOnGpu : public testkit::EngineSuite {};

TEST_F(CombOnGpu, every_tooth_moves_the_ink_on_its_path_and_nothing_beyond_reach_moves) {
    auto& m = engine();
    m.clear_tray(gpu().queue.get());
    m.driver().set_size(400, 400);
    const double spacing = 0.04;
    const DragTool comb = comb_tool(spacing);
    // Rows of drops: one on the pull's path, one below its start and one above its end,
    // both beyond reach. A drop in every row sits on every tooth's line (x = k spacing).
    const std::array<double, 3> rows{0.0, -0.1 - comb.reach - 0.05, 0.1 + comb.reach + 0.05};
    std::vector<VertexRecord> vertices;
    std::vector<ContourRecord> contours;
    std::vector<Vec2> firsts;
    for (double y : rows) {
        for (int k = -10; k <= 10; ++k) {
            const auto slot = static_cast<uint32_t>(contours.size());
            const auto ring = testkit::circle({k * spacing, y}, 0.003, 16);
            contours.push_back({static_cast<uint32_t>(vertices.size()), 16, -1, 0});
            for (const Vec2& p : ring)
                vertices.push_back({static_cast<float>(p.x), static_cast<float>(p.y), 0.0f, static_cast<float>(slot)});
            firsts.push_back({vertices[contours.back().start].x, vertices[contours.back().start].y});
        }
    }
    testkit::write_buffer<VertexRecord>(gpu(), m.current_vertices(), 0, vertices);
    testkit::write_buffer<ContourRecord>(gpu(), m.contours(), 0, contours);
    StateRecord state;
    state.vertex_count = static_cast<uint32_t>(vertices.size());
    state.contour_count = static_cast<uint32_t>(contours.size());
    testkit::write_value(gpu(), m.state(), 0, state);
    m.driver().set_next_contour(state.contour_count);

    // The comb's line of teeth along x, pulled up through the middle row.
    m.driver().drag_to({0.0, -0.1}, {0.0, 0.1}, comb, Vec2{1.0, 0.0});
    m.driver().release_drag();
    std::vector<Vec2> expected = firsts;
    for (int frame = 0; frame < 10 && !m.driver().drags().empty(); ++frame) {
        m.driver().reset_operations();
        m.driver().build_step(1.0 / 60.0);
        for (Vec2& p : expected) p = transform_point(p, m.driver().staged(), 0, m.driver().operation_count());
        m.simulate_now(gpu());
    }
    ASSERT_TRUE(m.driver().drags().empty()) << "the comb hands over its whole pull";

    const StateRecord after = testkit::read_state(gpu(), m);
    const auto moved = testkit::read_buffer<VertexRecord>(gpu(), m.current_vertices(), 0, after.vertex_count);
    const auto table = testkit::read_buffer<ContourRecord>(gpu(), m.contours(), 0, after.contour_count);
    ASSERT_EQ(table.size(), contours.size());
    for (size_t c = 0; c < table.size(); ++c) {
        SCOPED_TRACE(c);
        // A contour's first vertex stays first: refinement inserts after it.
        const VertexRecord v = moved.at(table[c].start);
        const Vec2 from = firsts[c];
        EXPECT_NEAR(v.x, expected[c].x, 1e-4);
        EXPECT_NEAR(v.y, expected[c].y, 1e-4);
        if (c / 21 == 0) {
            // Each tooth pulls its drop as far as the middle one does (and some 2 px here).
            EXPECT_GT(v.y - from.y, 0.005) << "the tooth at x = " << from.x << " left its drop behind";
            EXPECT_NEAR(v.y - from.y, moved[table[10].start].y - firsts[10].y, 1e-5);
            EXPECT_NEAR(v.x - from.x, 0.0, 1e-4) << "pulled along the tooth's path";
        } else {
            EXPECT_EQ(v.x, static_cast<float>(from.x));
            EXPECT_EQ(v.y, static_cast<float>(from.y));
        }
    }
}

}  // namespace
}  // namespace suvo
