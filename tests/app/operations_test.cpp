// The host mirror of the marbling operations and the builders that make them.
#include "simulation/operations.hpp"
#include "simulation_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace suvo {
namespace {

using testkit::circle;

double f32(double v) { return static_cast<float>(v); }

std::vector<Operation> collect(Vec2 start, Vec2 motion, double sigma, double spacing, double reach, double strength,
                               Vec2 normal, double cap) {
    std::vector<Operation> ops;
    tine_path(start, motion, sigma, spacing, reach, strength, normal, cap, [&](const Operation& op) {
        ops.push_back(op);
        return true;
    });
    return ops;
}

Operation stylus(Vec2 centre, Vec2 delta, double sigma, double reach, double strength) {
    return collect(centre, delta, sigma, 0.0, reach, strength, {}, 1).at(0);
}

double area(const std::vector<Vec2>& points) {
    double twice = 0.0;
    for (size_t i = 0; i < points.size(); ++i) {
        const Vec2 a = points[i], b = points[(i + 1) % points.size()];
        twice += a.x * b.y - b.x * a.y;
    }
    return 0.5 * twice;
}

double cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }

TEST(Drop, moves_points_out_along_their_ray_to_sqrt_d2_plus_a) {
    // Values exact in 32-bit floats, as staged.
    const Vec2 centre{0.25, -0.125};
    const double a = 0.0009765625;
    const std::vector<Operation> staged = {drop_operation(centre, a)};
    for (Vec2 offset : {Vec2{0.1, 0.0}, Vec2{-0.03, 0.04}, Vec2{0.0, -0.5}, Vec2{1e-3, 1e-3}, Vec2{3.0, 4.0}}) {
        const Vec2 moved = apply_operation(centre + offset, staged, 0);
        const Vec2 out = moved - centre;
        const double d = length(offset);
        EXPECT_NEAR(length(out), std::sqrt(d * d + a), 1e-15 * (1 + d));
        EXPECT_NEAR(cross(out, offset), 0.0, 1e-15 * (d * d + a));  // same ray...
        EXPECT_GT(dot(out, offset), 0.0);             // ...outwards
    }
    EXPECT_EQ(apply_operation(centre, staged, 0), centre);  // the centre stays put
}

TEST(Drop, far_point_moves_by_a_over_2d_without_cancellation) {
    // The point is the origin and the centre far away, so the tiny move is representable.
    const double d = f32(1e10);
    const double a = 0.0009765625;
    const Vec2 moved = apply_operation({0.0, 0.0}, std::vector{drop_operation({d, 0.0}, a)}, 0);
    EXPECT_NEAR(moved.x, -a / (2.0 * d), 1e-12 * a / d);
    EXPECT_EQ(moved.y, 0.0);
}

TEST(Tine, moves_its_centre_by_delta_and_nothing_beyond_reach) {
    const Vec2 delta{0.01, 0.0};
    const double sigma = 0.02, reach = f32(0.12);
    EXPECT_EQ(tine({0.0, 0.0}, delta, sigma, reach), delta);
    // The whole stylus: delta times strength at its centre (as staged in 32 bits).
    const Operation op = stylus({0.1, 0.2}, delta, sigma, reach, 0.85);
    const Vec2 staged_delta{op.motion[2], op.motion[3]};
    EXPECT_EQ(tines({f32(0.1), f32(0.2)}, op, 0.0), staged_delta * double(op.extra[3]));
    // With strength 1 the midpoint step carries a point at the centre by exactly delta.
    const Operation full = stylus({0.0, 0.0}, delta, sigma, reach, 1.0);
    EXPECT_EQ(apply({0.0, 0.0}, full), staged_delta);

    for (Vec2 offset : {Vec2{reach, 0.0}, Vec2{0.0, -reach}, Vec2{0.1, 0.1}, Vec2{-0.3, 0.0}})
        EXPECT_EQ(tine(offset, delta, sigma, reach), Vec2{}) << offset.x << ", " << offset.y;
    // Beyond reach of both the start and the middle of the sub-step: not moved at all.
    for (Vec2 p : {Vec2{reach + 0.011, 0.0}, Vec2{0.0, reach + 0.011}, Vec2{-reach - 0.011, 0.0}})
        EXPECT_EQ(apply(p, full), p);
}

TEST(Tine, moves_points_on_and_across_the_line_of_motion_along_delta_only) {
    const Vec2 delta{0.004, 0.003};
    const Vec2 along = delta / length(delta);
    const Vec2 across{-along.y, along.x};
    for (double r : {0.005, 0.02, 0.06}) {
        // On the line of motion: along delta, by the profile (less than delta, more than 0).
        const Vec2 on_line = tine(along * r, delta, 0.02, 0.12);
        EXPECT_NEAR(cross(on_line, delta), 0.0, 1e-18);
        EXPECT_GT(dot(on_line, delta), 0.0);
        EXPECT_LT(length(on_line), length(delta));
        // Across it the swirl is largest, yet it too acts along delta: no sideways push.
        const Vec2 beside = tine(across * r, delta, 0.02, 0.12);
        EXPECT_NEAR(cross(beside, delta), 0.0, 1e-18);
        EXPECT_GT(length(beside), 0.0);
    }
}

