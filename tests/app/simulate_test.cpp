// One simulation step on the GPU, from contour stores written directly as fixtures.
#include "simulation_support.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace suvo {
namespace {

using testkit::circle;

using testkit::EngineSuite;

// A contour store built on the host: vertices in slot order and the contour table.
struct Layout {
    std::vector<VertexRecord> vertices;
    std::vector<ContourRecord> contours;

    uint32_t add(const std::vector<Vec2>& points, uint32_t look = 0) {
        const auto slot = static_cast<uint32_t>(contours.size());
        contours.push_back({static_cast<uint32_t>(vertices.size()), static_cast<uint32_t>(points.size()), -1, look});
        double arc = 0.0;
        for (size_t i = 0; i < points.size(); ++i) {
            if (i > 0) arc += length(points[i] - points[i - 1]);
            vertices.push_back({static_cast<float>(points[i].x), static_cast<float>(points[i].y),
                                static_cast<float>(arc), static_cast<float>(slot)});
        }
        return slot;
    }
};

double shoelace(const std::vector<VertexRecord>& v) {
    double twice = 0.0;
    for (size_t i = 0; i < v.size(); ++i) {
        const auto& a = v[i];
        const auto& b = v[(i + 1) % v.size()];
        twice += double(a.x) * b.y - double(b.x) * a.y;
    }
    return 0.5 * twice;
}

// The store as the GPU holds it after a step.
struct Snapshot {
    StateRecord state;
    std::vector<VertexRecord> vertices;
    std::vector<ContourRecord> contours;

    std::vector<VertexRecord> contour(uint32_t slot) const {
        const auto& c = contours.at(slot);
        return {vertices.begin() + c.start, vertices.begin() + c.start + c.count};
    }
};

class Simulate : public EngineSuite {
protected:
    // Writes the layout into the current store and the counters to match.
    void load(const Layout& layout) {
        auto& m = engine();
        testkit::write_buffer<VertexRecord>(gpu(), m.current_vertices(), 0, layout.vertices);
        testkit::write_buffer<ContourRecord>(gpu(), m.contours(), 0, layout.contours);
        StateRecord state;
        state.vertex_count = static_cast<uint32_t>(layout.vertices.size());
        state.contour_count = static_cast<uint32_t>(layout.contours.size());
        testkit::write_value(gpu(), m.state(), 0, state);
        m.driver().set_next_contour(state.contour_count);
    }

    // Runs one step with `operations` and, when given, a ring appended at the next slot.
    void step(const std::vector<Operation>& operations, double maximum_length,
              std::optional<Vec2> drop = std::nullopt, uint32_t look = 0) {
        auto& m = engine();
        m.driver().reset_operations();
        for (const auto& op : operations) ASSERT_TRUE(m.driver().push_operation(op));
        StepRequest request;
        if (drop) {
            request.ring = drop_ring(*drop, 0.065);
            request.drop_centre = *drop;
            request.look = look;
        }
        request.operation_count = m.driver().operation_count();
        request.maximum_length = maximum_length;
        m.driver().request_step(request);
        m.simulate_now(gpu());
    }

    Snapshot snapshot(bool with_vertices = true) {
        Snapshot s;
        s.state = testkit::read_state(gpu(), engine());
        // Counts past the buffers would be a fault of the step: read what exists.
        if (with_vertices)
            s.vertices = testkit::read_buffer<VertexRecord>(gpu(), engine().current_vertices(), 0,
                                                            std::min(s.state.vertex_count, VERTEX_CAPACITY));
        s.contours = testkit::read_buffer<ContourRecord>(gpu(), engine().contours(), 0,
                                                         std::min(s.state.contour_count, MAXIMUM_CONTOURS));
        return s;
    }

    // Contours cover [0, vertexCount) in slot order without gaps, and every vertex is
    // labelled with the slot whose range holds it.
    static void expect_consecutive(const Snapshot& s) {
        uint32_t running = 0;
        for (uint32_t slot = 0; slot < s.contours.size(); ++slot) {
            const auto& c = s.contours[slot];
            ASSERT_EQ(c.start, running) << "slot " << slot;
            ASSERT_LE(uint64_t{c.start} + c.count, s.vertices.size()) << "slot " << slot;
            for (uint32_t i = c.start; i < c.start + c.count; ++i)
                ASSERT_EQ(s.vertices[i].label, float(slot)) << "vertex " << i << " of slot " << slot;
            running += c.count;
        }
        EXPECT_EQ(running, s.state.vertex_count);
    }

    static double longest_segment(const std::vector<VertexRecord>& v) {
        double longest = 0.0;
        for (size_t i = 0; i < v.size(); ++i) {
            const auto& a = v[i];
            const auto& b = v[(i + 1) % v.size()];
            longest = std::max(longest, std::hypot(double(a.x) - b.x, double(a.y) - b.y));
        }
        return longest;
    }
};

TEST_F(Simulate, ring_takes_the_next_slot_under_the_newest_enclosing_contour) {
    // Slot 0: a large disc; 1: a small disc on the right; 2: a small disc at the origin.
    Layout layout;
    layout.add(circle({0, 0}, 0.4, 64), 1);
    layout.add(circle({0.2, 0}, 0.1, 48), 2);
    layout.add(circle({0, 0}, 0.05, 32), 3);
    struct Case {
        const char* name;
        Vec2 centre;
        int32_t parent;
    };
    const Case cases[] = {
        // Level with the vertices at angle 0 and pi of slots 0 and 2: each counts once.
        {"inside the newest of two nested discs", {0.0, 0.0}, 2},
        {"inside the disc on the right", {0.2, 0.0}, 1},
        {"inside the large disc only", {-0.2, 0.25}, 0},
        {"on bare tray", {0.45, 0.3}, -1},
    };
    const uint32_t look = 5 | (17u << 8);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(layout);
        const uint32_t ping = engine().driver().ping();
        step({}, 0.05, c.centre, look);
        EXPECT_EQ(engine().driver().ping(), 1 - ping);
        EXPECT_EQ(engine().current_vertices(), engine().vertices(1 - ping));
        EXPECT_EQ(engine().driver().next_contour(), 4u);

        const auto s = snapshot();
        const auto before = static_cast<uint32_t>(layout.vertices.size());
        ASSERT_EQ(s.state.contour_count, 4u);
        ASSERT_EQ(s.state.vertex_count, before + RING_VERTICES);
        EXPECT_EQ(s.state.total, before);
        EXPECT_EQ(s.state.parent, c.parent);
        EXPECT_EQ(s.state.pool, 0u);
        const auto& ring = s.contours[3];
        EXPECT_EQ(ring.start, before);
        EXPECT_EQ(ring.count, RING_VERTICES);
        EXPECT_EQ(ring.look, look);
        EXPECT_EQ(ring.parent, c.parent);
        const Ring expected = drop_ring(c.centre, 0.065);
        for (uint32_t i = 0; i < RING_VERTICES; ++i) {
            const auto& v = s.vertices[before + i];
            EXPECT_EQ(v.x, expected[i].x);
            EXPECT_EQ(v.y, expected[i].y);
            EXPECT_EQ(v.arc, expected[i].arc);
        }
        expect_consecutive(s);
    }
}