TEST(Tine, fields_have_no_divergence) {
    // Central differences of the displacement field of a stylus and of a comb.
    const Vec2 delta{0.006, -0.002};
    const Operation comb = collect({0.0, 0.0}, {0.0, 0.005}, 0.028, 0.1, 0.13, 0.8, {1.0, 0.0}, 1).at(0);
    const double h = 1e-6;
    for (Vec2 p : {Vec2{0.01, 0.005}, Vec2{-0.03, 0.02}, Vec2{0.07, -0.05}, Vec2{0.25, 0.01}}) {
        const auto stylus_field = [&](Vec2 q) { return tine(q, delta, 0.02, 0.12); };
        const auto comb_field = [&](Vec2 q) { return tines(q, comb, 0.0); };
        for (const auto& field : {std::function<Vec2(Vec2)>(stylus_field), std::function<Vec2(Vec2)>(comb_field)}) {
            const double divergence = (field(p + Vec2{h, 0}).x - field(p - Vec2{h, 0}).x) / (2 * h) +
                                      (field(p + Vec2{0, h}).y - field(p - Vec2{0, h}).y) / (2 * h);
            EXPECT_NEAR(divergence, 0.0, 1e-7) << p.x << ", " << p.y;
        }
    }
}

TEST(Comb, moves_points_one_spacing_apart_alike) {
    const Operation comb = collect({0.0, 0.0}, {0.004, 0.0}, 0.028, 0.1, 0.13, 0.8, {0.0, 1.0}, 1).at(0);
    const double spacing = f32(0.1);
    for (Vec2 p : {Vec2{0.01, 0.02}, Vec2{-0.05, 0.049}, Vec2{0.03, -0.17}, Vec2{0.0, 0.05}}) {
        const Vec2 here = tines(p, comb, 0.0);
        EXPECT_GT(length(here), 0.0);
        for (int k : {-3, -1, 1, 2}) {
            const Vec2 there = tines(p + Vec2{0.0, spacing * k}, comb, 0.0);
            EXPECT_NEAR(there.x, here.x, 1e-12);
            EXPECT_NEAR(there.y, here.y, 1e-12);
        }
    }
}

TEST(Operations, preserve_the_area_enclosed_by_a_contour) {
    const auto ring = circle({0.02, -0.01}, 0.1, 20000);
    const double before = area(ring);
    // Tine paths change the area only by the error of their midpoint sub-steps.
    struct Case {
        const char* name;
        std::vector<Operation> ops;
        double growth;
        double tolerance;  // relative
    };
    std::vector<Case> cases;
    cases.push_back({"stylus path across", collect({-0.3, 0.02}, {0.5, 0.03}, 0.02, 0.0, 0.12, 0.85, {}, 192), 0.0, 1e-5});
    cases.push_back({"comb path across", collect({-0.25, 0.0}, {0.3, 0.0}, 0.012, 0.09, 0.07, 0.8, {0.0, 1.0}, 192), 0.0, 2e-5});
    cases.push_back({"drop inside", {drop_operation({0.05, 0.01}, 0.003)}, std::numbers::pi * f32(0.003), 1e-6});
    cases.push_back({"drop outside", {drop_operation({0.3, 0.2}, 0.003)}, 0.0, 1e-6});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Vec2> moved;
        double shift = 0.0;
        for (Vec2 p : ring) {
            moved.push_back(transform_point(p, c.ops, 0, static_cast<uint32_t>(c.ops.size())));
            shift = std::max(shift, length(moved.back() - p));
        }
        EXPECT_GT(shift, 0.005);
        EXPECT_NEAR(area(moved), before + c.growth, c.tolerance * before);
    }
}

TEST(Operations, transform_point_applies_a_range_in_order_and_refuses_past_the_list) {
    const std::vector<Operation> staged = {drop_operation({0, 0}, 0.01), drop_operation({0.5, 0}, 0.01),
                                           stylus({0, 0}, {0.01, 0}, 0.02, 0.12, 1.0)};
    const Vec2 p{0.1, 0.05};
    EXPECT_EQ(transform_point(p, staged, 1, 1), p);
    EXPECT_EQ(transform_point(p, staged, 0, 3), apply(apply(apply(p, staged[0]), staged[1]), staged[2]));
    EXPECT_EQ(transform_point(p, staged, 1, 3), apply(apply(p, staged[1]), staged[2]));
    EXPECT_THROW(apply_operation(p, staged, 3), std::out_of_range);
    EXPECT_THROW(transform_point(p, staged, 0, 4), std::out_of_range);
}

TEST(TinePath, cuts_a_motion_into_sub_steps_of_at_most_a_third_of_sigma) {
    struct Case {
        const char* name;
        Vec2 motion;
        double cap;
        size_t steps;    // sub-steps staged
        double of;       // the sub-steps the whole motion takes
        double fraction; // the share of the motion staged
    };
    const Case cases[] = {
        {"too short to move anything", {1e-8, 0.0}, 192, 0, 1, 1.0},
        {"not finite", {INFINITY, 0.0}, 192, 0, 1, 1.0},
        {"0.1 with sigma 0.02", {0.06, 0.08}, 1000, 16, 16, 1.0},
        // Past the cap the sub-steps keep their length and the rest waits: stretched to
        // fit, each would move the ink 0.02, all of sigma, and fold it.
        {"capped", {0.06, 0.08}, 5, 5, 16, 5.0 / 16.0},
        {"cap below zero", {0.06, 0.08}, -3, 0, 16, 0.0},
        {"a cap below one sub-step", {0.06, 0.08}, 0.5, 0, 16, 0.0},
        {"shorter than a sub-step", {0.001, 0.0}, 192, 1, 1, 1.0},
    };
    const Vec2 start{-0.2, 0.1};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Operation> ops;
        const TinePath path = tine_path(start, c.motion, 0.02, 0.1, 0.13, 0.8, {0.0, 1.0}, c.cap, [&](const Operation& op) {
            ops.push_back(op);
            return true;
        });
        ASSERT_EQ(ops.size(), c.steps);
        EXPECT_EQ(path.accepted, c.steps);
        EXPECT_DOUBLE_EQ(path.fraction, c.fraction);
        if (c.steps > 0) {
            EXPECT_NEAR(path.covered.x, c.motion.x * c.fraction, 1e-12);
            EXPECT_NEAR(path.covered.y, c.motion.y * c.fraction, 1e-12);
        }
        for (size_t k = 0; k < ops.size(); ++k) {
            const Vec2 centre = start + c.motion * (k / c.of);
            const Operation want{{1.0f, f32(0.02), f32(0.1), f32(0.13)},
                                 {float(centre.x), float(centre.y), float(c.motion.x / c.of), float(c.motion.y / c.of)},
                                 {0.0f, 1.0f, 0.0f, f32(0.8)}};
            EXPECT_EQ(ops[k], want) << "sub-step " << k;
        }
    }
    // 16 sub-steps of 0.00625 for a motion of 0.1.
    const auto ops = collect(start, {0.06, 0.08}, 0.02, 0.0, 0.12, 0.85, {}, 1000);
    EXPECT_NEAR(length({ops[3].motion[2], ops[3].motion[3]}), 0.00625, 1e-9);
}

TEST(TinePath, stops_at_the_first_refused_sub_step) {
    int offered = 0;
    const TinePath path = tine_path({0, 0}, {0.1, 0}, 0.02, 0.0, 0.12, 0.85, {}, 192, [&](const Operation&) {
        return ++offered <= 3;
    });
    EXPECT_EQ(path.accepted, 3u);
    EXPECT_EQ(offered, 4);
    // The refused rest is left over, not lost: 3 of the 16 sub-steps were staged.
    EXPECT_DOUBLE_EQ(path.fraction, 3.0 / 16.0);
    EXPECT_NEAR(path.covered.x, 0.1 * 3.0 / 16.0, 1e-12);
}

TEST(DropRing, is_a_counter_clockwise_ring_of_ring_radius_with_arcs_of_the_full_drop) {
    const Ring ring = drop_ring({0.0, 0.0}, 0.065);
    EXPECT_EQ(ring[0].x, f32(0.0025));
    EXPECT_EQ(ring[0].y, 0.0f);
    EXPECT_EQ(ring[0].arc, 0.0f);
    EXPECT_NEAR(ring[4].x, 0.0, 1e-9);
    EXPECT_EQ(ring[4].y, f32(0.0025));
    EXPECT_EQ(ring[4].arc, f32(std::numbers::pi / 2 * 0.065));
    const double last = 15.0 * std::numbers::pi / 8.0;
    EXPECT_EQ(ring[15].x, f32(0.0025 * std::cos(last)));
    EXPECT_EQ(ring[15].y, f32(0.0025 * std::sin(last)));
    EXPECT_EQ(ring[15].arc, f32(last * 0.065));

    const Ring moved = drop_ring({0.3, -0.2}, 0.1);
    std::vector<Vec2> points;
    for (const auto& v : moved) {
        EXPECT_NEAR(length(Vec2{v.x - 0.3, v.y + 0.2}), RING_RADIUS, 1e-7);
        points.push_back({v.x, v.y});
    }
    EXPECT_GT(area(points), 0.0);  // counter-clockwise with y up
}

}  // namespace
}  // namespace suvo