// Each run of 16 vertices applies only the operations that can reach it: the vertices
// must still move exactly as through every operation, whether a run meets none, a few,
// or more than its list holds, and whatever an operation's place in the step.
TEST_F(Simulate, operations_move_vertices_as_the_host_mirror_does) {
    // Contours of 12 vertices are never thinned, and a huge maximum length never refines.
    Layout layout;
    for (int k = 0; k < 8; ++k) layout.add(circle({-0.3 + 0.08 * k, 0.02 * k}, 0.03 + 0.01 * k, 12));
    for (int k = 0; k < 6; ++k) layout.add(circle({-0.4 + 0.16 * k, 0.35}, 0.02, 12));  // far from the strokes

    struct Case {
        const char* name;
        std::vector<Operation> ops;
    };
    std::vector<Case> cases;
    {
        std::vector<Operation> ops;
        const auto push = [&](const Operation& op) { ops.push_back(op); return true; };
        ops.push_back(drop_operation({0.01, -0.02}, 0.002));
        tine_path({-0.3, 0.0}, {0.25, 0.05}, 0.02, 0.0, 0.12, 0.85, {}, 40, push);  // stylus
        tine_path({0.0, -0.3}, {0.0, 0.2}, 0.028, 0.1, 0.13, 0.8, {1.0, 0.0}, 40, push);  // comb
        ops.push_back(drop_operation({0.2, 0.1}, 0.0005));
        cases.push_back({"drops, a stylus and a comb", ops});
    }
    {
        // Long strokes: the runs near them meet more operations than a list holds, and
        // most operations sit past the first 64 of the step.
        std::vector<Operation> ops;
        const auto push = [&](const Operation& op) { ops.push_back(op); return true; };
        tine_path({-0.5, -0.1}, {0.9, 0.1}, 0.01, 0.0, 0.05, 1.0, {}, 100, push);   // stylus
        tine_path({0.3, -0.3}, {-0.1, 0.15}, 0.01, 0.0, 0.06, 0.9, {}, 60, push);   // stylus
        tine_path({-0.1, 0.5}, {0.05, -0.2}, 0.01, 0.05, 0.04, 0.7, {0.0, 1.0}, 20, push);  // comb
        cases.push_back({"many stylus steps", ops});
    }
    // A step of drops alone runs pipelines of its own, without the tine path.
    cases.push_back({"drops alone",
                     {drop_operation({0.01, -0.02}, 0.002), drop_operation({-0.25, 0.05}, 0.0008),
                      drop_operation({0.2, 0.1}, 0.0005), drop_operation({-0.02, 0.34}, 0.0003)}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& ops = c.ops;
        ASSERT_LE(ops.size(), MAXIMUM_OPERATIONS);
        load(layout);
        step(ops, 10.0);
        const auto s = snapshot();
        ASSERT_EQ(s.state.vertex_count, layout.vertices.size());
        double worst = 0.0, moved = 0.0;
        for (size_t i = 0; i < layout.vertices.size(); ++i) {
            const auto& v = layout.vertices[i];
            const Vec2 want = transform_point({v.x, v.y}, ops, 0, static_cast<uint32_t>(ops.size()));
            worst = std::max(worst, length(Vec2{s.vertices[i].x, s.vertices[i].y} - want));
            moved = std::max(moved, length(want - Vec2{v.x, v.y}));
            EXPECT_EQ(s.vertices[i].arc, v.arc);
            EXPECT_EQ(s.vertices[i].label, v.label);
        }
        EXPECT_GT(moved, 0.02);   // the operations did reach the contours
        EXPECT_LT(worst, 2e-5);   // single precision through up to 192 operations
    }
}

TEST_F(Simulate, step_without_operations_thins_only_short_straight_alternate_vertices) {
    const double maximum = 0.01;           // straightness 2e-5
    const double h = 0.0004;               // two segments: 0.0008 < 0.9 x maximum
    const uint32_t p = 1 - engine().driver().parity();  // the parity of the coming step
    // A run of n vertices along y = level, those at positions of the step's parity
    // raised by `bump`; spacing `gap`.
    const auto run = [&](uint32_t n, double level, double bump, double gap) {
        std::vector<Vec2> points;
        for (uint32_t i = 0; i < n; ++i) points.push_back({-0.4 + gap * i, level + ((i & 1) == p ? bump : 0.0)});
        return points;
    };
    // Out along y = level and back a gap higher: straight everywhere but at its two
    // turns, with a short closing segment, and every two neighbouring segments 2 x gap long.
    const auto there_and_back = [](uint32_t n, double level, double gap) {
        std::vector<Vec2> points;
        for (uint32_t i = 0; i < n; ++i) points.push_back({-0.4 + gap * i, level});
        for (uint32_t i = n; i-- > 0;) points.push_back({-0.4 + gap * i, level + gap});
        return points;
    };
    struct Case {
        const char* name;
        std::vector<Vec2> points;
        bool thinned;  // alternate inner vertices go
    };
    const Case cases[] = {
        {"straight, 20 vertices", run(20, -0.3, 0.0, h), true},
        {"straight, 13 vertices", run(13, -0.2, 0.0, h), true},
        {"straight, 12 vertices: too few to thin", run(12, -0.1, 0.0, h), false},
        {"straight but its segments too long together", there_and_back(10, 0.0, 0.46 * maximum), false},
        {"bent by 1e-5: within straightness", run(20, 0.1, 1e-5, h), true},
        {"bent by 3e-5: beyond straightness", run(20, 0.2, 3e-5, h), false},
    };
    Layout layout;
    for (const auto& c : cases) layout.add(c.points);
    load(layout);
    step({}, maximum);
    const auto s = snapshot();
    ASSERT_EQ(s.state.contour_count, std::size(cases));
    expect_consecutive(s);
    for (uint32_t slot = 0; slot < std::size(cases); ++slot) {
        const auto& c = cases[slot];
        SCOPED_TRACE(c.name);
        std::vector<VertexRecord> want;
        const auto& source = layout.vertices;
        const uint32_t start = layout.contours[slot].start;
        const auto n = static_cast<uint32_t>(c.points.size());
        for (uint32_t i = 0; i < n; ++i) {
            const bool goes = c.thinned && i != 0 && i != n - 1 && (i & 1) == p;
            if (!goes) want.push_back(source[start + i]);
        }
        const auto got = s.contour(slot);
        // Nothing moves without operations: kept vertices are copied bit for bit, in order.
        // Only a segment that ends at a sharp turn (the turns back at a run's ends, or at
        // the hairpin's) is split even at rest; what goes in lies on the segment it
        // splits, so no ink moves.
        const auto turns_sharply = [&](size_t j) {
            const size_t m = want.size();
            const VertexRecord& a = want[(j + m - 1) % m];
            const VertexRecord& b = want[j % m];
            const VertexRecord& d = want[(j + 1) % m];
            const double ux = double(b.x) - a.x, uy = double(b.y) - a.y;
            const double vx = double(d.x) - b.x, vy = double(d.y) - b.y;
            return ux * vx + uy * vy < 0.94 * std::hypot(ux, uy) * std::hypot(vx, vy);
        };
        size_t k = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            if (k < want.size() && got[i].x == want[k].x && got[i].y == want[k].y) {
                EXPECT_EQ(got[i].arc, want[k].arc);
                ++k;
                continue;
            }
            ASSERT_GT(k, 0u);
            const VertexRecord& a = want[k - 1];
            const VertexRecord& b = want[k % want.size()];
            ASSERT_TRUE(turns_sharply(k - 1) || turns_sharply(k)) << "vertex " << i << " was neither kept nor a corner's split";
            const double across = (double(b.x) - a.x) * (double(got[i].y) - a.y) - (double(b.y) - a.y) * (double(got[i].x) - a.x);
            // Within a float's rounding of the world's coordinates.
            const double off = across / std::hypot(double(b.x) - a.x, double(b.y) - a.y);
            EXPECT_NEAR(off, 0.0, 1e-7) << "vertex " << i << " is off the segment it splits";
        }
        EXPECT_EQ(k, want.size());
    }
}

TEST_F(Simulate, refinement_keeps_segments_within_maximum_length_on_the_moved_curve) {
    const double maximum = 0.002;  // two pixels of a 1000-pixel frame
    const double radius = 0.1, area = 0.01;
    Layout layout;
    layout.add(circle({0, 0}, radius, 64));
    load(layout);
    // The drop stretches the circle to radius sqrt(r^2 + A) in one step.
    step({drop_operation({0, 0}, area)}, maximum);
    const auto s = snapshot();
    expect_consecutive(s);
    const auto disc = s.contour(0);
    EXPECT_GT(disc.size(), 400u);
    EXPECT_LE(longest_segment(disc), maximum);
    // Inserted points carry interpolated arcs, in order along the contour...
    for (size_t i = 1; i < disc.size(); ++i) ASSERT_GT(disc[i].arc, disc[i - 1].arc) << "vertex " << i;
    // ...and lie on the moved curve: the drop adds exactly pi A to the area enclosed
    // (of the 64-gon it started as, since the source segments are what is moved).
    EXPECT_NEAR(shoelace(disc), shoelace(layout.vertices) + std::numbers::pi * area, 1e-6);
}

TEST_F(Simulate, very_long_segment_gets_about_a_thousand_points_per_step_until_short) {
    const double maximum = 0.0008;  // the 0.9 segments need 2048 pieces each
    Layout layout;
    layout.add({{-0.45, -0.45}, {0.45, -0.45}});
    load(layout);
    step({}, maximum);
    auto s = snapshot();
    expect_consecutive(s);
    auto line = s.contour(0);
    // Each of the two segments: 1000 points, plus fewer than 24 pieces left on the stack.
    EXPECT_GE(line.size(), 2u + 2 * 1000);
    EXPECT_LT(line.size(), 2u + 2 * (1000 + 24));
    EXPECT_GT(longest_segment(line), maximum);

    for (int i = 0; i < 3; ++i) step({}, maximum);
    s = snapshot();
    expect_consecutive(s);
    line = s.contour(0);
    EXPECT_LE(longest_segment(line), maximum);
    for (size_t i = 1; i < line.size(); ++i) ASSERT_GT(line[i].arc, line[i - 1].arc) << "vertex " << i;
}

TEST_F(Simulate, drops_and_drags_keep_ranges_consecutive_step_after_step) {
    auto& m = engine();
    m.clear_tray(gpu().queue.get());
    m.driver().set_size(800, 600);
    // Settling: each drop opens its whole area in the step after its ring, so the
    // second drop falls into the first, the third on bare tray, the fourth into the
    // second (which pushed the first outwards and lies inside it).
    m.driver().settling = true;
    const Vec2 centres[] = {{0, 0}, {0.01, 0.005}, {-0.3, 0.1}, {0.012, 0.004}};
    for (int frame = 0; frame < 8; ++frame) {
        m.driver().reset_operations();
        if (frame < 4) {
            auto tracker = std::make_shared<DropTracker>();
            tracker->radius = 0.08;
            tracker->target_area = 0.08 * 0.08;
            tracker->centre = centres[frame];
            tracker->rate = PATTERN_DROP_RATE;
            m.driver().queue_drop({tracker, 0.08, centres[frame], uint32_t(frame), DropOrigin::Pattern});
        }
        if (frame >= 4) m.driver().drag_to({-0.3 + 0.15 * (frame - 4), 0.02}, {-0.15 + 0.15 * (frame - 4), 0.02});
        m.driver().build_step(1.0 / 60.0);
        m.simulate_now(gpu());
        const auto s = snapshot();
        SCOPED_TRACE(frame);
        ASSERT_EQ(s.state.contour_count, std::min(frame + 1, 4));
        expect_consecutive(s);
        if (HasFatalFailure()) return;
        if (frame == 3) {
            EXPECT_EQ(s.contours[0].parent, -1);
            EXPECT_EQ(s.contours[1].parent, 0);
            EXPECT_EQ(s.contours[2].parent, -1);
            EXPECT_EQ(s.contours[3].parent, 1);
        }
    }
    EXPECT_EQ(m.driver().next_contour(), 4u);
    m.driver().settling = false;
}

// The limits, with a store filled almost to capacity by a contour whose vertices all sit
// at one point (it is never refined nor thinned) followed by the contours under test.
class Limits : public Simulate {
protected:
    static Layout filled(uint32_t vertex_count, const std::vector<std::vector<Vec2>>& tail) {
        Layout layout;
        uint32_t rest = 0;
        for (const auto& t : tail) rest += static_cast<uint32_t>(t.size());
        layout.add({});
        layout.vertices.resize(vertex_count - rest);
        layout.contours[0].count = vertex_count - rest;
        for (const auto& t : tail) layout.add(t);
        return layout;
    }
};

TEST_F(Limits, refinement_stops_at_seven_eighths_of_capacity_while_thinning_goes_on) {
    const uint32_t ceiling = VERTEX_CAPACITY / 8 * 7;  // 3,670,016
    const double maximum = 0.01;
    std::vector<Vec2> straight;
    for (int i = 0; i < 20; ++i) straight.push_back({-0.4 + 0.0004 * i, 0.3});
    const std::vector<std::vector<Vec2>> tail = {{{-0.3, -0.3}, {0.3, -0.3}}, straight};
    for (uint32_t count : {ceiling - 1, ceiling}) {
        SCOPED_TRACE(count);
        load(filled(count, tail));
        step({}, maximum);
        const auto s = snapshot(false);
        ASSERT_EQ(s.contours.size(), 3u);
        if (count < ceiling) EXPECT_GT(s.contours[1].count, 100u);
        else EXPECT_EQ(s.contours[1].count, 2u);
        // Thinned to 11 either way; below the ceiling its closing segment, which turns
        // back at both ends, is split once as well.
        EXPECT_EQ(s.contours[2].count, count < ceiling ? 12u : 11u);
        EXPECT_EQ(s.state.vertex_count, s.contours[2].start + s.contours[2].count);
    }
}

TEST_F(Limits, ring_that_would_reach_capacity_is_skipped) {
    struct Case {
        uint32_t vertex_count;
        bool appended;
    };
    for (const Case c : {Case{VERTEX_CAPACITY - 17, true}, Case{VERTEX_CAPACITY - 16, false}}) {
        SCOPED_TRACE(c.vertex_count);
        load(filled(c.vertex_count, {circle({0, 0}, 0.2, 16)}));
        step({}, 0.1, Vec2{0.0, 0.0}, 7);
        EXPECT_EQ(engine().driver().next_contour(), 3u);  // the host handed the slot out either way
        const auto s = snapshot(false);
        EXPECT_EQ(s.state.total, c.vertex_count);
        if (c.appended) {
            EXPECT_EQ(s.state.vertex_count, c.vertex_count + 16);
            ASSERT_EQ(s.state.contour_count, 3u);
            EXPECT_EQ(s.contours[2].parent, 1);
        } else {
            EXPECT_EQ(s.state.vertex_count, c.vertex_count);
            EXPECT_EQ(s.state.contour_count, 2u);
        }
    }
}

TEST_F(Limits, slot_of_a_skipped_ring_comes_into_use_empty) {
    // 30 straight vertices lose 14 in the first step, which ends 16 short of capacity
    // (the ring is skipped), and 7 in the second, which makes room for the next ring.
    std::vector<Vec2> straight;
    for (int i = 0; i < 30; ++i) straight.push_back({-0.4 + 0.002 * i, 0.3});
    const Layout layout = filled(VERTEX_CAPACITY - 16 + 14, {straight});
    load(layout);
    // Whatever the table held in slot 2 before (an earlier tray) must not come back.
    testkit::write_value(gpu(), engine().contours(), 2 * sizeof(ContourRecord), ContourRecord{5, 123456, 7, 99});
    step({}, 0.1, Vec2{0.0, 0.0}, 1);
    auto s = snapshot(false);
    EXPECT_EQ(s.state.vertex_count, VERTEX_CAPACITY - 16);
    EXPECT_EQ(s.state.contour_count, 2u);

    step({}, 0.1, Vec2{0.0, 0.0}, 2);
    s = snapshot(false);
    ASSERT_EQ(s.state.contour_count, 4u);
    const uint32_t total = s.state.vertex_count - 16;
    EXPECT_EQ(s.contours[1].start + s.contours[1].count, total);
    EXPECT_EQ(s.contours[2].start, total);
    EXPECT_EQ(s.contours[2].count, 0u);
    EXPECT_EQ(s.contours[3].start, total);
    EXPECT_EQ(s.contours[3].count, 16u);
    EXPECT_EQ(s.contours[3].look, 2u);

    step({}, 0.1);  // and the empty slot is carried along consistently
    s = snapshot(false);
    EXPECT_EQ(s.contours[2].count, 0u);
    EXPECT_EQ(s.contours[2].start, s.contours[3].start);
    EXPECT_EQ(s.contours[3].start + s.contours[3].count, s.state.vertex_count);
}

TEST_F(Limits, inserts_never_carry_the_store_past_capacity) {
    // 3.6 million vertices, refinement still on, and a contour whose 100,000 segments
    // each want 31 new points: far more than the 594,304 places left.
    const uint32_t count = 3'600'000;
    load(filled(count, {circle({0, 0}, 0.45, 100'000)}));
    step({}, 1e-6);
    const auto s = snapshot();
    EXPECT_GT(s.state.vertex_count, count + 400'000);
    EXPECT_LT(s.state.vertex_count, VERTEX_CAPACITY);
    expect_consecutive(s);

    // A ring still fits after the refused inserts, at the end of the ranges.
    load(filled(count, {circle({0, 0}, 0.45, 100'000)}));
    step({}, 1e-6, Vec2{0.0, 0.0}, 1);
    const auto t = snapshot(false);
    ASSERT_EQ(t.state.contour_count, 3u);
    EXPECT_EQ(t.contours[2].start + 16, t.state.vertex_count);
    EXPECT_LT(t.state.vertex_count, VERTEX_CAPACITY);
}

// The step's indirect sizes, read back from "arguments": what the last step dispatched.
struct Sizes {
    uint32_t vertices, scan, relink, cross, cull, moving;
};

Sizes read_sizes(vesmarin::Gpu& gpu, Marbling& m) {
    const auto words = testkit::read_buffer<uint32_t>(gpu, m.arguments(), 0, DISPATCH_SLOTS * 3);
    for (uint32_t slot = 0; slot < DISPATCH_SLOTS; ++slot) {
        EXPECT_EQ(words[3 * slot + 1], 1u) << "slot " << slot;
        EXPECT_EQ(words[3 * slot + 2], 1u) << "slot " << slot;
    }
    const auto x = [&](DispatchSlot slot) { return words[dispatch_offset(slot) / 4]; };
    return {x(DispatchSlot::Vertices), x(DispatchSlot::Scan), x(DispatchSlot::Relink), x(DispatchSlot::Cross),
            x(DispatchSlot::Cull), x(DispatchSlot::Moving)};
}

// Per-vertex passes cover the live vertices in whole workgroups of 256 (`cull` their runs
// of 16), the scan's
// first level the 512-word blocks up to and including the one that holds index
// vertexCount, relink the slots in use, and cross the compacted vertices.
TEST_F(Limits, indirect_sizes_follow_the_live_counts) {
    const auto groups = [](uint64_t n) { return static_cast<uint32_t>((n + 255) / 256); };
    const uint32_t ceiling = VERTEX_CAPACITY / 8 * 7;

    // A cleared tray, then a drop on it, then the step after the drop.
    engine().clear_tray(gpu().queue.get());
    step({}, 0.05);
    Sizes z = read_sizes(gpu(), engine());
    EXPECT_EQ(z.vertices, 0u);
    EXPECT_EQ(z.scan, 1u);
    EXPECT_EQ(z.relink, 0u);
    step({}, 0.05, Vec2{0.0, 0.0}, 1);
    z = read_sizes(gpu(), engine());
    EXPECT_EQ(z.vertices, 0u);
    EXPECT_EQ(z.cross, 0u);
    step({}, 0.05);
    z = read_sizes(gpu(), engine());
    EXPECT_EQ(testkit::read_state(gpu(), engine()).vertex_count, 16u);
    EXPECT_EQ(z.vertices, 1u);
    EXPECT_EQ(z.scan, 1u);
    EXPECT_EQ(z.relink, 1u);

    struct Case {
        uint32_t vertex_count;
        bool drop;
        uint32_t scan;  // blocks of level 1
    };
    const Case cases[] = {
        {511, false, 1},         {512, false, 2},        {513, true, 2},
        {100'000, true, 196},    {ceiling - 1, true, 7168},
        {VERTEX_CAPACITY - 17, true, 8192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vertex_count);
        load(filled(c.vertex_count, {circle({0, 0}, 0.2, 16), circle({0.1, 0}, 0.05, 16)}));
        if (c.drop) {
            step({}, 0.05, Vec2{0.0, 0.0}, 3);
        } else {
            step({}, 0.05);
        }
        const Sizes s = read_sizes(gpu(), engine());
        EXPECT_EQ(s.vertices, groups(c.vertex_count));
        EXPECT_EQ(s.cull, groups((c.vertex_count + 15) / 16));  // one invocation per run of 16
        EXPECT_EQ(s.moving, 0u);  // without operations no run moves
        EXPECT_EQ(s.scan, c.scan);
        EXPECT_EQ(s.relink, 1u);
        if (c.drop) {
            EXPECT_EQ(s.cross, groups(testkit::read_state(gpu(), engine()).total));
        }
    }

    // A drop reaches every run; `advance` covers them all, 16 invocations a run.
    load(filled(100'001, {circle({0, 0}, 0.2, 16)}));
    step({drop_operation({0.3, 0.1}, 1e-4)}, 0.05);
    EXPECT_EQ(read_sizes(gpu(), engine()).moving, groups((100'001 + 15) / 16 * 16));
}

// Counts past the live vertices are never cleared: stale words there, in the block
// that holds vertexCount and beyond, must not reach the total or the contour table.
TEST_F(Limits, stale_counts_past_the_live_vertices_change_nothing) {
    // A 32-gon: turns of 11.25 degrees are no corners to split, and its segments are short.
    const uint32_t sides = 32;
    for (uint32_t count : {511u, 512u, 513u, 1024u, 70'000u}) {
        SCOPED_TRACE(count);
        const Layout layout = filled(count, {circle({0, 0}, 0.2, sides)});
        load(layout);
        testkit::write_buffer<uint32_t>(gpu(), engine().offsets(), 0, std::vector<uint32_t>(count + 2048, 7));
        step({}, 0.1, Vec2{0.0, 0.0}, 3);  // the polygon is neither refined nor thinned
        const auto s = snapshot();
        EXPECT_EQ(s.state.total, count);
        EXPECT_EQ(s.state.vertex_count, count + 16);  // the new ring
        ASSERT_EQ(s.contours.size(), 3u);
        EXPECT_EQ(s.contours[0].count, count - sides);
        EXPECT_EQ(s.contours[2].parent, 1);
        expect_consecutive(s);
    }
}

// A stroke carried far in one frame (a slow frame on a software GPU) runs as several steps,
// each refined before the next: the result is exactly that of its pieces run one request
// after another, and the ink it pulls stays as much ink.
// A stylus pulled across a short segment at its middle moves both ends alike and the
// middle farther: the chord keeps its length, so the length alone never splits it, and a
// straight segment would be left where the ink was pulled into a hairpin. The contour
// after the step follows the moved line as the host mirror moves it, point for point.
TEST_F(Simulate, a_segment_a_stylus_bends_without_stretching_is_split_along_the_moved_curve) {
    const double maximum_length = 2.0 / 300.0;
    const double spacing = 0.006;  // shorter than the longest segment
    std::vector<Vec2> points;
    for (int k = -10; k <= 10; ++k) points.push_back({k * spacing, 0.0});
    points.push_back({0.06, -0.3});
    points.push_back({-0.06, -0.3});
    Layout layout;
    layout.add(points);
    // Up across the line between x = 0 and x = spacing, through the middle of that segment.
    std::vector<Operation> ops;
    tine_path({spacing / 2, -0.05}, {0.0, 0.1}, 0.02, 0.0, 0.12, 0.85, {}, MAXIMUM_OPERATIONS,
              [&](const Operation& op) { ops.push_back(op); return true; });
    load(layout);
    step(ops, maximum_length);
    const Snapshot s = snapshot();
    expect_consecutive(s);
    const auto line = s.contour(0);

    const auto distance_to_contour = [&](Vec2 p) {
        double nearest = 1e9;
        for (size_t i = 0; i < line.size(); ++i) {
            const Vec2 a{line[i].x, line[i].y};
            const Vec2 b{line[(i + 1) % line.size()].x, line[(i + 1) % line.size()].y};
            const Vec2 d = b - a;
            const double t = std::clamp(((p.x - a.x) * d.x + (p.y - a.y) * d.y) / std::max(d.x * d.x + d.y * d.y, 1e-30), 0.0, 1.0);
            nearest = std::min(nearest, std::hypot(a.x + t * d.x - p.x, a.y + t * d.y - p.y));
        }
        return nearest;
    };
    double farthest = 0.0;
    Vec2 where;
    for (double x = -0.03; x <= 0.03; x += 0.0001) {
        const Vec2 moved = transform_point({x, 0.0}, ops, 0, static_cast<uint32_t>(ops.size()));
        const double d = distance_to_contour(moved);
        if (d > farthest) {
            farthest = d;
            where = moved;
        }
    }
    // A twentieth of a pixel: what is left is the chords' sag and float rounding.
    EXPECT_LT(farthest, 0.05 * maximum_length) << "the contour misses the moved line by " << farthest / maximum_length * 2
                                               << " px at (" << where.x << ", " << where.y << ")";
}

TEST_F(Simulate, a_request_that_carries_ink_far_runs_as_steps_of_its_pieces) {
    Layout layout;
    layout.add(circle({0.0, 0.0}, 0.1, 400));
    const double maximum_length = 2.0 / 300.0;
    std::vector<Operation> ops;
    tine_path({-0.3, 0.004}, {0.6, 0.0}, 0.02, 0.0, 0.12, 0.85, {}, MAXIMUM_OPERATIONS,
              [&](const Operation& op) { ops.push_back(op); return true; });
    const std::vector<uint32_t> ends = split_steps(ops);
    ASSERT_GE(ends.size(), 4u) << "the stroke is long enough to need several steps";

    auto& driver = engine().driver();
    const uint32_t parity = driver.parity();
    load(layout);
    step(ops, maximum_length);
    const Snapshot whole = snapshot();

    // The same pieces as requests of their own, from the same parity (decimation takes
    // alternate vertices by it): a step of nothing first when it differs.
    if (driver.parity() != parity) step({}, maximum_length);
    load(layout);
    uint32_t first = 0;
    for (const uint32_t end : ends) {
        step({ops.begin() + first, ops.begin() + end}, maximum_length);
        first = end;
    }
    const Snapshot pieces = snapshot();

    ASSERT_EQ(whole.state.vertex_count, pieces.state.vertex_count);
    ASSERT_EQ(whole.vertices.size(), pieces.vertices.size());
    EXPECT_EQ(std::memcmp(whole.vertices.data(), pieces.vertices.data(), whole.vertices.size() * sizeof(VertexRecord)), 0);
    expect_consecutive(whole);
    EXPECT_LE(longest_segment(whole.contour(0)), maximum_length) << "refinement followed the pulled thread";
    EXPECT_NEAR(shoelace(whole.contour(0)), std::numbers::pi * 0.01, 2e-4);
}

}  // namespace
}  // namespace suvo
